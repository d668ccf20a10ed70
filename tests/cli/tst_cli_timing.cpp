// The tk40m program against the module simulator where timing is the fault:
// a module slower than the time-out, a slow module in the middle of a bus,
// several modules answering one request, a port that goes away, Ctrl-C. Each
// case uses the simulator's switches and short time-outs, so that it stays
// quick. Most rows of the timing rules run the client in this process on the
// simulator's modules in virtual time (VirtualCli); one or two of each, and
// those about the system itself (a terminal, a signal, a gateway), run the
// programs on a pseudo-terminal.
#include "clirun.h"
#include "simprocess.h"
#include "virtualcli.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <memory>

using testsupport::SimProcess;
using testsupport::VirtualCli;

namespace
{

const QString CliPath = QStringLiteral(TK40M_CLI_PATH);

using Run = testsupport::CliRun;
using testsupport::describe;

QStringList words(const char* text)
{
    return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

/// The CSV rows of a poll (after its header): timestamp, station, channel,
/// value, unit, status.
QList<QStringList> pollRows(const QString& out)
{
    QList<QStringList> rows;
    const QStringList lines = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& line : lines.mid(1))
        rows << line.split(QLatin1Char(','));
    return rows;
}

/// Which rig a row runs on.
enum class Rig { Virtual, Real };

} // namespace

Q_DECLARE_METATYPE(Rig)

class tst_CliTiming : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void slowModuleNeverShiftsAValue_data();
    void slowModuleNeverShiftsAValue();
    void nextProgramIsNotHandedALateReply_data();
    void nextProgramIsNotHandedALateReply();
    void interruptedRequestIsRemembered();
    void anotherTerminalIsAnotherLine();
    void gatewayKeepsWhatAnEarlierRunLeft();
    void scanFindsASlowModuleAtItsRate_data();
    void scanFindsASlowModuleAtItsRate();
    void surveySkipsNobodyNextToASlowModule_data();
    void surveySkipsNobodyNextToASlowModule();
    void surveyFailedIdReadIsAStatus();
    void dumpOnABusOfTwo();
    void collisionSaidAsSuch();
    void twoModulesAtOneAddress_data();
    void twoModulesAtOneAddress();
    void resetAfterAnEarlierTimedOutRun_data();
    void resetAfterAnEarlierTimedOutRun();
    void wrongTransactionIdsCountedEachTry();
    void writeEchoedWithAnotherValue();
    void gatewayWrongTransactionIdsNamed();
    void resetOutsideThePowerUpWindow_data();
    void resetOutsideThePowerUpWindow();
    void surveyCtrlCPrintsWhatWasFound();
    void pollReconnectRidesOutALostPort();

private:
    bool startSim(const QStringList& args, int extras = SimProcess::Control);
    /// The simulated modules on the row's rig: tk40m-sim on a pseudo-terminal,
    /// or its modules in virtual time.
    bool startSim(Rig rig, const QStringList& args);
    /// Runs tk40m ({pty} stands for the simulator's terminal): the program
    /// itself, or on the virtual rig the client in this process.
    Run runCli(const QStringList& args, int timeoutMs = 30000);
    /// One control command to the simulator, on either rig.
    QString control(const QString& line);
    /// Lets `ms` pass on the row's line.
    void wait(int ms);
    /// Milliseconds on the row's clock (the wall clock's, or the line's).
    qint64 clockMs() const;
    /// Starts tk40m without waiting for it.
    void startCli(QProcess& p, const QStringList& args);
    Run finish(QProcess& p, int timeoutMs);

    std::unique_ptr<SimProcess> sim_;
    std::unique_ptr<VirtualCli> virtual_;
    QElapsedTimer wall_;
    QString pty_;
    /// Where the client leaves what it knows of the line between runs.
    std::unique_ptr<QTemporaryDir> runtime_;
};

void tst_CliTiming::init()
{
    runtime_ = std::make_unique<QTemporaryDir>();
    wall_.start();
}

void tst_CliTiming::cleanup()
{
    sim_.reset();
    virtual_.reset();
    pty_.clear();
    runtime_.reset();
}

bool tst_CliTiming::startSim(const QStringList& args, int extras)
{
    sim_ = std::make_unique<SimProcess>();
    if (!sim_->start(args, extras))
        return false;
    pty_ = sim_->path();
    return true;
}

bool tst_CliTiming::startSim(Rig rig, const QStringList& args)
{
    if (rig == Rig::Real)
        return startSim(args);
    virtual_ = std::make_unique<VirtualCli>();
    return virtual_->start(args);
}

QString tst_CliTiming::control(const QString& line)
{
    return virtual_ ? virtual_->command(line) : sim_->command(line);
}

void tst_CliTiming::wait(int ms)
{
    if (virtual_)
        virtual_->pass(std::chrono::milliseconds(ms));
    else
        QTest::qWait(ms);
}

qint64 tst_CliTiming::clockMs() const
{
    return virtual_ ? virtual_->elapsed().count() : wall_.elapsed();
}

void tst_CliTiming::startCli(QProcess& p, const QStringList& args)
{
    QStringList a = args;
    a.replaceInStrings(QStringLiteral("{pty}"), pty_);
    if (sim_)
        a.replaceInStrings(QStringLiteral("{link}"), sim_->link());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_->path());
    p.setProcessEnvironment(env);
    p.start(CliPath, a);
    p.waitForStarted();
}

Run tst_CliTiming::finish(QProcess& p, int timeoutMs)
{
    Run r;
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

Run tst_CliTiming::runCli(const QStringList& args, int timeoutMs)
{
    if (virtual_)
        return virtual_->run(args);
    QProcess p;
    startCli(p, args);
    return finish(p, timeoutMs);
}

void tst_CliTiming::slowModuleNeverShiftsAValue_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QString>("turnaround");
    QTest::addColumn<QString>("retries");
    QTest::addColumn<bool>("late"); // a reply of another request comes late
    QTest::addColumn<int>("rounds");
    // Each turnaround is several time-outs (50 ms): the module still works
    // on a request when the next goes out.
    QTest::newRow("six time-outs, retries") << Rig::Virtual << "320"
                                            << "2" << true << 2;
    // Without retries each round's CH1 goes unanswered (the rest of the
    // round not asked) until the first one's answer comes, late.
    QTest::newRow("six time-outs, no retries") << Rig::Virtual << "320"
                                               << "0" << true << 6;
    // The retry's wait takes the first try's reply: the same question.
    QTest::newRow("between two and three time-outs") << Rig::Virtual << "130"
                                                     << "1" << false << 2;
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("six time-outs, retries, on the real line") << Rig::Real << "320"
                                                              << "2" << true << 2;
}

void tst_CliTiming::slowModuleNeverShiftsAValue()
{
    // Each channel has another input type, so a value in another row shows.
    QFETCH(Rig, rig);
    QFETCH(QString, turnaround);
    QFETCH(QString, retries);
    QFETCH(bool, late);
    QFETCH(int, rounds);
    QVERIFY(startSim(rig, {"--no-drift", "--types", "00,10,42,23", "--turnaround", turnaround}));
    // The channels out of their order: one read a channel, four requests a
    // sample, whose late replies come during the later ones' waits.
    const QStringList poll{
        "-p",     "{pty}",      "-t", "50",      "-r", retries, "--trace", "poll",
        "--item", "input-type", "-c", "1,2,4,3", "-i", "0",     "-n",      QString::number(rounds)};
    const Run r = runCli(poll);
    const QStringList types{"PT100", "K", "4~20mA", "±100mV"};
    const QList<QStringList> rows = pollRows(r.out);
    QVERIFY2(rows.size() == 4 * rounds, qPrintable(describe(poll, r)));
    for (const QStringList& f : rows) {
        QVERIFY2(f.size() == 6, qPrintable(describe(poll, r)));
        const int ch = f[2].toInt();
        if (f[5] == QLatin1String("ok"))
            QVERIFY2(f[3] == types[ch - 1],
                     qPrintable(QStringLiteral("another request's value: ") +
                                f.join(QLatin1Char(',')) + QLatin1Char('\n') + describe(poll, r)));
        else // unanswered, or not asked after an unanswered read of the round
            QVERIFY2(f[3].isEmpty() &&
                         (f[5] == QLatin1String("no-reply") || f[5] == QLatin1String("not-asked")),
                     qPrintable(describe(poll, r)));
    }
    // The late reply was recognised and the wait grew: the last sample is
    // read whole.
    if (late)
        QVERIFY2(r.err.contains(QStringLiteral("# late reply")), qPrintable(describe(poll, r)));
    for (const QStringList& f : rows.mid(rows.size() - 4))
        QVERIFY2(f[5] == QLatin1String("ok"), qPrintable(describe(poll, r)));
}

void tst_CliTiming::nextProgramIsNotHandedALateReply_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::newRow("virtual time") << Rig::Virtual;
    QTest::newRow("real line") << Rig::Real;
}

void tst_CliTiming::nextProgramIsNotHandedALateReply()
{
    // A read that timed out leaves its reply on the way; the next program's
    // read of another channel (another input type) must not take it.
    // The first program gives up long before the module answers; the next
    // one starts, whatever its start-up costs (a sanitizer build takes some
    // hundreds of milliseconds), while that answer is still on its way, and
    // waits long enough to see it come.
    QFETCH(Rig, rig);
    QVERIFY(startSim(rig, words("--no-drift --types 00,10,42,23 --turnaround 1000")));
    const QStringList first{"-p", "{pty}", "-t", "50", "-r", "0", "read", "input-type", "-c", "4"};
    const QStringList next{"-p", "{pty}", "-t", "1500", "--trace", "read", "input-type", "-c", "1"};
    int recognised = 0;
    for (int i = 0; i < 3; ++i) {
        const Run a = runCli(first);
        QVERIFY2(a.exitCode == 4, qPrintable(describe(first, a)));
        const Run b = runCli(next);
        const QString both = describe(first, a) + QLatin1Char('\n') + describe(next, b);
        QVERIFY2(b.exitCode == 0 || b.exitCode == 4, qPrintable(both));
        QVERIFY2(b.out == (b.exitCode == 0 ? QLatin1String("PT100\n") : QLatin1String("")),
                 qPrintable(both));
        // It knew of the first program's request: the reply was recognised
        // as late, and the wait grew to take its own.
        QVERIFY2(b.err.contains(QStringLiteral("request(s) of an earlier run on this line went "
                                               "unanswered")),
                 qPrintable(both));
        if (b.exitCode == 0 && b.err.contains(QStringLiteral("# late reply")))
            ++recognised;
        // The line quiet again before the next round: it is once the next
        // program had its own answer, which came after the late one.
        if (b.exitCode != 0)
            wait(1200);
    }
    QVERIFY(recognised > 0);
}

void tst_CliTiming::interruptedRequestIsRemembered()
{
    // Ctrl-C while a reply is awaited: the reply still comes, and the next
    // program does not take it.
    QVERIFY(startSim(words("--no-drift --types 00,10,42,23 --turnaround 320")));
    QProcess p;
    const QStringList first = words("-p {pty} -t 1000 --trace read input-type -c 4");
    startCli(p, first);
    // Once the request is on the line (the client is up, whatever its
    // start-up costs).
    QByteArray early;
    for (int i = 0; i < 250 && !early.contains("发送"); ++i) {
        p.waitForReadyRead(20);
        early += p.readAllStandardError();
    }
    QVERIFY2(early.contains("发送"), early.constData());
    QTest::qWait(20);
    ::kill(pid_t(p.processId()), SIGINT);
    Run a = finish(p, 5000);
    a.err.prepend(QString::fromUtf8(early));
    QVERIFY2(a.exitCode == 130 && a.out.isEmpty(), qPrintable(describe(first, a)));
    const QStringList next = words("-p {pty} -t 50 --trace read input-type -c 1");
    const Run b = runCli(next);
    const QString both = describe(first, a) + QLatin1Char('\n') + describe(next, b);
    QVERIFY2(b.exitCode != 0 || b.out == QLatin1String("PT100\n"), qPrintable(both));
    QVERIFY2(b.err.contains(QStringLiteral("1 request(s) of an earlier run")), qPrintable(both));
}

void tst_CliTiming::anotherTerminalIsAnotherLine()
{
    // What a run left unanswered belongs to its terminal: a new one under
    // the same path (a pseudo-terminal number used again) starts clean.
    QVERIFY(startSim(words("--turnaround 320"), SimProcess::Control | SimProcess::Link));
    const QStringList first = words("-p {link} -t 50 -r 0 read id");
    const Run a = runCli(first);
    QVERIFY2(a.exitCode == 4, qPrintable(describe(first, a)));
    QVERIFY(sim_->command(QStringLiteral("unplug")).startsWith(QLatin1String("ok")));
    QTest::qWait(50);
    QVERIFY(sim_->command(QStringLiteral("plug")).startsWith(QLatin1String("ok")));
    QVERIFY(sim_->command(QStringLiteral("turnaround 3")).startsWith(QLatin1String("ok")));
    const QStringList next = words("-p {link} -t 50 --trace read station");
    const Run b = runCli(next);
    QVERIFY2(b.exitCode == 0 && b.out == QLatin1String("1\n"), qPrintable(describe(next, b)));
    QVERIFY2(!b.err.contains(QStringLiteral("earlier run")), qPrintable(describe(next, b)));
}

void tst_CliTiming::gatewayKeepsWhatAnEarlierRunLeft()
{
    // A gateway's address has no file to tell one line from another: what a
    // run left unanswered there is known to the next run all the same (a
    // gateway's line is shared by every connection).
    QVERIFY(startSim(words("--turnaround 320 --tcp 127.0.0.1:0")));
    const quint16 port = sim_->listenerPort(QStringLiteral("tcp"));
    QVERIFY(port != 0);
    const QString address = QStringLiteral("tcp://127.0.0.1:%1").arg(port);
    const QStringList first = QStringList{"-p", address} + words("-t 50 -r 0 read id");
    const Run a = runCli(first);
    QVERIFY2(a.exitCode == 4, qPrintable(describe(first, a)));
    const QStringList next = QStringList{"-p", address} + words("-t 50 -r 0 --trace read id");
    const Run b = runCli(next);
    const QString both = describe(first, a) + QLatin1Char('\n') + describe(next, b);
    QVERIFY2(b.err.contains(QStringLiteral("1 request(s) of an earlier run on this line went "
                                           "unanswered")),
             qPrintable(both));
}

void tst_CliTiming::scanFindsASlowModuleAtItsRate_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("found"); // a regular expression over stdout, or "" for exit 8
    // A module slower than the probe's wait (100 ms): its answer at 9600
    // must not be taken at 19200.
    QTest::newRow("at 9600, answering after 150 ms")
        << Rig::Virtual << words("--turnaround 150") << words("scan {pty} -t 100")
        << "^found: \\S+ at 9600 8N1, station 1\\n$";
    QTest::newRow("at 19200, answering after 150 ms")
        << Rig::Virtual << words("--baud 19200 --turnaround 150") << words("scan {pty} -t 100")
        << "^found: \\S+ at 19200 8N1, station 1\\n$";
    // Slower than twice the wait: never found at another rate.
    QTest::newRow("at 9600, answering after 250 ms")
        << Rig::Virtual << words("--turnaround 250") << words("scan {pty} -t 100 --parity none")
        << QString();
    // (A pseudo-terminal carries odd parity as a flag the simulator reads;
    // even parity looks like none there.)
    QTest::newRow("at odd parity")
        << Rig::Virtual << words("--parity odd --station 4") << words("scan {pty} -t 100")
        << "^found: \\S+ at 9600 8O1, station 4\\n$";
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("at 9600, answering after 150 ms, on the real line")
        << Rig::Real << words("--turnaround 150") << words("scan {pty} -t 100")
        << "^found: \\S+ at 9600 8N1, station 1\\n$";
    QTest::newRow("at odd parity, on the real line")
        << Rig::Real << words("--parity odd --station 4") << words("scan {pty} -t 100")
        << "^found: \\S+ at 9600 8O1, station 4\\n$";
}

void tst_CliTiming::scanFindsASlowModuleAtItsRate()
{
    QFETCH(Rig, rig);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(QString, found);
    QVERIFY(startSim(rig, simArgs));
    const Run r = runCli(args);
    if (found.isEmpty()) {
        QVERIFY2(r.exitCode == 8 && r.out.isEmpty(), qPrintable(describe(args, r)));
        QVERIFY2(r.err.contains(QStringLiteral("give a longer --timeout")),
                 qPrintable(describe(args, r)));
    } else {
        QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
        QVERIFY2(QRegularExpression(found).match(r.out).hasMatch(), qPrintable(describe(args, r)));
    }
}

void tst_CliTiming::surveySkipsNobodyNextToASlowModule_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("csv"); // the rows after the header
    const QString types = QStringLiteral("PT100,K,4~20mA,±100mV,present\n");
    QString four;
    for (int s = 1; s <= 4; ++s)
        four += QStringLiteral("%1,9600 8N1,%2,").arg(s).arg(100 + s - 1) + types;
    QTest::newRow("slow second of four")
        << Rig::Virtual << words("--stations 1,2,3,4 --id 100 --station-turnaround 2:40") << four;
    QTest::newRow("slow third of four")
        << Rig::Virtual << words("--stations 1,2,3,4 --id 100 --station-turnaround 3:60") << four;
    // Slower than the first wait (100 ms): found by its late answer, and its
    // ID and types read with a wait that covers it.
    QTest::newRow("slower than the first wait")
        << Rig::Virtual << words("--stations 1,2,3,4 --id 100 --station-turnaround 2:150") << four;
    QTest::newRow("two slow ones")
        << Rig::Virtual
        << words("--stations 1,2,3,4 --id 100 --station-turnaround 2:30 --station-turnaround 4:70")
        << four;
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("slower than the first wait, on the real line")
        << Rig::Real << words("--stations 1,2,3,4 --id 100 --station-turnaround 2:150") << four;
}

void tst_CliTiming::surveySkipsNobodyNextToASlowModule()
{
    QFETCH(Rig, rig);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, csv);
    QVERIFY(startSim(rig, simArgs + words("--seed 1")));
    const QStringList args = words("-p {pty} survey --from 1 --to 8 --csv");
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    QCOMPARE(r.out, QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status\n") + csv);
}

void tst_CliTiming::surveyFailedIdReadIsAStatus()
{
    // Station 2 answers every request with an exception: it is present (it
    // answered), its ID and types are not read, which its status says; the
    // cells stay empty.
    QVERIFY(startSim(words("--stations 1,2 --id 100 --seed 1 --station-fault 2:exception:2")));
    const QStringList args = words("-p {pty} -r 0 survey --from 1 --to 3 --csv");
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 6, qPrintable(describe(args, r)));
    QCOMPARE(r.out, QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status\n"
                                   "1,9600 8N1,100,PT100,K,4~20mA,±100mV,present\n"
                                   "2,9600 8N1,,,,,,present; id not read (exception); CH1 type "
                                   "not read (exception); CH2 type not read (exception); CH3 type "
                                   "not read (exception); CH4 type not read (exception)\n"));
    QVERIFY2(r.err.contains(QStringLiteral("station 2: id: the module refused the request")),
             qPrintable(describe(args, r)));
}

void tst_CliTiming::dumpOnABusOfTwo()
{
    // The module temperature is asked at station 0, which both modules
    // answer: that item fails alone, with what happened; the rest is read.
    QVERIFY(startSim(words("--stations 1,2 --seed 1")));
    const QStringList args = words("-p {pty} -t 100 -r 0 dump");
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 5, qPrintable(describe(args, r)));
    QVERIFY2(QRegularExpression(QStringLiteral("\\nmodule-temperature +\\(several modules "
                                               "answered\\)\\n"))
                 .match(r.out)
                 .hasMatch(),
             qPrintable(describe(args, r)));
    QVERIFY2(!r.out.contains(QStringLiteral("not read")), qPrintable(describe(args, r)));
    QVERIFY2(QRegularExpression(QStringLiteral("\\ntemperature-hundredths +-?\\d+\\.\\d+ °C\\n"))
                 .match(r.out)
                 .hasMatch(),
             qPrintable(describe(args, r)));
    QVERIFY2(QRegularExpression(QStringLiteral("\\nad16-2 +\\S+")).match(r.out).hasMatch(),
             qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("several modules answered station 0")),
             qPrintable(describe(args, r)));
    QVERIFY2(!r.err.contains(QStringLiteral("no reply from station 1")),
             qPrintable(describe(args, r)));
}

void tst_CliTiming::collisionSaidAsSuch()
{
    QVERIFY(startSim(words("--stations 1,2 --seed 1")));
    const QStringList args = words("-p {pty} -a 0 -t 100 -r 0 --trace read id");
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 5 && r.out.isEmpty(), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("tk40m: several modules answered station 0")),
             qPrintable(describe(args, r)));
    QVERIFY2(!r.err.contains(QStringLiteral("tk40m: no reply")), qPrintable(describe(args, r)));
    // The trace shows the garbled bytes as such.
    QVERIFY2(QRegularExpression(QStringLiteral("(received bytes that are no reply \\(garbled|CRC "
                                               "wrong: garbled)"))
                 .match(r.err)
                 .hasMatch(),
             qPrintable(describe(args, r)));
}

void tst_CliTiming::twoModulesAtOneAddress_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("said"); // besides the collision's own words
    // The repro of the fault (5 of 6 runs said "no reply" before) six times,
    // each other command three.
    QTest::newRow("read id, six runs") << Rig::Virtual << words("read id") << QString();
    QTest::newRow("read temperature")
        << Rig::Virtual << words("read temperature -c 1") << QString();
    QTest::newRow("dump") << Rig::Virtual << words("dump")
                          << QStringLiteral("(not read: several modules answered)");
    QTest::newRow("config diff") << Rig::Virtual << words("config diff {file}") << QString();
    QTest::newRow("config save") << Rig::Virtual << words("config save {dir}/saved.json")
                                 << QStringLiteral("saved.json not written");
    QTest::newRow("config apply") << Rig::Virtual << words("config apply {file}")
                                  << QStringLiteral("nothing was written");
    QTest::newRow("write") << Rig::Virtual << words("write offset -c 1 0.5")
                           << QStringLiteral("offset CH1 = 0.5 may have been written (several "
                                             "modules answered)");
    QTest::newRow("provision") << Rig::Virtual << words("provision {file} --new-station 9")
                               << QStringLiteral("nothing was written");
    QTest::newRow("poll") << Rig::Virtual << words("poll -c 1 -n 1")
                          << QStringLiteral(",2,1,,,bad-reply");
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("read id, six runs, on the real line")
        << Rig::Real << words("read id") << QString();
}

void tst_CliTiming::twoModulesAtOneAddress()
{
    // Two modules at station 2: their answers collide on every request, in
    // every command, on every run: exit 5 and the same words, never "no
    // reply"; the bytes in the trace.
    QFETCH(Rig, rig);
    QFETCH(QStringList, command);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("{\"format\":\"tk40m-config\",\"version\":1,\"channels\":{\"CH1\":"
            "{\"offset\":0.5}}}\n");
    f.close();
    QVERIFY(startSim(rig, words("--stations 1,2,2,5")));
    command.replaceInStrings(QStringLiteral("{file}"), file);
    command.replaceInStrings(QStringLiteral("{dir}"), dir.path());
    const QStringList args = words("-p {pty} -a 2 -t 100 --trace") + command;
    const int runs = QByteArray(QTest::currentDataTag()).contains("six runs") ? 6 : 3;
    for (int run = 0; run < runs; ++run) {
        const Run r = runCli(args);
        const QString why = QStringLiteral("run %1: %2").arg(run + 1).arg(describe(args, r));
        QVERIFY2(r.exitCode == 5, qPrintable(why));
        QVERIFY2(r.err.contains(QStringLiteral("several modules answered station 2 at once")),
                 qPrintable(why));
        QVERIFY2(!r.err.contains(QStringLiteral("tk40m: no reply")) &&
                     !r.err.contains(QStringLiteral("(no reply)")) &&
                     !r.out.contains(QStringLiteral("no reply")),
                 qPrintable(why));
        QVERIFY2(r.err.contains(QStringLiteral("no reply in it: several modules answered at "
                                               "once")),
                 qPrintable(why));
        QVERIFY2(said.isEmpty() || r.out.contains(said) || r.err.contains(said), qPrintable(why));
    }
}

void tst_CliTiming::resetAfterAnEarlierTimedOutRun_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("earlierRuns");
    const QStringList every{"-t 100 read id", "-t 100 read temperature -c 2", "-t 100 reset-comm",
                            "-t 100 dump"};
    QTest::newRow("virtual time") << Rig::Virtual << every;
    QTest::newRow("real line") << Rig::Real << every.mid(0, 1);
}

void tst_CliTiming::resetAfterAnEarlierTimedOutRun()
{
    // An earlier run timed out (the module was off): its requests are left
    // for the next run as unanswered. Powered up again, the module refuses
    // the client's echo probe of the reset register as it always does; that
    // refusal is the probe's answer, not a late answer of the earlier run,
    // and the reset lands within the module's 2 s after power-up.
    QFETCH(Rig, rig);
    QFETCH(QStringList, earlierRuns);
    QVERIFY(startSim(rig, {}));
    for (const QString& earlier : earlierRuns) {
        QVERIFY(control(QStringLiteral("fault noreply")).startsWith(QLatin1String("ok")));
        const QStringList off = words("-p {pty}") + earlier.split(QLatin1Char(' '));
        const Run o = runCli(off);
        QVERIFY2(o.exitCode == 4, qPrintable(describe(off, o)));
        QVERIFY(control(QStringLiteral("fault none")).startsWith(QLatin1String("ok")));
        QVERIFY(control(QStringLiteral("restart")).startsWith(QLatin1String("ok")));
        const qint64 restarted = clockMs();
        const QStringList args = words("-p {pty} --trace reset-comm");
        const Run r = runCli(args);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
        QCOMPARE(r.out, QStringLiteral("reset: the module is at 9600 8N1, station 1\n"));
        QVERIFY2(clockMs() - restarted < 2000, qPrintable(describe(args, r)));
        QVERIFY2(!r.err.contains(QStringLiteral("may answer an earlier request")),
                 qPrintable(describe(args, r)));
    }
}

void tst_CliTiming::writeEchoedWithAnotherValue()
{
    QVERIFY(startSim({}));
    QVERIFY(sim_->command(QStringLiteral("fault echo-value")).startsWith(QLatin1String("ok")));
    const QStringList args = words("-p {pty} -t 100 -r 0 write offset -c 1 0.5");
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 5 && r.out.isEmpty(), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("write not confirmed")), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("echo 01 06 02 F8 00 04")),
             qPrintable(describe(args, r)));
    // The module answered, and may hold the value sent or the one echoed:
    // a possible write, as the console says it, never a plain failure.
    QVERIFY2(
        r.err.contains(QStringLiteral(
            "offset CH1 = 0.5 may have been written (a reply that does not answer the write)")),
        qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("read it back to know")), qPrintable(describe(args, r)));
    const QStringList json = words("-p {pty} -t 100 -r 0 --json write offset -c 1 0.5");
    const Run j = runCli(json);
    QVERIFY2(j.exitCode == 5, qPrintable(describe(json, j)));
    QVERIFY2(j.out.contains(QStringLiteral("\"outcome\":\"may-have-been-written\"")),
             qPrintable(describe(json, j)));
}

void tst_CliTiming::gatewayWrongTransactionIdsNamed()
{
    QVERIFY(startSim(words("--modbus-tcp 127.0.0.1:0")));
    const quint16 port = sim_->listenerPort(QStringLiteral("modbus-tcp"));
    QVERIFY(port != 0);
    QVERIFY(
        sim_->command(QStringLiteral("fault wrong-transaction")).startsWith(QLatin1String("ok")));
    const QStringList args{
        "-p", QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port), "-t", "200", "-r", "0", "read",
        "id"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 4 && r.out.isEmpty(), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("1 with a wrong transaction id")),
             qPrintable(describe(args, r)));
}

void tst_CliTiming::wrongTransactionIdsCountedEachTry()
{
    // Each of the three tries is answered under a wrong transaction id: three
    // answers dropped, for the request and for the run.
    QVERIFY(startSim(words("--modbus-tcp 127.0.0.1:0")));
    const quint16 port = sim_->listenerPort(QStringLiteral("modbus-tcp"));
    QVERIFY(port != 0);
    QVERIFY(
        sim_->command(QStringLiteral("fault wrong-transaction")).startsWith(QLatin1String("ok")));
    const QStringList args{
        "-p", QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(port), "-t", "200", "-r", "2", "read",
        "id"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 4 && r.out.isEmpty(), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("(3 tries of 200 ms); the gateway's answers dropped: 3 "
                                           "with a wrong transaction id")),
             qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("answers dropped, never taken: 3 with a wrong "
                                           "transaction id")),
             qPrintable(describe(args, r)));
}

void tst_CliTiming::resetOutsideThePowerUpWindow_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::newRow("virtual time") << Rig::Virtual;
    QTest::newRow("real line") << Rig::Real;
}

void tst_CliTiming::resetOutsideThePowerUpWindow()
{
    QFETCH(Rig, rig);
    QVERIFY(startSim(rig, {}));
    // The module takes the reset only in its first 2 s after power-up.
    wait(2200);
    const QStringList args = words("-p {pty} reset-comm");
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 6 && r.out.isEmpty(), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("it takes it only within 2 s of power-up")),
             qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("exception 04")), qPrintable(describe(args, r)));
}

void tst_CliTiming::surveyCtrlCPrintsWhatWasFound()
{
    QVERIFY(startSim(words("--stations 1,2 --id 100 --seed 1")));
    QProcess p;
    const QStringList args = words("-p {pty} survey --csv");
    startCli(p, args);
    // Stations 1 and 2 are asked in the first few tens of milliseconds; the
    // whole range takes seconds.
    QTest::qWait(700);
    QVERIFY(p.state() == QProcess::Running);
    ::kill(pid_t(p.processId()), SIGINT);
    const Run r = finish(p, 5000);
    QVERIFY2(r.exitCode == 130, qPrintable(describe(args, r)));
    QVERIFY2(r.out.startsWith(QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status\n"
                                             "1,9600 8N1,,,,,,present\n"
                                             "2,9600 8N1,,,,,,present\n")),
             qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("survey interrupted")), qPrintable(describe(args, r)));
}

void tst_CliTiming::pollReconnectRidesOutALostPort()
{
    QVERIFY(startSim({}, SimProcess::Control | SimProcess::Link));
    QProcess p;
    const QStringList args = words("-p {link} -t 100 poll -c 1 -i 100 -n 25 --reconnect");
    startCli(p, args);
    QTest::qWait(600);
    QVERIFY(sim_->command(QStringLiteral("unplug")).startsWith(QLatin1String("ok")));
    QTest::qWait(700);
    QVERIFY(sim_->command(QStringLiteral("plug")).startsWith(QLatin1String("ok")));
    const Run r = finish(p, 15000);
    const QList<QStringList> rows = pollRows(r.out);
    QVERIFY2(rows.size() == 25, qPrintable(describe(args, r)));
    // Rows before the loss, rows for the gap, rows after the port came back.
    int firstGap = -1, lastGap = -1;
    for (int i = 0; i < rows.size(); ++i) {
        QVERIFY2(rows[i].size() == 6, qPrintable(describe(args, r)));
        if (rows[i][5] == QLatin1String("port-error")) {
            QVERIFY2(rows[i][3].isEmpty(), qPrintable(describe(args, r)));
            firstGap = firstGap < 0 ? i : firstGap;
            lastGap = i;
        } else {
            QVERIFY2(rows[i][5] == QLatin1String("ok"), qPrintable(describe(args, r)));
        }
    }
    QVERIFY2(firstGap > 0 && lastGap + 1 < rows.size(), qPrintable(describe(args, r)));
    for (int i = firstGap; i <= lastGap; ++i)
        QVERIFY2(rows[i][5] == QLatin1String("port-error"), qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("is open again")), qPrintable(describe(args, r)));
}

QTEST_GUILESS_MAIN(tst_CliTiming)
#include "tst_cli_timing.moc"
