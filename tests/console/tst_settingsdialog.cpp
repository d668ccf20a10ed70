// Tools → 设置…: the jobs' response time-out as the settings store keeps it,
// as the dialog shows and stores it, and as a job's lease takes it when it
// takes the request cycle.
#include "ccomm.h"
#include "consolesettings.h"
#include "cyclelease.h"
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "settingsdialog.h"

#include <QAction>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using namespace std::chrono_literals;

namespace
{
struct Rig {
    QTemporaryDir dir;
    QString ini = dir.filePath(QStringLiteral("console.conf"));
    std::shared_ptr<serial::FakeSerialBackend> backend =
        std::make_shared<serial::FakeSerialBackend>();
    frmMain w{backend, [this] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
              [](const QString&, const QString&, QMessageBox::Icon) {}};

    void store(const QString& value)
    {
        QSettings s(ini, QSettings::IniFormat);
        s.setValue(QStringLiteral("Jobs/ResponseTimeout"), value);
        s.sync();
    }
    QString stored() const
    {
        return QSettings(ini, QSettings::IniFormat)
            .value(QStringLiteral("Jobs/ResponseTimeout"))
            .toString();
    }
    SettingsDialog* open()
    {
        w.action(QStringLiteral("actionSettings"))->trigger();
        return w.findChild<SettingsDialog*>();
    }
};
} // namespace

class tst_settingsdialog : public QObject
{
    Q_OBJECT
private slots:
    void storedValues_data();
    void storedValues();
    void dialogStoresOnOk();
    void leaseTakesItWhenItTakesTheCycle();
};

void tst_settingsdialog::storedValues_data()
{
    QTest::addColumn<QString>("stored"); // "-" for none
    QTest::addColumn<int>("ms");
    QTest::newRow("none") << "-" << 0;
    QTest::newRow("250") << "250" << 250;
    QTest::newRow("the largest") << "10000" << 10000;
    QTest::newRow("too large") << "10001" << 0;
    QTest::newRow("negative") << "-5" << 0;
    QTest::newRow("not a number") << "slow" << 0;
    QTest::newRow("blanks around") << " 300 " << 300;
}

void tst_settingsdialog::storedValues()
{
    QFETCH(QString, stored);
    QFETCH(int, ms);
    QTemporaryDir dir;
    QSettings s(dir.filePath(QStringLiteral("c.conf")), QSettings::IniFormat);
    if (stored != QLatin1String("-"))
        s.setValue(QStringLiteral("Jobs/ResponseTimeout"), stored);
    const JobSettings jobs = JobSettings::load(s);
    QCOMPARE(jobs.responseTimeout, std::chrono::milliseconds(ms));
    // 0 leaves each job its own wait.
    QCOMPARE(jobs.firstByteWait(100ms), ms ? std::chrono::milliseconds(ms) : 100ms);
    QCOMPARE(jobs.firstByteWait(600ms), ms ? std::chrono::milliseconds(ms) : 600ms);
    // Written back, it reads the same.
    jobs.save(s);
    QCOMPARE(JobSettings::load(s).responseTimeout, jobs.responseTimeout);
}

void tst_settingsdialog::dialogStoresOnOk()
{
    Rig rig;
    rig.store(QStringLiteral("300"));
    SettingsDialog* d = rig.open();
    QVERIFY(d);
    QCOMPARE(d->responseTimeoutBox()->value(), 300);
    QCOMPARE(d->responseTimeoutBox()->maximum(), 10000);
    // Cancelled: nothing stored.
    d->responseTimeoutBox()->setValue(800);
    QPointer<SettingsDialog> guard(d);
    d->reject();
    QTRY_VERIFY(guard.isNull());
    QCOMPARE(rig.stored(), QStringLiteral("300"));
    // Back to the default and OK: stored as 0, shown as the default.
    d = rig.open();
    QCOMPARE(d->responseTimeoutBox()->value(), 300);
    QSignalSpy saved(d, &SettingsDialog::saved);
    d->responseTimeoutBox()->setValue(0);
    QCOMPARE(d->responseTimeoutBox()->text(), QStringLiteral("默认 (100 ms)"));
    d->accept();
    QCOMPARE(saved.size(), 1);
    QCOMPARE(rig.stored(), QStringLiteral("0"));
}

void tst_settingsdialog::leaseTakesItWhenItTakesTheCycle()
{
    Rig rig;
    QCOMPARE(rig.w.comm()->OpenComm(1, 9600, 0, 0), 0);
    rig.store(QStringLiteral("450"));
    CycleLease lease(&rig.w);
    QVERIFY(lease.acquire(QStringLiteral("job")));
    QCOMPARE(lease.firstByteWait(100ms), 450ms);
    // Changed while a job holds the cycle: that job keeps its wait, the next takes it.
    rig.store(QStringLiteral("0"));
    QCOMPARE(lease.firstByteWait(100ms), 450ms);
    lease.release();
    QVERIFY(lease.acquire(QStringLiteral("job")));
    QCOMPARE(lease.firstByteWait(100ms), 100ms);
    lease.release();
}

QTEST_MAIN(tst_settingsdialog)
#include "tst_settingsdialog.moc"
