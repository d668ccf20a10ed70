// tk40m verify end to end against the module simulator: the simulator reads
// wrong by a known offset and gain (its "error" switch), the reference comes
// from a calibrator command that sets the simulator's signal, faults are
// switched at a chosen point; the certificate is read back from --json and
// from its files; the record a run keeps is read back with tk40m records.
#include "simprocess.h"
#include "store.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

using testsupport::SimProcess;

namespace
{

// TK40M_CLI_PATH has to come from the build as a plain string literal, since QStringLiteral takes
// nothing else; it names the client that runCli() starts.
const QString CliPath = QStringLiteral(TK40M_CLI_PATH);

/// Four PT100 channels over 0..100 °C, three points, three samples each
/// after a short settle, ±0.3 °C, the trim allowed up to 5 °C.
const QByteArray Plan = R"({
  "format": "tk40m-verify-plan",
  "version": 1,
  "channels": {
    "CH1": {"input-type": "PT100", "span": [0, 100]},
    "CH2": {"input-type": "PT100", "span": [0, 100]},
    "CH3": {"input-type": "PT100", "span": [0, 100]},
    "CH4": {"input-type": "PT100", "span": [0, 100]}
  },
  "points-percent": [0, 50, 100],
  "settle": 0.01,
  "samples": 3,
  "tolerance": {"absolute": 0.3},
  "trim": {"allowed": true, "limit": 5}
}
)";

/// The calibrator's command (sh and socat, quick to start): sets the simulator's signal of the
/// channel to the reference asked, runs the control commands given for that channel and reference
/// ("1:50.000:fault noreply once"), and prints what it reads.
const QByteArray Calibrator = R"(#!/bin/sh
# $1: the control socket; then "CH:REFERENCE:COMMAND" words.
ctl=$1
shift
echo "signal $TK40M_CHANNEL $TK40M_REFERENCE" | socat - "UNIX-CONNECT:$ctl" >/dev/null
for extra in "$@"; do
    case "$extra" in
    "$TK40M_CHANNEL:$TK40M_REFERENCE:"*)
        echo "${extra#*:*:}" | socat - "UNIX-CONNECT:$ctl" >/dev/null ;;
    esac
done
echo "CAL READ $TK40M_REFERENCE $TK40M_UNIT"
)";

// What one client run left behind. The exit code stays -1 when the client crashed or had to be
// killed, so neither case can match an exit code a test expects.
struct Result {
    int exitCode = -1;
    QString out;
    QString err;
};

} // namespace

class tst_CliVerify : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void verify_data();
    void verify();
    void certificateFiles();
    void refusedPlansSendNothing_data();
    void refusedPlansSendNothing();
    void referenceTypedOnTheTerminal();
    void recordedWithItsPoints();
    void calibratorGetsNoSecrets();
    void notDoneRecordedAsNotDone();
    void noTrimWithoutItsRecord_data();
    void noTrimWithoutItsRecord();
    void certificateFolderCheckedFirst();
    void signalEndsTheReferenceCommand_data();
    void signalEndsTheReferenceCommand();

private:
    bool startSim(const QStringList& args);
    Result runCli(const QStringList& args, const QByteArray& input = {});
    QString calibrator(const QString& extra = {}) const;

    // Set by startSim() and dropped by cleanup(), so a simulator lives for one test function or
    // one data row.
    std::unique_ptr<SimProcess> sim_;
    // One folder for the whole test object, not one per test: files such as cert.pdf stay there
    // from one test to the next, while init() writes plan.json and calibrator.sh anew.
    QTemporaryDir dir_;
    // Stands in as the data home of the clients started here, apart from dir_, and takes the
    // records of runs that give no --db.
    QTemporaryDir data_;
};

void tst_CliVerify::initTestCase()
{
    // A run keeps its record by default: the default file of the client
    // started here is in the test's folder, not the user's.
    QVERIFY(data_.isValid());
    // Set once before the first test. QProcess hands this process's environment to its children,
    // so clients started later inherit it without further setup.
    qputenv("XDG_DATA_HOME", QFile::encodeName(data_.path()));
}

// Qt Test calls this before each data row as well as before each plain test, so a row starts with
// the unchanged plan and script.
void tst_CliVerify::init()
{
    QVERIFY(dir_.isValid());
    QFile plan(dir_.filePath(QStringLiteral("plan.json")));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write(Plan);
    plan.close();
    QFile cal(dir_.filePath(QStringLiteral("calibrator.sh")));
    QVERIFY(cal.open(QIODevice::WriteOnly));
    cal.write(Calibrator);
    cal.close();
    // The client runs the script as a command of its own, so it needs the execute bit, which a
    // file newly written through QFile does not get.
    cal.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Runs after a failed check too. Ending the simulator here means that offsets written or faults
// switched on by one row are gone before the next one starts.
void tst_CliVerify::cleanup()
{
    sim_.reset();
}

bool tst_CliVerify::startSim(const QStringList& args)
{
    sim_ = std::make_unique<SimProcess>();
    return sim_->start(
        QStringList{"--no-drift", "--types", "00,00,00,00", "--id", "0x3A7C", "--seed", "7"} + args,
        SimProcess::Control | SimProcess::Verbose);
}

QString tst_CliVerify::calibrator(const QString& extra) const
{
    QString c =
        dir_.filePath(QStringLiteral("calibrator.sh")) + QLatin1Char(' ') + sim_->controlPath();
    if (!extra.isEmpty())
        c += QStringLiteral(" \"%1\"").arg(extra);
    return c;
}

// Starts the client on the simulator's line, feeds it the given input and waits up to 30 seconds
// for it to end. The port option goes before the caller's arguments, so these begin with the
// subcommand.
Result tst_CliVerify::runCli(const QStringList& args, const QByteArray& input)
{
    QProcess p;
    p.start(CliPath, QStringList{"-p", sim_->path()} + args);
    if (!input.isEmpty())
        p.write(input);
    // QProcess sends what is still buffered before it closes the channel. After that the client
    // sees the end of standard input, so a run that asks for more than it was given gets an answer
    // instead of waiting for the time limit.
    p.closeWriteChannel();
    Result r;
    // The event loop runs meanwhile, so that the simulator's log is taken
    // from its pipe and never holds it up.
    QElapsedTimer waited;
    waited.start();
    // A blocking waitForFinished() would not serve the simulator's pipe meanwhile. qWait() runs
    // the event loop, which also brings p.state() up to date when the client ends.
    while (p.state() != QProcess::NotRunning && waited.elapsed() < 30000)
        QTest::qWait(5);
    // Still running after the limit: the client is killed and reaped before p goes out of scope,
    // and the result keeps exit code -1 with a note in err that the caller's failure message
    // shows.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is reported as -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

void tst_CliVerify::verify_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("cliArgs");
    QTest::addColumn<QString>("atPoint"); // a control command at a channel's reference
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("results"); // per channel
    QTest::addColumn<QStringList>("trims");   // per channel
    QTest::addColumn<QString>("reason");      // part of the first channel not passing
    QTest::addColumn<QStringList>("written");
    QTest::addColumn<QString>("offsetRegister"); // CH1..CH4 offsets as the simulator holds them

    QTest::newRow("pass as found")
        << QStringList{} << QStringList{} << QString() << 0
        << QStringList{"pass", "pass", "pass", "pass"}
        << QStringList{"none", "none", "none", "none"} << QString() << QStringList{} << "0 0 0 0";
    QTest::newRow("offset error trimmed to pass")
        << QStringList{"--error", "2,1.5,1,0"} << QStringList{"--trim"} << QString() << 0
        << QStringList{"pass", "pass", "pass", "pass"}
        << QStringList{"none", "written", "none", "none"} << QString()
        << QStringList{"CH2 offset 0.0 °C → -1.5 °C: written (echo confirmed)"} << "0 65521 0 0";
    QTest::newRow("offset error, no --trim: fails, nothing written")
        << QStringList{"--error", "2,1.5,1,0"} << QStringList{} << QString() << 9
        << QStringList{"pass", "fail", "pass", "pass"}
        << QStringList{"none", "none", "none", "none"}
        << "as found outside tolerance: error 1.50 °C at 0.0 °C" << QStringList{} << "0 0 0 0";
    QTest::newRow("gain error fails after the trim")
        << QStringList{"--error", "1,1.0,1.02,0"} << QStringList{"--trim"} << QString() << 9
        << QStringList{"fail", "pass", "pass", "pass"}
        << QStringList{"written", "none", "none", "none"}
        << "as left outside tolerance: a gain (span) error: the error is 0.00 °C at 0.0 °C but "
           "2.00 °C at 100.0 °C; no zero trim corrects it, the channel needs service"
        << QStringList{"CH1 offset 0.0 °C → -1.0 °C: written (echo confirmed)"} << "65526 0 0 0";
    QTest::newRow("a sample lost mid-point")
        << QStringList{} << QStringList{"--retries", "0", "--timeout", "150"}
        << "1:50.000:fault noreply once" << 0 << QStringList{"pass", "pass", "pass", "pass"}
        << QStringList{"none", "none", "none", "none"} << QString() << QStringList{} << "0 0 0 0";
    QTest::newRow("module gone mid-trim")
        << QStringList{"--error", "1,1.5,1,0"}
        << QStringList{"--trim", "--retries", "0", "--timeout", "150"}
        << "1:0.000:fault noreply from-write" << 4
        << QStringList{"not-done", "not-done", "not-done", "not-done"}
        << QStringList{"maybe-written", "none", "none", "none"}
        << "the trim was not read back: offset -1.5 °C sent, no echo; read-back: no reply — it "
           "may have been written, the module's offset is not known"
        << QStringList{"CH1 offset 0.0 °C → -1.5 °C: sent, no reply — may have been written",
                       "CH1 offset read-back: no reply"}
        << "65521 0 0 0";
}

void tst_CliVerify::verify()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, cliArgs);
    QFETCH(QString, atPoint);
    QFETCH(int, exitCode);
    QFETCH(QStringList, results);
    QFETCH(QStringList, trims);
    QFETCH(QString, reason);
    QFETCH(QStringList, written);
    QFETCH(QString, offsetRegister);
    QVERIFY(startSim(simArgs));
    const QStringList args = QStringList{"verify",
                                         dir_.filePath("plan.json"),
                                         "--json",
                                         "--reference-from",
                                         calibrator(atPoint),
                                         "--operator",
                                         "Li Wei"} +
                             cliArgs;
    const Result r = runCli(args);
    const QString shown = QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3\nsimulator:\n%4")
                              .arg(r.exitCode)
                              .arg(r.out, r.err, sim_->errors().right(1500));
    QVERIFY2(r.exitCode == exitCode, qPrintable(shown));
    const QJsonObject c = QJsonDocument::fromJson(r.out.toUtf8()).object();
    QVERIFY2(!c.isEmpty(), qPrintable(shown));
    QCOMPARE(c.value("format").toString(), QString("tk40m-verify-certificate"));
    QCOMPARE(c.value("module-id").toInt(), 0x3A7C);
    QCOMPARE(c.value("operator").toString(), QString("Li Wei"));
    const QJsonArray channels = c.value("channels").toArray();
    QCOMPARE(channels.size(), 4);
    QString firstReason;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject ch = channels[i].toObject();
        QVERIFY2(ch.value("result").toString() == results[i], qPrintable(shown));
        QVERIFY2(ch.value("trim").toString() == trims[i], qPrintable(shown));
        if (firstReason.isEmpty() && results[i] != QLatin1String("pass"))
            firstReason = ch.value("reason").toString();
    }
    if (!reason.isEmpty())
        QVERIFY2(firstReason.contains(reason), qPrintable(firstReason));
    QStringList got;
    for (const QJsonValue& v : c.value("written").toArray())
        got << v.toString();
    QCOMPARE(got, written);
    // What the module holds, asked through the control socket (the module
    // may be silent on the line).
    QStringList offsets;
    for (int ch = 0; ch < 4; ++ch)
        offsets << sim_->read(QStringLiteral("3 %1").arg(0x2F8 + ch));
    QCOMPARE(offsets.join(' '), offsetRegister);

    const QString tag = QTest::currentDataTag();
    if (tag == QLatin1String("offset error trimmed to pass")) {
        const QJsonObject ch2 = channels[1].toObject();
        QCOMPARE(ch2.value("offset-before").toDouble(), 0.0);
        QCOMPARE(ch2.value("offset-after").toDouble(), -1.5);
        const QJsonObject p0 = ch2.value("points").toArray()[0].toObject();
        QCOMPARE(p0.value("as-found").toObject().value("error").toDouble(), 1.5);
        QCOMPARE(p0.value("as-left").toObject().value("error").toDouble(), 0.0);
        QCOMPARE(p0.value("as-found").toObject().value("reference").toDouble(), 0.0);
    }
    if (tag == QLatin1String("a sample lost mid-point")) {
        const QJsonObject p50 = channels[0]
                                    .toObject()
                                    .value("points")
                                    .toArray()[1]
                                    .toObject()
                                    .value("as-found")
                                    .toObject();
        QCOMPARE(p50.value("failed-samples").toArray().size(), 1);
        QCOMPARE(p50.value("failed-samples").toArray()[0].toString(), QString("no reply"));
        QCOMPARE(p50.value("samples").toArray().size(), 4);
        QCOMPARE(p50.value("mean").toDouble(), 50.0);
        QVERIFY2(r.err.contains("failed samples, not averaged: no reply"), qPrintable(r.err));
    }
    if (tag == QLatin1String("module gone mid-trim")) {
        QVERIFY2(r.err.contains("may have been written"), qPrintable(r.err));
        QCOMPARE(c.value("stopped").toString(), QString("CH1 offset read-back: no reply"));
    }
}

void tst_CliVerify::certificateFiles()
{
    QVERIFY(startSim({"--error", "3,-0.8,1,0"}));
    const QString base = dir_.filePath(QStringLiteral("cert"));
    const Result r = runCli({"verify", dir_.filePath("plan.json"), "--trim", "--channel", "1,3",
                             "--reference-from", calibrator(), "--certificate", base + ".pdf",
                             "--operator", "Li Wei", "--reference",
                             "Fluke 7526A SN 1234567, cert. CAL-0815, U = 0.05 °C (k=2)",
                             "--environment", "23 °C, 45 %RH"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out.trimmed(), QString("result: PASS"));
    QFile pdf(base + ".pdf");
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QVERIFY(pdf.read(5) == "%PDF-");
    QVERIFY(pdf.size() > 2000);
    QFile json(base + ".json");
    QVERIFY(json.open(QIODevice::ReadOnly));
    const QJsonObject c = QJsonDocument::fromJson(json.readAll()).object();
    // Every field a certificate carries.
    for (const char* key :
         {"format", "result", "module-id", "station", "line", "time", "operator", "program",
          "reference", "environment", "plan", "channels", "written", "stopped"})
        QVERIFY2(c.contains(QLatin1String(key)), key);
    QCOMPARE(c.value("result").toString(), QString("pass"));
    QCOMPARE(c.value("station").toInt(), 1);
    QCOMPARE(c.value("reference").toString(),
             QString("Fluke 7526A SN 1234567, cert. CAL-0815, U = 0.05 °C (k=2)"));
    QCOMPARE(c.value("environment").toString(), QString("23 °C, 45 %RH"));
    QVERIFY(c.value("program").toString().startsWith("tk40m "));
    QVERIFY(QDateTime::fromString(c.value("time").toString(), Qt::ISODateWithMs).isValid());
    QVERIFY(c.value("line").toString().contains("9600 8N1"));
    QCOMPARE(c.value("plan").toObject().value("format").toString(), QString("tk40m-verify-plan"));
    const QJsonArray channels = c.value("channels").toArray();
    QCOMPARE(channels.size(), 2);
    const QJsonObject ch3 = channels[1].toObject();
    QCOMPARE(ch3.value("channel").toString(), QString("CH3"));
    QCOMPARE(ch3.value("input-type").toString(), QString("PT100"));
    QCOMPARE(ch3.value("unit").toString(), QString("°C"));
    QCOMPARE(ch3.value("tolerance").toDouble(), 0.3);
    QCOMPARE(ch3.value("offset-before").toDouble(), 0.0);
    QCOMPARE(ch3.value("offset-after").toDouble(), 0.8);
    const QJsonArray points = ch3.value("points").toArray();
    QCOMPARE(points.size(), 3);
    for (const QJsonValue& v : points) {
        const QJsonObject p = v.toObject();
        for (const char* key : {"nominal", "as-found", "as-left", "pass"})
            QVERIFY2(p.contains(QLatin1String(key)), key);
        QCOMPARE(p.value("as-found").toObject().value("error").toDouble(), -0.8);
        QCOMPARE(p.value("as-left").toObject().value("error").toDouble(), 0.0);
        QVERIFY(p.value("pass").toBool());
    }
}

void tst_CliVerify::refusedPlansSendNothing_data()
{
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<QStringList>("extra");
    QTest::addColumn<QString>("error");
    QTest::newRow("unknown key") << QByteArray(Plan).replace("\"settle\"", "\"settling\"")
                                 << QStringList{} << "settling: unknown key";
    QTest::newRow("offset tolerance of a string")
        << QByteArray(Plan).replace("\"absolute\": 0.3", "\"absolute\": \"0.3\"") << QStringList{}
        << "tolerance.absolute: \"0.3\" is not a number";
    QTest::newRow("--trim where the plan allows none")
        << QByteArray(Plan).replace("\"allowed\": true", "\"allowed\": false")
        << QStringList{"--trim"} << "allows no trim";
    QTest::newRow("--channel the plan doesn't have")
        << QByteArray(R"({"format":"tk40m-verify-plan","version":1,
                         "channels":{"CH1":{"input-type":"PT100","span":[0,100]}},
                         "points-percent":[0],"settle":0,"samples":1,
                         "tolerance":{"absolute":0.3}})")
        << QStringList{"--channel", "4"} << "--channel: the plan has no CH4";
    QTest::newRow("span beyond what PT100 measures")
        << QByteArray(Plan).replace("\"CH2\": {\"input-type\": \"PT100\", \"span\": [0, 100]}",
                                    "\"CH2\": {\"input-type\": \"PT100\", \"span\": [0, 900]}")
        << QStringList{}
        << "channels.CH2.span: [0, 900] is outside what PT100 measures, -200..850 °C";
    // The size told is the file's own, not the length read to find it out.
    for (const int size : {65540, 65541})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size)))
            << Plan + QByteArray(size - int(Plan.size()), ' ') << QStringList{}
            << QStringLiteral("the file has %1 bytes, more than the 65536 a plan may have")
                   .arg(size);
}

void tst_CliVerify::refusedPlansSendNothing()
{
    QFETCH(QByteArray, plan);
    QFETCH(QStringList, extra);
    QFETCH(QString, error);
    QVERIFY(startSim({}));
    QFile f(dir_.filePath("bad.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(plan);
    f.close();
    const Result r =
        runCli(QStringList{"verify", f.fileName(), "--reference-from", calibrator()} + extra);
    QVERIFY2(r.exitCode == 2, qPrintable(r.err));
    QVERIFY2(r.err.contains(error), qPrintable(r.err));
    QVERIFY2(sim_->requests().isEmpty(), qPrintable(sim_->requests().join('\n')));
}

void tst_CliVerify::referenceTypedOnTheTerminal()
{
    // One channel, three points: Enter takes the nominal value; a typed
    // reading is the reference (the calibrator reads 50.2 where 50 was set).
    QVERIFY(startSim({}));
    // No calibrator command runs in this test, so the signal is set once by hand and stays at 0 °C
    // for both runs.
    QVERIFY(sim_->command("signal 1 0").startsWith("ok"));
    QFile f(dir_.filePath("one.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(R"({"format":"tk40m-verify-plan","version":1,
               "channels":{"CH1":{"input-type":"PT100","span":[0,100],"points":[0,0]}},
               "settle":0,"samples":2,"tolerance":{"absolute":0.3}})");
    f.close();
    // The plan has two points, both at 0 °C. The empty line accepts the nominal 0.0 for the first
    // and "0.2" is the reference for the second. The module reads 0.0, and the error is reading
    // minus reference, 0.0 - 0.2 = -0.2 °C, still within 0.3 °C.
    const Result r = runCli({"verify", f.fileName(), "--json"}, "\n0.2\n");
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QVERIFY2(r.err.contains("set CH1 to 0.0 °C, press Enter"), qPrintable(r.err));
    const QJsonObject c = QJsonDocument::fromJson(r.out.toUtf8()).object();
    const QJsonArray points = c.value("channels").toArray()[0].toObject().value("points").toArray();
    QCOMPARE(points[0].toObject().value("as-found").toObject().value("reference").toDouble(), 0.0);
    QCOMPARE(points[1].toObject().value("as-found").toObject().value("reference").toDouble(), 0.2);
    QCOMPARE(points[1].toObject().value("as-found").toObject().value("error").toDouble(), -0.2);

    // Standard input ends before the last reference: not done, said so.
    const Result cut = runCli({"verify", f.fileName()}, "\n");
    QVERIFY2(cut.exitCode == 1, qPrintable(cut.err));
    QVERIFY2(cut.err.contains("no reference for 0.0 °C on CH1: standard input ended"),
             qPrintable(cut.err));
    QVERIFY2(cut.err.contains("written: nothing"), qPrintable(cut.err));
}

void tst_CliVerify::recordedWithItsPoints()
{
    // CH2 reads 1.5 °C high: trimmed to pass, so the record holds the points
    // as found and as left, the offset before and the one read back.
    QVERIFY(startSim({"--error", "2,1.5,1,0"}));
    const QString db = dir_.filePath(QStringLiteral("records.sqlite"));
    const QString base = dir_.filePath(QStringLiteral("cert"));
    const QString plan = dir_.filePath("plan.json");
    const Result r = runCli({"verify", plan, "--trim", "--channel", "1,2", "--reference-from",
                             calibrator(), "--certificate", base, "--db", db, "--operator",
                             "Li Wei", "--reference", "Fluke 7526A SN 1234567"});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QCOMPARE(r.out.trimmed(), QString("result: PASS"));
    QVERIFY2(!r.err.contains("not recorded"), qPrintable(r.err));

    // Found by its module ID.
    const Result list = runCli({"records", "list", "--id", QString::number(0x3A7C), "--db", db});
    QVERIFY2(list.exitCode == 0, qPrintable(list.err));
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2); // the heading and the job
    QVERIFY2(lines[1].contains(QRegularExpression("^ +1 .* verification +14972 +1 pass +Li Wei,")),
             qPrintable(lines[1]));

    const Result show = runCli({"records", "show", "1", "--db", db, "--json"});
    QVERIFY2(show.exitCode == 0, qPrintable(show.err));
    const QJsonObject j = QJsonDocument::fromJson(show.out.toUtf8()).object();
    QVERIFY2(!j.isEmpty(), qPrintable(show.out));
    QCOMPARE(j.value("kind").toString(), QString("verification"));
    QCOMPARE(j.value("outcome").toString(), QString("pass"));
    QCOMPARE(j.value("reason").toString(), QString());
    QCOMPARE(j.value("module-id").toInt(), 0x3A7C);
    QCOMPARE(j.value("station").toInt(), 1);
    QCOMPARE(j.value("operator").toString(), QString("Li Wei"));
    QVERIFY(j.value("program-version").toString().startsWith("tk40m "));
    QCOMPARE(j.value("line").toString(), QString("9600 8N1"));
    QCOMPARE(j.value("source-file").toString(), plan);
    QFile planFile(plan);
    QVERIFY(planFile.open(QIODevice::ReadOnly));
    QCOMPARE(j.value("source-hash").toString(),
             "sha256:" +
                 QCryptographicHash::hash(planFile.readAll(), QCryptographicHash::Sha256).toHex());
    // The certificate named by its PDF's bytes.
    QFile pdf(base + ".pdf");
    QVERIFY(pdf.open(QIODevice::ReadOnly));
    QCOMPARE(j.value("certificate-hash").toString(),
             "sha256:" +
                 QCryptographicHash::hash(pdf.readAll(), QCryptographicHash::Sha256).toHex());
    // The input types and offsets as read before; the offset read back.
    const QJsonObject before = j.value("settings-before").toObject().value("channels").toObject();
    QCOMPARE(before.keys(), QStringList({"CH1", "CH2"}));
    QCOMPARE(before.value("CH2").toObject().value("input-type").toString(), QString("PT100"));
    QCOMPARE(before.value("CH2").toObject().value("offset").toDouble(), 0.0);
    const QJsonObject after = j.value("settings-after").toObject().value("channels").toObject();
    QCOMPARE(after.keys(), QStringList({"CH2"}));
    QCOMPARE(after.value("CH2").toObject().value("offset").toDouble(), -1.5);

    // Three points a channel: CH1 as found only, CH2 as found and as left.
    const QJsonArray points = j.value("points").toArray();
    QCOMPARE(points.size(), 6);
    const double nominal[] = {0, 50, 100};
    for (int i = 0; i < 6; ++i) {
        const QJsonObject p = points[i].toObject();
        const QString shown = QJsonDocument(p).toJson(QJsonDocument::Compact);
        QCOMPARE(p.value("channel").toString(), i < 3 ? QString("CH1") : QString("CH2"));
        QCOMPARE(p.value("reference").toString(), QString("Fluke 7526A SN 1234567"));
        QCOMPARE(p.value("reference-value").toDouble(), nominal[i % 3]);
        QCOMPARE(p.value("unit").toString(), QString("°C"));
        QVERIFY2(p.value("pass").toBool(), qPrintable(shown));
        if (i < 3) {
            QCOMPARE(p.value("as-found").toDouble(), nominal[i % 3]);
            QCOMPARE(p.value("as-found-error").toDouble(), 0.0);
            QVERIFY2(p.value("as-left").isNull() && p.value("as-left-error").isNull(),
                     qPrintable(shown));
        } else {
            QCOMPARE(p.value("as-found").toDouble(), nominal[i % 3] + 1.5);
            QCOMPARE(p.value("as-found-error").toDouble(), 1.5);
            QCOMPARE(p.value("as-left").toDouble(), nominal[i % 3]);
            QCOMPARE(p.value("as-left-error").toDouble(), 0.0);
        }
    }
    // The same for people.
    const Result text = runCli({"records", "show", "1", "--db", db});
    QVERIFY2(text.exitCode == 0, qPrintable(text.err));
    QVERIFY2(text.out.contains("CH2 Fluke 7526A SN 1234567 (°C): as found 0, 1.5, 1.5, fail; "
                               "as left 0, 0, 0, pass; pass"),
             qPrintable(text.out.mid(text.out.indexOf("points"))));

    // --no-record keeps none.
    const Result none = runCli({"verify", plan, "--channel", "1", "--reference-from", calibrator(),
                                "--db", db, "--no-record"});
    QVERIFY2(none.exitCode == 0, qPrintable(none.err));
    const Result all = runCli({"records", "list", "--db", db, "--json"});
    QCOMPARE(all.out.split('\n', Qt::SkipEmptyParts).size(), 1);
}

void tst_CliVerify::calibratorGetsNoSecrets()
{
    // The calibrator's command sees the TK40M_* variables and an ordinary
    // environment; the records' password and the other PG* variables of the
    // client stay with the client.
    QVERIFY(startSim({}));
    QFile w(dir_.filePath(QStringLiteral("envcal.sh")));
    QVERIFY(w.open(QIODevice::WriteOnly));
    w.write("#!/bin/sh\nout=$1\nshift\nenv > \"$out\"\nexec \"$(dirname \"$0\")/calibrator.sh\" "
            "\"$@\"\n");
    w.close();
    QVERIFY(w.setPermissions(w.permissions() | QFile::ExeOwner));
    QFile plan(dir_.filePath("one.json"));
    QVERIFY(plan.open(QIODevice::WriteOnly));
    plan.write(R"({"format":"tk40m-verify-plan","version":1,
               "channels":{"CH1":{"input-type":"PT100","span":[0,100],"points":[50]}},
               "settle":0,"samples":1,"tolerance":{"absolute":0.3}})");
    plan.close();
    const QString seen = dir_.filePath("env.txt");
    qputenv("PGPASSWORD", "s3cret-pw");
    qputenv("PGUSER", "bench1");
    qputenv("PGSERVICEFILE", "/etc/pg/service");
    qputenv("TK40M_CALIBRATOR_PORT", "/dev/ttyUSB9");
    qputenv("SOME_TOKEN", "abc");
    const Result r = runCli({"verify", plan.fileName(), "--no-record", "--reference-from",
                             dir_.filePath("envcal.sh") + " " + seen + " " + sim_->controlPath()});
    for (const char* name :
         {"PGPASSWORD", "PGUSER", "PGSERVICEFILE", "TK40M_CALIBRATOR_PORT", "SOME_TOKEN"})
        qunsetenv(name);
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    QFile f(seen);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QStringList env = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    QStringList names;
    for (const QString& line : env)
        names << line.section('=', 0, 0);
    for (const QString& n : names)
        QVERIFY2(!n.startsWith("PG"), qPrintable(n));
    QVERIFY(!names.contains("SOME_TOKEN"));
    QVERIFY(env.contains("TK40M_CHANNEL=1"));
    QVERIFY(env.contains("TK40M_REFERENCE=50.000"));
    QVERIFY(env.contains(QStringLiteral("TK40M_UNIT=°C")));
    QVERIFY(env.contains("TK40M_CALIBRATOR_PORT=/dev/ttyUSB9"));
    QVERIFY(names.contains("PATH"));
    QVERIFY(names.contains("HOME"));
}

void tst_CliVerify::notDoneRecordedAsNotDone()
{
    // CH2 is a thermocouple on the module, the plan says PT100: not
    // verified, the run NOT DONE, and so is its record (not "fail"), with
    // the certificate's content.
    QVERIFY(startSim({"--types", "00,10,00,00"}));
    const QString db = dir_.filePath("notdone.sqlite");
    const Result r = runCli({"verify", dir_.filePath("plan.json"), "--channel", "1,2",
                             "--reference-from", calibrator(), "--db", db, "--json"});
    QVERIFY2(r.exitCode == 9, qPrintable(r.err));
    QString error;
    auto store = records::Store::open(db, &error);
    QVERIFY2(store, qPrintable(error));
    const auto jobs = store->find({}, &error);
    QVERIFY2(jobs && jobs->size() == 1, qPrintable(error));
    const auto job = store->job(jobs->first().id, &error);
    QVERIFY2(job, qPrintable(error));
    QCOMPARE(job->outcome, records::outcome::NotDone);
    QVERIFY2(job->reason.contains("CH2"), qPrintable(job->reason));
    const QJsonObject details = QJsonDocument::fromJson(job->details).object();
    QCOMPARE(details.value("result").toString(), QStringLiteral("not-done"));
    QVERIFY(details.value("plan").toObject().contains("tolerance"));
    QCOMPARE(details.value("channels").toArray().size(), 2);
}

void tst_CliVerify::noTrimWithoutItsRecord_data()
{
    QTest::addColumn<QString>("db");     // "" for a damaged file in the test's folder
    QTest::addColumn<QString>("reason"); // part of the message
    QTest::newRow("no server at the address") << "postgresql://tk40m@127.0.0.1:1/records"
                                              << "Connection refused";
    QTest::newRow("a damaged file") << ""
                                    << "not a database";
}

void tst_CliVerify::noTrimWithoutItsRecord()
{
    // A run that may write the trim first makes sure its record can be
    // kept: where it can't, it says why and sends nothing (exit 10);
    // --no-record goes without one.
    QFETCH(QString, db);
    QFETCH(QString, reason);
    QVERIFY(startSim({"--error", "2,1.5,1,0"}));
    if (db.isEmpty()) {
        db = dir_.filePath("damaged.sqlite");
        QFile f(db);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(8192, 'x'));
        f.close();
    }
    const QStringList args{"verify", dir_.filePath("plan.json"), "--trim",     "--channel",
                           "2",      "--reference-from",         calibrator(), "--db",
                           db};
    const Result r = runCli(args);
    QVERIFY2(r.exitCode == 10, qPrintable(r.err));
    QVERIFY2(r.err.contains("tk40m: no record of the job can be kept: records "),
             qPrintable(r.err));
    QVERIFY2(r.err.contains(reason), qPrintable(r.err));
    QVERIFY2(r.err.contains("nothing was sent (--no-record: go without one)"), qPrintable(r.err));
    QVERIFY2(sim_->requests().isEmpty(), qPrintable(sim_->requests().join('\n')));
    QCOMPARE(sim_->read(QStringLiteral("3 0x2F9")), QStringLiteral("0"));
    // Without a record, by choice: trimmed.
    const Result n = runCli(args + QStringList{"--no-record"});
    QVERIFY2(n.exitCode == 0, qPrintable(n.err));
    QCOMPARE(sim_->read(QStringLiteral("3 0x2F9")), QStringLiteral("65521"));
}

void tst_CliVerify::certificateFolderCheckedFirst()
{
    // A certificate that can't be written is found before the run: nothing sent.
    QVERIFY(startSim({}));
    const Result r = runCli({"verify", dir_.filePath("plan.json"), "--reference-from", calibrator(),
                             "--certificate", "/nonexistent/folder/cert", "--no-record"});
    QVERIFY2(r.exitCode == 2, qPrintable(r.err));
    QVERIFY2(r.err.contains("--certificate: the folder /nonexistent/folder does not exist; "
                            "nothing was sent"),
             qPrintable(r.err));
    QVERIFY(sim_->requests().isEmpty());
}

void tst_CliVerify::signalEndsTheReferenceCommand_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

void tst_CliVerify::signalEndsTheReferenceCommand()
{
    // A calibrator command that takes its time, with a process of its own:
    // a signal to the client ends both at once, and the run stops
    // "interrupted" without waiting for the command.
    QFETCH(int, sig);
    QVERIFY(startSim({}));
    const QString pidFile = dir_.filePath(QStringLiteral("sleeper.pid"));
    QFile::remove(pidFile);
    QFile slow(dir_.filePath(QStringLiteral("slow.sh")));
    QVERIFY(slow.open(QIODevice::WriteOnly));
    slow.write("#!/bin/sh\nsleep 30 &\necho $! > \"$1.part\"\nmv \"$1.part\" \"$1\"\nwait\n");
    slow.close();
    slow.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QProcess p;
    p.start(CliPath,
            {"-p", sim_->path(), "verify", dir_.filePath("plan.json"), "--channel", "1",
             "--no-record", "--reference-from", slow.fileName() + QLatin1Char(' ') + pidFile});
    QVERIFY(p.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!QFile::exists(pidFile) && p.state() != QProcess::NotRunning && waited.elapsed() < 20000)
        QTest::qWait(10);
    QVERIFY2(QFile::exists(pidFile), p.readAllStandardError().constData());
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const qint64 sleeper = f.readAll().trimmed().toLongLong();
    QVERIFY(sleeper > 0);
    QElapsedTimer stopped;
    stopped.start();
    ::kill(pid_t(p.processId()), sig);
    while (p.state() != QProcess::NotRunning && stopped.elapsed() < 20000)
        QTest::qWait(5);
    const qint64 took = stopped.elapsed();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QVERIFY2(p.state() == QProcess::NotRunning, "the client still waits for the command");
    // Stopped long before the command would have ended by itself.
    QVERIFY2(took < 5000, qPrintable(QStringLiteral("stopped after %1 ms: %2").arg(took).arg(err)));
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 130,
             qPrintable(QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(QStringLiteral("interrupted")), qPrintable(err));
    // The command's own child is gone too (at most a zombie nobody reaped).
    QFile stat(QStringLiteral("/proc/%1/stat").arg(sleeper));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        const QByteArray state = line.mid(line.lastIndexOf(')') + 2, 1);
        QVERIFY2(state == "Z" || state == "X", line.constData());
    }
}

// The guiless main sets up a QCoreApplication, which is enough for the event loop used in runCli()
// and lets the test run without a display.
QTEST_GUILESS_MAIN(tst_CliVerify)
#include "tst_cli_verify.moc"
