// Tools → 校验与零点调整… against the module simulator (its logic on the fake
// backend in virtual time, a run and the records' lock end to end): the
// technician's steps (the reference set on the simulator, 继续 pressed), the
// table of as-found and as-left points, the zero trim written and read back,
// the window's buttons held while the run has the line, a stop at a step
// that says nothing was written, a refused plan that sends nothing, the
// certificate's files, and the record a run keeps.
#include "simline.h"

#include "jobrecorder.h"
#include "screenshot.h"
#include "store.h"
#include "verifywindow.h"

#include <QAction>
#include <QCheckBox>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSpinBox>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

namespace
{

/// Two PT100 channels, two points each, two samples after a short settle.
const char* Plan = R"({
  "format": "tk40m-verify-plan", "version": 1,
  "channels": {"CH1": {"input-type": "PT100", "span": [0, 100]},
               "CH2": {"input-type": "PT100", "span": [0, 100]}},
  "points-percent": [0, 100], "settle": 0.1, "samples": 2,
  "tolerance": {"absolute": 0.3},
  "trim": {"allowed": true, "limit": 5}
})";

/// Plays the technician: at each prompt sets the simulator's signal of the
/// channel to the reference asked and presses 继续, until the run ends.
template <class Rig>
bool playTechnician(Rig& rig, VerifyWindow* w, bool trim = true, int maxSteps = 20)
{
    static const QRegularExpression re(QStringLiteral("CH(\\d) 的参考值设为 (-?[0-9.]+)"));
    QSignalSpy done(w, &VerifyWindow::finished);
    auto* proceed = w->findChild<QPushButton*>(QStringLiteral("continueButton"));
    auto* accept = w->findChild<QPushButton*>(QStringLiteral("trimButton"));
    auto* skip = w->findChild<QPushButton*>(QStringLiteral("skipTrimButton"));
    for (int i = 0; i < maxSteps; ++i) {
        // A prompt is up when 继续 (or the trim's buttons) is enabled (it may
        // have come before this started); else wait for it, or for the end.
        if (!rig.waitFor(
                [&] { return proceed->isEnabled() || accept->isEnabled() || done.count() > 0; },
                10000))
            return false;
        if (done.count() > 0)
            return true;
        if (accept->isEnabled()) {
            (trim ? accept : skip)->click();
            continue;
        }
        const auto m = re.match(w->prompt());
        if (!m.hasMatch())
            return false;
        rig.sim->command(QStringLiteral("signal %1 %2").arg(m.captured(1), m.captured(2)));
        proceed->click();
    }
    return rig.waitFor([&] { return done.count() > 0; }, 10000);
}

/// The English words in `text` (three letters or more: CH1, PT100, °C and
/// mV are not words).
QStringList englishIn(const QString& text)
{
    static const QRegularExpression word(QStringLiteral("[A-Za-z]{3,}"));
    QStringList out;
    for (auto it = word.globalMatch(text); it.hasNext();)
        out << it.next().captured(0);
    return out;
}

/// The one who does the run names themself (asked each run).
void nameOperator(VerifyWindow* w, const QString& name = QStringLiteral("Li Wei"))
{
    w->findChild<QLineEdit*>(QStringLiteral("operatorEdit"))->setText(name);
}

/// Starts the run and plays the technician to its end.
template <class Rig> bool playTechnicianFrom(Rig& rig, VerifyWindow* w)
{
    return w->start() && playTechnician(rig, w);
}

} // namespace

class tst_verifywindow : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void trimmedToPass();
    void stoppedAtAStep();
    void moduleGoneMidTrim();
    void trimDeclined();
    void refusedPlanSendsNothing();
    void tooLargeAPlanToldItsSize();
    void runIsRecorded();
    void typedReferenceKept();
    void noTrimWithoutItsRecord();
    void tickedButNotPlannedSaid();
    void endSpooledWhenTheRecordsAreLocked();
    void operatorAskedEachRun();
    void scaledValueVerified();

private:
    // A member and not a local of initTestCase, because QTemporaryDir deletes its directory when
    // destroyed and the later tests still keep their records there.
    QTemporaryDir m_data;
};

void tst_verifywindow::initTestCase()
{
    // Every run keeps its record: the default file is the test's, not the
    // user's.
    QVERIFY(m_data.isValid());
    // This has to happen before a window is opened, since the default place of the records is
    // looked up from the environment of this process.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_data.path()));
}

void tst_verifywindow::trimmedToPass()
{
    onRig(
        true, QStringList{"--no-drift", "--types", "00,00,00,00", "--error", "2,1.5,1,0"},
        [&](auto& rig) {
            QVERIFY(rig.open());
            rig.w->action(QStringLiteral("actionVerify"))->trigger();
            VerifyWindow* w = rig.w->template findChild<VerifyWindow*>();
            QVERIFY(w);
            QVERIFY(w->isVisible());
            // It fits a 1366×768 screen, and can be made smaller still.
            QVERIFY(w->width() <= 1366 && w->height() <= 700);
            QVERIFY(w->minimumSizeHint().width() <= 1366 && w->minimumSizeHint().height() <= 700);
            w->planEdit()->setPlainText(QString::fromUtf8(Plan));
            // The plan's two channels, the others not ticked (else they are said
            // not verified).
            w->findChild<QCheckBox*>("ch3Box")->setChecked(false);
            w->findChild<QCheckBox*>("ch4Box")->setChecked(false);
            w->findChild<QLineEdit*>("referenceEdit")
                ->setText("Fluke 7526A SN 1234567, U = 0.05 °C");
            w->findChild<QLineEdit*>("operatorEdit")->setText("Li Wei");
            QSignalSpy asked(w, &VerifyWindow::waitingForReference);
            nameOperator(w);
            QVERIFY(w->start());
            QVERIFY(w->running());
            // The form and the window's own buttons wait while the run has the line.
            QVERIFY(rig.waitFor([&] { return asked.count() > 0; }, 10000));
            QVERIFY(!w->findChild<QPushButton*>("startButton")->isEnabled());
            QVERIFY(!w->findChild<QPushButton*>("loadPlanButton")->isEnabled());
            QVERIFY(!w->findChild<QSpinBox*>("stationBox")->isEnabled());
            QVERIFY(w->planEdit()->isReadOnly());
            QVERIFY(w->findChild<QPushButton*>("stopButton")->isEnabled());
            QVERIFY(!rig.button(QStringLiteral("Command20"))->isEnabled());
            QVERIFY2(w->prompt().startsWith("请把 CH1 的参考值设为 0.0 °C"),
                     qPrintable(w->prompt()));
            // The live reading is shown while the technician sets the reference.
            QVERIFY(rig.waitFor(
                [&] {
                    return w->findChild<QLabel*>("liveLabel")->text().startsWith("CH1 实时读数：");
                },
                5000));
            asked.clear();
            QVERIFY(playTechnician(rig, w));
            QVERIFY(!w->running());
            QVERIFY(rig.button(QStringLiteral("Command20"))->isEnabled());
            QVERIFY(w->findChild<QPushButton*>("startButton")->isEnabled());

            const verify::Result* r = w->result();
            QVERIFY(r);
            QCOMPARE(r->overall, verify::Verdict::Pass);
            QCOMPARE(r->channels[1].trim, verify::TrimOutcome::Written);
            QCOMPARE(rig.sim->read(QStringLiteral("3 0x2F9")), QStringLiteral("65521"));
            const QStringList rows = w->rows();
            QCOMPARE(rows.size(), 4);
            // Each pass with its own reference and verdict.
            QCOMPARE(rows[2],
                     QStringLiteral(
                         "CH2|0.00 °C|1.50|+1.50|+1.50|不合格|0.00 °C|0.00|+0.00|+0.00|合格"));
            QCOMPARE(rows[0], QStringLiteral("CH1|0.00 °C|0.00|+0.00|+0.00|合格|||||"));
            // In the window's language, the run's own texts too.
            QVERIFY2(
                w->status().contains("写入模块：CH2 偏移 0.0 °C → -1.5 °C：已写入（回显确认）"),
                qPrintable(w->status()));
            QVERIFY2(w->status().contains("CH2：合格 — 调零后合格"), qPrintable(w->status()));
            QCOMPARE(englishIn(w->status()), QStringList());
            QCOMPARE(w->prompt(), QStringLiteral("校验结果：合格"));
            screenshot(w, QStringLiteral("verify"));

            QTemporaryDir dir;
            QVERIFY(w->saveCertificate(dir.filePath("cert")));
            QFile pdf(dir.filePath("cert.pdf"));
            QVERIFY(pdf.open(QIODevice::ReadOnly));
            QCOMPARE(pdf.read(5), QByteArray("%PDF-"));
            QFile json(dir.filePath("cert.json"));
            QVERIFY(json.open(QIODevice::ReadOnly));
            const QByteArray text = json.readAll();
            QVERIFY(text.contains("\"operator\": \"Li Wei\""));
            QVERIFY(text.contains("\"reference\": \"Fluke 7526A SN 1234567, U = 0.05 °C\""));
            QVERIFY(rig.messages.isEmpty());
        });
}

void tst_verifywindow::stoppedAtAStep()
{
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00"}, [&](auto& rig) {
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        w->planEdit()->setPlainText(QString::fromUtf8(Plan));
        QSignalSpy asked(w, &VerifyWindow::waitingForReference);
        QSignalSpy done(w, &VerifyWindow::finished);
        nameOperator(w);
        QVERIFY(w->start());
        QVERIFY(rig.waitFor([&] { return asked.count() > 0; }, 10000));
        w->findChild<QPushButton*>("stopButton")->click();
        QVERIFY(rig.waitFor([&] { return done.count() == 1; }, 5000));
        QVERIFY(!w->running());
        QVERIFY2(w->status().startsWith("已停止。"), qPrintable(w->status()));
        QVERIFY2(w->status().contains("写入模块：无"), qPrintable(w->status()));
        QCOMPARE(w->result()->overall, verify::Verdict::NotDone);
        QVERIFY(rig.button(QStringLiteral("Command20"))->isEnabled());
    });
}

void tst_verifywindow::moduleGoneMidTrim()
{
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00", "--error", "1,1.5,1,0"},
          [&](auto& rig) {
              QVERIFY(rig.open());
              VerifyWindow* w = VerifyWindow::open(rig.w.get());
              w->planEdit()->setPlainText(QString::fromUtf8(Plan));
              w->findChild<QCheckBox*>("ch2Box")->setChecked(false);
              // The module falls silent at the trim's write: it takes the write, its
              // echo and everything after are lost.
              QCOMPARE(rig.sim->command("fault noreply from-write"), QStringLiteral("ok"));
              nameOperator(w);
              QVERIFY(w->start());
              QVERIFY(playTechnician(rig, w));
              QVERIFY(!w->running());
              QCOMPARE(w->result()->channels[0].trim, verify::TrimOutcome::MaybeWritten);
              QCOMPARE(w->result()->overall, verify::Verdict::NotDone);
              QVERIFY2(w->status().contains(
                           "写入模块：CH1 偏移 0.0 °C → -1.5 °C：已发送，无应答——可能已生效"),
                       qPrintable(w->status()));
              QVERIFY2(w->status().contains(
                           "CH1：未完成 — 调零未能读回：已发送偏移 -1.5 °C，无回显；读回："
                           "无应答——可能已生效，模块的偏移未知"),
                       qPrintable(w->status()));
              QCOMPARE(englishIn(w->status()), QStringList());
              QCOMPARE(w->prompt(), QStringLiteral("校验未完成"));
              QCOMPARE(rig.sim->read(QStringLiteral("3 0x2F8")), QStringLiteral("65521"));
              QVERIFY(rig.button(QStringLiteral("Command20"))->isEnabled());
          });
}

void tst_verifywindow::trimDeclined()
{
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00", "--error", "1,1.5,1,0"},
          [&](auto& rig) {
              QVERIFY(rig.open());
              VerifyWindow* w = VerifyWindow::open(rig.w.get());
              w->planEdit()->setPlainText(QString::fromUtf8(Plan));
              w->findChild<QCheckBox*>("ch2Box")->setChecked(false);
              QSignalSpy offered(w, &VerifyWindow::trimOffered);
              nameOperator(w);
              QVERIFY(w->start());
              QVERIFY(playTechnician(rig, w, false));
              QCOMPARE(offered.count(), 1);
              QCOMPARE(w->result()->overall, verify::Verdict::Fail);
              QVERIFY2(w->status().contains("写入模块：无"), qPrintable(w->status()));
              QVERIFY2(w->status().contains(
                           "CH1：不合格 — 校前超差：0.0 °C 处误差 1.50 °C，允差 ±0.30 °C；"
                           "调零：提供了偏移 0.0 °C → -1.5 °C，已跳过：未写入"),
                       qPrintable(w->status()));
              QCOMPARE(englishIn(w->status()), QStringList());
              // The record and the certificate keep the English.
              QVERIFY2(w->result()->channels[0].reason.contains("offered, declined: not written"),
                       qPrintable(w->result()->channels[0].reason));
              QCOMPARE(rig.sim->read(QStringLiteral("3 0x2F8")), QStringLiteral("0"));
          });
}

void tst_verifywindow::refusedPlanSendsNothing()
{
    onRig(false, QStringList{"--no-drift"}, [&](auto& rig) {
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        w->planEdit()->setPlainText(
            QString::fromUtf8(Plan).replace("\"samples\": 2", "\"samples\": 0"));
        QVERIFY(!w->start());
        QCOMPARE(w->status(),
                 QStringLiteral("方案有误，未发送任何请求：samples: 0 is outside 1..100"));
        QVERIFY(!w->running());
        rig.pass(100);
        QVERIFY(rig.sim->requests().isEmpty());
    });
}

void tst_verifywindow::tooLargeAPlanToldItsSize()
{
    onRig(false, QStringList{"--no-drift"}, [&](auto& rig) {
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        // The size told is the file's own, not the length read to find it out.
        for (const int size : {65540, 65541}) {
            const QString path = rig.settingsDir() + QStringLiteral("/big.json");
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(QByteArray(Plan) + QByteArray(size - int(qstrlen(Plan)), ' '));
            f.close();
            w->loadPlanFrom(path);
            QVERIFY2(
                w->status().contains(
                    QStringLiteral("the file has %1 bytes, more than the 65536 a plan may have")
                        .arg(size)),
                qPrintable(w->status()));
        }
    });
}

void tst_verifywindow::runIsRecorded()
{
    onRig(
        false,
        QStringList{"--no-drift", "--types", "00,00,00,00", "--error", "2,1.5,1,0", "--id",
                    "11992"},
        [&](auto& rig) {
            const QString db = rig.settingsDir() + QStringLiteral("/records.sqlite");
            {
                QSettings s(rig.settingsDir() + QStringLiteral("/console.conf"),
                            QSettings::IniFormat);
                setRecordsLocation(s, db);
            }
            rig.load();
            QVERIFY(rig.open());
            VerifyWindow* w = VerifyWindow::open(rig.w.get());
            w->planEdit()->setPlainText(QString::fromUtf8(Plan));
            w->findChild<QLineEdit*>("referenceEdit")->setText("Fluke 7526A SN 1234567");
            w->findChild<QLineEdit*>("operatorEdit")->setText("Li Wei");
            nameOperator(w);
            QVERIFY(w->start());
            // Begun before the module is asked anything.
            QVERIFY(w->record().id > 0);
            QVERIFY(playTechnician(rig, w));
            QCOMPARE(w->result()->overall, verify::Verdict::Pass);
            QVERIFY2(!w->status().contains("记录未能保存"), qPrintable(w->status()));

            QString error;
            auto store = records::Store::open(db, &error);
            QVERIFY2(store, qPrintable(error));
            auto job = store->job(w->record().id, &error);
            QVERIFY2(job, qPrintable(error));
            QCOMPARE(job->kind, records::Kind::Verification);
            QCOMPARE(job->outcome, records::outcome::Pass);
            QCOMPARE(job->reason, QString());
            QCOMPARE(job->moduleId, std::optional<quint16>(11992));
            QCOMPARE(job->station, std::optional<int>(1));
            QCOMPARE(job->operatorName, QStringLiteral("Li Wei"));
            QVERIFY2(job->programVersion.startsWith(QStringLiteral("tk40m-console ")),
                     qPrintable(job->programVersion));
            QCOMPARE(job->line, QStringLiteral("9600 8N1"));
            const QJsonObject before =
                QJsonDocument::fromJson(job->settingsBefore).object().value("channels").toObject();
            QCOMPARE(before.value("CH2").toObject().value("offset").toDouble(), 0.0);
            QCOMPARE(before.value("CH2").toObject().value("input-type").toString(),
                     QString("PT100"));
            const QJsonObject after =
                QJsonDocument::fromJson(job->settingsAfter).object().value("channels").toObject();
            QCOMPARE(after.keys(), QStringList{"CH2"});
            QCOMPARE(after.value("CH2").toObject().value("offset").toDouble(), -1.5);
            // Two points a channel, as the window's table shows them.
            QCOMPARE(job->points.size(), 4);
            const records::Point& found = job->points[2];
            QCOMPARE(found.channel, 1);
            QCOMPARE(found.reference, QStringLiteral("Fluke 7526A SN 1234567"));
            QCOMPARE(found.referenceValue, std::optional<double>(0.0));
            QCOMPARE(found.unit, QStringLiteral("°C"));
            QCOMPARE(found.asFound, std::optional<double>(1.5));
            QCOMPARE(found.asFoundError, std::optional<double>(1.5));
            QCOMPARE(found.asLeft, std::optional<double>(0.0));
            QCOMPARE(found.asLeftError, std::optional<double>(0.0));
            QVERIFY(found.pass);
            QCOMPARE(job->points[0].channel, 0);
            QCOMPARE(job->points[0].asLeft, std::optional<double>());
            QVERIFY(job->points[0].pass);
            // All the certificate says, and the hash of the PDF that "保存证书…"
            // writes afterwards, byte for byte.
            const QJsonObject details = QJsonDocument::fromJson(job->details).object();
            QCOMPARE(details.value("format").toString(),
                     QStringLiteral("tk40m-verify-certificate"));
            QCOMPARE(details.value("plan").toObject().value("samples").toInt(), 2);
            QVERIFY2(details.value("number").toString().endsWith(
                         QStringLiteral("-%1").arg(job->id, 6, 10, QLatin1Char('0'))),
                     qPrintable(details.value("number").toString()));
            QCOMPARE(details.value("program").toString().section(' ', 0, 0),
                     QStringLiteral("tk40m-console"));
            rig.pass(1100); // saved a second later: still the same bytes
            QVERIFY(w->saveCertificate(rig.settingsDir() + QStringLiteral("/cert")));
            QString hashError;
            QCOMPARE(
                job->certificateHash,
                records::fileHash(rig.settingsDir() + QStringLiteral("/cert.pdf"), &hashError));
            QVERIFY(job->certificateHash.startsWith("sha256:"));

            // A run stopped at a step is kept as interrupted, naming its module.
            QSignalSpy asked(w, &VerifyWindow::waitingForReference);
            QSignalSpy done(w, &VerifyWindow::finished);
            nameOperator(w);
            QVERIFY(w->start());
            QVERIFY(rig.waitFor([&] { return asked.count() > 0; }, 10000));
            w->findChild<QPushButton*>("stopButton")->click();
            QVERIFY(rig.waitFor([&] { return done.count() == 1; }, 5000));
            job = store->job(w->record().id, &error);
            QVERIFY2(job, qPrintable(error));
            QCOMPARE(job->outcome, records::outcome::Interrupted);
            QCOMPARE(job->reason, QStringLiteral("stopped by the operator"));
            QCOMPARE(job->moduleId, std::optional<quint16>(11992));
            QVERIFY(job->ended.isValid());
            QVERIFY(job->points.isEmpty());
            QVERIFY(rig.messages.isEmpty());
        });
}

void tst_verifywindow::typedReferenceKept()
{
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00"}, [&](auto& rig) {
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        w->planEdit()->setPlainText(
            QString::fromUtf8(Plan).replace("[0, 100]}", "[0, 100], \"points\": [50]}"));
        w->findChild<QCheckBox*>("ch2Box")->setChecked(false);
        QSignalSpy asked(w, &VerifyWindow::waitingForReference);
        QSignalSpy done(w, &VerifyWindow::finished);
        QVERIFY(rig.sim->command("signal 1 50").startsWith("ok"));
        nameOperator(w);
        QVERIFY(w->start());
        QVERIFY(rig.waitFor([&] { return asked.count() > 0; }, 10000));
        auto* typed = w->findChild<QLineEdit*>("referenceValueEdit");
        QCOMPARE(typed->text(), QStringLiteral("50.00"));
        // The calibrator reads 50.02: typed over the nominal, kept while the
        // live reading goes on.
        typed->selectAll();
        QTest::keyClicks(typed, QStringLiteral("50.02"));
        QVERIFY(rig.waitFor(
            [&] { return w->findChild<QLabel*>("liveLabel")->text().contains("50.0 °C"); }, 5000));
        const qsizetype before = rig.sim->requests().size();
        rig.pass(2100);
        QCOMPARE(typed->text(), QStringLiteral("50.02"));
        // One live read every 0.7 s: three in 2.1 s (and one on its way).
        const qsizetype live = rig.sim->requests().size() - before;
        QVERIFY2(live >= 2 && live <= 4, qPrintable(QString::number(live)));
        QCOMPARE(asked.count(), 1);
        w->findChild<QPushButton*>("continueButton")->click();
        QVERIFY(rig.waitFor([&] { return done.count() == 1; }, 10000));
        const verify::Result* r = w->result();
        QCOMPARE(r->channels[0].asFound.size(), 1);
        QCOMPARE(r->channels[0].asFound[0].reference, 50.02);
        QCOMPARE(w->rows().value(0).section(QLatin1Char('|'), 1, 3),
                 QStringLiteral("50.02 °C|50.00|-0.02"));
    });
}

void tst_verifywindow::noTrimWithoutItsRecord()
{
    // A run that may write the trim checks first that its record can be
    // kept: a damaged records file refuses it, nothing sent.
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00", "--error", "2,1.5,1,0"},
          [&](auto& rig) {
              const QString db = rig.settingsDir() + QStringLiteral("/damaged.sqlite");
              {
                  QFile f(db);
                  QVERIFY(f.open(QIODevice::WriteOnly));
                  f.write(QByteArray(8192, 'x'));
              }
              {
                  QSettings s(rig.settingsDir() + QStringLiteral("/console.conf"),
                              QSettings::IniFormat);
                  setRecordsLocation(s, db);
              }
              rig.load();
              QVERIFY(rig.open());
              VerifyWindow* w = VerifyWindow::open(rig.w.get());
              w->planEdit()->setPlainText(QString::fromUtf8(Plan));
              nameOperator(w);
              QVERIFY(!w->start());
              QVERIFY(!w->running());
              QVERIFY2(w->status().startsWith(QStringLiteral("此次校验的记录无法保存：记录 ")),
                       qPrintable(w->status()));
              QVERIFY2(w->status().contains(QStringLiteral("not a database")),
                       qPrintable(w->status()));
              QVERIFY2(w->status().endsWith(QStringLiteral("未发送任何请求。")),
                       qPrintable(w->status()));
              rig.pass(200);
              QVERIFY(rig.sim->requests().isEmpty());
              // Without the trim nothing is written: the run goes on (its record's
              // failure said at its end).
              w->findChild<QCheckBox*>("trimBox")->setChecked(false);
              nameOperator(w);
              QVERIFY(w->start());
              w->stop();
          });
}

void tst_verifywindow::tickedButNotPlannedSaid()
{
    // Four channels ticked, a plan of CH1 alone: CH1 passes, CH2..CH4 are
    // said not verified, and the result does not read as a plain pass.
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00"}, [&](auto& rig) {
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        QString plan = QString::fromUtf8(Plan);
        plan.replace(
            QStringLiteral(
                ",\n               \"CH2\": {\"input-type\": \"PT100\", \"span\": [0, 100]}"),
            QString());
        w->planEdit()->setPlainText(plan);
        nameOperator(w);
        QVERIFY(w->start());
        QVERIFY(playTechnician(rig, w));
        QCOMPARE(w->result()->channels.size(), 1);
        QCOMPARE(w->result()->overall, verify::Verdict::Pass);
        for (const char* ch : {"CH2", "CH3", "CH4"})
            QVERIFY2(w->status().contains(
                         QStringLiteral("%1: 未校验 — 方案中没有此通道").arg(QLatin1String(ch))),
                     qPrintable(w->status()));
        QCOMPARE(w->prompt(), QStringLiteral("校验结果：所校通道合格；CH2、CH3、CH4 未校验"));
    });
}

void tst_verifywindow::endSpooledWhenTheRecordsAreLocked()
{
    // The records can't take the run's end (another program holds them past
    // the wait): the end is kept in the local spool, said, and the next run
    // sends it where it belongs, under its own job number.
    SimProcess sim;
    if (!sim.start({"--no-drift", "--types", "00,00,00,00", "--id", "2718"}))
        QSKIP("no pseudo-terminal for the module simulator here");
    const QString db = sim.dir() + QStringLiteral("/records.sqlite");
    {
        QSettings s(sim.dir() + QStringLiteral("/console.conf"), QSettings::IniFormat);
        setRecordsLocation(s, db);
    }
    ConsoleRig rig(sim.link(), sim.dir());
    QVERIFY(rig.open());
    VerifyWindow* w = VerifyWindow::open(rig.w.get());
    w->planEdit()->setPlainText(QString::fromUtf8(Plan));
    w->findChild<QLineEdit*>("operatorEdit")->setText("Li Wei");
    QSignalSpy asked(w, &VerifyWindow::waitingForReference);
    QSignalSpy done(w, &VerifyWindow::finished);
    nameOperator(w);
    QVERIFY(w->start());
    QVERIFY(asked.wait(10000));
    const qint64 id = w->record().id;
    QVERIFY(id > 0);
    {
        QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "holder");
        other.setDatabaseName(db);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
        w->findChild<QPushButton*>("stopButton")->click();
        QTRY_VERIFY_WITH_TIMEOUT(done.count() == 1, 15000);
        QVERIFY(lock.exec("ROLLBACK"));
        lock.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase("holder");
    QVERIFY2(
        w->status().contains(QStringLiteral("（此次操作的记录暂存于本机，记录库可用时补存：记录 ")),
        qPrintable(w->status()));
    QVERIFY2(w->status().contains("database is locked"), qPrintable(w->status()));
    QString error;
    auto store = records::Store::open(db, &error);
    QVERIFY2(store, qPrintable(error));
    auto job = store->job(id, &error);
    QVERIFY2(job, qPrintable(error));
    QVERIFY(!job->ended.isValid());
    // The next run sends the spooled end first.
    w->findChild<QLineEdit*>("operatorEdit")->setText("Li Wei");
    nameOperator(w);
    QVERIFY(w->start());
    QVERIFY(asked.wait(10000));
    w->stop();
    QTRY_VERIFY_WITH_TIMEOUT(done.count() == 2, 5000);
    job = store->job(id, &error);
    QVERIFY2(job, qPrintable(error));
    QVERIFY(job->ended.isValid());
    QCOMPARE(job->outcome, records::outcome::Interrupted);
    QCOMPARE(job->reason, QStringLiteral("stopped by the operator"));
    QCOMPARE(job->moduleId, std::optional<quint16>(2718));
    const auto chain = store->check(&error);
    QVERIFY2(chain && chain->ok && chain->sealed == 2, qPrintable(chain ? chain->problem : error));
}

void tst_verifywindow::operatorAskedEachRun()
{
    // Nobody is taken for the operator: the name is typed for each run, the
    // last one's shown beside the empty field, and a run without one is
    // refused before anything is sent.
    onRig(false, QStringList{"--no-drift", "--types", "00,00,00,00"}, [&](auto& rig) {
        {
            // An earlier program's remembered operator is not taken either.
            QSettings s(rig.settingsDir() + QStringLiteral("/console.conf"), QSettings::IniFormat);
            s.setValue(QStringLiteral("Verify/operator"), QStringLiteral("Zhang San"));
        }
        rig.load();
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        auto* name = w->findChild<QLineEdit*>(QStringLiteral("operatorEdit"));
        QCOMPARE(name->text(), QString());
        w->planEdit()->setPlainText(
            QString::fromUtf8(Plan).replace("[0, 100]}", "[0, 100], \"points\": [50]}"));
        w->findChild<QCheckBox*>("ch2Box")->setChecked(false);
        QVERIFY(!w->start());
        QCOMPARE(w->status(), QStringLiteral("请填写操作员（每次校验都要填写），未发送任何请求。"));
        rig.pass(200);
        QVERIFY(rig.sim->requests().isEmpty());
        nameOperator(w, QStringLiteral("Wang Fang"));
        QVERIFY(playTechnicianFrom(rig, w));
        QCOMPARE(w->record().operatorName, QStringLiteral("Wang Fang"));
        QCOMPARE(name->text(), QString());
        QCOMPARE(name->placeholderText(), QStringLiteral("上次：Wang Fang（每次校验填写）"));
        // The certificate keeps the run's operator.
        QVERIFY(w->saveCertificate(rig.settingsDir() + QStringLiteral("/cert")));
        QFile json(rig.settingsDir() + QStringLiteral("/cert.json"));
        QVERIFY(json.open(QIODevice::ReadOnly));
        QCOMPARE(QJsonDocument::fromJson(json.readAll()).object().value("operator").toString(),
                 QStringLiteral("Wang Fang"));
        QVERIFY(!w->start());
        QVERIFY(!w->running());
        QVERIFY(QSettings(rig.settingsDir() + QStringLiteral("/console.conf"), QSettings::IniFormat)
                    .value(QStringLiteral("Verify/operator"))
                    .toString() != QStringLiteral("Wang Fang"));
    });
}

void tst_verifywindow::scaledValueVerified()
{
    // A 4~20mA channel verified on its scaled value: the limits read first,
    // the reference asked in mA with the point it stands for, the table's
    // reference the scaled value with the signal it came from.
    onRig(false, QStringList{"--no-drift", "--types", "42,00,00,00"}, [&](auto& rig) {
        QVERIFY(rig.open());
        VerifyWindow* w = VerifyWindow::open(rig.w.get());
        w->planEdit()->setPlainText(QStringLiteral(
            R"({"format": "tk40m-verify-plan", "version": 1,
     "channels": {"CH1": {"input-type": "4~20mA", "span": [0, 100], "points": [0, 50],
                          "value": "scaled"}},
     "settle": 0, "samples": 2, "tolerance": {"absolute": 0.3}})"));
        for (const char* box : {"ch2Box", "ch3Box", "ch4Box"})
            w->findChild<QCheckBox*>(QLatin1String(box))->setChecked(false);
        nameOperator(w);
        QSignalSpy asked(w, &VerifyWindow::waitingForReference);
        QVERIFY(w->start());
        QVERIFY(rig.waitFor([&] { return asked.count() > 0; }, 10000));
        QCOMPARE(w->prompt(),
                 QStringLiteral("请把 CH1 的参考值设为 4.000 mA，然后按“继续”（校前），"
                                "对应换算值 0.0"));
        QVERIFY(playTechnician(rig, w));
        QCOMPARE(w->result()->overall, verify::Verdict::Pass);
        QCOMPARE(w->result()->channels[0].upperLimit, std::optional<qint64>(1000));
        QCOMPARE(w->rows().value(1).section(QLatin1Char('|'), 0, 2),
                 QStringLiteral("CH1|50.000 (12.000 mA)|50.00"));
        QVERIFY(w->record().id > 0);
    });
}

// Supplies main() with an application object. The moc file is included below because the Q_OBJECT
// class is defined in this source file and not in a header.
QTEST_MAIN(tst_verifywindow)
#include "tst_verifywindow.moc"
