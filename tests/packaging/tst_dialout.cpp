// When a serial device refuses this user for lack of permission (on Debian:
// not in the group dialout), the console's message and the client's error
// say so and name the remedy; other failures to open carry no such hint.
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "posixserialline.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{

const QString Remedy = QStringLiteral("sudo adduser $USER dialout");

/// Root reads and writes any file whatever its mode: give up the two
/// capabilities that allow it, so that a device of mode 000 refuses this
/// process as it refuses a user outside the group dialout.
bool dropFileAccessOverride()
{
    if (geteuid() != 0)
        return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    for (unsigned cap : {unsigned(CAP_DAC_OVERRIDE), unsigned(CAP_DAC_READ_SEARCH)}) {
        const quint32 bit = 1u << (cap % 32);
        data[cap / 32].effective &= ~bit;
        data[cap / 32].permitted &= ~bit;
        data[cap / 32].inheritable &= ~bit;
    }
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

class tst_dialout : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void console_data();
    void console();
    void client_data();
    void client();

private:
    void devices();
    QTemporaryDir m_dir{QDir::tempPath() + QStringLiteral("/tk40m-ports-XXXXXX")};
};

void tst_dialout::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY2(dropFileAccessOverride(), "cannot give up the capability to override file modes");
    for (const auto& [name, mode] : {std::pair{"denied", QFile::Permissions{}},
                                     std::pair{"allowed", QFile::ReadOwner | QFile::WriteOwner}}) {
        QFile f(m_dir.filePath(QString::fromLatin1(name)));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        QVERIFY(f.setPermissions(mode));
    }
    QFile probe(m_dir.filePath("denied"));
    QVERIFY2(!probe.open(QIODevice::ReadWrite), "a file of mode 000 still opens");
}

void tst_dialout::devices()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<bool>("remedy");
    QTest::newRow("device refuses this user") << "denied" << true;
    QTest::newRow("device opens but is no serial port") << "allowed" << false;
    QTest::newRow("device missing") << "missing" << false;
}

void tst_dialout::console_data()
{
    devices();
}

void tst_dialout::console()
{
    QFETCH(QString, device);
    QFETCH(bool, remedy);
    const QString path = m_dir.filePath(device);
    auto backend = std::make_shared<serial::FakeSerialBackend>();
    backend->present = {1};
    backend->devices.insert(1, path);
    QStringList messages;
    const QString ini = m_dir.filePath("console.conf");
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [&messages](const QString& title, const QString& text, QMessageBox::Icon) {
            messages << title + "|" + text;
        });
    QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    // The real backend fails the open for the device's reason; the fake one
    // fails it once the port is gone from its list.
    backend->present.clear();
    w.findChild<QComboBox*>("Combt")->setCurrentText("9600");
    w.findChild<QPushButton*>("cmdOpenPort")->click();
    QCOMPARE(messages.size(), 1);
    const QString& text = messages.first();
    QVERIFY2(text.contains(path), qPrintable(text));
    QVERIFY2(text.contains(Remedy) == remedy, qPrintable(text));
    QVERIFY2(text.contains("dialout") == remedy, qPrintable(text));
    QVERIFY2(text.contains("重新登录") == remedy, qPrintable(text));
}

void tst_dialout::client_data()
{
    devices();
}

void tst_dialout::client()
{
    QFETCH(QString, device);
    QFETCH(bool, remedy);
    const QString path = m_dir.filePath(device);
    serial::PosixSerialLine line;
    QString error;
    QVERIFY(!line.open(path, serial::LineSettings{}, &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QVERIFY2(error.contains(Remedy) == remedy, qPrintable(error));
    QVERIFY2(error.contains("log in again") == remedy, qPrintable(error));
}

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    tst_dialout t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_dialout.moc"
