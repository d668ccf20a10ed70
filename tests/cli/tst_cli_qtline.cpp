// The tk40m program end to end on its portable lines (TK40M_SERIAL_LINE=qt:
// QSerialPort for the port, QTcpSocket for a gateway), against the module
// simulator on a pseudo-terminal and behind its network listeners: the main
// commands, the faults a line must tell apart, a port another program holds,
// Ctrl-C in a wait and a port that goes away.
#include "clirun.h"
#include "simprocess.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <csignal>

#include <memory>

using testsupport::SimProcess;

namespace
{

// The path comes from a macro that must expand to a string literal, since QStringLiteral takes
// nothing else.
const QString CliPath = QStringLiteral(TK40M_CLI_PATH);

using Run = testsupport::CliRun;
using testsupport::describe;

/// The client with its lines chosen by `line` (the value of
/// TK40M_SERIAL_LINE, unset when empty).
void startCli(QProcess& p, const QStringList& args, const QString& line)
{
    // The child gets a full copy of this environment. The variable is removed first, so a value
    // set in the shell that runs the tests can't choose the line when `line` is empty.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TK40M_SERIAL_LINE"));
    if (!line.isEmpty())
        env.insert(QStringLiteral("TK40M_SERIAL_LINE"), line);
    p.setProcessEnvironment(env);
    p.start(CliPath, args);
}

/// Runs the client to its end; the event loop runs meanwhile (for a peer of
/// the test's own).
Run runCli(const QStringList& args, const QString& line = QStringLiteral("qt"),
           int timeoutMs = 10000)
{
    // Waiting is done in short qWait steps and not in waitForFinished, which would block this
    // thread: the QTcpServer in gatewayClosesTheConnection lives here and could then neither
    // accept nor answer.
    QProcess p;
    startCli(p, args, line);
    Run r;
    QElapsedTimer t;
    t.start();
    while (p.state() != QProcess::NotRunning && t.elapsed() < timeoutMs)
        QTest::qWait(5);
    // Past the deadline the child is killed and then waited for, so that no running process is
    // left when `p` is destroyed.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished();
        r.err = QStringLiteral("(did not finish)");
        return r;
    }
    // A client that died of a signal gets -1. A real exit code lies in 0 to 255, so a crash can't
    // pass for an expected code.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

/// A TCP port nobody listens on.
quint16 freePort()
{
    // With no port given, listen() lets the system pick a free one. The number is read before `s`
    // is destroyed, and its destruction closes the port again, so a later connection is refused.
    // The result is 0 if listening fails.
    QTcpServer s;
    return s.listen(QHostAddress::LocalHost) ? s.serverPort() : 0;
}

/// Waits until `p` has printed `lines` lines of standard output (at most 5 s).
bool waitForLines(QProcess& p, int lines)
{
    // Lines are read away as they are counted, so a caller's later readAllStandardOutput() begins
    // after them. An unfinished line stays in the buffer and isn't counted. The inner loop takes
    // each line already there, so more than `lines` may go.
    QElapsedTimer t;
    t.start();
    int seen = 0;
    while (seen < lines && t.elapsed() < 5000) {
        // The 100 ms limit brings control back to the deadline check even when the client prints
        // nothing.
        p.waitForReadyRead(100);
        while (p.canReadLine()) {
            p.readLine();
            ++seen;
        }
    }
    return seen >= lines;
}

} // namespace

// Qt Test runs a slot once for each row of its _data partner and cleanup() after each run. A test
// first calls startSim(), which sets sim_, then filled() or sim_->path() turns the simulator's
// addresses into client arguments, and runCli() or startCli() runs the client on them.
// gatewayClosesTheConnection() needs no simulator, as it brings its own server.
class tst_CliQtLine : public QObject
{
    Q_OBJECT
private slots:
    void cleanup();

    void command_data();
    void command();
    void gatewayClosesTheConnection();
    void portHeldIsNamed_data();
    void portHeldIsNamed();
    void ctrlCEndsAWait_data();
    void ctrlCEndsAWait();
    void portLostIsAPortError();

private:
    bool startSim(const QStringList& args);
    /// `args` with {pty}, {tcp}, {modbus-tcp} and {free} put in.
    QStringList filled(QStringList args) const;

    // Null until startSim() and again after cleanup(). filled() uses it unchecked, so startSim()
    // has to come first.
    std::unique_ptr<SimProcess> sim_;
};

bool tst_CliQtLine::startSim(const QStringList& args)
{
    // sim_ is set before start() is tried, so after a failure sim_->errors() can still be read for
    // the message.
    sim_ = std::make_unique<SimProcess>();
    return sim_->start(args, SimProcess::NoExtras);
}

QStringList tst_CliQtLine::filled(QStringList args) const
{
    args.replaceInStrings(QStringLiteral("{pty}"), sim_->path());
    args.replaceInStrings(QStringLiteral("{tcp}"),
                          QString::number(sim_->listenerPort(QStringLiteral("tcp"))));
    args.replaceInStrings(QStringLiteral("{modbus-tcp}"),
                          QString::number(sim_->listenerPort(QStringLiteral("modbus-tcp"))));
    // freePort() opens a socket, so it is called only for arguments that hold the mark.
    if (args.join(QLatin1Char(' ')).contains(QLatin1String("{free}")))
        args.replaceInStrings(QStringLiteral("{free}"), QString::number(freePort()));
    return args;
}

void tst_CliQtLine::cleanup()
{
    // Runs after a failed check as well, so the next row doesn't find the last row's simulator in
    // sim_.
    sim_.reset();
}

void tst_CliQtLine::command_data()
{
    // Rows are built before a simulator runs, so the terminal and the ports are still unknown
    // here. The arguments carry marks such as {pty}, which command() has filled in later.
    QTest::addColumn<QString>("line");        // TK40M_SERIAL_LINE
    QTest::addColumn<QStringList>("simArgs"); // after --id 4242 --types 00,10,42,23
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // regular expression over all of stdout
    QTest::addColumn<QString>("err"); // regular expression found in stderr

    // Arguments are split at spaces, so one that holds a space can't be written through `words` or
    // `cli`.
    auto words = [](const QString& w) { return w.split(QLatin1Char(' '), Qt::SkipEmptyParts); };
    auto cli = [&words](const QString& w) { return QStringList{"-p", "{pty}"} + words(w); };
    const QString qt = QStringLiteral("qt");
    // An optional sign, digits and an optional fraction: "-12.5" and "7" both match.
    const QString number = QStringLiteral("-?\\d+(\\.\\d+)?");

    // The serial port through QSerialPort.
    QTest::newRow("read an item") << qt << QStringList() << cli("read id") << 0 << "^4242\\n$"
                                  << QString();
    QTest::newRow("read a reading in its unit")
        << qt << QStringList() << cli("read ad -c 3 --json") << 0
        << "^\\{\"channel\":3,\"item\":\"ad\",\"raw\":\\d+,\"unit\":\"mA\",\"value\":[0-9.]+\\}\\n$"
        << QString();
    // The request is station 01, function 03, register 0021, count 0001 and the CRC. The reply
    // holds two data bytes, 10 92, and 0x1092 is the 4242 on standard output.
    QTest::newRow("trace: the frames, and the line that lacks modem lines")
        << qt << QStringList() << cli("--trace read id") << 0 << "^4242\\n$"
        << "# /dev/pts/\\d+ has no modem lines \\(DTR, RTS\\)\\n"
           "发送: 01 03 00 21 00 01 D4 00\\n接收: 01 03 02 10 92 ";
    // The expected text is 0.2 and not the 0.25 typed, so a client that merely echoed its argument
    // would fail.
    QTest::newRow("write, confirmed as the module holds it")
        << qt << QStringList() << cli("write offset -c 1 0.25") << 0 << "^offset CH1 = 0.2\\n$"
        << QString();
    // Two channels in two rounds make the four sample lines of {4}. Channel 3 has an empty unit,
    // hence the comma right after its number.
    QTest::newRow("a poll round of two channels, twice")
        << qt << QStringList() << cli("poll --channel 1,3 --interval 10 --count 2") << 0
        << QString("^timestamp,station,channel,value,unit,status\\n"
                   "([-0-9T:.+]+,1,(1,%1,°C|3,%1,),ok\\n){4}$")
               .arg(number)
        << QString();
    // -r counts the tries after the first: -r 1 gives the 2 tries of the message. The exit code
    // tells the faults apart: 4 for no reply, 5 for a wrong CRC, 6 for an exception reply, 3 for a
    // port that can't be used.
    QTest::newRow("a silent station: no reply after the time-out, each try")
        << qt << words("--fault noreply") << cli("read temperature -c 1 -t 100 -r 1") << 4 << "^$"
        << "no reply from station 1 on /dev/pts/\\d+ at 9600 8N1 \\(2 tries of 100 ms\\)";
    QTest::newRow("a wrong CRC") << qt << words("--fault badcrc")
                                 << cli("read temperature -c 1 -t 100 -r 1") << 5 << "^$"
                                 << "reply with a wrong CRC \\(2 tries\\): 01 03 02";
    QTest::newRow("an exception reply")
        << qt << words("--fault exception:2") << cli("read temperature -c 1") << 6 << "^$"
        << "illegal data address \\(exception 02\\)";
    QTest::newRow("a reply in two parts is waited for")
        << qt << words("--fault split:60") << cli("read id") << 0 << "^4242\\n$" << QString();
    // The lost parity bit is told in the trace only. The command still succeeds with exit code 0.
    QTest::newRow("parity: set, and dropped by the pseudo-terminal")
        << qt << words("--parity even") << cli("--parity even --trace read parity") << 0
        << "^EVEN\\n$"
        << "the driver dropped the parity bit";
    QTest::newRow("a device that doesn't exist")
        << qt << QStringList() << QStringList{"-p", "/dev/tk40m-no-such-port", "read", "id"} << 3
        << "^$"
        << "cannot open /dev/tk40m-no-such-port: No such file or directory";
    // The port itself is good here. An unknown value has to end the client with 3, not make it
    // fall back to another line.
    QTest::newRow("a line this client doesn't have")
        << "serial" << QStringList() << cli("read id") << 3 << "^$"
        << "TK40M_SERIAL_LINE=serial: no such line \\(posix or qt\\)";

    // A gateway through QTcpSocket.
    QTest::newRow("RTU over TCP: read")
        << qt << words("--tcp 127.0.0.1:0")
        << QStringList{"-p", "tcp://127.0.0.1:{tcp}", "--trace", "read", "station"} << 0 << "^1\\n$"
        << "发送: 01 03 00 1E 00 01 E4 0C\\n接收: 01 03 02 00 01 ";
    QTest::newRow("RTU over TCP: a poll round")
        << qt << words("--tcp 127.0.0.1:0")
        << QStringList{"-p", "tcp://127.0.0.1:{tcp}", "poll", "-c", "1", "-i", "10", "-n", "2"} << 0
        << QString(
               "^timestamp,station,channel,value,unit,status\\n([-0-9T:.+]+,1,1,%1,°C,ok\\n){2}$")
               .arg(number)
        << QString();
    // In the MBAP header 00 01 is the transaction, 00 00 the protocol, 00 06 the length and 01 the
    // unit. The length counts the unit byte and the five bytes after the bar, 1 + 5 = 6; no CRC
    // follows.
    QTest::newRow("Modbus TCP: read, MBAP in the trace")
        << qt << words("--modbus-tcp 127.0.0.1:0")
        << QStringList{"-p", "modbus-tcp://127.0.0.1:{modbus-tcp}", "--trace", "read", "id"} << 0
        << "^4242\\n$"
        << "# MBAP out: 00 01 00 00 00 06 01 \\| 03 00 21 00 01";
    // The value starts with a dash, so the row also shows that "-1.5" is taken as a number and not
    // as an option.
    QTest::newRow("Modbus TCP: write, confirmed")
        << qt << words("--modbus-tcp 127.0.0.1:0")
        << QStringList{"-p",  "modbus-tcp://127.0.0.1:{modbus-tcp}", "write", "offset", "-c", "2",
                       "-1.5"}
        << 0 << "^offset CH2 = -1.5\\n$" << QString();
    QTest::newRow("connection refused")
        << qt << QStringList() << QStringList{"-p", "tcp://127.0.0.1:{free}", "read", "id"} << 3
        << "^$"
        << "tcp://127.0.0.1:\\d+: connection refused";
    // The reason in Qt's words: the stream on QTcpSocket is the one in use.
    QTest::newRow("a name that does not resolve")
        << qt << QStringList()
        << QStringList{"-p", "modbus-tcp://no-such-host.invalid:502", "read", "id"} << 3 << "^$"
        << "modbus-tcp://no-such-host.invalid:502: the name no-such-host.invalid does not resolve "
           "\\(Host not found\\)";
}

void tst_CliQtLine::command()
{
    QFETCH(QString, line);
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    // Options of the row come after the common ones. The simulator must be up before filled() asks
    // it for its path and ports.
    QVERIFY2(startSim(QStringList{"--id", "4242", "--types", "00,10,42,23"} + simArgs),
             qPrintable(QStringLiteral("simulator did not start: ") + sim_->errors()));
    args = filled(args);
    const Run r = runCli(args, line);
    QVERIFY2(r.exitCode == exitCode, qPrintable(describe(args, r)));
    QVERIFY2(QRegularExpression(out).match(r.out).hasMatch(), qPrintable(describe(args, r)));
    // An empty pattern leaves standard error unchecked; it doesn't demand that it be empty.
    if (!err.isEmpty())
        QVERIFY2(QRegularExpression(err).match(r.err).hasMatch(), qPrintable(describe(args, r)));
}

void tst_CliQtLine::gatewayClosesTheConnection()
{
    // A gateway that takes the request and hangs up.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    int requests = 0;
    // The sockets handed out belong to `server` and go with it. The handlers run only while
    // runCli() turns the event loop.
    connect(&server, &QTcpServer::newConnection, &server, [&server, &requests] {
        QTcpSocket* s = server.nextPendingConnection();
        connect(s, &QTcpSocket::readyRead, s, [s, &requests] {
            // The request is read before the close: closing a socket with unread data can send a
            // reset, and the client would then see a different error from an orderly end.
            s->readAll();
            ++requests;
            s->close();
        });
    });
    const QStringList args{"-p",   QStringLiteral("tcp://127.0.0.1:%1").arg(server.serverPort()),
                           "-t",   "2000",
                           "read", "id"};
    // The clock includes the client's start. The limit of 1500 ms lies below the 2000 ms of -t, so
    // a client that waited out its time-out fails.
    QElapsedTimer t;
    t.start();
    const Run r = runCli(args);
    QVERIFY2(r.exitCode == 3, qPrintable(describe(args, r)));
    QVERIFY2(r.err.contains(QStringLiteral(": the connection was closed by the peer")),
             qPrintable(describe(args, r)));
    // One request means that the client didn't connect again and resend after the close.
    QCOMPARE(requests, 1);
    // Told when it happens, not at the end of the time-out.
    QVERIFY2(t.elapsed() < 1500, qPrintable(QString::number(t.elapsed())));
}

void tst_CliQtLine::portHeldIsNamed_data()
{
    QTest::addColumn<QString>("holder"); // the line of the client that has the port
    QTest::addColumn<QString>("asker");  // and of the one that asks for it
    QTest::newRow("the POSIX line holds it, the Qt line asks") << "posix"
                                                               << "qt";
    QTest::newRow("the Qt line holds it, the Qt line asks") << "qt"
                                                            << "qt";
    QTest::newRow("the Qt line holds it, the POSIX line asks") << "qt"
                                                               << "posix";
}

void tst_CliQtLine::portHeldIsNamed()
{
    QFETCH(QString, holder);
    QFETCH(QString, asker);
    QVERIFY(startSim({"--id", "4242"}));
    QProcess first;
    // Without --count the poll goes on until it is interrupted, so the port stays held during the
    // asker's run. If a check fails before that, the destructor of `first` kills the holder.
    startCli(first, {"-p", sim_->path(), "poll", "-c", "1", "-i", "20"}, holder);
    // The header and a sample: the port is open.
    QVERIFY(waitForLines(first, 2));

    const QStringList args{"-p", sim_->path(), "read", "id"};
    const Run r = runCli(args, asker);
    QVERIFY2(r.exitCode == 3, qPrintable(describe(args, r)));
    // The PID must be that of `first`, so the message has to name the real holder and not just say
    // that the port is busy.
    QVERIFY2(
        r.err.contains(
            sim_->path() +
            QStringLiteral(" is in use by another program (tk40m, PID %1)").arg(first.processId())),
        qPrintable(describe(args, r)));
    QVERIFY2(r.out.isEmpty(), qPrintable(describe(args, r)));

    ::kill(pid_t(first.processId()), SIGINT);
    QVERIFY(first.waitForFinished(3000));
    // Ctrl-C is the normal end of an endless poll and gives 0, unlike the interrupted read in
    // ctrlCEndsAWait(), which gives 130.
    QCOMPARE(first.exitCode(), 0);
    // Given back, the port is the asker's.
    const Run again = runCli(args, asker);
    QVERIFY2(again.exitCode == 0 && again.out == QStringLiteral("4242\n"),
             qPrintable(describe(args, again)));
}

void tst_CliQtLine::ctrlCEndsAWait_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QString>("port");
    // A station nobody answers: the read waits out its 5 s time-out unless
    // Ctrl-C ends it.
    QTest::newRow("serial port") << QStringList{"--id", "4242"} << "{pty}";
    QTest::newRow("RTU over TCP") << QStringList{"--id", "4242", "--tcp", "127.0.0.1:0"}
                                  << "tcp://127.0.0.1:{tcp}";
}

void tst_CliQtLine::ctrlCEndsAWait()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QString, port);
    QVERIFY(startSim(simArgs));
    // With -r 0 there is a single try, so an undisturbed read would end after about 5 s.
    const QStringList args = filled({"-p", port, "-a", "9", "-t", "5000", "-r", "0", "read", "id"});
    QProcess p;
    startCli(p, args, QStringLiteral("qt"));
    QVERIFY(p.waitForStarted());
    // Time to open the port and send the request.
    QTest::qWait(300);
    QElapsedTimer t;
    t.start();
    ::kill(pid_t(p.processId()), SIGINT);
    QVERIFY(p.waitForFinished(3000));
    const qint64 took = t.elapsed();
    const QString err = QString::fromUtf8(p.readAllStandardError());
    // By shell convention this is 128 plus the signal's number, 128 + 2 for SIGINT.
    QCOMPARE(p.exitCode(), 130);
    QVERIFY2(err.contains(QStringLiteral("interrupted")), qPrintable(err));
    // About 4700 ms of the time-out remain after the 300 ms pause, so an end within 1000 ms can
    // only come from the signal.
    QVERIFY2(took < 1000, qPrintable(QStringLiteral("%1 ms after Ctrl-C").arg(took)));
}

void tst_CliQtLine::portLostIsAPortError()
{
    QVERIFY(startSim({"--id", "4242"}));
    QProcess p;
    startCli(p, {"-p", sim_->path(), "poll", "-c", "1", "-i", "20"}, QStringLiteral("qt"));
    QVERIFY(waitForLines(p, 2));
    // The simulator ends: its terminal hangs up under the client.
    sim_->stop();
    // The poll has no --count, so it finishes here only if the client gives up by itself once the
    // port is lost.
    QVERIFY(p.waitForFinished(3000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 3);
    // The last sample is still a full line, with station, channel and unit but an empty value.
    // Only the tail is compared, as waitForLines() took the first lines and the number of good
    // samples varies.
    QVERIFY2(out.endsWith(QStringLiteral(",1,1,,°C,port-error\n")), qPrintable(out));
    // Which of the three wordings appears depends on where in its round the client meets the
    // hang-up, so each is accepted.
    QVERIFY2(
        QRegularExpression(QStringLiteral("CH1: (cannot write to /dev/pts/\\d+: |/dev/pts/\\d+ "
                                          "is gone|/dev/pts/\\d+: the far end has hung up)"))
            .match(err)
            .hasMatch(),
        qPrintable(err));
}

// Gives the tests a QCoreApplication, whose event loop the sockets and processes need, without a
// display. The .moc file is included below because the Q_OBJECT class is declared in a source
// file.
QTEST_GUILESS_MAIN(tst_CliQtLine)
#include "tst_cli_qtline.moc"
