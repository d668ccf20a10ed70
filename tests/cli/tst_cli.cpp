// The tk40m program end to end: each command against the module simulator on
// a pseudo-terminal, including the simulator's fault switches, and the values
// the client must refuse without sending anything. The rows about timing
// (scans across rates, late replies, silent stations) and the slow ones run
// the client in this process on the simulator's modules in virtual time
// (VirtualCli); one or two of each run the programs on a pseudo-terminal.
#include "clirun.h"
#include "simprocess.h"
#include "virtualcli.h"

#include "profile.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>

#include <QTemporaryDir>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <memory>

using testsupport::SimProcess;
using testsupport::VirtualCli;

namespace
{

// The build has to define TK40M_CLI_PATH as the path of the client program. Rows on the virtual
// rig don't start this program.
const QString CliPath = QStringLiteral(TK40M_CLI_PATH);

using Run = testsupport::CliRun;
using testsupport::describe;

/// One command to the simulator's control socket; its answer line.
QString control(const QString& path, const QByteArray& command)
{
    // Opens a new connection for each command and closes it after one answer line, so calls share
    // no state. A command must bring its own line end, as "fault noreply\n" does.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address is zeroed first, so a path shorter than sun_path stays null-terminated although
    // the copy below leaves the terminator out.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray p = path.toLocal8Bit();
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        // A failed connection comes back as text. The callers compare the answer with "ok", so the
        // test's failure message then shows what happened.
        return QStringLiteral("(no connection)");
    }
    [[maybe_unused]] const ssize_t n = ::write(fd, command.constData(), size_t(command.size()));
    QByteArray answer;
    // Waits for the answer in steps: the loop ends at the first line end, when the simulator
    // closes the connection, or when 2 s pass without a byte. The 2 s start again after each piece
    // that arrives.
    pollfd pf{fd, POLLIN, 0};
    char buf[256];
    while (!answer.contains('\n') && ::poll(&pf, 1, 2000) > 0) {
        const ssize_t r = ::read(fd, buf, sizeof buf);
        if (r <= 0)
            break;
        answer.append(buf, int(r));
    }
    ::close(fd);
    // Trimming takes the line end off, so that the answer "ok\n" compares equal to "ok".
    return QString::fromUtf8(answer).trimmed();
}

/// Which rig a row runs on.
enum class Rig { Virtual, Real };

} // namespace

// Qt Test keeps table cells as QVariant, so the enum has to be a metatype before addColumn<Rig>
// and QFETCH can use it. The macro must stand at global scope, hence outside the unnamed
// namespace.
Q_DECLARE_METATYPE(Rig)

class tst_Cli : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test runs a slot of this name after every test function and after every row of a table,
    // failed rows included, so each row starts without a simulator of the row before.
    void cleanup();

    // Qt Test pairs the slots by name: the one ending in _data fills the table, then its partner
    // runs once for each row. A new table test needs both names declared here.
    void command_data();
    void command();
    void commandInVirtualTime_data();
    void commandInVirtualTime();
    void writeReadsBack_data();
    void writeReadsBack();
    void resetWithinTwoSecondsOfRestart();
    void voltRangesKeepEveryDigit_data();
    void voltRangesKeepEveryDigit();
    void pollEndsOnCtrlC();
    void refusedValuesSendNothing_data();
    void refusedValuesSendNothing();
    void lateRepliesNeverShift_data();
    void lateRepliesNeverShift();
    void dumpKeepsWhatItReadWhenTheModuleGoesQuiet_data();
    void dumpKeepsWhatItReadWhenTheModuleGoesQuiet();
    void jsonOnEveryFailure_data();
    void jsonOnEveryFailure();
    void outputErrorsFail_data();
    void outputErrorsFail();
    void parityWorksOnEveryRun();
    void configRoundTrip_data();
    void configRoundTrip();
    void configBadFilesWriteNothing_data();
    void configBadFilesWriteNothing();
    void configApplyInterrupted_data();
    void configApplyInterrupted();
    void provisionPrintsItsRecord();
    void provisionAsksTheNewStationAsASurvey_data();
    void provisionAsksTheNewStationAsASurvey();
    void pollOverSeveralStations_data();
    void pollOverSeveralStations();
    void pollReadsChannelsInOneRequest_data();
    void pollReadsChannelsInOneRequest();
    void pollForeignFrameIsABadReply_data();
    void pollForeignFrameIsABadReply();
    void pollLostPortGivesEveryChannelItsRow();
    void survey_data();
    void survey();
    void surveyRates_data();
    void surveyRates();
    void networkPorts_data();
    void networkPorts();
    void signalChannelLimitsOneText_data();
    void signalChannelLimitsOneText();

private:
    bool startSim(const QStringList& args, int extras = SimProcess::NoExtras);
    /// The simulated modules on the row's rig: tk40m-sim on a pseudo-terminal,
    /// or its modules in virtual time.
    bool startSim(Rig rig, const QStringList& args);
    /// tk40m ARGS ({pty} stands for the line): the program itself, or on the
    /// virtual rig the client in this process.
    Run runCli(const QStringList& args, int timeoutMs = 20000);
    /// Milliseconds on the row's clock (the wall clock's, or the line's).
    qint64 clockMs() const;
    /// The device in what the client prints: the pseudo-terminal (any), or
    /// the virtual line's; a regular expression.
    QString deviceRe() const;
    /// A row of the command table on `rig`.
    void checkCommand(Rig rig);

    // The simulator program of a real row; null on the virtual rig. Tests that use it directly for
    // requests, commands or registers have to start the real rig.
    std::unique_ptr<SimProcess> sim_;
    // The client and modules in virtual time; null on the real rig. runCli, clockMs and deviceRe
    // choose their branch by this pointer alone, so at most one of the two rigs may be set at a
    // time.
    std::unique_ptr<VirtualCli> virtual_;
    // Started with the real simulator and read by clockMs. It counts the simulator's own start
    // too, so a test measures a span as the difference of two readings.
    QElapsedTimer wall_;
    // The device path that runCli puts in place of {pty}. It is normally the simulator's terminal;
    // the test of refused values sets a terminal of its own here instead.
    QString pty_;
};

// Starts the simulator program and makes the real rig the current one. A second call within a test
// replaces the first simulator, which is how the round trip of settings gets its second module;
// the path in pty_ is then the new one's.
bool tst_Cli::startSim(const QStringList& args, int extras)
{
    // Must go, or runCli would still run its commands on the virtual line.
    virtual_.reset();
    wall_.start();
    sim_ = std::make_unique<SimProcess>();
    if (!sim_->start(args, extras))
        return false;
    // Taken after a successful start, since the simulator has a terminal to name from then on.
    // After a failed start the caller ends its test with the simulator's errors.
    pty_ = sim_->path();
    return true;
}

// Takes the same simulator arguments for both rigs, so one table can hold rows for either. The
// extras of the other overload are left at none here; a test that needs the request log or control
// of the program calls that overload.
bool tst_Cli::startSim(Rig rig, const QStringList& args)
{
    if (rig == Rig::Real)
        return startSim(args);
    // Ends a simulator program left from an earlier start before the virtual line takes over, so
    // that the two rigs are not up together.
    sim_.reset();
    virtual_ = std::make_unique<VirtualCli>();
    return virtual_->start(args);
}

qint64 tst_Cli::clockMs() const
{
    // Virtual time passes with the line and not with the machine's load, so a limit on a span is
    // exact there, while on the real rig it needs room for starting the program.
    return virtual_ ? virtual_->elapsed().count() : wall_.elapsed();
}

QString tst_Cli::deviceRe() const
{
    // The virtual device's name is escaped because it goes into a pattern and must match
    // literally. The real one can be any pseudo-terminal, as its number changes from run to run.
    return virtual_ ? QRegularExpression::escape(VirtualCli::device())
                    : QStringLiteral("/dev/pts/\\d+");
}

// Runs the client once and waits for its end. The virtual rig gets the arguments with {pty} still
// in them and ignores timeoutMs; the real one replaces the mark first. Tests that must act while
// the client runs start their own QProcess instead.
Run tst_Cli::runCli(const QStringList& args, int timeoutMs)
{
    if (virtual_)
        return virtual_->run(args);
    // Works on a copy, so the caller still has the arguments as written for its failure message.
    QStringList a = args;
    a.replaceInStrings(QStringLiteral("{pty}"), pty_);
    QProcess p;
    p.start(CliPath, a);
    Run r;
    // A client that hangs is killed and waited for, so that it no longer holds the port when the
    // next command runs. The text in err then tells a hang from a client that ended with a wrong
    // code.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    // A crash has no exit code of its own. It becomes -1, which no row accepts as the client's
    // result, so a crash can't pass as an expected failure.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

// Ends the simulators and forgets the path. Clearing pty_ matters for a test that starts no
// simulator: its {pty} becomes an empty text and not the terminal of the row before.
void tst_Cli::cleanup()
{
    sim_.reset();
    virtual_.reset();
    pty_.clear();
}

// One row is a module's arguments, a command and what the client must give back. checkCommand runs
// each on the real rig with the programs themselves, so the rows here may expect a
// pseudo-terminal's path and its limits.
void tst_Cli::command_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // The match is a search, so a row that means the whole output has to anchor its pattern with ^
    // and $. The dump rows leave an end open and look for a part. An empty err pattern means that
    // standard error is not checked.
    QTest::addColumn<QString>("out"); // regular expression over all of stdout
    QTest::addColumn<QString>("err"); // regular expression found in stderr

    // A fixed hardware number gives the rows that read the id a value to expect: 4242, on the line
    // the bytes 10 92.
    const QStringList plain{QStringLiteral("--id"), QStringLiteral("4242")};
    auto cli = [](const QString& words) {
        return QStringList{QStringLiteral("--port"), QStringLiteral("{pty}")} +
               words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    // Both helpers split at spaces and drop empty parts, so sim("") adds nothing to the id. An
    // argument that holds a space, or a command whose port is not given with --port, needs its
    // list written out.
    auto sim = [&plain](const QString& words) {
        return plain + words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    // A number with an optional sign and fraction, as a whole value may come without ".0": 25,
    // 25.3 and -0.3 match, "25." does not. It holds one capturing group, which matters to a
    // pattern that counts groups.
    const QString number = QStringLiteral("-?\\d+(\\.\\d+)?");

    // Reads of every kind.
    QTest::newRow("read temperature, tenths of a degree")
        << sim("") << cli("read temperature --channel 2") << 0 << QString("^%1\\n$").arg(number)
        << QString();
    // Anchored at both ends, so a unit, a label or a second line beside the bare number would fail
    // the row.
    QTest::newRow("read id") << sim("") << cli("read id") << 0 << "^4242\\n$" << QString();
    // The module's items have no unit, yet the key is there with an empty text, so a reader of the
    // JSON finds the same keys for every item read. The pattern relies on the order of the keys.
    QTest::newRow("read id --json")
        << sim("") << cli("read id --json") << 0
        << "^\\{\"item\":\"id\",\"unit\":\"\",\"value\":4242\\}\\n$" << QString();
    // Module and client are both told 19200. Were one of them left out, the two would use
    // different rates and the row would end without a reply.
    QTest::newRow("read baud") << sim("--baud 19200") << cli("--baud 19200 read baud") << 0
                               << "^19200\\n$" << QString();
    QTest::newRow("read parity at even parity")
        << sim("--parity even") << cli("--parity even read parity") << 0 << "^EVEN\\n$"
        << QString();
    QTest::newRow("read stop-bits at 2 stop bits")
        << sim("--stop 2") << cli("--stop 2 read stop-bits") << 0 << "^2.0\\n$" << QString();
    // The station is given on both sides for the same reason as the rate: a request to station 1
    // would go unanswered here.
    QTest::newRow("read station at station 7")
        << sim("--station 7") << cli("--station 7 read station") << 0 << "^7\\n$" << QString();
    QTest::newRow("read module-temperature") << sim("") << cli("read module-temperature") << 0
                                             << QString("^%1\\n$").arg(number) << QString();
    // The four codes set CH1 to CH4 to PT100, K, 4~20mA and ±100mV, in this order. The rows below
    // that give the same codes count on it: CH3 is the current input and CH4 the millivolt one.
    QTest::newRow("read input-type by name")
        << sim("--types 00,10,42,23") << cli("read input-type --channel 3") << 0 << "^4~20mA\\n$"
        << QString();
    // The printed unit and digits depend on the channel's input type: three digits after the point
    // for mA here, two for mV in the next row.
    QTest::newRow("read ad converted to mA for 4~20mA")
        << sim("--types 00,10,42,23") << cli("read ad --channel 3") << 0 << "^\\d+\\.\\d{3} mA\\n$"
        << QString();
    QTest::newRow("read ad16-2 converted to mV for ±100mV")
        << sim("--types 00,10,42,23") << cli("read ad16-2 --channel 4") << 0
        << "^-?\\d+\\.\\d{2} mV\\n$" << QString();
    // With the type given, the client has no reason to ask the module for it. The lookahead fails
    // if 00 DE occurs anywhere in the trace, and (?s) lets the dot run across line ends; otherwise
    // the pattern matches an empty text at the start.
    QTest::newRow("read ad32 --type assumes the type")
        << sim("--types 00,10,42,23") << cli("read ad32 --channel 3 --type 4-20mA --trace") << 0
        << "^\\d+\\.\\d{3} mA\\n$"
        << "(?s)^(?!.*00 DE)"; // the type is not read
    // Each repeat prints a line of its own. The pattern spells out three and is closed with $, so
    // a fourth would fail.
    QTest::newRow("read --repeat 3")
        << sim("") << cli("read id --repeat 3") << 0 << "^4242\\n4242\\n4242\\n$" << QString();

    // Mends: no made-up values.
    QTest::newRow("open sensor is an error, not a value")
        << sim("--open-sensor 2") << cli("read temperature --channel 2") << 7 << "^$"
        << "open sensor / invalid temperature \\(-2048\\)";
    // The failure is told twice, as the exit code and in the JSON on standard output, so a script
    // may read either. The words also stay on standard error.
    QTest::newRow("open sensor --json")
        << sim("--open-sensor 2") << cli("read temperature --channel 2 --json") << 7 << "\"exit\":7"
        << "open sensor";
    // The exception comes in answer to a write, and standard output must stay empty: "offset CH1 =
    // 2" would claim a write the module refused.
    QTest::newRow("exception reply tells its meaning")
        << sim("--fault exception:3") << cli("write offset --channel 1 2") << 6 << "^$"
        << "illegal data value \\(exception 03\\)";
    // 200 is C8 in hex (12 × 16 + 8). A one-digit code, as in the row above, is padded to two
    // digits and has no hex beside it.
    QTest::newRow("exception code above 9: decimal with the hex beside it")
        << sim("--fault exception:200") << cli("read id") << 6 << "^$"
        << "unknown exception \\(exception 200 \\(0xC8\\)\\)";

    // Fault switches of the simulator.
    QTest::newRow("fault noreply")
        << sim("--fault noreply") << cli("read temperature -c 1 -t 100 -r 1") << 4 << "^$"
        << "no reply from station 1 on /dev/pts/\\d+ at 9600 8N1 \\(2 tries of 100 ms\\)";
    // One retry makes two tries, and the message counts both. It ends with the bytes received, so
    // the row can look for the head of the reply: station 01, function 03, two data bytes.
    QTest::newRow("fault badcrc") << sim("--fault badcrc")
                                  << cli("read temperature -c 1 -t 100 -r 1") << 5 << "^$"
                                  << "reply with a wrong CRC \\(2 tries\\): 01 03 02";
    // An exception is an answer, so the client reports it with exit 6 and not as silence (4) or as
    // a garbled reply (5).
    QTest::newRow("fault exception 2")
        << sim("--fault exception:2") << cli("read temperature -c 1") << 6 << "^$"
        << "illegal data address \\(exception 02\\)";
    // The pieces of the reply must end up as one frame: the trace shows all its data in one line,
    // 10 92 being 4242. A client that judged the first piece alone would report a bad reply.
    QTest::newRow("fault split reply waits for the rest")
        << sim("--fault split:60") << cli("read id --trace") << 0 << "^4242\\n$"
        << "接收: 01 03 02 10 92";
    // The nine bytes in front must be found to be no part of the reply, and the trace must say how
    // many were dropped, so that noise on a line can be seen although the read succeeds.
    QTest::newRow("fault noise before the reply is skipped")
        << sim("--fault noise-before:9") << cli("read id --trace") << 0 << "^4242\\n$"
        << "skipped 9 bytes before the reply";
    // Bytes after a complete reply must not spoil it: the value is printed and the exit code is 0.
    QTest::newRow("fault noise after the reply")
        << sim("--fault noise-after:9") << cli("read id") << 0 << "^4242\\n$" << QString();
    // Bytes that hold no reply can't be told from colliding answers.
    QTest::newRow("fault flood is garbled bytes, as answers that collide")
        << sim("--fault flood:20") << cli("read id -t 100 -r 0") << 5 << "^$"
        << "several modules answered station 1 at once: their answers collided, or noise or "
           "other line settings garbled the answer \\(1 try; received: ";
    // The fault strikes once, so the first try fails and the second gets a whole reply. The retry
    // the command allows is used up, as "retry 1 of 1" shows.
    QTest::newRow("fault restart mid-reply, the retry succeeds")
        << sim("--fault restart-mid:once") << cli("read id -t 100 -r 1 --trace") << 0 << "^4242\\n$"
        << "retry 1 of 1";

    // Trace and stats.
    QTest::newRow("trace shows the frames like the traffic monitor")
        << sim("") << cli("read id --trace") << 0 << "^4242\\n$"
        << "发送: 01 03 00 21 00 01 D4 00\\n接收: 01 03 02 10 92 ";
    // A pseudo-terminal does not offer this mode. The refusal is a remark in the trace and no
    // error: the read still exits with 0.
    QTest::newRow("trace says the driver refused low-latency mode")
        << sim("") << cli("read id --trace") << 0 << "^4242\\n$"
        << "low-latency mode refused by the driver";
    // Five reads have to count as five transactions. The times differ from run to run, so the
    // pattern asks for their form alone.
    QTest::newRow("stats") << sim("") << cli("read id --repeat 5 --stats") << 0 << "^(4242\\n){5}$"
                           << "stats: transactions 5, median \\d+\\.\\d+ ms, p95";

    // Dump, poll, scan.
    QTest::newRow("dump")
        << sim("--types 00,10,42,23") << cli("dump") << 0
        << "id +4242\\n(.|\\n)*\\n +CH1 +CH2 +CH3 +CH4\\ninput-type +PT100 +K +4~20mA +±100mV\\n"
           "temperature +[-0-9.]+ °C"
        << QString();
    // One channel without a value must not end the dump: its cell holds the reason, the other
    // cells their readings, and the exit code still says that something was not read.
    QTest::newRow("dump with an open sensor shows the rest, exits 7")
        << sim("--open-sensor 2") << cli("dump") << 7
        << "temperature +[-0-9.]+ °C +\\(open sensor / invalid temperature \\(-2048\\)\\)"
        << "CH2 temperature: open sensor";
    // The groups (.*) skip whatever lies between the parts looked at, but the parts must come in
    // this order: the channels, an input type with its raw code beside the name, then the module's
    // id.
    QTest::newRow("dump --json")
        << sim("--types 00,10,42,23") << cli("dump --json") << 0
        << "^\\{\"channels\":\\[\\{(.*)\"input-type\":\\{\"raw\":0,\"unit\":\"\",\"value\":"
           "\"PT100\"\\}"
           "(.*)\"module\":\\{(.*)\"id\":\\{\"unit\":\"\",\"value\":4242\\}"
        << QString();
    // The first read goes unanswered, and the items after it are marked as not read without being
    // asked. With -t 100 a dead module so costs one time-out and not one for each item.
    QTest::newRow("dump of a silent module stops at once, marks what failed")
        << sim("--fault noreply") << cli("dump -t 100 -r 0") << 4
        << "^station +\\(no reply\\)\\nbaud +\\(not read: the module stopped answering\\)"
        << "station: no reply";
    // A dump that failed is still one complete JSON object, with its error, its exit code and the
    // station, so that a script can parse it like a good one.
    QTest::newRow("dump --json of a silent module")
        << sim("--fault noreply") << cli("dump -t 100 -r 0 --json") << 4
        << "^\\{\"channels\":\\[.*\"error\":\"station: no "
           "reply.*\"exit\":4,\"module\":\\{.*\\},\"station\":1\\}\\n$"
        << "no reply";
    // Two samples of two channels make the four rows the pattern counts. CH3 has a signal input by
    // default, so its unit is empty where CH1 has °C; .arg(number) fills both places of %1.
    QTest::newRow("poll CSV") << sim("") << cli("poll --channel 1,3 --interval 10 --count 2") << 0
                              << QString("^timestamp,station,channel,value,unit,status\\n"
                                         "(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]"
                                         "\\d\\d:\\d\\d,1,(1,%1,°C|3,%1,),ok\\n){4}$")
                                     .arg(number)
                              << QString();
    // The failed sample keeps its row and its unit with an empty value, so each sample has the
    // same number of rows. The poll runs to its end and then exits with 7.
    QTest::newRow("poll: an open sensor's sample is a row with its status")
        << sim("--open-sensor 2") << cli("poll --channel 1,2 -i 0 -n 1") << 7
        << QString("^timestamp,station,channel,value,unit,status\\n"
                   "[-0-9T:.+]+,1,1,%1,°C,ok\\n[-0-9T:.+]+,1,2,,°C,invalid\\n$")
               .arg(number)
        << "CH2: open sensor";
    // The value is null and not 0, which could be taken for a reading.
    QTest::newRow("poll --json: a failed sample is a row with its status")
        << sim("--open-sensor 2") << cli("poll --channel 2 -i 0 -n 1 --json") << 7
        << "^\\{\"channel\":2,\"error\":\"open sensor[^\"]*\",\"exit\":7,\"station\":1,"
           "\"status\":\"invalid\",\"timestamp\":\"[-0-9T:.+]+\",\"unit\":\"°C\",\"value\":null\\}"
           "\\n$"
        << QString();
    // Its first read, CH1's input type, goes unanswered: the reading is not
    // asked in that round.
    QTest::newRow("poll --json of a silent module")
        << sim("--fault noreply") << cli("poll -c 1 -i 0 -n 1 -t 50 -r 0 --json") << 4
        << "^\\{\"channel\":1,\"error\":\"not asked: station 1 silent in this round \\(no "
           "reply to CH1's input type\\)\",\"exit\":4,.*\"status\":\"not-asked\""
        << QString();
    // An AD reading carries the raw count beside the converted value, and the unit follows the
    // channel's input type: mA, as CH3 is set to 4~20mA.
    QTest::newRow("poll --json")
        << sim("--types 00,10,42,23") << cli("poll -c 3 --item ad -i 0 -n 2 --json") << 0
        << "^(\\{\"channel\":3,\"raw\":\\d+,\"station\":1,\"status\":\"ok\",\"timestamp\":"
           "\"[-0-9T:.+]+\",\"unit\":\"mA\",\"value\":[0-9.]+\\}\\n){2}$"
        << QString();
    // Here the port is a plain argument, which scan takes as well as -p. The module is at 19200
    // and station 7, so the message about 9600 shows a rate tried in vain before the right one.
    QTest::newRow("scan finds the rate and the station")
        << sim("--baud 19200 --station 7") << QStringList{"scan", "{pty}", "-t", "100"} << 0
        << "^found: /dev/pts/\\d+ at 19200 8N1, station 7\\n$"
        << "at 9600 baud: no answer";
    // The module is set to even parity, yet 8N1 is what has to be found: the line drops the
    // parity, so the first setting tried is answered. The trace has to say so, as the result alone
    // would mislead.
    QTest::newRow("scan on a pty says in --trace that parity can't be told")
        << sim("--parity even") << QStringList{"scan", "-p", "{pty}", "-t", "100", "--trace"} << 0
        << "^found: /dev/pts/\\d+ at 9600 8N1, station 1\\n$"
        << "pseudo-terminal, which carries no parity bit";
    // The client's own word is all that is checked; the test of reset-comm covers what the restart
    // does to the module.
    QTest::newRow("restart") << sim("") << cli("restart") << 0 << "^restarting\\n$" << QString();

    // Writes print what was written, as the module holds it.
    QTest::newRow("write offset 0.25 prints the 0.2 sent")
        << sim("") << cli("write offset -c 1 0.25") << 0 << "^offset CH1 = 0.2\\n$" << QString();
    // 0.25 is 2.5 tenths, and the module holds whole tenths, here 2. The client has to report the
    // 0.2 it sent and not the number typed, and in JSON without quotes.
    QTest::newRow("write offset 0.25 --json: a number")
        << sim("") << cli("write offset -c 1 0.25 --json") << 0
        << "^\\{\"channel\":1,\"item\":\"offset\",\"written\":0.2\\}\\n$" << QString();
    // The value is typed as the full-width digits one and two, given here as UTF-8 bytes. They
    // must reach the module as 12 and must not come back in the output as they were typed.
    QTest::newRow("write with full-width digits --json: a number")
        << sim("")
        << QStringList{"-p", "{pty}", "--json",      "-c",
                       "1",  "write", "upper-limit", QString::fromUtf8("\xef\xbc\x91\xef\xbc\x92")}
        << 0 << "^\\{\"channel\":1,\"item\":\"upper-limit\",\"written\":12\\}\\n$" << QString();
    // "+-" stands for "±" so that the name can be typed on any keyboard. The answer uses the
    // type's own name, the same a read prints.
    QTest::newRow("write input-type by another spelling prints the type's name")
        << sim("") << cli("write input-type -c 2 +-15mV") << 0 << "^input-type CH2 = ±15mV\\n$"
        << QString();
    // A signal channel's limits are values of the installation's quantity,
    // with no unit here; a thermometer's are °C.
    QTest::newRow("read upper-limit --json has the channel's unit")
        << sim("--types 00,10,42,23") << cli("read upper-limit -c 3 --json") << 0
        << "^\\{\"channel\":3,\"item\":\"upper-limit\",\"unit\":\"\",\"value\":[-0-9.]+\\}\\n$"
        << QString();
    // The module has station 7 but is asked at 0, and the client must take the reply although the
    // address differs from its own default of 1.
    QTest::newRow("station 0 is answered")
        << sim("--station 7") << cli("-a 0 read station") << 0 << "^7\\n$" << QString();
}

// Rows that would wait long on a real line, mostly scans that run through many silent settings.
// They have the same columns as the command table and share checkCommand with it.
void tst_Cli::commandInVirtualTime_data()
{
    // The command table's columns: out and err may name the line as {dev}.
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    // The id is given here too, so that modules on both rigs start with the same arguments; the
    // rows below don't look at it.
    const QStringList plain{QStringLiteral("--id"), QStringLiteral("4242")};
    auto sim = [&plain](const QString& words) {
        return plain + words.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };

    // Scans: every rate, parity and stop bit a probe's time-out.
    QTest::newRow("scan --json")
        << sim("--baud 57600") << QStringList{"scan", "{pty}", "-t", "100", "--json"} << 0
        << "^\\{\"baud\":57600,\"line\":\"57600 8N1\",\"port\":\"{dev}\",\"reply\":"
           "\"00 03 0A [0-9A-F ]+\",\"station\":1\\}\\n$"
        << QString();
    QTest::newRow("scan tries 2 stop bits after 1")
        << sim("--baud 19200 --stop 2 --station 4") << QStringList{"scan", "{pty}", "-t", "100"}
        << 0 << "^found: {dev} at 19200 8N2, station 4\\n$"
        << "at 19200 baud: no answer\n(.*\n)*.*at 9600 baud, 2 stop bits: no answer";
    // The pattern walks from the start of the text one character at a time and refuses to pass
    // "stop bits", so it reaches the final message just when no such probe was reported before it.
    // [\s\S] is there to cross line ends.
    QTest::newRow("scan --stop 1 leaves 2 stop bits out")
        << sim("--stop 2") << QStringList{"scan", "{pty}", "-t", "20", "--stop", "1"} << 8 << "^$"
        << "\\A(?:(?!stop bits)[\\s\\S])*no module answered on {dev}";
    // Exit 8 means that nobody answered the search, as opposed to 4 for a station that was asked
    // by name and kept silent.
    QTest::newRow("scan of a silent port")
        << sim("--fault noreply") << QStringList{"scan", "{pty}", "-t", "20"} << 8 << "^$"
        << "no module answered on {dev}";
    // The row above gives the port as a plain argument, this one with -p. The message must name
    // the same device, and $ asks for nothing after it on the line.
    QTest::newRow("scan honours -p")
        << sim("--fault noreply") << QStringList{"scan", "-p", "{pty}", "-t", "20"} << 8 << "^$"
        << "no module answered on {dev}$";
}

void tst_Cli::command()
{
    checkCommand(Rig::Real);
}

void tst_Cli::commandInVirtualTime()
{
    checkCommand(Rig::Virtual);
}

// Runs one row and compares exit code, standard output and standard error in this order. Each
// check prints the whole command with its output when it fails, so a wrong exit code shows the
// client's own message too.
void tst_Cli::checkCommand(Rig rig)
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // Only the simulator program has error text to show; on the virtual rig sim_ is null and the
    // message ends after the colon.
    QVERIFY2(startSim(rig, simArgs), qPrintable(QStringLiteral("simulator did not start: ") +
                                                (sim_ ? sim_->errors() : QString())));
    // Filled in after the start, because the name of the line depends on which rig is up. A row
    // without the mark is left as it is.
    out.replace(QStringLiteral("{dev}"), deviceRe());
    err.replace(QStringLiteral("{dev}"), deviceRe());
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(args, r)));
    // Matched against the output untrimmed, so a pattern that ends in \n$ also checks the final
    // line end.
    QVERIFY2(QRegularExpression(out).match(r.out).hasMatch(), qPrintable(describe(args, r)));
    if (!err.isEmpty())
        QVERIFY2(QRegularExpression(err).match(r.err).hasMatch(), qPrintable(describe(args, r)));
}

// Each row writes one kind of item and gives the text a read must then print. An empty channel
// means an item of the whole module, for which --channel is left out.
void tst_Cli::writeReadsBack_data()
{
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("readBack");

    QTest::newRow("input-type K") << "input-type"
                                  << "1"
                                  << "K"
                                  << "K";
    // Typed in one spelling and read back in another: the module stores a code, and a read prints
    // the name that belongs to it.
    QTest::newRow("input-type +-15mV") << "input-type"
                                       << "2"
                                       << "+-15mV"
                                       << "±15mV";
    // The value begins with a minus sign and still has to be taken as the value to write and not
    // as an option.
    QTest::newRow("offset -1.5") << "offset"
                                 << "1"
                                 << "-1.5"
                                 << "-1.5";
    QTest::newRow("upper-limit 1300") << "upper-limit"
                                      << "1"
                                      << "1300"
                                      << "1300";
    // A negative value with a fraction, on the last channel: it covers the sign and the tenths of
    // the register as well as the channel's place among the four.
    QTest::newRow("lower-limit -200.5") << "lower-limit"
                                        << "4"
                                        << "-200.5"
                                        << "-200.5";
    // The rate is typed as a bare number and printed with its unit.
    QTest::newRow("rate 300") << "rate"
                              << "2"
                              << "300"
                              << "300HZ";
    QTest::newRow("auto-send on") << "auto-send"
                                  << ""
                                  << "on"
                                  << "on";
    QTest::newRow("auto-send-protocol 2") << "auto-send-protocol"
                                          << ""
                                          << "2"
                                          << "2";
    QTest::newRow("auto-send-interval 25") << "auto-send-interval"
                                           << ""
                                           << "25"
                                           << "25";
}

void tst_Cli::writeReadsBack()
{
    QFETCH(QString, item);
    QFETCH(QString, channel);
    QFETCH(QString, value);
    QFETCH(QString, readBack);

    // No arguments: the module starts with its defaults, and each row has a fresh one, so rows
    // don't see each other's writes.
    QVERIFY(startSim({}));
    QStringList common{QStringLiteral("-p"), QStringLiteral("{pty}")};
    if (!channel.isEmpty())
        common << QStringLiteral("--channel") << channel;
    // The write and the read are two runs of the program. The second knows nothing of the first,
    // so the value it prints has to come from the module.
    const QStringList write = common + QStringList{QStringLiteral("write"), item, value};
    const Run w = runCli(write);
    QVERIFY2(w.exitCode == 0, qPrintable(describe(write, w)));
    const QStringList read = common + QStringList{QStringLiteral("read"), item};
    const Run r = runCli(read);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(read, r)));
    QCOMPARE(r.out.trimmed(), readBack);
}

void tst_Cli::voltRangesKeepEveryDigit_data()
{
    // The columns follow one value on its way: the signal set at the input, the text a read prints
    // and the number in the JSON. No digit may get lost on either way out.
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("signal"); // in V, as the simulator is given it
    QTest::addColumn<QString>("text");   // what read prints
    QTest::addColumn<QString>("json");   // the value in --json
    // A volt range counts 0.1 mV: 1234 counts are 0.1234 V, never 0.123 V.
    QTest::newRow("ad, 0~1V") << "ad"
                              << "0.1234"
                              << "0.1234 V\n"
                              << "\"value\":0.1234}";
    // The same signal through the other register width has to give the same text.
    QTest::newRow("ad32, 0~1V") << "ad32"
                                << "0.1234"
                                << "0.1234 V\n"
                                << "\"value\":0.1234}";
    // The case where a lost digit is plainest: rounded to three places, 0.9999 V would print as
    // 1.000 V.
    QTest::newRow("ad, a last digit 9") << "ad"
                                        << "0.9999"
                                        << "0.9999 V\n"
                                        << "\"value\":0.9999}";
}

void tst_Cli::voltRangesKeepEveryDigit()
{
    QFETCH(QString, item);
    QFETCH(QString, signal);
    QFETCH(QString, text);
    QFETCH(QString, json);
    // The first code makes CH1 the 0~1V input. Without drift the signal stays the same for both
    // reads, and the control extra is what lets the test set it while the simulator runs.
    QVERIFY(startSim({"--types", "26,10,42,23", "--no-drift"}, SimProcess::Control));
    // Checked at once, since with a refused signal the reads below would fail for a reason that
    // does not show in their output.
    QVERIFY(sim_->command(QStringLiteral("signal 1 ") + signal).startsWith(QLatin1String("ok")));
    const QStringList args{"-p", "{pty}", "read", item, "-c", "1"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    QCOMPARE(r.out, text);
    const QStringList j{"-p", "{pty}", "--json", "read", item, "-c", "1"};
    const Run rj = runCli(j);
    // The expected text ends with the closing brace, so a number that goes on, such as 0.12340001,
    // does not pass.
    QVERIFY2(rj.exitCode == 0 && rj.out.contains(json), qPrintable(describe(j, rj)));
}

void tst_Cli::resetWithinTwoSecondsOfRestart()
{
    // The module takes the reset only within 2 s of power-up.
    QVERIFY(startSim({QStringLiteral("--baud"), QStringLiteral("19200"),
                      QStringLiteral("--station"), QStringLiteral("9")}));
    // The module sits at a rate and a station other than the factory's, so the reset has something
    // to change and the last read can prove it.
    const QStringList restart{"-p", "{pty}", "-b", "19200", "-a", "9", "restart"};
    Run r = runCli(restart);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(restart, r)));
    // Follows the restart directly, as the window of 2 s is already running. Anything slow put
    // between the two commands would make the module ignore the reset.
    const QStringList reset{"-p", "{pty}", "-b", "19200", "-a", "9", "reset-comm"};
    r = runCli(reset);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(reset, r)));
    QCOMPARE(r.out, QStringLiteral("reset: the module is at 9600 8N1, station 1\n"));
    // No rate and no station given: the client's defaults, 9600 8N1 and station 1, are the
    // module's settings after a reset. An answer here shows that the module really moved.
    const QStringList read{"-p", "{pty}", "read", "station"};
    r = runCli(read);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(read, r)));
    QCOMPARE(r.out, QStringLiteral("1\n"));
}

// Runs the program itself, since the test needs a process to send the signal to. The poll has no
// -n and would go on without end.
void tst_Cli::pollEndsOnCtrlC()
{
    QVERIFY(startSim({}));
    QProcess p;
    p.start(CliPath, {QStringLiteral("-p"), pty_, QStringLiteral("poll"), QStringLiteral("-c"),
                      QStringLiteral("1"), QStringLiteral("-i"), QStringLiteral("20")});
    QVERIFY(p.waitForStarted());
    // Four lines are the header and three samples, so the signal meets a poll in full run. The
    // loop gives up after 50 waits of at most 100 ms, about 5 s.
    int lines = 0;
    for (int i = 0; i < 50 && lines < 4; ++i) {
        p.waitForReadyRead(100);
        while (p.canReadLine()) {
            p.readLine();
            ++lines;
        }
    }
    QVERIFY2(lines >= 4, "poll printed no samples");
    ::kill(pid_t(p.processId()), SIGINT);
    // The poll has to notice the signal within 3 s, far more than its interval of 20 ms needs.
    QVERIFY(p.waitForFinished(3000));
    // A normal exit with code 0 means that the client caught the signal and ended by itself; a
    // process killed by SIGINT would count as crashed. Nothing on standard error, as stopping a
    // poll is no failure.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(p.readAllStandardError()), QString());
}

// Each row is a command the client has to turn down by itself. The text is looked for as it
// stands, not as a pattern, so dots and brackets need no escapes.
void tst_Cli::refusedValuesSendNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("err");

    QTest::newRow("station 300") << QStringList{"-a", "300", "read", "id"}
                                 << "station must be a whole number 0..247, not '300'";
    // The first value above the range; 300 alone would not show where the limit lies.
    QTest::newRow("station 248") << QStringList{"-a", "248", "read", "id"}
                                 << "station must be a whole number 0..247, not '248'";
    QTest::newRow("station 1.5") << QStringList{"-a", "1.5", "read", "id"}
                                 << "station must be a whole number 0..247, not '1.5'";
    QTest::newRow("station abc") << QStringList{"-a", "abc", "read", "id"}
                                 << "station must be a whole number 0..247";
    // No channel is assumed for an item that has one for each input: the client asks for it.
    QTest::newRow("no channel") << QStringList{"read", "temperature"}
                                << "choose a channel with --channel 1..4";
    QTest::newRow("channel 5") << QStringList{"-c", "5", "read", "temperature"}
                               << "--channel must be one of 1..4";
    QTest::newRow("offset abc") << QStringList{"-c", "1", "write", "offset", "abc"}
                                << "offset must be a number from -12.8 to 12.7, not 'abc'";
    // The limits are a signed 16-bit register in tenths: 32767 tenths are 3276.7.
    QTest::newRow("upper limit 5000") << QStringList{"-c", "1", "write", "upper-limit", "5000"}
                                      << "upper limit must be a number from -3276.8 to 3276.7";
    // The message goes on to list the types that can be given; the row checks the start of that
    // list.
    QTest::newRow("input type XYZ") << QStringList{"-c", "1", "write", "input-type", "XYZ"}
                                    << "input-type can't be 'XYZ'; one of: PT100, PT1000, K";
    QTest::newRow("baud 43001") << QStringList{"write", "baud", "43001"} << "baud can't be '43001'";
    QTest::newRow("new station 70000")
        << QStringList{"write", "station", "70000"} << "station must be a whole number 1..247";
    // A station to write starts at 1, while the station to ask with -a starts at 0: a module can
    // be asked at 0 but must not be moved there.
    QTest::newRow("new station 0")
        << QStringList{"write", "station", "0"} << "station must be a whole number 1..247";
    QTest::newRow("new station 248")
        << QStringList{"write", "station", "248"} << "station must be a whole number 1..247";
    QTest::newRow("new station 2.5")
        << QStringList{"write", "station", "2.5"} << "station must be a whole number 1..247";
    // One tenth above the highest offset, 127 tenths; the next row is one tenth below the lowest,
    // -128.
    QTest::newRow("offset 12.8") << QStringList{"-c", "1", "write", "offset", "12.8"}
                                 << "offset must be a number from -12.8 to 12.7, not '12.8'";
    QTest::newRow("offset -12.9") << QStringList{"-c", "1", "write", "offset", "-12.9"}
                                  << "offset must be a number from -12.8 to 12.7";
    QTest::newRow("offset 20") << QStringList{"-c", "1", "write", "offset", "20"}
                               << "offset must be a number from -12.8 to 12.7";
    QTest::newRow("auto-send-interval 0") << QStringList{"write", "auto-send-interval", "0"}
                                          << "auto-send-interval must be a whole number 1..65535";
    // An option that has no meaning for a command is refused and not ignored, so nobody takes a
    // full dump for one channel's.
    QTest::newRow("dump --channel 9")
        << QStringList{"dump", "--channel", "9"} << "--channel does not apply to dump";
    QTest::newRow("types extra") << QStringList{"types", "extra"} << "types takes no arguments";
    // The id belongs to the module as a whole. The refusal says so, which tells more than that the
    // option does not apply.
    QTest::newRow("read id --channel 2")
        << QStringList{"read", "id", "--channel", "2"} << "id is an item of the module";
    QTest::newRow("read --count") << QStringList{"read", "id", "--count", "2"}
                                  << "--count does not apply to read";
    // 20 would be a good temperature; it is the item that can't be written.
    QTest::newRow("write a reading")
        << QStringList{"-c", "1", "write", "temperature", "20"} << "temperature can only be read";
    QTest::newRow("unknown item") << QStringList{"read", "colour"} << "no item 'colour'";
    QTest::newRow("stop 1.5") << QStringList{"--stop", "1.5", "read", "id"}
                              << "offer 1 or 2 stop bits only";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command";
    // The command line's own forms: a negative number is a value, the whole
    // unknown argument is told, an option at the end lacks its value, a
    // repeated option counts as the last, the first wrong one is told.
    QTest::newRow("-t -5") << QStringList{"-t", "-5", "read", "id"}
                           << "-t must be 1..600000 ms, not '-5'";
    QTest::newRow("--frob=1") << QStringList{"--frob=1", "read", "id"} << "unknown option --frob=1";
    QTest::newRow("--timeout at the end")
        << QStringList{"read", "id", "--timeout"} << "--timeout needs milliseconds";
    // -t and --timeout are one option. The last one counts, and the message names it in the
    // spelling used, with the value that was wrong.
    QTest::newRow("-t repeated, the last wrong")
        << QStringList{"-t", "100", "--timeout=0", "read", "id"}
        << "--timeout must be 1..600000 ms, not '0'";
    // Both options are wrong, and the message is about the one that comes first on the command
    // line.
    QTest::newRow("the first wrong option")
        << QStringList{"-r", "x", "-t", "0", "read", "id"} << "-r must be 0..100, not 'x'";
    // "--trace=1" must be no error of its own: the client has to get as far as the offset and
    // refuse that.
    QTest::newRow("a flag ignores a value")
        << QStringList{"--trace=1", "-c", "1", "write", "offset", "-12.9"}
        << "offset must be a number from -12.8 to 12.7, not '-12.9'";
}

// Puts the client on a terminal where no module listens and then looks for bytes at the other end.
// A refusal alone would not show that the check came before the sending.
void tst_Cli::refusedValuesSendNothing()
{
    QFETCH(QStringList, args);
    QFETCH(QString, err);

    // A terminal of our own: whatever the client sent would be readable here.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // A machine that gives out no pseudo-terminals skips the rows, as nothing could be measured
    // there.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        QSKIP("no pseudo-terminal");
    // Without this the read below would wait for bytes that, in the good case, don't come.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    // runCli puts this path in place of {pty}. No virtual rig is up here, so it runs the program
    // itself.
    pty_ = QString::fromLocal8Bit(ptsname(master));
    const QStringList all = QStringList{QStringLiteral("-p"), QStringLiteral("{pty}")} + args;
    const Run r = runCli(all);
    char buf[64];
    // Read after the client has ended, so whatever it sent is already there. Nothing sent gives 0
    // or an error, which is why the check below is n <= 0.
    const ssize_t n = ::read(master, buf, sizeof buf);
    ::close(master);
    // All these refusals are wrong usage, exit 2, with the reason on standard error and nothing on
    // standard output.
    QVERIFY2(r.exitCode == 2, qPrintable(describe(all, r)));
    QVERIFY2(r.err.contains(err), qPrintable(describe(all, r)));
    QVERIFY2(n <= 0, qPrintable(QStringLiteral("%1 bytes were sent").arg(n)));
    QCOMPARE(r.out, QString());
}

// Pairs how long the module takes to answer with how many retries the client makes. A retry sends
// the request again while the first answer is still on its way, so two answers can arrive for one
// value.
void tst_Cli::lateRepliesNeverShift_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QString>("turnaround");
    QTest::addColumn<QString>("retries");
    // The client's time-out is 40 ms: a module that takes 60 ms answers
    // after it, one of 40 ms about at it.
    QTest::newRow("reply after the time-out, no retries") << Rig::Virtual << "60"
                                                          << "0";
    QTest::newRow("reply after the time-out, one retry") << Rig::Virtual << "60"
                                                         << "1";
    QTest::newRow("reply about at the time-out") << Rig::Virtual << "40"
                                                 << "1";
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("reply after the time-out, no retries, on the real line") << Rig::Real << "60"
                                                                            << "0";
}

void tst_Cli::lateRepliesNeverShift()
{
    // A module slower than the client's time-out: its late reply must never
    // be taken as the answer to the next request. Each channel has another
    // input type, so a reply in the wrong row shows.
    QFETCH(Rig, rig);
    QFETCH(QString, turnaround);
    QFETCH(QString, retries);
    // Without drift and with four different types, each correct answer is known in advance and no
    // two channels share one.
    QVERIFY(startSim(rig, {"--no-drift", "--types", "00,10,42,23", "--turnaround", turnaround}));
    // The trace is on because the remark about a dropped reply is looked for below.
    const QStringList poll{"-p",     "{pty}",      "-t", "40",  "-r", retries, "--trace", "poll",
                           "--item", "input-type", "-c", "all", "-i", "0",     "-n",      "3"};
    const Run r = runCli(poll, 60000);
    const QStringList types{"PT100", "K", "4~20mA", "±100mV"};
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header and three rounds of four channels: 1 + 3 × 4 = 13. A failed read keeps its row,
    // so the number holds however many replies came late.
    QVERIFY2(rows.size() == 13, qPrintable(describe(poll, r)));
    int failed = 0;
    for (const QString& row : rows.mid(1)) {
        // The fields are timestamp, station, channel, value, unit and status; the checks below use
        // the third, fourth and sixth.
        const QStringList f = row.split(QLatin1Char(','));
        QVERIFY2(f.size() == 6, qPrintable(row));
        const int ch = f[2].toInt();
        QVERIFY2(ch >= 1 && ch <= 4, qPrintable(row));
        // The heart of the test: a value may be missing but must not be another channel's. CH2
        // showing PT100 would be the late reply to CH1's request.
        if (f[5] == QLatin1String("ok")) {
            QVERIFY2(f[3] == types[ch - 1],
                     qPrintable(QStringLiteral("another request's value: ") + row +
                                QLatin1Char('\n') + describe(poll, r)));
        } else {
            // Unanswered, or not asked after an unanswered read of its round.
            QVERIFY2(f[3].isEmpty() &&
                         (f[5] == QLatin1String("no-reply") || f[5] == QLatin1String("not-asked")),
                     qPrintable(row));
            ++failed;
        }
    }
    // Exit 4 and failed rows have to go together: neither a failure that the code hides nor a code
    // without a failed row.
    QVERIFY2((failed > 0) == (r.exitCode == 4), qPrintable(describe(poll, r)));
    // A module at 60 ms is late for every try of 40 ms, so the remark has to be there. At 40 ms a
    // reply may come just in time, and the row asks for nothing.
    if (turnaround == QLatin1String("60"))
        QVERIFY2(r.err.contains(QStringLiteral("# late reply dropped")),
                 qPrintable(describe(poll, r)));

    // The next program on the port is not handed the last late reply either:
    // a program that timed out leaves the line quiet.
    const QStringList readId{"-p", "{pty}", "-t", "40", "-r", "0", "read", "id"};
    const QStringList readStation{"-p", "{pty}", "-t", "400", "-r", "0", "read", "station"};
    // The first command gives up after 40 ms with its answer still to come; the second waits 400
    // ms, long enough to catch a stray one. It may fail, but a value it prints has to be the
    // station, 1, and not the id.
    for (int i = 0; i < 2; ++i) {
        const Run first = runCli(readId);
        const Run next = runCli(readStation);
        QVERIFY2(
            next.exitCode != 0 || next.out == QLatin1String("1\n"),
            qPrintable(describe(readId, first) + QLatin1Char('\n') + describe(readStation, next)));
    }

    // dump: no item shows another item's reply (the station as the baud).
    const QStringList dump{"-p", "{pty}", "-t", "40", "-r", retries, "dump"};
    const Run d = runCli(dump, 60000);
    // The line end in front pins the word to the start of a row, and the match below puts one
    // before the whole text so that a first row would count too.
    const QRegularExpression baud(QStringLiteral("\nbaud +(\\S+)"));
    const auto m = baud.match(QLatin1Char('\n') + d.out);
    QVERIFY2(m.hasMatch(), qPrintable(describe(dump, d)));
    // The baud is either right or a remark in brackets that says why it is missing. A 1 here would
    // be the station's late reply.
    QVERIFY2(m.captured(1) == QLatin1String("9600") || m.captured(1).startsWith(QLatin1Char('(')),
             qPrintable(describe(dump, d)));
}

void tst_Cli::dumpKeepsWhatItReadWhenTheModuleGoesQuiet_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("plain") << false;
    QTest::newRow("--json") << true;
}

// Silences the module in the middle of a dump and checks that the values already read are still
// printed, with a reason for each that is missing.
void tst_Cli::dumpKeepsWhatItReadWhenTheModuleGoesQuiet()
{
    QFETCH(bool, json);
    QTemporaryDir dir;
    // The simulator gets the path of its control socket as an argument, and the test talks to it
    // with control() while the client runs.
    const QString sock = dir.filePath(QStringLiteral("control"));
    // A turnaround of 20 ms stretches the dump, so that there is time to give the fault while it
    // is still running.
    QVERIFY(startSim({"--id", "4242", "--turnaround", "20", "--control", sock}));
    QProcess p;
    // Without retries the first silence ends the dump after 100 ms. The trace is what tells the
    // test how far the client has come.
    QStringList args{"-p", pty_, "-t", "100", "-r", "0", "--trace", "dump"};
    if (json)
        args << QStringLiteral("--json");
    p.start(CliPath, args);
    QVERIFY(p.waitForStarted());
    // After a few replies the module goes quiet.
    QByteArray err;
    // Counts the replies in the trace and goes on at the sixth, when the id has been read but much
    // of the dump has not. The text is collected over all rounds, since one read may bring part of
    // a line. After 100 waits of 50 ms it goes on regardless.
    for (int i = 0; i < 100 && err.count("接收") < 6; ++i) {
        p.waitForReadyRead(50);
        err += p.readAllStandardError();
    }
    QCOMPARE(control(sock, "fault noreply\n"), QStringLiteral("ok"));
    QVERIFY(p.waitForFinished(20000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // What was read while waiting and the rest together, so the message about the silence is found
    // whichever part it fell into.
    const QString all = QString::fromUtf8(err + p.readAllStandardError());
    const QString what = QStringLiteral("stdout:\n%1\nstderr:\n%2").arg(out, all);
    QVERIFY2(p.exitCode() == 4, qPrintable(what));
    QVERIFY2(all.contains(QStringLiteral("no reply")), qPrintable(what));
    if (json) {
        QVERIFY2(out.contains(QStringLiteral("\"id\":{\"unit\":\"\",\"value\":4242}")),
                 qPrintable(what));
        QVERIFY2(out.contains(QStringLiteral("\"exit\":4")), qPrintable(what));
        QVERIFY2(out.contains(QStringLiteral("not read: the module stopped answering")),
                 qPrintable(what));
        // One line end: the JSON stays a single object on a single line even when the dump broke
        // off.
        QCOMPARE(out.count(QLatin1Char('\n')), 1);
    } else {
        // The value read before the silence has to be in the table like any other.
        QVERIFY2(QRegularExpression(QStringLiteral("\nid +4242\n")).match(out).hasMatch(),
                 qPrintable(what));
        // Two different remarks: the item that was asked and got no reply, and those after it that
        // were not asked any more.
        QVERIFY2(out.contains(QStringLiteral("(no reply)")), qPrintable(what));
        QVERIFY2(out.contains(QStringLiteral("(not read: the module stopped answering)")),
                 qPrintable(what));
        // The table keeps all its columns, although the module fell silent before the channels
        // were complete.
        QVERIFY2(out.contains(QStringLiteral("CH4")), qPrintable(what));
    }
}

// Commands that fail before a module is asked, so no simulator is started. The exit codes tell
// wrong usage (2) from a port that does not open (3).
void tst_Cli::jsonOnEveryFailure_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("bad -b") << QStringList{"-b", "abc", "read", "id"} << 2;
    QTest::newRow("bad --parity") << QStringList{"--parity", "mark", "read", "id"} << 2;
    QTest::newRow("bad -t") << QStringList{"-t", "0", "read", "id"} << 2;
    QTest::newRow("bad -r") << QStringList{"-r", "x", "read", "id"} << 2;
    QTest::newRow("bad --gap") << QStringList{"--gap", "-1", "read", "id"} << 2;
    QTest::newRow("bad --count") << QStringList{"poll", "--count", "0"} << 2;
    QTest::newRow("bad --repeat") << QStringList{"read", "id", "--repeat", "0"} << 2;
    QTest::newRow("bad --interval") << QStringList{"poll", "--interval", "x"} << 2;
    QTest::newRow("unknown option") << QStringList{"--frob", "read", "id"} << 2;
    // The argument list is then --json alone.
    QTest::newRow("no command") << QStringList{} << 2;
    // --json is appended at the end and so stands where the value of -t should be. The error must
    // come out as JSON all the same.
    QTest::newRow("option without its value") << QStringList{"read", "id", "-t"} << 2;
    QTest::newRow("port that can't be opened")
        << QStringList{"-p", "/nonexistent/tty", "read", "id"} << 3;
}

void tst_Cli::jsonOnEveryFailure()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    // At the end of the line, so the wrong option comes before --json. The client has to know that
    // JSON is wanted before it reports the first error.
    const QStringList all = args + QStringList{QStringLiteral("--json")};
    const Run r = runCli(all);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(all, r)));
    // The whole output is one object with the error, the same code as the process gives and, at
    // most, the station. The error text must have no quotation marks for [^"]+ to match.
    QVERIFY2(QRegularExpression(
                 QStringLiteral("^\\{\"error\":\"[^\"]+\",\"exit\":%1(,\"station\":\\d+)?\\}\\n$")
                     .arg(exitCode))
                 .match(r.out)
                 .hasMatch(),
             qPrintable(describe(all, r)));
}

// Output of different kinds: one JSON object, rows that come one by one, a single value, and a
// list that needs no port. Each has to notice that it could not be written.
void tst_Cli::outputErrorsFail_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("dump --json") << QStringList{"-p", "{pty}", "dump", "--json"};
    QTest::newRow("poll") << QStringList{"-p", "{pty}", "poll", "-c", "1", "-i", "0", "-n", "3"};
    QTest::newRow("read") << QStringList{"-p", "{pty}", "read", "id"};
    QTest::newRow("types") << QStringList{"types"};
}

void tst_Cli::outputErrorsFail()
{
    // A full disk is an error: exit 1 with the reason on standard error.
    QFETCH(QStringList, args);
    // On Linux /dev/full takes no data and answers each write with "no space left". Where it is
    // missing there is nothing to test with.
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full");
    QVERIFY(startSim({"--id", "4242"}));
    QStringList a = args;
    // Done by hand, because the standard output has to go to a file and runCli collects it
    // instead.
    a.replaceInStrings(QStringLiteral("{pty}"), pty_);
    QProcess p;
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(CliPath, a);
    QVERIFY(p.waitForFinished(20000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // The read itself succeeds, so without a check of the output the client would end with 0 and
    // the data would be lost unseen.
    QVERIFY2(p.exitCode() == 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(QStringLiteral("cannot write the output: No space left on device")),
             qPrintable(err));
}

void tst_Cli::parityWorksOnEveryRun()
{
    // Every run sets the terminal up afresh, whatever the last one left.
    for (const QString& parity : {QStringLiteral("even"), QStringLiteral("odd")}) {
        // Called by hand, as Qt Test calls it after the whole function and not between the rounds
        // of this loop. The first module is gone before the second starts.
        cleanup();
        QVERIFY(startSim({"--parity", parity}));
        // Three runs on the same terminal: the second and third find it as the run before left it.
        for (int i = 0; i < 3; ++i) {
            const QStringList args{"-p", "{pty}", "--parity", parity, "read", "parity"};
            const Run r = runCli(args);
            QVERIFY2(r.exitCode == 0 && r.out == parity.toUpper() + QLatin1Char('\n'),
                     qPrintable(describe(args, r)));
        }
        // Leaves the terminal at another rate and without parity. Exit 4 is silence from a module
        // that listens at 9600; trouble with setting up the port would be exit 3.
        const QStringList none{"-p", "{pty}", "-b", "19200", "read", "id", "-t", "50", "-r", "0"};
        const Run r = runCli(none); // another rate: no answer, but set up without an error
        QVERIFY2(r.exitCode == 4, qPrintable(describe(none, r)));
    }
}

namespace
{

/// A profile: the format's head and `body` (the keys after the version).
QByteArray profileText(const QByteArray& body)
{
    // The comma belongs to the body, so an empty body still gives valid JSON.
    // profileText("\"module\":{}") gives format, version and module in one object, closed by a
    // brace and a line end.
    return QByteArrayLiteral("{\"format\":\"tk40m-config\",\"version\":1") +
           (body.isEmpty() ? QByteArray() : QByteArrayLiteral(",") + body) + "}\n";
}

bool writeFile(const QString& path, const QByteArray& text)
{
    // Replaces what the file held. The file is closed when f goes out of scope, before the client
    // is started to read it.
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

QByteArray readFile(const QString& path)
{
    // A file that can't be opened gives an empty text, which the caller sees as a profile that
    // does not parse.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

/// The write requests (function 06) among the frames the module received.
QStringList writesIn(const QStringList& requests)
{
    // A request is logged as hex bytes with spaces between, such as "01 06 00 …", so the two
    // characters from index 3 on are the function code whatever the station is.
    QStringList out;
    for (const QString& r : requests) {
        if (r.mid(3, 2) == QLatin1String("06"))
            out << r;
    }
    return out;
}

} // namespace

// A row with a new line setting covers what makes apply hard: the module changes its rate and
// parity on restart, and the client has to follow it there to verify.
void tst_Cli::configRoundTrip_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QByteArray>("lineChange"); // sed-like: from, to in the saved file
    // The options that reach the second module once the file is applied. Empty means that the line
    // stays as it was, and the test also takes it to mean that no restart is written.
    QTest::addColumn<QStringList>("lineAfter");
    const QByteArray newLine(
        "\"baud\": 9600|\"baud\": 19200|\"parity\": \"NONE\"|\"parity\": \"ODD\"");
    QTest::newRow("same line") << Rig::Virtual << QByteArray() << QStringList{};
    QTest::newRow("new baud and parity")
        << Rig::Virtual << newLine << QStringList{"-b", "19200", "--parity", "odd"};
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("same line, on the real line") << Rig::Real << QByteArray() << QStringList{};
}

void tst_Cli::configRoundTrip()
{
    // A module's settings saved, applied to another module, and compared:
    // the two then carry the same file.
    QFETCH(Rig, rig);
    QFETCH(QByteArray, lineChange);
    QFETCH(QStringList, lineAfter);
    QTemporaryDir dir;
    const QString saved = dir.filePath(QStringLiteral("a.json"));
    // The types are the usual ones in another order, so that every channel of the second module,
    // which starts with its defaults, differs from the file.
    QVERIFY(startSim(rig, {"--no-drift", "--types", "10,00,23,42", "--id", "7"}));
    const Run s = runCli({"-p", "{pty}", "config", "save", saved});
    QVERIFY2(s.exitCode == 0, qPrintable(describe({"config", "save"}, s)));
    QByteArray text = readFile(saved);
    // The file names the module it was read from, and when.
    const profile::Parsed first = profile::parse(text);
    QVERIFY2(first, qPrintable(first.error));
    // The id and the time are kept as the file's origin, apart from its settings, so applying the
    // file can't try to write them.
    QCOMPARE(first.origin.moduleId, std::optional<quint16>(7));
    QVERIFY(first.origin.readAt.isValid());
    // Within two minutes of now, taken without sign. The room is for a slow machine, while an
    // hour's error between local time and UTC would still show.
    QVERIFY(qAbs(first.origin.readAt.secsTo(QDateTime::currentDateTimeUtc())) < 120);
    // Settings the second module does not have yet.
    text.replace("\"offset\": 0.0", "\"offset\": -1.5");
    // The replacement changes every occurrence, so all four channels get the new rate, and by the
    // line above the new offset. The texts must be spelled as the client writes them, or nothing
    // is replaced.
    text.replace("\"rate\": 20", "\"rate\": 300");
    const QList<QByteArray> change = lineChange.split('|');
    // Takes the list in pairs of old and new text. An empty lineChange gives no complete pair, and
    // the loop does not run.
    for (int i = 0; i + 1 < change.size(); i += 2)
        text.replace(change[i], change[i + 1]);
    QVERIFY(writeFile(saved, text));

    // The second module takes the place of the first, and {pty} now stands for its terminal. Its
    // id is 8, so the end of the test can tell the two apart.
    QVERIFY(startSim(rig, {"--no-drift", "--id", "8"}));
    const QStringList diffBefore{"-p", "{pty}", "config", "diff", saved};
    Run r = runCli(diffBefore);
    // Exit 9 means that the module and the file differ. It is asked before the apply, as otherwise
    // the match afterwards would prove nothing.
    QVERIFY2(r.exitCode == 9, qPrintable(describe(diffBefore, r)));
    QVERIFY2(r.out.contains(QStringLiteral("channels.CH1.input-type: file K, module PT100")),
             qPrintable(describe(diffBefore, r)));
    // With --verify the client reads the settings again after writing; its words about every
    // setting rest on that second read.
    const QStringList apply{"-p", "{pty}", "config", "apply", saved, "--verify"};
    r = runCli(apply);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(apply, r)));
    QVERIFY2(r.out.contains(QStringLiteral("every setting as the file")),
             qPrintable(describe(apply, r)));
    QVERIFY2(!r.out.contains(QStringLiteral("not-sent")), qPrintable(describe(apply, r)));
    // The restart is written just when the line changes. A restart without need would interrupt
    // the module's work for nothing.
    QCOMPARE(r.out.contains(QStringLiteral("restart written")), !lineAfter.isEmpty());

    // Without the new rate and parity the module could not be reached any more, which also shows
    // that it took them.
    const QStringList diffAfter =
        QStringList{"-p", "{pty}"} + lineAfter + QStringList{"config", "diff", saved};
    r = runCli(diffAfter);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(diffAfter, r)));
    QVERIFY2(r.out.contains(QStringLiteral("the module carries")),
             qPrintable(describe(diffAfter, r)));
    // Saved again, the second module gives the same settings, named as its own.
    const QString again = dir.filePath(QStringLiteral("b.json"));
    r = runCli(QStringList{"-p", "{pty}"} + lineAfter + QStringList{"config", "save", again});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const profile::Parsed second = profile::parse(readFile(again));
    // Compared with the edited text and not with the file first saved, as the edits are what was
    // applied.
    const profile::Parsed edited = profile::parse(text);
    QVERIFY2(second && edited, qPrintable(second.error + edited.error));
    // The settings alone are written out again and compared. The files as a whole differ, since
    // each names its own module and time.
    QCOMPARE(profile::write(*second.settings), profile::write(*edited.settings));
    QCOMPARE(second.origin.moduleId, std::optional<quint16>(8));
}

// Each row is a file or a use of it that has to be refused as a whole. The text looked for names
// the place in the file as well as the problem, such as channels.CH2.offset.
void tst_Cli::configBadFilesWriteNothing_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("err");
    QTest::newRow("unknown key") << profileText("\"module\":{\"colour\":1}") << "1"
                                 << "module.colour: unknown key";
    // The id can be read from a module but not set, so in a profile it is as unknown as a misspelt
    // key.
    QTest::newRow("a reading") << profileText("\"module\":{\"id\":5}") << "1"
                               << "module.id: unknown key";
    // Written out by hand, since profileText sets version 1. The reader knows versions up to 2.
    QTest::newRow("newer version")
        << QByteArray("{\"format\":\"tk40m-config\",\"version\":3}") << "1"
        << "version: 3 is newer than this program reads (2)";
    QTest::newRow("no version") << QByteArray("{\"format\":\"tk40m-config\"}") << "1"
                                << "version: missing";
    QTest::newRow("wrong type") << profileText("\"module\":{\"baud\":\"9600\"}") << "1"
                                << "module.baud: \"9600\" is not a number";
    QTest::newRow("out of range") << profileText("\"channels\":{\"CH2\":{\"offset\":13.0}}") << "1"
                                  << "channels.CH2.offset: 13.0 is outside -12.8..12.7";
    QTest::newRow("not JSON") << QByteArray("module: 1") << "1"
                              << "the file is not JSON";
    // The spaces at the end leave the JSON valid, so the size alone is the reason for the refusal.
    QTest::newRow("too large") << profileText("\"module\":{}") + QByteArray(70000, ' ') << "1"
                               << "more than the 65536 a profile may have";
    // The size told is the file's own, not the length read to find it out.
    for (const int size : {65540, 65541}) {
        // Filled up with spaces to the exact size: the head's length and size - head.size() add up
        // to 65540 or 65541, just above the limit of 65536. Two sizes show that the number told
        // follows the file.
        const QByteArray head = profileText("\"module\":{}");
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(size)))
            << head + QByteArray(size - head.size(), ' ') << "1"
            << QStringLiteral("the file has %1 bytes, more than the 65536 a profile may have")
                   .arg(size);
    }
    // The rate is refused for the sake of the PC: after such a write the client could not reach
    // the module any more.
    QTest::newRow("a rate no PC port has") << profileText("\"module\":{\"baud\":43000}") << "1"
                                           << "43000 baud is a rate PC ports can't use";
    QTest::newRow("1.5 stop bits") << profileText("\"module\":{\"stop-bits\":1.5}") << "1"
                                   << "1.5 stop bits are not available on PC ports";
    // The file is good for one module. It is the list "1,2" that makes it wrong, as both modules
    // would end up at station 3.
    QTest::newRow("one address for several stations")
        << profileText("\"module\":{\"station\":3}") << "1,2"
        << "applied to several stations it would give them one address";
}

void tst_Cli::configBadFilesWriteNothing()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, station);
    QFETCH(QString, err);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bad.json"));
    QVERIFY(writeFile(path, file));
    // The verbose extra makes the simulator log the requests it receives; the check for writes
    // reads that log.
    QVERIFY(startSim({"--no-drift"}, SimProcess::Verbose));
    const QStringList args{"-p", "{pty}", "-a", station, "config", "apply", path};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 2, qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(err), qPrintable(describe(args, r)));
    // The message must also say that the module was left alone, not just what is wrong with the
    // file.
    QVERIFY2(r.err.contains(QStringLiteral("nothing was")), qPrintable(describe(args, r)));
    // The simulator's log: reads at most, never a write.
    const Run check = runCli({"-p", "{pty}", "read", "station"});
    // This read serves as a marker: its request comes last on the line, so once it is in the log
    // everything the apply sent is there too.
    QCOMPARE(check.exitCode, 0);
    // Logged after everything before it: the read of the station (00 1E).
    QTRY_VERIFY_WITH_TIMEOUT(sim_->lastRequest().startsWith(QLatin1String("01 03 00 1E")), 5000);
    // Taken after the marker has been seen; taken earlier, the list could lack a write that was
    // not logged yet.
    const QStringList requests = sim_->requests();
    QVERIFY2(writesIn(requests).isEmpty(), qPrintable(writesIn(requests).join(QLatin1Char('\n'))));
}

// Two ways for a write to go wrong. After silence nobody knows whether the module took it, after
// an exception it is certain that it did not, and the report has to keep the two apart.
void tst_Cli::configApplyInterrupted_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("outcome");
    // The module takes the write in flight and answers no more: that write
    // may have been written, counted apart.
    QTest::newRow("no reply") << Rig::Virtual << QByteArray("fault noreply\n") << 4
                              << "may have been written";
    QTest::newRow("exception") << Rig::Virtual << QByteArray("fault exception 4\n") << 6
                               << "refused";
    // The programs themselves on a pseudo-terminal, the fault given while
    // the client runs.
    QTest::newRow("no reply, on the real line")
        << Rig::Real << QByteArray("fault noreply\n") << 4 << "may have been written";
}

void tst_Cli::configApplyInterrupted()
{
    // The module stops answering (or refuses) in the middle of an apply: the
    // report names each write's outcome, and what it says was not written is
    // exactly what differs on the module afterwards.
    QFETCH(Rig, rig);
    QFETCH(QByteArray, fault);
    QFETCH(int, exitCode);
    QFETCH(QString, outcome);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    QByteArray channels;
    // Gives each channel values of its own, so a write that lands on the wrong channel shows. For
    // CH2 the text is offset 1.2, upper-limit 502.0 and lower-limit -2.5. With the baud that makes
    // 4 × 3 + 1 = 13 settings.
    for (int ch = 1; ch <= 4; ++ch)
        channels += QStringLiteral("%1\"CH%2\":{\"offset\":1.%2,\"upper-limit\":50%2.0,"
                                   "\"lower-limit\":-%2.5}")
                        .arg(ch == 1 ? QString() : QStringLiteral(","))
                        .arg(ch)
                        .toUtf8();
    QVERIFY(writeFile(path,
                      profileText("\"module\":{\"baud\":19200},\"channels\":{" + channels + "}")));
    const QString sock = dir.filePath(QStringLiteral("control"));
    QStringList simArgs{"--no-drift", "--turnaround", "20"};
    // The simulator program is reached through a socket, while the virtual rig takes its commands
    // by a direct call.
    if (rig == Rig::Real)
        simArgs << "--control" << sock;
    QVERIFY(startSim(rig, simArgs));
    // The fault and what comes after it, on either rig.
    const auto command = [&](const QByteArray& line) {
        // The virtual rig gets the command without the line end, which the socket needs to see
        // where a command stops.
        return virtual_ ? virtual_->command(QString::fromUtf8(line.trimmed()))
                        : control(sock, line);
    };
    const QStringList args{"-p", "{pty}",   "-t",     "150",   "-r",
                           "0",  "--trace", "config", "apply", path};
    // 27 reads, then a few writes: then the fault.
    QString out;
    QString what;
    if (virtual_) {
        // In virtual time the fault can be tied to a frame, so it strikes at the same point in
        // every run: after the 27 reads, among the first writes.
        virtual_->commandAtFrame(31, QString::fromUtf8(fault.trimmed()));
        const Run r = runCli(args);
        out = r.out;
        what = describe(args, r);
        QVERIFY2(r.exitCode == exitCode, qPrintable(what));
    } else {
        QProcess p;
        p.start(CliPath, QStringList(args).replaceInStrings(QStringLiteral("{pty}"), pty_));
        QVERIFY(p.waitForStarted());
        QByteArray err;
        // On the real line the test follows the trace, counts the requests sent and gives the
        // fault after the 31st. It may take hold a write later, so the checks below don't name the
        // setting it hits. The loop ends after at most 20 s of waiting.
        for (int i = 0; i < 400 && err.count("发送") < 31; ++i) {
            p.waitForReadyRead(50);
            err += p.readAllStandardError();
        }
        QCOMPARE(command(fault), QStringLiteral("ok"));
        QVERIFY(p.waitForFinished(20000));
        out = QString::fromUtf8(p.readAllStandardOutput());
        what = QStringLiteral("stdout:\n%1\nstderr:\n%2")
                   .arg(out, QString::fromUtf8(err + p.readAllStandardError()));
        QVERIFY2(p.exitCode() == exitCode, qPrintable(what));
    }

    // "  channels.CH1.offset: 0.0 °C → 1.1 °C written"
    static const QRegularExpression step(
        QStringLiteral("^  (\\S+): .*? (may have been written|written|not-sent|refused|bad-reply)"
                       "( \\(.*\\))?$"));
    // Every line of the report about a setting goes into one of the three lists, and the lists are
    // then held against the module.
    QStringList written, failed, notSent;
    for (const QString& line : out.split(QLatin1Char('\n'))) {
        // Headings, the line about the restart and the totals don't have this form and are passed
        // over. The lazy .*? takes "may have been written" whole and not its last word.
        const auto m = step.match(line);
        if (!m.hasMatch())
            continue;
        const QString o = m.captured(2);
        (o == QLatin1String("written")    ? written
         : o == QLatin1String("not-sent") ? notSent
                                          : failed)
            << m.captured(1);
        // What was neither written nor left unsent has to be the outcome the row expects, so
        // "refused" can't stand for silence or the other way round.
        if (o != QLatin1String("written") && o != QLatin1String("not-sent"))
            QVERIFY2(o == outcome, qPrintable(what));
    }
    // The restart is a step of the report too but no setting, so it is found by its own words and
    // is missing from notSent.
    QStringList restartLine =
        out.split(QLatin1Char('\n')).filter(QStringLiteral("restart not-sent"));
    QVERIFY2(restartLine.size() == 1, qPrintable(what));
    // One write is in flight when the fault strikes, so exactly one can have failed. Some before
    // it and some after it make sure that the fault came in the middle.
    QVERIFY2(!written.isEmpty() && failed.size() == 1 && !notSent.isEmpty(), qPrintable(what));
    // The new baud had not been sent, so the module is still at its old rate, and the diff below
    // reaches it without -b.
    QVERIFY2(notSent.contains(QStringLiteral("module.baud")), qPrintable(what));
    // The 14 are the 13 settings and the restart, which explains the + 1. With 3 written and 1
    // refused, 9 settings are left, and the text is "3 of 14 written, 10 not sent": 3 + 1 + 10 =
    // 14.
    QVERIFY2(out.contains(QStringLiteral("%1 of 14 written, %2not sent")
                              .arg(written.size())
                              .arg(outcome == QLatin1String("refused")
                                       ? QStringLiteral("%1 ").arg(notSent.size() + 1)
                                       : QStringLiteral("1 may have been written (no reply), %1 ")
                                             .arg(notSent.size() + 1))),
             qPrintable(what));

    // What the module holds now: the writes reported, none of the others.
    QCOMPARE(command("fault none\n"), QStringLiteral("ok"));
    // The JSON names each differing setting by its key, the same dotted names the report uses, so
    // the two can be compared as text.
    const QStringList diff{"-p", "{pty}", "--json", "config", "diff", path};
    const Run d = runCli(diff);
    QVERIFY2(d.exitCode == 9, qPrintable(describe(diff, d)));
    QStringList differing;
    static const QRegularExpression key(QStringLiteral("\"key\":\"([^\"]+)\""));
    // Collects the keys with a pattern, since just the names are needed here and not the values
    // beside them.
    for (auto it = key.globalMatch(d.out); it.hasNext();)
        differing << it.next().captured(1);
    // A setting reported as written must not differ any more, and below, one reported as not sent
    // still must.
    for (const QString& k : written)
        QVERIFY2(!differing.contains(k), qPrintable(k + QLatin1Char('\n') + what + d.out));
    for (const QString& k : notSent)
        QVERIFY2(differing.contains(k), qPrintable(k + QLatin1Char('\n') + what + d.out));
    // A refused write leaves the old value, so the setting has to differ. After silence both are
    // possible, and the setting is left out of the check.
    if (outcome == QLatin1String("refused"))
        QVERIFY2(differing.contains(failed.first()), qPrintable(what + d.out));
}

void tst_Cli::provisionPrintsItsRecord()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    // The file says station 1 and the command says 12. The record and the last read show that the
    // command's station is the one the module gets.
    QVERIFY(writeFile(path, profileText("\"module\":{\"baud\":19200,\"station\":1},"
                                        "\"channels\":{\"CH2\":{\"input-type\":\"J\"}}")));
    QVERIFY(startSim(Rig::Virtual, {"--no-drift", "--id", "4321"}));
    const QStringList args{"-p", "{pty}", "provision", path, "--new-station", "12"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    // The record starts with time, station, id and result in this order. The station is already
    // the new one, and the time ends in Z for UTC.
    QVERIFY2(
        QRegularExpression(QStringLiteral("^\\{\"time\":\"[0-9T:.-]+Z\",\"station\":12,"
                                          "\"id\":4321,\"result\":\"pass\",\"problems\":\\[\\]"))
            .match(r.out)
            .hasMatch(),
        qPrintable(describe(args, r)));
    // One record is one line, so that the records of many modules can be collected in one file.
    QCOMPARE(r.out.count(QLatin1Char('\n')), 1);
    QVERIFY2(r.out.contains(QStringLiteral("\"baud\":19200")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("\"input-type\":\"J\"")), qPrintable(r.out));
    // The module answers at its new settings.
    const Run st = runCli({"-p", "{pty}", "-b", "19200", "-a", "12", "read", "station"});
    QCOMPARE(st.out, QStringLiteral("12\n"));

    // Not at factory settings: a record that fails, and its reason.
    const Run again = runCli(args);
    QVERIFY2(again.exitCode == 4, qPrintable(describe(args, again)));
    // A failed attempt is recorded too, not just told by the exit code 4.
    QVERIFY2(again.out.contains(QStringLiteral("\"result\":\"fail\"")), qPrintable(again.out));
}

// The turnaround of the module at station 7 decides which question it answers, from at once to
// long after the short wait.
void tst_Cli::provisionAsksTheNewStationAsASurvey_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<bool>("taken");
    // Presence questions the new station had: a late answer may meet the
    // second question on the line (the module drops it) or answer both.
    QTest::addColumn<int>("asked");
    // A range rather than one number for the late modules, because on a real line it depends on
    // the timing whether the second question is still sent.
    QTest::addColumn<int>("askedAtMost");
    // Nobody is at station 7, so both questions go unanswered and both are needed: exactly two.
    QTest::newRow("free: asked with the short wait, then the full one")
        << QStringList{"--stations", "1"} << false << 2 << 2;
    QTest::newRow("taken by a module that answers at once")
        << QStringList{"--stations", "1,7"} << true << 1 << 1;
    QTest::newRow("taken by a module 40 ms late")
        << QStringList{"--stations", "1,7", "--station-turnaround", "7:43"} << true << 1 << 2;
    QTest::newRow("taken by a module 90 ms late")
        << QStringList{"--stations", "1,7", "--station-turnaround", "7:93"} << true << 1 << 2;
}

void tst_Cli::provisionAsksTheNewStationAsASurvey()
{
    // Whether the new address is free is a survey's question: a module there
    // is found however late it answers within the survey's full wait, and
    // nothing is written then.
    QFETCH(QStringList, simArgs);
    QFETCH(bool, taken);
    QFETCH(int, asked);
    QFETCH(int, askedAtMost);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.json"));
    QVERIFY(writeFile(path, profileText("\"channels\":{\"CH1\":{\"offset\":0.5}}")));
    // Needs the log of requests, and so the simulator program with the verbose extra.
    QVERIFY(startSim(QStringList{"--no-drift", "--id", "100"} + simArgs,
                     SimProcess::Control | SimProcess::Verbose));
    const QStringList args{"-p", "{pty}", "--trace", "provision", path, "--new-station", "7"};
    const Run r = runCli(args);
    // An address already taken is refused as wrong usage, exit 2, the same as a value the client
    // can't accept.
    QVERIFY2(r.exitCode == (taken ? 2 : 0), qPrintable(describe(args, r)));
    // Each of the three comparisons checks both directions: the message is there when it should
    // be, and absent in the other rows.
    QCOMPARE(r.err.contains(QStringLiteral("station 7 already answers on")), taken);
    QCOMPARE(r.err.contains(QStringLiteral("# presence check: nothing answers at station 7")),
             !taken);
    QCOMPARE(r.out.contains(QStringLiteral("\"result\":\"pass\"")), !taken);
    // The log comes from another process and may lag behind the client's end, so it gets a moment
    // to arrive.
    QTest::qWait(150);
    const QStringList requests = sim_->requests();
    // Before anything else is asked (the module at 7 is read back after it).
    int questions = 0;
    // Counts the presence questions at the head of the log and stops at the first other request.
    // The frame is the read of register 00 1E at station 7; the same read comes again after the
    // move and must not be counted.
    while (questions < requests.size() &&
           requests[questions] == QLatin1String("07 03 00 1E 00 01 E4 6A"))
        ++questions;
    QVERIFY2(questions >= asked && questions <= askedAtMost, qPrintable(requests.join('\n')));
    // The module is written to exactly when the address was free.
    QCOMPARE(writesIn(requests).isEmpty(), taken);
}

void tst_Cli::pollOverSeveralStations_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("stations");
    // The stations whose rows must hold values; every other station in the range has to be
    // reported as silent.
    QTest::addColumn<QStringList>("answering");
    const QStringList one{"--station", "3"};
    QTest::newRow("range and list, one silent")
        << Rig::Virtual << one << "2-3,5" << QStringList{"3"};
    // The silent station is asked before the good one in each round, so waiting for it must not
    // spoil or shift the rows of the next.
    QTest::newRow("silent first") << Rig::Virtual << one << "1,3" << QStringList{"3"};
    // Three modules on one line, the one at station 2 silent, station 3
    // absent: the others' rows come in every sample.
    QTest::newRow("bus of three, one module silent")
        << Rig::Virtual
        << QStringList{"--stations", "1,2,4", "--seed", "3", "--station-fault", "2:noreply"}
        << "1-4" << QStringList{"1", "4"};
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("silent first, on the real line")
        << Rig::Real << one << "1,3" << QStringList{"3"};
}

void tst_Cli::pollOverSeveralStations()
{
    // The stations that are silent cost one time-out a round and nothing
    // more (their first read, CH1's input type, goes unanswered; the rest of
    // their round is not asked), and every row is its station's.
    QFETCH(Rig, rig);
    QFETCH(QStringList, simArgs);
    QFETCH(QString, stations);
    QFETCH(QStringList, answering);
    QVERIFY(startSim(rig, QStringList{"--no-drift"} + simArgs));
    const QStringList args{"-p",   "{pty}", "-a",  stations, "-t", "100", "-r", "0",
                           "poll", "-c",    "1,2", "-n",     "3",  "-i",  "0"};
    // Read before and after the run on the row's own clock, so that the same limit works on both
    // rigs.
    const qint64 before = clockMs();
    const Run r = runCli(args);
    const qint64 ms = clockMs() - before;
    // Exit 4 although some stations answered: one silent station is enough for the poll to report
    // it.
    QVERIFY2(r.exitCode == 4, qPrintable(describe(args, r)));
    const QStringList list = stations.split(QLatin1Char(','));
    QList<int> all;
    for (const QString& part : list) {
        // Spells the stations out as the client should: "2-3,5" becomes 2, 3 and 5. A part without
        // a dash has no second end, and value() then gives the first again.
        const QStringList ends = part.split(QLatin1Char('-'));
        for (int s = ends[0].toInt(); s <= ends.value(1, ends[0]).toInt(); ++s)
            all << s;
    }
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The header and a row for each of 3 samples, 2 channels and every station, silent ones
    // included. For "2-3,5" that is 1 + 3 × 2 × 3 = 19.
    QVERIFY2(rows.size() == 1 + 3 * 2 * all.size(), qPrintable(describe(args, r)));
    QCOMPARE(rows.first(), QStringLiteral("timestamp,station,channel,value,unit,status"));
    int row = 1;
    // The loops walk in the order the rows must come in: sample, then station as given, then
    // channel. The counter row runs through them all, so a missing or doubled row shows at the
    // next one.
    for (int sample = 0; sample < 3; ++sample) {
        for (const int st : all) {
            for (int ch = 1; ch <= 2; ++ch) {
                const QStringList f = rows[row++].split(QLatin1Char(','));
                QCOMPARE(f.size(), 6);
                QCOMPARE(f[1], QString::number(st));
                QCOMPARE(f[2], QString::number(ch));
                if (answering.contains(QString::number(st))) {
                    QCOMPARE(f[5], QStringLiteral("ok"));
                    QVERIFY(!f[3].isEmpty());
                } else {
                    // "not-asked" and not "no-reply", because it was the read of the input type
                    // that went unanswered and the reading was then left out.
                    QCOMPARE(f[5], QStringLiteral("not-asked"));
                    QVERIFY(f[3].isEmpty());
                }
            }
        }
    }
    for (const int st : all) {
        // 6 is three samples of two channels. A silent station counts its 6 readings as not asked,
        // and its 3 unanswered reads of the input type on a line of their own, so "no-reply" stays
        // 0.
        const bool on = answering.contains(QString::number(st));
        const QString counts = on ? QStringLiteral("station %1: good 6, no-reply 0, crc 0, "
                                                   "exception 0\n")
                                        .arg(st)
                                  : QStringLiteral("station %1: good 0, no-reply 0, crc 0, "
                                                   "exception 0, not asked 6\nstation %1: "
                                                   "input-type reads without reply 3\n")
                                        .arg(st);
        QVERIFY2(r.err.contains(counts),
                 qPrintable(counts + QLatin1Char('\n') + describe(args, r)));
        if (!on) {
            const QString why = QStringLiteral("CH2: not asked: station %1 silent in this round "
                                               "(no reply to CH1's input type)")
                                    .arg(st);
            // Once for each round: the station gets a new chance in every sample and is not given
            // up for good.
            QCOMPARE(int(r.err.count(why)), 3);
        }
    }
    // Each silent station: one request a round, its 100 ms, the reply's
    // time and the quiet wait after it (another 100 ms and more); never the
    // other stations' time. (Before, each of its reads waited: four a round.)
    const int silent = 3 * int(all.size() - answering.size());
    // For "2-3,5" two stations are silent over three rounds, so silent is 6 and the limit 1500 + 6
    // × 300 = 3300 ms.
    QVERIFY2(ms < 1500 + silent * 300, qPrintable(QStringLiteral("%1 ms").arg(ms)));
}

// The rows differ in which channels are asked and in how the module takes a read of several
// registers. The simulator's log shows what the client made of it.
void tst_Cli::pollReadsChannelsInOneRequest_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("channels");
    // The reads of the channels' temperatures the module received, without
    // their CRC, as the round after round of the poll asks them.
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QString>("trace");
    // The temperatures of CH1 to CH4 are in the registers 0x28 to 0x2B, next to each other, so
    // channels that follow each other can be read at once.
    const QStringList singles{"01 03 00 28 00 01", "01 03 00 29 00 01", "01 03 00 2A 00 01",
                              "01 03 00 2B 00 01"};
    QTest::newRow("answered: one request a round")
        << QStringList{} << "all"
        << QStringList{"01 03 00 28 00 04", "01 03 00 28 00 04", "01 03 00 28 00 04"}
        << "# station 1 answers CH1-CH4 in one read";
    // The block begins at the first channel asked and is as long as the list: register 0x29, two
    // registers. CH1 and CH4 are not read along.
    QTest::newRow("two channels of four")
        << QStringList{} << "2,3"
        << QStringList{"01 03 00 29 00 02", "01 03 00 29 00 02", "01 03 00 29 00 02"}
        << "# station 1 answers CH2-CH3 in one read";
    // One try with the block, then four single reads in the same round, so that the first sample
    // is complete as well. The later rounds don't try the block again: 1 + 3 × 4 requests.
    QTest::newRow("refused with exception 03: single reads from its round on")
        << QStringList{"--fault", "single-reads"} << "all"
        << QStringList{"01 03 00 28 00 04"} + singles + singles + singles
        << "# station 1 does not answer CH1-CH4 in one read (the module refused the request: "
           "illegal data value (exception 03)): one read a channel from now on";
    // The module answers, but with one value where two were asked. That is no exception, yet the
    // client has to treat it as a refusal and not take the single value for both channels.
    QTest::newRow("answered with one register: single reads from its round on")
        << QStringList{"--fault", "first-register"} << "1,2"
        << QStringList{"01 03 00 28 00 02", singles[0], singles[1], singles[0],
                       singles[1],          singles[0], singles[1]}
        << "# station 1 does not answer CH1-CH2 in one read (the reply does not answer the "
           "request: sent 01 03 00 28 00 02";
    // CH2 lies between the two. The client reads them one by one from the start, and the trace has
    // nothing to say about blocks.
    QTest::newRow("not consecutive: single reads")
        << QStringList{} << "1,3"
        << QStringList{singles[0], singles[2], singles[0], singles[2], singles[0], singles[2]}
        << "";
}

void tst_Cli::pollReadsChannelsInOneRequest()
{
    // Every row is the channel's register as the module holds it, whichever
    // way it was read; the block's refusal is said once and remembered.
    QFETCH(QStringList, simArgs);
    QFETCH(QString, channels);
    QFETCH(QStringList, reads);
    QFETCH(QString, trace);
    // Without drift the registers still hold after the poll what it read, so they can be compared
    // below.
    QVERIFY(
        startSim(QStringList{"--no-drift"} + simArgs, SimProcess::Control | SimProcess::Verbose));
    const QStringList args{"-p",   "{pty}", "-t",     "100", "-r", "0",  "--trace",
                           "poll", "-c",    channels, "-n",  "3",  "-i", "0"};
    const Run r = runCli(args);
    // Exit 0 in the rows with a refused block too: every value was read in the end, so nothing has
    // failed for the user.
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    QList<int> chs;
    for (const QString& c : channels == QLatin1String("all") ? QStringList{"1", "2", "3", "4"}
                                                             : channels.split(QLatin1Char(',')))
        chs << c.toInt();
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY2(rows.size() == 1 + 3 * chs.size(), qPrintable(describe(args, r)));
    for (int i = 0; i < 3 * chs.size(); ++i) {
        const QStringList f = rows[1 + i].split(QLatin1Char(','));
        QCOMPARE(f.size(), 6);
        // The rows come in rounds, so the place within the round gives the channel.
        const int ch = chs[i % chs.size()];
        QCOMPARE(f[2], QString::number(ch));
        QCOMPARE(f[5], QStringLiteral("ok"));
        // Asks the simulator itself for the register, 0x27 + 1 = 0x28 for CH1. The cast to 16 bits
        // with sign turns a raw 65531 into -5, a temperature of -0.5.
        const qint16 reg =
            qint16(sim_->read(QStringLiteral("3 0x%1").arg(0x27 + ch, 0, 16)).toInt());
        // The register counts tenths: 253 must print as 25.3, and 250 as 25, without its ".0".
        QCOMPARE(f[3], QString::number(reg / 10.0, 'f', 1).remove(QRegularExpression("\\.0$")));
    }
    QStringList seen;
    // The log may lag behind the client, so wait until it has at least the number of reads
    // expected.
    QTRY_VERIFY_WITH_TIMEOUT(sim_->requests().size() >= reads.size(), 5000);
    for (const QString& req : sim_->requests()) {
        // Picks the temperature reads by their register and leaves the reads of the input types
        // out. The first 17 characters are six bytes with five spaces between: the request without
        // its CRC.
        if (req.startsWith(QLatin1String("01 03 00 2")))
            seen << req.left(17);
    }
    QCOMPARE(seen, reads);
    if (trace.isEmpty())
        QVERIFY2(!r.err.contains(QLatin1String("in one read")), qPrintable(r.err));
    else
        QVERIFY2(r.err.contains(trace), qPrintable(describe(args, r)));
    // Whichever way it went, the client says it once and not in each of the three rounds.
    QCOMPARE(int(r.err.count(QStringLiteral("in one read"))), trace.isEmpty() ? 0 : 1);
}

void tst_Cli::pollForeignFrameIsABadReply_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("channels");
    // The reads of the channels' temperatures at station 1, without their CRC.
    QTest::addColumn<QStringList>("reads");
    QTest::addColumn<QString>("statuses"); // station 1's rows, in order
    // The same text for each expected row, two rounds long, so that eight words stand for four
    // channels and two for one.
    const QString block = QStringLiteral("01 03 00 28 00 04");
    QTest::newRow("block answered under station 2: asked again, not refused")
        << QStringLiteral("--fault other-station:2").split(QLatin1Char(' ')) << "all"
        << QStringList{block, block}
        << "bad-reply bad-reply bad-reply bad-reply bad-reply bad-reply bad-reply bad-reply";
    // The same fault without a block, to show that the status does not depend on how the channel
    // was read.
    QTest::newRow("single read answered under station 2")
        << QStringLiteral("--fault other-station:2").split(QLatin1Char(' ')) << "1"
        << QStringList{"01 03 00 28 00 01", "01 03 00 28 00 01"} << "bad-reply bad-reply";
    QTest::newRow("two stations: station 1's answered under station 2")
        << QStringLiteral("--stations 1,2 --station-fault 1:other-station:2")
               .split(QLatin1Char(' '))
        << "all" << QStringList{block, block}
        << "bad-reply bad-reply bad-reply bad-reply bad-reply bad-reply bad-reply bad-reply";
}

void tst_Cli::pollForeignFrameIsABadReply()
{
    // Another station's frame with a right CRC in place of the module's
    // answer: not this module's reply, so a bad reply (as the console's trend
    // counts it), and no refusal of its block reads.
    QFETCH(QStringList, simArgs);
    QFETCH(QString, channels);
    QFETCH(QStringList, reads);
    QFETCH(QString, statuses);
    // The request log is taken from the virtual rig here, which keeps it without an extra.
    QVERIFY(startSim(Rig::Virtual, QStringList{"--no-drift"} + simArgs));
    const QStringList args{"-p",      "{pty}", "-a", "1",      "-t", "100", "-r", "0",
                           "--trace", "poll",  "-c", channels, "-n", "2",   "-i", "0"};
    const Run r = runCli(args);
    QVERIFY2(r.exitCode != 0, qPrintable(describe(args, r)));
    QStringList got;
    const QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    for (const QString& row : rows.mid(1)) {
        const QStringList f = row.split(QLatin1Char(','));
        QCOMPARE(f.size(), 6);
        // The foreign frame may hold a plausible number. It must not be printed, not even beside
        // the bad status.
        QCOMPARE(f[3], QString()); // no value
        got << f[5];
    }
    QCOMPARE(got.join(QLatin1Char(' ')), statuses);
    QStringList seen;
    for (const QString& req : virtual_->requests()) {
        if (req.startsWith(QLatin1String("01 03 00 2")))
            seen << req.left(17);
    }
    // The second round asks for the block again. Had the client taken the frame for a refusal,
    // single reads would stand here.
    QCOMPARE(seen, reads);
    QVERIFY2(!r.err.contains(QLatin1String("in one read")), qPrintable(describe(args, r)));
}

void tst_Cli::pollLostPortGivesEveryChannelItsRow()
{
    // The port goes away under a block read: each of its channels has a row
    // with port-error, then the poll ends with the port's exit code.
    QVERIFY(startSim({"--no-drift"}, SimProcess::Control | SimProcess::Link));
    // The client is started on the simulator's link and runs as a process of its own, since the
    // port has to vanish while it polls.
    QProcess p;
    p.start(CliPath, {"-p", sim_->link(), "poll", "-c", "all", "-i", "100", "-n", "100"});
    QVERIFY(p.waitForStarted());
    // Waits for the first output, or for an early end of the client, which would otherwise use up
    // the whole 5 s.
    QTRY_VERIFY_WITH_TIMEOUT(p.bytesAvailable() > 0 || p.state() != QProcess::Running, 5000);
    // Time for more rounds at an interval of 100 ms, as the check below wants a complete good
    // round before the one that fails.
    QTest::qWait(250);
    QVERIFY(sim_->command(QStringLiteral("unplug")).startsWith(QLatin1String("ok")));
    QVERIFY(p.waitForFinished(10000));
    // Exit 3, the same code as for a port that can't be opened, and long before the 100 samples
    // asked for.
    QCOMPARE(p.exitCode(), 3);
    const QStringList rows =
        QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // At least the header and two rounds of four. The remainder of 0 shows that the broken round
    // has all its rows too.
    QVERIFY2(rows.size() >= 9 && (rows.size() - 1) % 4 == 0, qPrintable(rows.join('\n')));
    for (int i = 1; i < rows.size(); ++i) {
        const QStringList f = rows[i].split(QLatin1Char(','));
        QCOMPARE(f.size(), 6);
        QCOMPARE(f[2], QString::number((i - 1) % 4 + 1));
        // The last four rows are the round in which the port was lost. With 13 rows in all, i + 4
        // >= 13 holds from row 9 to 12, and rows 1 to 8 must be good.
        QCOMPARE(f[5], i + 4 >= rows.size() ? QStringLiteral("port-error") : QStringLiteral("ok"));
    }
}

// Each row is a line with its modules, the range to search and the exact table expected. Exit 0
// means that at least one module was found, 8 that none was.
void tst_Cli::survey_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("csv"); // the rows after the header
    QTest::newRow("none in the range")
        << Rig::Virtual << QStringList{"--station", "30"}
        << QStringList{"--from", "1", "--to", "12"} << 8 << QString();
    // Unless told otherwise the simulator's channels are PT100, K, 4~20mA and ±100mV, which is why
    // the same four names come back in most rows.
    QTest::newRow("one") << Rig::Virtual << QStringList{"--station", "5", "--id", "321"}
                         << QStringList{"--from", "1", "--to", "12"} << 0
                         << "5,9600 8N1,321,PT100,K,4~20mA,±100mV,present\n";
    // The survey goes through both rates, and the row names the line the module was found at.
    QTest::newRow("one at another rate")
        << Rig::Virtual << QStringList{"--station", "2", "--id", "9", "--baud", "19200"}
        << QStringList{"--from", "1", "--to", "4", "--bauds", "9600,19200"} << 0
        << "2,19200 8N1,9,PT100,K,4~20mA,±100mV,present\n";
    // A module whose turnaround (8 ms) is near the adaptive wait's floor
    // (10 ms): found, and asked its ID and input types.
    QTest::newRow("slow module near the floor")
        << Rig::Virtual << QStringList{"--station", "12", "--id", "77", "--turnaround", "8"}
        << QStringList{"--from", "1", "--to", "12"} << 0
        << "12,9600 8N1,77,PT100,K,4~20mA,±100mV,present\n";
    // Something answers at station 3, so it gets a row, but with no id and no types. It does not
    // count as a module found, hence exit 8.
    QTest::newRow("garbage is collision or noise")
        << Rig::Virtual << QStringList{"--station", "3", "--fault", "flood:9"}
        << QStringList{"--from", "1", "--to", "4"} << 8 << "3,9600 8N1,,,,,,collision or noise\n";

    // Several modules on one line (the hardware numbers count up from --id
    // in the order of --stations).
    const auto words = [](const char* text) {
        return QString::fromUtf8(text).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    };
    QTest::newRow("bus: none in the range") << Rig::Virtual << words("--stations 20,21,22 --seed 1")
                                            << words("--from 1 --to 12") << 8 << QString();
    // The id 40 belongs to the first station of the list, 4. The other two modules lie outside the
    // range and must not show.
    QTest::newRow("bus: one of three in the range")
        << Rig::Virtual << words("--stations 4,20,21 --seed 1 --id 40") << words("--from 1 --to 12")
        << 0 << "4,9600 8N1,40,PT100,K,4~20mA,±100mV,present\n";
    // Ids count up in the order of the list: 100 for station 1, 101 for station 2 and 102 for
    // station 7. Station 1 keeps the default types, the other two get their own.
    QTest::newRow("bus: three") << Rig::Virtual
                                << words("--stations 1,2,7 --seed 1 --id 100 --station-types "
                                         "2:10,10,10,10 --station-types 7:42,42,23,23")
                                << words("--from 1 --to 12") << 0
                                << "1,9600 8N1,100,PT100,K,4~20mA,±100mV,present\n"
                                   "2,9600 8N1,101,K,K,K,K,present\n"
                                   "7,9600 8N1,102,4~20mA,4~20mA,±100mV,±100mV,present\n";
    // Station 2 reads one register at a time: its four input types, refused
    // in one read, are read one by one; the others' at once.
    QTest::newRow("bus: a module that refuses reads of several registers")
        << Rig::Virtual
        << words("--stations 1,2,7 --seed 1 --id 100 --station-types "
                 "2:10,10,10,10 --station-types 7:42,42,23,23 --station-fault 2:single-reads")
        << words("--from 1 --to 12") << 0
        << "1,9600 8N1,100,PT100,K,4~20mA,±100mV,present\n"
           "2,9600 8N1,101,K,K,K,K,present\n"
           "7,9600 8N1,102,4~20mA,4~20mA,±100mV,±100mV,present\n";
    // Two modules at station 3 answer at once: their replies mix on the line.
    QTest::newRow("bus: two modules at one station")
        << Rig::Virtual << words("--stations 1,3,3,5 --seed 2 --id 10") << words("--from 1 --to 8")
        << 0
        << "1,9600 8N1,10,PT100,K,4~20mA,±100mV,present\n"
           "3,9600 8N1,,,,,,collision or noise\n"
           "5,9600 8N1,13,PT100,K,4~20mA,±100mV,present\n";
    // A fast module (turnaround 0) answers first, so the wait has come down
    // to its floor when the slow one is asked: one just inside it, one far
    // beyond it, whose answer comes during a later station's wait. Both are
    // found, with their ID and input types.
    QTest::newRow("bus: slow module near the floor after a fast one")
        << Rig::Virtual
        << words(
               "--stations 1,9 --seed 1 --id 50 --station-turnaround 1:0 --station-turnaround 9:12")
        << words("--from 1 --to 12") << 0
        << "1,9600 8N1,50,PT100,K,4~20mA,±100mV,present\n"
           "9,9600 8N1,51,PT100,K,4~20mA,±100mV,present\n";
    QTest::newRow("bus: slow module beyond the floor after a fast one")
        << Rig::Virtual
        << words(
               "--stations 1,9 --seed 1 --id 50 --station-turnaround 1:0 --station-turnaround 9:30")
        << words("--from 1 --to 12") << 0
        << "1,9600 8N1,50,PT100,K,4~20mA,±100mV,present\n"
           "9,9600 8N1,51,PT100,K,4~20mA,±100mV,present\n";
    // No station follows the slow one, so no later wait can catch its answer by chance: the survey
    // has to listen on at the end of the range.
    QTest::newRow("bus: slow module last in the range")
        << Rig::Virtual
        << words("--stations 1,12 --seed 1 --id 50 --station-turnaround 1:0 --station-turnaround "
                 "12:30")
        << words("--from 1 --to 12") << 0
        << "1,9600 8N1,50,PT100,K,4~20mA,±100mV,present\n"
           "12,9600 8N1,51,PT100,K,4~20mA,±100mV,present\n";
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("one, on the real line")
        << Rig::Real << QStringList{"--station", "5", "--id", "321"}
        << QStringList{"--from", "1", "--to", "12"} << 0
        << "5,9600 8N1,321,PT100,K,4~20mA,±100mV,present\n";
    QTest::newRow("bus: slow module beyond the floor after a fast one, on the real line")
        << Rig::Real
        << words(
               "--stations 1,9 --seed 1 --id 50 --station-turnaround 1:0 --station-turnaround 9:30")
        << words("--from 1 --to 12") << 0
        << "1,9600 8N1,50,PT100,K,4~20mA,±100mV,present\n"
           "9,9600 8N1,51,PT100,K,4~20mA,±100mV,present\n";
}

void tst_Cli::survey()
{
    QFETCH(Rig, rig);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, csv);
    // The drift is off and the seeds are given in the rows, so that a row runs the same way each
    // time.
    QVERIFY(startSim(rig, QStringList{"--no-drift"} + simArgs));
    const QStringList all = QStringList{"-p", "{pty}", "survey", "--csv"} + args;
    // A survey waits at every silent station, so on the real rig it gets 60 s and not the usual
    // 20.
    const Run r = runCli(all, 60000);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(all, r)));
    // Compared as a whole with its header: an extra row for an empty station fails as much as a
    // missing one.
    QCOMPARE(r.out, QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status\n") + csv);
    QVERIFY2(r.err.contains(QStringLiteral("survey 9600 8N1: stations ")), qPrintable(r.err));
}

void tst_Cli::surveyRates_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    // The lines in the order they are searched, each written as rate and format and joined with ",
    // ". The test takes this text apart again to find the report of each line.
    QTest::addColumn<QString>("surveyed"); // the first line on standard error
    QTest::addColumn<QString>("csv");      // the rows after the header
    const QStringList module{"--station", "2", "--id", "9"};
    QTest::newRow("-b is the rate") << Rig::Virtual << module + QStringList{"--baud", "19200"}
                                    << QStringList{"-b", "19200"} << 0 << "19200 8N1"
                                    << "2,19200 8N1,9,PT100,K,4~20mA,±100mV,present\n";
    // With both options given, --bauds wins. The module is at 9600, so it would not be found if -b
    // counted.
    QTest::newRow("--bauds over -b")
        << Rig::Virtual << module << QStringList{"-b", "19200", "--bauds", "9600"} << 0
        << "9600 8N1"
        << "2,9600 8N1,9,PT100,K,4~20mA,±100mV,present\n";
    QTest::newRow("the default rate") << Rig::Virtual << module << QStringList{} << 0 << "9600 8N1"
                                      << "2,9600 8N1,9,PT100,K,4~20mA,±100mV,present\n";
    QTest::newRow("two rates") << Rig::Virtual << module + QStringList{"--baud", "19200"}
                               << QStringList{"--bauds", "9600,19200"} << 0 << "9600 8N1, 19200 8N1"
                               << "2,19200 8N1,9,PT100,K,4~20mA,±100mV,present\n";
    // Every rate is tried with each parity before the next rate begins, and the text lists the
    // four lines in that order.
    QTest::newRow("rates and parities, none in the range")
        << Rig::Virtual << QStringList{"--station", "9"}
        << QStringList{"--bauds", "9600,19200", "--parities", "none,even"} << 8
        << "9600 8N1, 9600 8E1, 19200 8N1, 19200 8E1" << QString();
    // The module is in the range but at 9600. The default rate must not be tried on the side when
    // -b names another.
    QTest::newRow("-b at another rate than the module's")
        << Rig::Virtual << module << QStringList{"-b", "19200"} << 8 << "19200 8N1" << QString();
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("two rates, on the real line")
        << Rig::Real << module + QStringList{"--baud", "19200"}
        << QStringList{"--bauds", "9600,19200"} << 0 << "9600 8N1, 19200 8N1"
        << "2,19200 8N1,9,PT100,K,4~20mA,±100mV,present\n";
}

void tst_Cli::surveyRates()
{
    // The rates surveyed are those of --bauds, else the one of -b, else
    // 9600; they are said first, and again when nothing answered.
    QFETCH(Rig, rig);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, surveyed);
    QFETCH(QString, csv);
    QVERIFY(startSim(rig, QStringList{"--no-drift"} + simArgs));
    const QStringList all =
        QStringList{"-p", "{pty}", "survey", "--csv", "--from", "1", "--to", "4"} + args;
    const Run r = runCli(all, 60000);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(all, r)));
    QCOMPARE(r.out, QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status\n") + csv);
    // What is about to be searched has to be the very first text, so that a wrong rate shows
    // before the waiting starts.
    const QString first = QStringLiteral("survey: stations 1..4 at %1\n").arg(surveyed);
    QVERIFY2(r.err.startsWith(first), qPrintable(describe(all, r)));
    // Each line searched reports on itself, also one on which nothing was found.
    for (const QString& line : surveyed.split(QStringLiteral(", ")))
        QVERIFY2(r.err.contains(QStringLiteral("survey %1: stations 1..4 in ").arg(line)),
                 qPrintable(describe(all, r)));
    // The final message repeats the lines, so the reader sees where nobody answered without going
    // back to the start.
    if (exitCode == 8)
        QVERIFY2(r.err.contains(
                     QStringLiteral("no module answered at stations 1..4 at %1").arg(surveyed)),
                 qPrintable(describe(all, r)));
}

namespace
{

/// A free TCP port on the loopback address.
quint16 freePort()
{
    // The port number is left at 0, and the system then picks a free one at bind; getsockname
    // tells which. The socket is closed again, so the server started next can take the port, and
    // in the row for a refused connection nobody listens there.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

/// Waits until something listens on `port` of the loopback address (or of
/// every address). It looks in the kernel's socket table rather than
/// connecting: a probe connection would make a forking relay (socat ...
/// fork) open the line once more, and that copy could still hold the line
/// when the client's own connection comes.
bool waitListening(quint16 port)
{
    // The table writes a port as four hex digits in capitals after a colon, so 502 becomes
    // ":01F6".
    const QByteArray hexPort = ':' + QByteArray::number(port, 16).toUpper().rightJustified(4, '0');
    // Up to 200 looks with 25 ms between them, about 5 s. The file is opened anew each time, since
    // its text is made when it is read.
    for (int i = 0; i < 200; ++i) {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (table.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : table.readAll().split('\n')) {
                const QList<QByteArray> f = line.simplified().split(' ');
                // sl local_address rem_address st: 0A is LISTEN.
                if (f.size() > 3 && f[3] == "0A" &&
                    (f[1] == "0100007F" + hexPort || f[1] == "00000000" + hexPort))
                    return true;
            }
        }
        QTest::qWait(25);
    }
    return false;
}

} // namespace

void tst_Cli::networkPorts_data()
{
    // peer: "sim" (the simulator behind socat, RTU over TCP), "pymodbus" (a
    // Modbus TCP server), "closer" (accepts and closes), "none".
    QTest::addColumn<QString>("peer");
    // The address as the user types it; {tcp} stands for the port number, which is known when the
    // test runs.
    QTest::addColumn<QString>("port");
    QTest::addColumn<QStringList>("args");
    // A negative code stands for "4 or 6", for the row in which the server may either keep silent
    // or answer with an exception.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");
    QTest::newRow("RTU over TCP: read")
        << "sim"
        << "tcp://127.0.0.1:{tcp}" << QStringList{"--trace", "read", "station"} << 0 << "^1\n$"
        << "发送: 01 03 00 1E 00 01 E4 0C";
    QTest::newRow("RTU over TCP: dump")
        << "sim"
        << "tcp://127.0.0.1:{tcp}" << QStringList{"dump"} << 0 << "\nid +4242\n"
        << "";
    QTest::newRow("RTU over TCP: scan takes the port as given")
        << "sim"
        << "tcp://127.0.0.1:{tcp}" << QStringList{"scan"} << 0
        << "^found: tcp://127.0.0.1:\\d+ at 9600 8N1, station 1\n$"
        << "";
    // The trace shows the header apart from the request: transaction 1, protocol 0, a length of 6
    // (the unit and five more bytes) and unit 7. There is no CRC. The register was set to hex
    // 1234, which is 4660.
    QTest::newRow("Modbus TCP: read, MBAP in the trace")
        << "pymodbus"
        << "modbus-tcp://127.0.0.1:{tcp}" << QStringList{"-a", "7", "--trace", "read", "id"} << 0
        << "^4660\n$"
        << "# MBAP out: 00 01 00 00 00 06 07 \\| 03 00 21 00 01";
    QTest::newRow("Modbus TCP: wrong unit is an exception or no reply")
        << "pymodbus"
        << "modbus-tcp://127.0.0.1:{tcp}"
        << QStringList{"-a", "9", "-t", "200", "-r", "0", "read", "id"} << -4 << ""
        << "";
    // Nothing is started for this row, so the free port stays without a listener.
    QTest::newRow("connection refused")
        << "none"
        << "tcp://127.0.0.1:{tcp}" << QStringList{"read", "id"} << 3 << "^$"
        << "tcp://127.0.0.1:\\d+: connection refused";
    // Names that end in .invalid are reserved and don't exist, so the row does not depend on the
    // network it runs in.
    QTest::newRow("name that does not resolve")
        << "none"
        << "modbus-tcp://no-such-host.invalid:502" << QStringList{"read", "id"} << 3 << "^$"
        << "modbus-tcp://no-such-host.invalid:502: the name no-such-host.invalid does "
           "not resolve";
    QTest::newRow("connection dropped")
        << "closer"
        << "tcp://127.0.0.1:{tcp}" << QStringList{"read", "id"} << 3 << "^$"
        << "closed by the peer";
}

void tst_Cli::networkPorts()
{
    QFETCH(QString, peer);
    QFETCH(QString, port);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const quint16 tcp = freePort();
    QProcess server;
    const QString p = QString::number(tcp);
    if (peer == QLatin1String("sim")) {
        if (QStandardPaths::findExecutable(QStringLiteral("socat")).isEmpty())
            QSKIP("socat not installed");
        // Started before the relay, whose command line needs the terminal's path.
        QVERIFY(startSim({"--no-drift", "--id", "4242"}));
        // (nodelay: the relay sends each reply as it has it, not 40 ms later
        // with the acknowledgement of the last segment.)
        server.start(QStringLiteral("socat"),
                     {QStringLiteral("TCP-LISTEN:%1,bind=127.0.0.1,reuseaddr,fork,nodelay").arg(p),
                      QStringLiteral("FILE:%1,raw,echo=0").arg(pty_)});
    } else if (peer == QLatin1String("pymodbus")) {
        // The row is skipped when the script, Python or the pymodbus package is not there: the
        // server is a tool of the test and no part of the client.
        const QString script = QFINDTESTDATA("../serial/modbus_tcp_server.py");
        if (script.isEmpty() ||
            QProcess::execute(QStringLiteral("/usr/bin/python3"), {"-c", "import pymodbus"}) != 0)
            QSKIP("pymodbus not available (Debian package python3-pymodbus)");
        server.start(QStringLiteral("/usr/bin/python3"), {script, "7", "1E=0007", "21=1234"});
        // The server chooses its port itself and prints it as its first line. This number goes
        // into the address here, and the general replacement further down then finds no mark left.
        QVERIFY(server.waitForReadyRead(10000));
        const quint16 given = quint16(server.readLine().trimmed().toUInt());
        QVERIFY(given != 0);
        port.replace(QStringLiteral("{tcp}"), QString::number(given));
        QVERIFY(waitListening(given));
    } else if (peer == QLatin1String("closer")) {
        // Accepts, reads up to 64 bytes of the request and closes without an answer. Reading first
        // means that the connection breaks while the client waits for its reply and not while it
        // connects.
        server.start(QStringLiteral("/usr/bin/python3"),
                     {"-c", QStringLiteral("import socket\ns=socket.socket()\ns.setsockopt(socket."
                                           "SOL_SOCKET,socket.SO_REUSEADDR,1)\ns.bind(('127.0.0."
                                           "1',%1))\ns.listen()\nwhile True:\n c,_=s.accept()\n "
                                           "c.recv(64)\n c.close()\n")
                                .arg(p)});
    }
    port.replace(QStringLiteral("{tcp}"), p);
    // These two listen on the port picked above, and the client must not come before they do. The
    // row without a server is left out, as there the wait would run to its end and fail.
    if (peer == QLatin1String("sim") || peer == QLatin1String("closer"))
        QVERIFY(waitListening(tcp));
    const QStringList all = QStringList{"-p", port} + args;
    const Run r = runCli(all);
    // Ended before the checks, since a failed check leaves the function at once.
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        server.waitForFinished(3000);
    }
    if (exitCode < 0)
        QVERIFY2(r.exitCode == 4 || r.exitCode == 6, qPrintable(describe(all, r)));
    else
        QVERIFY2(r.exitCode == exitCode, qPrintable(describe(all, r)));
    // An empty pattern matches any output; the row for the wrong unit uses that.
    QVERIFY2(QRegularExpression(out).match(r.out).hasMatch(), qPrintable(describe(all, r)));
    if (!err.isEmpty())
        QVERIFY2(QRegularExpression(err).match(r.err).hasMatch(), qPrintable(describe(all, r)));
    // What the line logs for whoever asks is not the client's output: a
    // failure is told once, in the client's words.
    QVERIFY2(!r.err.contains(QLatin1String("tk40m.line")), qPrintable(describe(all, r)));
}

// Values with and without a fraction and with a sign, one for each of the three items that count
// in tenths.
void tst_Cli::signalChannelLimitsOneText_data()
{
    QTest::addColumn<Rig>("rig");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("value");
    QTest::newRow("lower limit 2.5") << Rig::Virtual << "lower-limit"
                                     << "2.5";
    QTest::newRow("upper limit 100") << Rig::Virtual << "upper-limit"
                                     << "100";
    QTest::newRow("offset -1.2") << Rig::Virtual << "offset"
                                 << "-1.2";
    // The programs themselves on a pseudo-terminal.
    QTest::newRow("offset -1.2, on the real line") << Rig::Real << "offset"
                                                   << "-1.2";
}

void tst_Cli::signalChannelLimitsOneText()
{
    // CH3 is a 4~20mA channel: its offset and limits are tenths of the value
    // the range scales to. Every output prints the same number.
    QFETCH(Rig, rig);
    QFETCH(QString, item);
    QFETCH(QString, value);
    // The third code is 4~20mA, so -c 3 below is the signal channel.
    QVERIFY2(startSim(rig, {QStringLiteral("--id"), QStringLiteral("4242"),
                            QStringLiteral("--types"), QStringLiteral("00,10,42,23")}),
             qPrintable(sim_ ? sim_->errors() : QString()));
    const QStringList port{QStringLiteral("--port"), QStringLiteral("{pty}")};
    const QStringList channel{QStringLiteral("-c"), QStringLiteral("3")};
    // One item goes through a write and four kinds of output: read, read as JSON, dump and dump as
    // JSON. r is used again for each.
    Run r =
        runCli(port + QStringList{QStringLiteral("write"), item} + channel + QStringList{value});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    r = runCli(port + QStringList{QStringLiteral("read"), item} + channel);
    // The read must give the text exactly as it was typed in: 100 and not 100.0.
    QCOMPARE(r.out, value + QLatin1Char('\n'));
    r = runCli(port + QStringList{QStringLiteral("--json"), QStringLiteral("read"), item} +
               channel);
    const QJsonObject json = QJsonDocument::fromJson(r.out.toUtf8()).object();
    // Compared as numbers here, since JSON has no fixed way to write 100 or 2.5.
    QCOMPARE(json.value(QStringLiteral("value")).toDouble(), value.toDouble());
    r = runCli(port + QStringList{QStringLiteral("dump")});
    QVERIFY2(r.exitCode == 0, qPrintable(r.err));
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    QString row;
    for (const QString& line : lines) {
        // The space after the name keeps an item from matching a row whose name is longer but
        // begins the same, as auto-send would match auto-send-interval.
        if (line.startsWith(item + QLatin1Char(' ')))
            row = line;
    }
    // The third channel's cell, its unit after it.
    const QStringList cells =
        row.mid(item.size()).split(QRegularExpression(QStringLiteral("  +")), Qt::SkipEmptyParts);
    // Cells are at least two spaces apart, while one space stands between a value and its unit, so
    // splitting at two or more keeps "2.5 °C" in one cell.
    QVERIFY2(cells.size() == 4, qPrintable(row));
    // The value may stand alone or have a unit after it. Asking for the space or for the full text
    // keeps 2.5 from matching 2.55.
    QVERIFY2(cells.at(2).trimmed().startsWith(value + QLatin1Char(' ')) ||
                 cells.at(2).trimmed() == value,
             qPrintable(row));
    r = runCli(port + QStringList{QStringLiteral("--json"), QStringLiteral("dump")});
    const QJsonArray channels = QJsonDocument::fromJson(r.out.toUtf8())
                                    .object()
                                    .value(QStringLiteral("channels"))
                                    .toArray();
    // The array counts from 0, so index 2 is CH3.
    QCOMPARE(
        channels.at(2).toObject().value(item).toObject().value(QStringLiteral("value")).toDouble(),
        value.toDouble());
}

// Runs the tests without a window system; the application object it makes still has the event loop
// that QProcess and the timed waits need.
QTEST_GUILESS_MAIN(tst_Cli)
#include "tst_cli.moc"
