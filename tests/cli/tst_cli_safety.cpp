// The client on a bad day, end to end against the module simulator: a full
// disk or a device named as the file to save, a second program on the port
// (another client, or the console's serial backend), a profile that would
// change a gateway's line settings, and the output lost.
#include "clirun.h"
#include "linebackend.h"
#include "portmap.h"
#include "simprocess.h"
#include "tinyfs.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using testsupport::SimProcess;
using testsupport::TinyFs;

namespace
{

// The build must define TK40M_CLI_PATH as a quoted string literal, since QStringLiteral takes
// nothing else. The tests start the client as a process of its own, so exit codes and streams are
// the real ones.
const QString CliPath = QStringLiteral(TK40M_CLI_PATH);

using Run = testsupport::CliRun;
using testsupport::describe;

// Runs the client to its end, blocking, and hands back its exit code and both streams. It suits
// tests that need nothing from the client while it runs; those that signal it, poll beside it or
// redirect its output drive a QProcess themselves.
Run runCli(const QStringList& args, int timeoutMs = 20000)
{
    QProcess p;
    p.start(CliPath, args);
    Run r;
    // False after the timeout, but also when the program could not be started, so "(did not
    // finish)" stands for both. Output collected until then is dropped.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        // Waits for the kill to take effect, so that the QProcess is not destroyed with its child
        // still running.
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    // After a crash exitCode() has no meaning as an exit code, so -1 is put in its place; a client
    // that dies by a signal then cannot match one of the codes the tests expect.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // The marker text keeps a file that cannot be opened apart from an empty one: a later
    // comparison or contains() fails and shows why.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(unreadable)");
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    // Opening with WriteOnly empties a file already there, so the text given is the whole content.
    // A short write counts as failure.
    return f.open(QIODevice::WriteOnly) && f.write(text) == text.size();
}

bool isCharDevice(const char* path)
{
    struct stat st {
    };
    // lstat looks at the path itself, so a symbolic link to a device does not count as one. A path
    // that does not exist gives false, which the callers turn into a skip.
    return ::lstat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

/// The write requests (function 06) among the frames the module received.
QStringList writesIn(const QStringList& requests)
{
    QStringList out;
    for (const QString& r : requests) {
        // The frames are hex bytes parted by blanks: in "01 06 02 F8" characters 0 and 1 are the
        // station and characters 3 and 4 the function, here "06". Other function codes, a write of
        // several registers included, are not picked up.
        if (r.mid(3, 2) == QLatin1String("06"))
            out << r;
    }
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, and a slot named with _data fills the table for the
// test of the same name. cleanup() is the exception: Qt Test calls it itself. The tests share
// nothing but sim_.
class tst_CliSafety : public QObject
{
    Q_OBJECT
private slots:
    // Runs after each test function and after each row of a data table, failed or skipped ones
    // too, so no stored register or fault reaches the next row.
    void cleanup() { sim_.reset(); }

    void configSaveOnAFullDisk();
    void configSaveNeverReplacesADevice_data();
    void configSaveNeverReplacesADevice();
    void configSaveFollowsALink();
    void lostOutputFails_data();
    void lostOutputFails();
    void malformedAddressIsAUsageError();
    void secondClientIsRefused();
    void consoleAndClientRefuseEachOther();
    void gatewayApplyRefusesLineChanges();
    void unansweredWritesMayHaveBeenWritten_data();
    void unansweredWritesMayHaveBeenWritten();
    void applyStoppedBySignal_data();
    void applyStoppedBySignal();
    void applyIntoAClosedPipe();
    void echoingLine_data();
    void echoingLine();
    void limitsCheckedAgainstEachOther();
    void provisionRefusesATakenStation();
    void signalChannelsInTheirUnit();
    void diffJsonGivesNumbers();
    void jsonErrorsNameTheirStation();
    void typedValuesShownSafely();
    void writeToStationZeroOnABus();
    void restartAtStationZeroOnABus();

private:
    // The extras must match what the test asks of the simulator later: the tests that use
    // command() or read() pass Control, those that use requests() pass Verbose, and the one that
    // uses link() passes Link.
    bool startSim(const QStringList& args, int extras = SimProcess::NoExtras)
    {
        // The assignment destroys a simulator left from an earlier call in the same test before
        // the new one is started. Its port path may differ, so arguments built by cli() before
        // this call must be built again.
        sim_ = std::make_unique<SimProcess>();
        return sim_->start(args, extras);
    }
    QStringList cli(const QStringList& words) const
    {
        // Reads the path from sim_, so startSim() must have run first. The port goes in front,
        // which lets the words begin with further global options such as "-t" or "--json" ahead of
        // the command.
        return QStringList{QStringLiteral("-p"), sim_->path()} + words;
    }

    std::unique_ptr<SimProcess> sim_;
};

void tst_CliSafety::configSaveOnAFullDisk()
{
    TinyFs fs;
    // Mounting a small file system may not be possible where the tests run; the test is then
    // skipped with the reason instead of failing.
    if (!fs.mounted())
        QSKIP(qPrintable(fs.error()));
    QVERIFY(startSim({"--id", "4242"}));
    const QString file = fs.path(QStringLiteral("panel.json"));
    QStringList args = cli({"config", "save", file});
    Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    // Kept as the reference for the comparison after the failed save. The check that follows makes
    // sure it is a real profile, not the "(unreadable)" marker, which would otherwise compare
    // equal to itself.
    const QByteArray good = readFile(file);
    QVERIFY(good.contains("\"id\"") || good.contains("\"station\""));

    // The disk full: an error, exit 1, and the good file as it was.
    fs.fill();
    QVERIFY(startSim({"--id", "4243", "--station", "1", "--baud", "9600"}));
    // Built anew because startSim() has put another simulator in place of the first.
    args = cli({"config", "save", file});
    r = runCli(args);
    QVERIFY2(r.exitCode == 1, qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("No space left on device")),
             qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral("the file there before is unchanged")),
             qPrintable(describe(args, r)));
    QVERIFY2(!r.out.contains(QStringLiteral("saved")), qPrintable(describe(args, r)));
    // Byte for byte: a save that emptied or half wrote the target before it ran out of space would
    // show here, even if its error message were right.
    QCOMPARE(readFile(file), good);

    // --json: the error object names the station.
    args = cli({"--json", "config", "save", file});
    r = runCli(args);
    // With --json the error is looked for on standard output, and the exit code inside the object
    // must agree with that of the process.
    QVERIFY2(r.exitCode == 1 && r.out.contains(QStringLiteral("\"exit\":1")) &&
                 r.out.contains(QStringLiteral("station 1")),
             qPrintable(describe(args, r)));
}

void tst_CliSafety::configSaveNeverReplacesADevice_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("error");
    // /dev/full can be opened, but a write to it fails with "No space left on device". The other
    // rows carry placeholders, since the temporary folder does not exist yet when the table is
    // filled.
    QTest::newRow("/dev/full") << "/dev/full"
                               << "No space left on device";
    QTest::newRow("a folder") << "{dir}"
                              << "it is a folder";
    QTest::newRow("a named pipe nobody reads") << "{fifo}"
                                               << "nobody reads";
}

void tst_CliSafety::configSaveNeverReplacesADevice()
{
    QFETCH(QString, target);
    QFETCH(QString, error);
    // Must come before the placeholders are replaced: here a leading slash marks a device row,
    // while afterwards the folder and the pipe would be absolute paths too and be skipped wrongly.
    if (target.startsWith(QLatin1Char('/')) && !isCharDevice(qPrintable(target)))
        QSKIP("no such device here");
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("pipe"));
    // Nobody opens the reading end. A plain blocking open for writing would wait for a reader, and
    // the run would end in runCli's timeout without the expected message.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    target.replace(QStringLiteral("{dir}"), dir.path()).replace(QStringLiteral("{fifo}"), fifo);
    QVERIFY(startSim({"--id", "4242"}));
    const QStringList args = cli({"config", "save", target});
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 1, qPrintable(describe(args, r)));
    // The message must give the path as well as the reason, so the user sees which target was
    // meant.
    QVERIFY2(r.err.contains(error) && r.err.contains(target), qPrintable(describe(args, r)));
    struct stat st {
    };
    // The path must still exist, and lstat sees what stands there now. A save that writes a new
    // file and renames it over the target would leave a regular file in place of the device or
    // pipe.
    QCOMPARE(::lstat(QFile::encodeName(target).constData(), &st), 0);
    QVERIFY2(!S_ISREG(st.st_mode), "the path was replaced by a regular file");
}

void tst_CliSafety::configSaveFollowsALink()
{
    QTemporaryDir dir;
    const QString real = dir.filePath(QStringLiteral("real.json"));
    const QString link = dir.filePath(QStringLiteral("current.json"));
    QVERIFY(writeFile(real, "old\n"));
    // The link holds a bare name, which resolves against the link's own folder and not the working
    // directory. A client that read the link's text and used it as a path would write somewhere
    // else.
    QVERIFY(QFile::link(QStringLiteral("real.json"), link));
    QVERIFY(startSim({"--id", "4242"}));
    const QStringList args = cli({"config", "save", link});
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(args, r)));
    // Both halves are needed. Renaming a new file over the link would keep the command's exit code
    // at 0, but the link would be gone and real.json would still hold "old".
    QVERIFY(QFileInfo(link).isSymLink());
    QVERIFY2(readFile(real).contains("\"format\""), readFile(real).constData());
}

void tst_CliSafety::lostOutputFails_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fault");
    // An empty fault means the module answers normally, so the lost output is the one thing that
    // can make the run fail.
    QTest::newRow("dump") << QStringList{"dump"} << QString();
    // An item that failed too does not hide the lost output.
    QTest::newRow("dump with an item refused")
        << QStringList{"dump"} << QStringLiteral("fault exception 2");
}

void tst_CliSafety::lostOutputFails()
{
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    if (!isCharDevice("/dev/full"))
        QSKIP("no /dev/full");
    // Control is needed for the fault command in the second row. The fault is set before the
    // client starts, so its first request already meets it.
    QVERIFY(startSim({"--id", "4242"}, SimProcess::Control));
    if (!fault.isEmpty())
        QCOMPARE(sim_->command(fault), QStringLiteral("ok"));
    QProcess p;
    // runCli() captures standard output, so the process is set up by hand here. Writes to
    // /dev/full may be buffered and fail late, at the flush, and the client must still notice
    // before it exits.
    p.setStandardOutputFile(QStringLiteral("/dev/full"));
    p.start(CliPath, cli(args));
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Exit 1 is expected in both rows: the lost output decides the code even when the module
    // refused an item as well.
    QVERIFY2(p.exitCode() == 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(QStringLiteral("cannot write the output: No space left on device")),
             qPrintable(err));
}

void tst_CliSafety::malformedAddressIsAUsageError()
{
    // The three break different parts: a port above 65535, an empty host, and a port that is no
    // number. No simulator is started, as the address must be turned down before a connection is
    // tried; that is also why cli() is not used.
    for (const QString& address :
         {QStringLiteral("tcp://127.0.0.1:99999"), QStringLiteral("modbus-tcp://:502"),
          QStringLiteral("tcp://127.0.0.1:port")}) {
        const QStringList args{"-p", address, "read", "id"};
        const Run r = runCli(args);
        QVERIFY2(r.exitCode == 2, qPrintable(describe(args, r)));
        QVERIFY2(r.err.contains(QStringLiteral("nothing was sent")), qPrintable(describe(args, r)));
    }
}

void tst_CliSafety::secondClientIsRefused()
{
    QVERIFY(startSim({"--id", "4242"}, SimProcess::Link));
    // The first holds the port for a while; the second comes by the link,
    // another path to the same device, and by the device's own path.
    QProcess first;
    // Forty polls at an interval of 25 ms keep the port busy for about a second, and both refused
    // runs below must fit into that time.
    first.start(CliPath, cli({"poll", "-c", "1", "-i", "25", "-n", "40"}));
    QVERIFY(first.waitForStarted());
    // The first row of output shows that the client has the port open. Without this wait the
    // second client could get there first and the roles would be swapped.
    QVERIFY(first.waitForReadyRead(5000));
    for (const QString& path : {sim_->link(), sim_->path()}) {
        const QStringList args{"-p", path, "read", "id"};
        const Run r = runCli(args);
        QVERIFY2(r.exitCode == 3, qPrintable(describe(args, r)));
        // The path is given back as the user typed it, link or device, while the PID must be that
        // of the first client: the holder is found by the device, not by the spelling of its path.
        QVERIFY2(r.err.contains(path +
                                QStringLiteral(" is in use by another program (tk40m, PID ") +
                                QString::number(first.processId())),
                 qPrintable(describe(args, r)));
        QVERIFY2(r.out.isEmpty(), qPrintable(describe(args, r)));
    }
    QVERIFY(first.waitForFinished(20000));
    QCOMPARE(first.exitCode(), 0);
    // Every row of the first is its own: the second sent nothing.
    const QStringList rows = QString::fromUtf8(first.readAllStandardOutput())
                                 .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One header line and 40 polls make 41. A request from the refused client on the same line
    // could have disturbed a reply, and a row would then end in something other than ",ok".
    QCOMPARE(rows.size(), 41);
    for (const QString& row : rows.mid(1))
        QVERIFY2(row.endsWith(QStringLiteral(",ok")), qPrintable(row));
    // Once it is gone, the port is free.
    const QStringList again = cli({"read", "id"});
    const Run r = runCli(again);
    QVERIFY2(r.exitCode == 0 && r.out == QStringLiteral("4242\n"), qPrintable(describe(again, r)));
}

void tst_CliSafety::consoleAndClientRefuseEachOther()
{
    QVERIFY(startSim({"--id", "4242"}));
    serial::PortMap map;
    // The backend opens ports by number, so number 1 is mapped to the simulator's path; open(1)
    // and close(1) below refer to this entry.
    map.insert(1, sim_->path());
    {
        // The console's backend holds the port: the client is refused.
        serial::LineBackend console(map);
        QCOMPARE(console.open(1), int(serial::Ok));
        const QStringList args = cli({"read", "id"});
        const Run r = runCli(args);
        QVERIFY2(r.exitCode == 3, qPrintable(describe(args, r)));
        QVERIFY2(
            r.err.contains(QStringLiteral(" is in use by another program (")) &&
                r.err.contains(QStringLiteral("PID %1").arg(QCoreApplication::applicationPid())),
            qPrintable(describe(args, r)));
        // Closed by hand rather than left to the end of the block, because the next run of the
        // client needs the port while the object still exists.
        console.close(1);
        // Closed, the port is free again.
        const Run after = runCli(args);
        QVERIFY2(after.exitCode == 0, qPrintable(describe(args, after)));
    }
    // The client holds it: the console's open fails.
    QProcess client;
    client.start(CliPath, cli({"poll", "-c", "1", "-i", "20", "-n", "30"}));
    // Output from the client shows that it holds the port; opening the backend earlier would be a
    // race.
    QVERIFY(client.waitForReadyRead(5000));
    serial::LineBackend console(map);
    QVERIFY(console.open(1) != int(serial::Ok));
    QVERIFY(client.waitForFinished(20000));
    QCOMPARE(client.exitCode(), 0);
    // The same object whose open failed is used again: a refused open must leave the backend able
    // to open the port once the client has gone.
    QCOMPARE(console.open(1), int(serial::Ok));
}

void tst_CliSafety::gatewayApplyRefusesLineChanges()
{
    // Behind a gateway the line settings are the gateway's: a profile that
    // changes the module's rate or parity is refused before any write, with
    // the reason the console gives.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    // The offset of CH1 would be allowed behind a gateway. It is in the profile to show that the
    // refusal covers the whole file and is not an apply of the permitted part.
    QVERIFY(writeFile(file, "{\"format\":\"tk40m-config\",\"version\":1,\"module\":{\"baud\":19200,"
                            "\"parity\":\"ODD\"},\"channels\":{\"CH1\":{\"offset\":1.5}}}\n"));
    // Port 0 lets the system pick a free port for each listener, so parallel runs do not clash;
    // listenerPort() gives the number that was picked.
    QVERIFY(startSim({"--id", "4242", "--tcp", "127.0.0.1:0", "--modbus-tcp", "127.0.0.1:0"},
                     SimProcess::Verbose));
    // The same word serves twice, as the scheme of the address and as the name under which the
    // listener's port is looked up.
    for (const QString& kind : {QStringLiteral("tcp"), QStringLiteral("modbus-tcp")}) {
        const QString address =
            QStringLiteral("%1://127.0.0.1:%2").arg(kind).arg(sim_->listenerPort(kind));
        for (const QString& command :
             {QStringLiteral("config apply"), QStringLiteral("provision")}) {
            QStringList args{"-p", address};
            args << command.split(QLatin1Char(' ')) << file;
            // provision takes the station to assign as an option, which config apply has no use
            // for here.
            if (command == QLatin1String("provision"))
                args << "--new-station"
                     << "9";
            const Run r = runCli(args);
            QVERIFY2(r.exitCode == 2, qPrintable(describe(args, r)));
            QVERIFY2(r.err.contains(QStringLiteral(
                         "a module behind a network port cannot change its baud rate, parity or "
                         "stop bits (the gateway's line settings do not follow)")),
                     qPrintable(describe(args, r)));
            // The two commands may tell it on different streams, so either one will do.
            QVERIFY2(r.err.contains(QStringLiteral("nothing was written")) ||
                         r.out.contains(QStringLiteral("nothing was written")),
                     qPrintable(describe(args, r)));
        }
    }
    // The module's log: reads, never a write.
    QTest::qWait(200);
    const QStringList requests = sim_->requests();
    // Guards the next check: with no log at all the list of writes would be empty too and the test
    // would pass without proving a thing.
    QVERIFY(!requests.isEmpty());
    QVERIFY2(writesIn(requests).isEmpty(), qPrintable(writesIn(requests).join(QLatin1Char('\n'))));
}

void tst_CliSafety::unansweredWritesMayHaveBeenWritten_data()
{
    // In the first row the profile asks for station 5 and 19200 baud, and the restart counts as a
    // write, which makes three. The first gets no reply, so the other two are held back: 0
    // written, 1 in doubt, 2 not sent. The rate was not sent and stays 9600 baud; just the station
    // is open, 1 or 5.
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("out"); // lines found in stdout
    QTest::addColumn<QStringList>("err"); // found in stderr
    QTest::addColumn<QString>("stored");  // "register=value" the module holds afterwards
    // The module carries out each write and answers none: the write in
    // flight is "may have been written", counted apart, and the summary says
    // where the module may come up after its next restart.
    QTest::newRow("config apply of a new station and rate")
        << QStringList{"config", "apply", "{file}"}
        << QStringList{"  module.station: 1 → 5 may have been written (no reply)",
                       "  module.baud: 9600 baud → 19200 baud not-sent", "  restart not-sent",
                       "station 1: 0 of 3 written, 1 may have been written (no reply), 2 not sent",
                       "after its next restart the module may answer at station 1 or station 5, "
                       "9600 baud, parity NONE, 1 stop bits; try each"}
        << QStringList{"station 1: module.station: 1 → 5 may have been written (no reply)"}
        << "3 0x1E=5";
    // Offsets are held in tenths, so 1.5 is stored as 15. CH2 is at 0x2F9, one after CH1 at 0x2F8.
    QTest::newRow("write offset") << QStringList{"write", "offset", "-c", "2", "1.5"}
                                  << QStringList{}
                                  << QStringList{"offset CH2 = 1.5 may have been written (no "
                                                 "reply): no reply from station 1"}
                                  << "3 0x2F9=15";
    // The register already holds 9 while the module goes on answering at station 1 until it
    // restarts, hence the hint in the message.
    QTest::newRow("write station") << QStringList{"write", "station", "9"} << QStringList{}
                                   << QStringList{"station = 9 may have been written (no reply)",
                                                  "takes it up at its next restart"}
                                   << "3 0x1E=9";
    // The file names station 5, but --new-station 7 wins: the record, the write list and the
    // register all show 7.
    QTest::newRow("provision: the record names the module and each write")
        << QStringList{"provision", "{file}", "--new-station", "7"}
        << QStringList{"\"station\":7,\"id\":4242,\"result\":\"fail\"", "\"found-at\":1",
                       "\"before\":{\"module\":{\"station\":1,\"baud\":9600",
                       "\"writes\":[{\"key\":\"module.station\",\"to\":7,\"outcome\":"
                       "\"may-have-been-written\"},{\"key\":\"module.baud\",\"to\":19200,"
                       "\"outcome\":\"not-sent\"}",
                       "station 1 or station 7"}
        << QStringList{"provision failed"} << "3 0x1E=7";
}

void tst_CliSafety::unansweredWritesMayHaveBeenWritten()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, out);
    QFETCH(QStringList, err);
    QFETCH(QString, stored);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    QVERIFY(writeFile(file, "{\"format\":\"tk40m-config\",\"version\":1,\"module\":"
                            "{\"station\":5,\"baud\":19200}}\n"));
    // Reads are still answered under this fault, so the client gets as far as its first write, and
    // the uncertainty lies in the write alone.
    QVERIFY(
        startSim({"--id", "4242", "--no-drift", "--fault", "noreply-writes"}, SimProcess::Control));
    args.replaceInStrings(QStringLiteral("{file}"), file);
    // A short timeout and one retry keep the unanswered writes from slowing the test. They are
    // global options and stand before the command.
    const QStringList a = cli(QStringList{"-t", "100", "-r", "1"} + args);
    const Run r = runCli(a);
    QVERIFY2(r.exitCode == 4, qPrintable(describe(a, r)));
    for (const QString& o : out)
        QVERIFY2(r.out.contains(o), qPrintable(o + QLatin1String("\n") + describe(a, r)));
    for (const QString& e : err)
        QVERIFY2(r.err.contains(e), qPrintable(e + QLatin1String("\n") + describe(a, r)));
    // The outcome must have the careful wording; a bare "no-reply" would leave open whether the
    // value was stored.
    QVERIFY2(!r.out.contains(QStringLiteral("no-reply")), qPrintable(describe(a, r)));
    // The module did take it.
    const QString reg = stored.section(QLatin1Char('='), 0, 0);
    // Read through the simulator's control channel, not the client, so the proof does not rest on
    // the program under test. For "3 0x1E=5" the part before the sign is the query and "5" the
    // expected answer.
    QCOMPARE(sim_->read(reg), stored.section(QLatin1Char('='), 1));
}

void tst_CliSafety::applyStoppedBySignal_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT (Ctrl-C)") << int(SIGINT);
    QTest::newRow("SIGHUP (terminal closed)") << int(SIGHUP);
}

// The order matters: set the fault, start the client, wait for the first write in its trace, then
// send the signal inside the 400 ms in which the echo is incomplete.
void tst_CliSafety::applyStoppedBySignal()
{
    // Stopped while a write waits for its echo: that write went out, the
    // module took it; it is "may have been written", never "not sent".
    QFETCH(int, sig);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    QVERIFY(writeFile(file, "{\"format\":\"tk40m-config\",\"version\":1,\"channels\":{"
                            "\"CH1\":{\"offset\":1.1},\"CH2\":{\"offset\":1.2},\"CH3\":"
                            "{\"offset\":1.3}}}\n"));
    QVERIFY(startSim({"--id", "4242", "--no-drift"}, SimProcess::Control));
    // The reads answered at once; the first write taken, and the second half
    // of its echo 400 ms late: a client that let the write finish before it
    // stopped would have its echo and call it written.
    QCOMPARE(sim_->command(QStringLiteral("fault split 400 from-write")), QStringLiteral("ok"));
    QProcess p;
    // The timeout of 1000 ms is longer than the delay of 400 ms. Without the signal the echo would
    // arrive in time, so the doubt in the result comes from the stop and not from a timeout.
    p.start(CliPath, cli({"-t", "1000", "--trace", "config", "apply", file}));
    QVERIFY(p.waitForStarted());
    QByteArray err;
    // Until the first write is sent (after the reads and the read that
    // finds out whether the line echoes).
    const QByteArray firstWrite = QByteArrayLiteral("发送: 01 06");
    // Up to 400 rounds of 20 ms, about 8 seconds. waitForReadyRead() watches standard output while
    // the trace comes on standard error, so its result is ignored and the trace is drained in each
    // round.
    for (int i = 0; i < 400 && !err.contains(firstWrite); ++i) {
        p.waitForReadyRead(20);
        err += p.readAllStandardError();
    }
    QVERIFY2(err.contains(firstWrite), err.constData());
    // The first write is on its way or waiting for its echo.
    QTest::qWait(50);
    ::kill(pid_t(p.processId()), sig);
    QVERIFY(p.waitForFinished(10000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString what = out + QString::fromUtf8(err + p.readAllStandardError());
    // The client ends with 130 for all three signals, not with a code of its own for each, and it
    // exits by itself instead of being killed, which is what lets it print the summary.
    QVERIFY2(p.exitCode() == 130, qPrintable(what));
    QVERIFY2(out.contains(QStringLiteral("  channels.CH1.offset: 0.0 °C → 1.1 °C may have been "
                                         "written (no reply)")),
             qPrintable(what));
    QVERIFY2(out.contains(QStringLiteral("0 of 3 written, 1 may have been written (no reply), 2 "
                                         "not sent")),
             qPrintable(what));
    // It did reach the module.
    QCOMPARE(sim_->read(QStringLiteral("3 0x2F8")), QStringLiteral("11"));
}

void tst_CliSafety::applyIntoAClosedPipe()
{
    // "tk40m config apply f.json | head -1" with the reader gone: the output
    // fails, the job on the module runs to its end, what was written is told
    // on standard error, and the record says why the run failed.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    const QString db = dir.filePath(QStringLiteral("records.sqlite"));
    QVERIFY(writeFile(file, "{\"format\":\"tk40m-config\",\"version\":1,\"channels\":{"
                            "\"CH1\":{\"offset\":1.1},\"CH2\":{\"offset\":1.2},\"CH3\":"
                            "{\"offset\":1.3}}}\n"));
    QVERIFY(startSim({"--id", "4242", "--no-drift"}, SimProcess::Control));
    // With the reading end closed before the client starts, its first write to the pipe fails at
    // once; no timing is involved, as there would be with a real "head".
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]); // nobody reads: the first line written fails
    const int writeEnd = fds[1];
    QProcess p;
    // Runs in the child between fork and exec, after Qt has set up the streams, so that the pipe
    // takes the place of Qt's own standard output. Nothing but async-signal-safe calls such as
    // dup2 belongs in here.
    p.setChildProcessModifier([writeEnd] { ::dup2(writeEnd, STDOUT_FILENO); });
    p.start(CliPath, cli({"config", "apply", file, "--db", db}));
    QVERIFY(p.waitForFinished(30000));
    ::close(writeEnd);
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process. A
    // normal exit shows the client withstands it and sees the failed write as an error.
    QVERIFY2(p.exitStatus() == QProcess::NormalExit,
             qPrintable(QStringLiteral("killed by signal %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(p.exitCode() == 1,
             qPrintable(QStringLiteral("exit %1: %2").arg(p.exitCode()).arg(err)));
    QVERIFY2(err.contains(QStringLiteral("cannot write the output: Broken pipe")), qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("station 1: 3 of 3 written, 0 may have been written, 0 "
                                         "not sent (the output was lost)")),
             qPrintable(err));
    QCOMPARE(sim_->read(QStringLiteral("3 0x2F8")), QStringLiteral("11"));
    // CH3 is the last of the three writes, 13 tenths at 0x2FA. Finding it stored shows the job
    // went on well after the first line of output was lost.
    QCOMPARE(sim_->read(QStringLiteral("3 0x2FA")), QStringLiteral("13"));
    // The record is read back by a second run with its output intact; it needs the database and no
    // port.
    const Run r = runCli({"records", "list", "--json", "--db", db});
    QVERIFY2(r.exitCode == 0, qPrintable(describe({"records", "list"}, r)));
    QVERIFY2(r.out.contains(QStringLiteral("\"outcome\":\"fail\"")), qPrintable(r.out));
    QVERIFY2(r.out.contains(QStringLiteral("the output could not be written (Broken pipe)")),
             qPrintable(r.out));
}

// A module answers function 06 by sending the request back unchanged. On a line that echoes what
// is sent, the client's own frame looks exactly like that confirmation, so the rows cross echo or
// none with answered or not.
void tst_CliSafety::echoingLine_data()
{
    QTest::addColumn<bool>("echo");     // the simulated line echoes each request
    QTest::addColumn<QString>("fault"); // the module's fault
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("trace"); // found in stderr
    const QStringList write{"--trace", "write", "offset", "-c", "1", "0.3"};
    const QStringList read{"--trace", "read", "id"};
    QTest::newRow("echo, write answered: confirmed after the echo")
        << true << "none" << write << 0 << "offset CH1 = 0.3\n"
        << "# local echo skipped: 01 06 02 F8";
    // One copy of the frame comes back, and it is the line's. Taking it for the reply would report
    // a write as confirmed by a module that said nothing, so exit 4 is expected.
    QTest::newRow("echo, write unanswered: the echo confirms nothing")
        << true << "noreply" << write << 4 << ""
        << "may have been written (no reply)";
    // Here the client is told of the echo instead of finding it out, and must come to the same
    // result.
    QTest::newRow("echo forced on, write unanswered")
        << true << "noreply" << (QStringList{"--echo", "on"} + write) << 4 << ""
        << "may have been written (no reply)";
    // A reply to a read carries data and differs from the request, so the echo can be told apart
    // by its content; it must still be skipped for the value to be read.
    QTest::newRow("echo, read answered") << true << "none" << read << 0 << "4242\n"
                                         << "# local echo skipped: 01 03 00 21";
    QTest::newRow("echo, read unanswered") << true << "noreply" << read << 4 << ""
                                           << "no reply from station 1";
    // The opposite mistake: the single copy is the module's reply, and a client that skipped it as
    // an echo would report a good write as unanswered.
    QTest::newRow("no echo, write answered: no echo made up")
        << false << "none" << write << 0 << "offset CH1 = 0.3\n"
        << "# no local echo on the line";
    QTest::newRow("no echo, write unanswered") << false << "noreply" << write << 4 << ""
                                               << "may have been written (no reply)";
}

void tst_CliSafety::echoingLine()
{
    QFETCH(bool, echo);
    QFETCH(QString, fault);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, trace);
    QStringList simArgs{"--id", "4242", "--no-drift", "--fault", fault};
    // The echo from the start (--echo) or switched on through the control
    // socket ("echo on"), by turns.
    const bool byControl = echo && QByteArray(QTest::currentDataTag()).contains("read");
    if (echo && !byControl)
        simArgs << "--echo";
    QVERIFY(startSim(simArgs, SimProcess::Control));
    if (byControl)
        QCOMPARE(sim_->command(QStringLiteral("echo on")), QStringLiteral("ok"));
    const QStringList a = cli(QStringList{"-t", "100", "-r", "1"} + args);
    const Run r = runCli(a);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(a, r)));
    // Compared whole, so a failed row must leave standard output empty.
    QCOMPARE(r.out, out);
    QVERIFY2(r.err.contains(trace), qPrintable(describe(a, r)));
    // The trace must not list the echo as a frame received from the module, since the module sent
    // none.
    if (echo && fault == QLatin1String("noreply"))
        QVERIFY2(!r.err.contains(QStringLiteral("接收: 01 06")), qPrintable(describe(a, r)));
}

void tst_CliSafety::limitsCheckedAgainstEachOther()
{
    // CH1 of the simulated module holds 0.0 .. 100.0.
    QVERIFY(startSim({"--id", "4242"}, SimProcess::Verbose));
    struct Case {
        QStringList args;
        QString err;
    };
    // Each new limit is checked against the opposite one held by the module: 150 against the upper
    // 100.0, then -5 against the lower 0.0. Either would leave the lower limit above the upper,
    // and the client refuses with exit 2.
    const QList<Case> cases{
        {{"write", "lower-limit", "-c", "1", "150"},
         "lower-limit CH1: 150 would be above the upper limit 100.0; nothing was written"},
        {{"write", "upper-limit", "-c", "1", "-5"},
         "upper-limit CH1: -5 would be below the lower limit 0.0; nothing was written"},
    };
    for (const Case& c : cases) {
        const QStringList a = cli(c.args);
        const Run r = runCli(a);
        QVERIFY2(r.exitCode == 2 && r.err.contains(c.err), qPrintable(describe(a, r)));
    }
    // Gives the simulator's log time to arrive before it is searched for writes.
    QTest::qWait(100);
    QVERIFY2(writesIn(sim_->requests()).isEmpty(), qPrintable(sim_->requests().join('\n')));
    // Within the range it is written.
    const QStringList ok = cli({"write", "lower-limit", "-c", "1", "99.9"});
    const Run r = runCli(ok);
    QVERIFY2(r.exitCode == 0 && r.out == QStringLiteral("lower-limit CH1 = 99.9\n"),
             qPrintable(describe(ok, r)));
}

void tst_CliSafety::provisionRefusesATakenStation()
{
    // A module at the factory address 1 and another at 7 on the same line.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    // The profile carries an offset, so there is something to write if the client fails to stop at
    // the taken address.
    QVERIFY(writeFile(file, "{\"format\":\"tk40m-config\",\"version\":1,\"channels\":{\"CH1\":"
                            "{\"offset\":0.5}}}\n"));
    QVERIFY(startSim({"--stations", "1,7", "--id", "100"}, SimProcess::Verbose));
    const QStringList a = cli({"provision", file, "--new-station", "7"});
    const Run r = runCli(a);
    QVERIFY2(r.exitCode == 2, qPrintable(describe(a, r)));
    QVERIFY2(r.err.contains(QStringLiteral("station 7 already answers on")) &&
                 r.err.contains(QStringLiteral("nothing was written")),
             qPrintable(describe(a, r)));
    // The refusal still yields a record on standard output, under the station that was asked for,
    // so a failed attempt leaves a trace.
    QVERIFY2(r.out.contains(QStringLiteral("\"station\":7,")) &&
                 r.out.contains(QStringLiteral("\"result\":\"fail\"")),
             qPrintable(describe(a, r)));
    QTest::qWait(100);
    QVERIFY2(writesIn(sim_->requests()).isEmpty(), qPrintable(sim_->requests().join('\n')));
    // A free address goes ahead.
    const QStringList free = cli({"provision", file, "--new-station", "9"});
    const Run f = runCli(free);
    QVERIFY2(f.exitCode == 0 && f.out.contains(QStringLiteral("\"result\":\"pass\"")),
             qPrintable(describe(free, f)));
}

void tst_CliSafety::signalChannelsInTheirUnit()
{
    // CH1 PT100, CH2 K, CH3 4~20mA, CH4 ±100mV: a signal channel's value is
    // the one its range limits scale the signal to (60 for 13.6 mA between
    // 0 and 100), a quantity of the installation with no unit here, never
    // °C nor the signal's mA or mV; its offset and limits likewise. The
    // converter value keeps the signal's unit.
    QVERIFY(startSim({"--id", "4242", "--types", "00,10,42,23", "--no-drift"}));
    // Channel 3 is the signal channel and must give an empty unit; channel 1 is the control, so
    // that a client that dropped units everywhere would fail.
    for (const char* item : {"temperature", "offset", "upper-limit", "lower-limit"}) {
        const QStringList a = cli({"--json", "read", item, "-c", "3"});
        const Run r = runCli(a);
        QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("\"unit\":\"\"")),
                 qPrintable(describe(a, r)));
        const QStringList b = cli({"--json", "read", item, "-c", "1"});
        const Run t = runCli(b);
        QVERIFY2(t.exitCode == 0 && t.out.contains(QStringLiteral("\"unit\":\"°C\"")),
                 qPrintable(describe(b, t)));
    }
    QStringList a = cli({"read", "temperature", "-c", "3"});
    Run r = runCli(a);
    // 13.6 mA is 9.6 above the 4 mA start of a 16 mA span, so 0.6 of the range; between the limits
    // 0 and 100 that is 60.
    QVERIFY2(r.exitCode == 0 && r.out == QStringLiteral("60\n"), qPrintable(describe(a, r)));
    a = cli({"--json", "read", "ad", "-c", "3"});
    r = runCli(a);
    QVERIFY2(r.exitCode == 0 && r.out.contains(QStringLiteral("\"unit\":\"mA\"")),
             qPrintable(describe(a, r)));
    a = cli({"poll", "-c", "all", "-n", "1"});
    r = runCli(a);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(a, r)));
    QStringList rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // A header and one row for each of the four channels. The row of a channel is therefore at its
    // zero-based index plus one, and the unit is the fifth field, index 4.
    QCOMPARE(rows.size(), 5);
    const QStringList units{QStringLiteral("°C"), QStringLiteral("°C"), QString(), QString()};
    for (int ch = 0; ch < 4; ++ch)
        QVERIFY2(rows[ch + 1].section(QLatin1Char(','), 4, 4) == units[ch], qPrintable(r.out));
    for (const char* item : {"offset", "upper-limit"}) {
        a = cli({"poll", "-c", "all", "-n", "1", "--item", item});
        r = runCli(a);
        QVERIFY2(r.exitCode == 0, qPrintable(describe(a, r)));
        rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(rows.size(), 5);
        for (int ch = 0; ch < 4; ++ch)
            QVERIFY2(rows[ch + 1].section(QLatin1Char(','), 4, 4) == units[ch], qPrintable(r.out));
    }
    a = cli({"poll", "-c", "all", "-n", "1", "--item", "ad"});
    r = runCli(a);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(a, r)));
    rows = r.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(rows.size(), 5);
    // Rows 3 and 4 are CH3 and CH4. For the converter value the unit has to be there, where the
    // same column was empty for the other items.
    QCOMPARE(rows[3].section(QLatin1Char(','), 4, 4), QStringLiteral("mA"));
    QCOMPARE(rows[4].section(QLatin1Char(','), 4, 4), QStringLiteral("mV"));
    a = cli({"dump"});
    r = runCli(a);
    QVERIFY2(r.exitCode == 0, qPrintable(describe(a, r)));
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    for (const char* item : {"temperature", "offset", "upper-limit", "lower-limit"}) {
        // The blank after the name in the pattern keeps a longer name with the same beginning from
        // matching. With no match value(0) gives an empty string, which then fails the check below
        // instead of reading outside the list.
        const QString row =
            lines.filter(QRegularExpression(QStringLiteral("^%1 ").arg(QLatin1String(item))))
                .value(0);
        // Anchored at the end of the line: °C after the values of CH1 and CH2, then two bare
        // numbers for CH3 and CH4 with nothing behind them.
        QVERIFY2(QRegularExpression(QStringLiteral("°C +\\S+ °C +[-0-9.]+ +[-0-9.]+$"))
                     .match(row)
                     .hasMatch(),
                 qPrintable(row));
    }
    const QString ad = lines.filter(QRegularExpression(QStringLiteral("^ad "))).value(0);
    QVERIFY2(QRegularExpression(QStringLiteral(" mA +\\S+ mV$")).match(ad).hasMatch(),
             qPrintable(ad));
}

void tst_CliSafety::diffJsonGivesNumbers()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.json"));
    QVERIFY(writeFile(file, "{\"format\":\"tk40m-config\",\"version\":1,\"module\":{\"station\":5,"
                            "\"baud\":19200,\"parity\":\"ODD\"},\"channels\":{\"CH3\":"
                            "{\"offset\":1.5}}}\n"));
    QVERIFY(startSim({"--id", "4242", "--types", "00,10,42,23"}));
    const QStringList a = cli({"--json", "config", "diff", file});
    const Run r = runCli(a);
    // A difference has an exit code of its own, 9, so a script can tell it from an error.
    QVERIFY2(r.exitCode == 9, qPrintable(describe(a, r)));
    // Numbers must stand without quotes, words such as "ODD" with them. Each piece ends at a
    // comma, so that "module":1, cannot match a value of 10. The keys are expected in alphabetical
    // order.
    for (const QString& part :
         {QStringLiteral("{\"file\":5,\"key\":\"module.station\",\"module\":1,"),
          QStringLiteral("{\"file\":19200,\"key\":\"module.baud\",\"module\":9600,"),
          QStringLiteral("{\"file\":\"ODD\",\"key\":\"module.parity\",\"module\":\"NONE\","),
          QStringLiteral("{\"file\":1.5,\"file-unit\":\"mA\",\"key\":\"channels.CH3.offset\","
                         "\"module\":0,\"module-unit\":\"mA\",")})
        QVERIFY2(r.out.contains(part), qPrintable(part + QLatin1Char('\n') + describe(a, r)));
}

void tst_CliSafety::jsonErrorsNameTheirStation()
{
    QVERIFY(startSim({"--station", "7", "--id", "4242", "--fault", "noreply"}));
    for (const QStringList& words :
         {QStringList{"read", "id"}, QStringList{"write", "offset", "-c", "1", "0.5"},
          QStringList{"dump"}, QStringList{"config", "save", "-"}}) {
        // Station 7 differs from the 1 used when no -a is given, so an error object filled with
        // the default would be noticed. The short timeout without retries keeps four failing
        // commands quick.
        const QStringList a = cli(QStringList{"--json", "-a", "7", "-t", "50", "-r", "0"} + words);
        const Run r = runCli(a);
        QVERIFY2(r.exitCode == 4, qPrintable(describe(a, r)));
        QVERIFY2(r.out.contains(QStringLiteral("\"station\":7")), qPrintable(describe(a, r)));
    }
}

void tst_CliSafety::typedValuesShownSafely()
{
    // A value with a terminal's escape sequence in it, and a very long one:
    // told escaped and cut, never sent.
    struct Case {
        QStringList args;
        QString shown;
    };
    // The first value holds the sequence that clears a terminal and a character that reverses the
    // direction of text. Printed raw, they could hide or rearrange the message. The long one is
    // cut, with its true length of 500 told. A line break is shown as \n, so the message stays on
    // one line.
    const QList<Case> cases{
        {{"write", "input-type", "-c", "1", QStringLiteral("K\x1b[2J\u202e")},
         QStringLiteral("input-type can't be 'K\\e[2J\\u{202E}'")},
        {{"write", "offset", "-c", "1", QString(500, QLatin1Char('1'))},
         QStringLiteral("not '1111111111111111111111111111111111111111'… (500 characters)")},
        {{"-a", QStringLiteral("1\n2"), "read", "id"},
         QStringLiteral("station must be a whole number 0..247, not '1\\n2'")},
    };
    for (const Case& c : cases) {
        // No simulator runs: the values must be turned down with exit 2 before a module is needed,
        // so /dev/null does as the port.
        const QStringList a = QStringList{"-p", "/dev/null"} + c.args;
        const Run r = runCli(a);
        QVERIFY2(r.exitCode == 2 && r.err.contains(c.shown), qPrintable(describe(a, r)));
        // Besides the escaped form being there, the raw characters must be absent; a message that
        // showed both would still reach the terminal.
        QVERIFY2(!r.err.contains(QChar(0x1b)) && !r.err.contains(QChar(0x202e)),
                 qPrintable(describe(a, r)));
    }
}

void tst_CliSafety::writeToStationZeroOnABus()
{
    // Station 0 on a line of several modules: they all take the write and
    // all echo it at once. Each may hold the value: said so, never a plain
    // failure.
    QVERIFY(startSim({"--stations", "1,2,5", "--no-drift"}, SimProcess::Control));
    // The two rounds use different values, 0.7 and 1.5, stored as 7 and 15. The second round
    // therefore cannot pass on what the first one left in the registers.
    for (const bool json : {false, true}) {
        const QStringList args = cli(QStringList{"-a", "0", "-t", "150", "-r", "0", "write",
                                                 "offset", "-c", "2", json ? "1.5" : "0.7"} +
                                     (json ? QStringList{"--json"} : QStringList{}));
        const Run r = runCli(args);
        // Just "not 0" is asked for, as the colliding echoes may be seen as silence or as a
        // garbled frame, and the code may depend on which.
        QVERIFY2(r.exitCode != 0, qPrintable(describe(args, r)));
        QVERIFY2(r.err.contains(QStringLiteral("offset CH2 = %1 may have been written on every "
                                               "module of the line: station 0 reaches them all")
                                    .arg(json ? "1.5" : "0.7")),
                 qPrintable(describe(args, r)));
        if (json) {
            QVERIFY2(r.out.contains("\"outcome\":\"may-have-been-written\"") &&
                         r.out.contains("\"station\":0"),
                     qPrintable(describe(args, r)));
            // Whatever the code turns out to be, the one in the JSON object must be the one the
            // process ended with.
            QVERIFY2(r.out.contains(QStringLiteral("\"exit\":%1").arg(r.exitCode)),
                     qPrintable(describe(args, r)));
        }
        QVERIFY2(r.err.contains(QStringLiteral("; read it back from each station to know")),
                 qPrintable(describe(args, r)));
        // Every module did take it.
        for (const QString st : {"1", "2", "5"})
            QCOMPARE(sim_->read(QStringLiteral("3 0x2F9 ") + st),
                     json ? QString("15") : QString("7"));
    }
}

void tst_CliSafety::restartAtStationZeroOnABus()
{
    // A restart at station 0 reaches every module: their echoes collide,
    // and each may be restarting.
    QVERIFY(startSim({"--stations", "1,2", "--no-drift"}, SimProcess::Control));
    // The timeout is short and there are no retries, so a single restart goes out to the line.
    const QStringList args = cli({"-a", "0", "-t", "150", "-r", "0", "--json", "restart"});
    const Run r = runCli(args);
    QVERIFY2(r.exitCode != 0, qPrintable(describe(args, r)));
    // The advice differs from that for a value: there is nothing to read back after a restart, so
    // the message tells what state the modules are in.
    QVERIFY2(r.err.contains(QStringLiteral("restart may have been written on every module of the "
                                           "line: station 0 reaches them all, and ")) &&
                 r.err.contains(QStringLiteral("; each that took it is restarting at its stored "
                                               "line settings")),
             qPrintable(describe(args, r)));
    QVERIFY2(r.out.contains("\"outcome\":\"may-have-been-written\""),
             qPrintable(describe(args, r)));
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file is included
// because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(tst_CliSafety)
#include "tst_cli_safety.moc"
