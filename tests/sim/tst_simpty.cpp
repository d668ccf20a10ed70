// The simulator program on its pseudo-terminal: the path contract, replies
// paced at the module's rate, silence on wrong line settings, restart at a
// new rate, fault switches at run time, unplugging.
#include "simharness.h"

#include "codec.h"
#include "registers.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>

#include <cmath>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace
{

// Parses space-separated hex pairs and appends the checksum, so the tests write only the message
// body. Text that doesn't parse falls back to an empty body, and a typo then shows up as a wrong
// frame in a later comparison.
QByteArray frame(const QString& hex)
{
    return codec::appendCrc(
        codec::GetByteArrForHexString(hex, QStringLiteral(" ")).value_or(QByteArray()));
}

// Comparisons go through text so that a failed QCOMPARE prints the bytes. Expected strings must
// use the same form: upper-case pairs separated by one space.
QString hexOf(const QByteArray& b)
{
    return codec::GetHEXString(b);
}

// Keeps the fraction: at 115200 baud a character lasts only about 0.087 ms, which a cast to whole
// milliseconds would turn into 0.
double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Function 03 on register 001F, one register: eight bytes once the checksum is on. The reply
// carries the baud code, so it also tells which rate the module is set to.
const QByteArray ReadBaud = frame(QStringLiteral("01 03 00 1F 00 01"));
// The whole reply, checksum included, of a simulator started without --baud. The code 00 05 stands
// for 9600, so tests that run at another rate need baudReply() instead.
const QString BaudReply = QStringLiteral("01 03 02 00 05 78 47");

/// The reply to ReadBaud from a module at `baud`.
QString baudReply(int baud)
{
    // The code is the rate's index in the table: 2400 is at index 3, so the data bytes become 00
    // 03. A rate not found leaves the code at 12, and the bound is tested first so that entry 12
    // is not read.
    int code = 0;
    while (code < 12 && device::ModuleBaudRates[code] != baud)
        ++code;
    return hexOf(frame(QStringLiteral("01 03 02 00 %1").arg(code, 2, 16, QLatin1Char('0'))));
}

} // namespace

// Each test slot starts its own simulator process, and the class has no members, so the slots
// share no state and may run in any order or alone. A slot ending in _data fills the rows for the
// slot of the same name, which then runs once per row.
class TestSimPty : public QObject
{
    Q_OBJECT

private slots:
    void requestWhileBusyIsDroppedNotAnsweredLater();
    void pipedControlCommandRuns();
    void controlAndLinkPathsNotOursAreLeftAlone();
    void pathOnFirstLineAndLinkRemovedOnExit();
    void farEndMayCloseAndReopen();
    void repliesArePacedAtTheModuleRate_data();
    void repliesArePacedAtTheModuleRate();
    void answersOnlyMatchingLineSettings_data();
    void answersOnlyMatchingLineSettings();
    void noiseOnMismatchWhenAsked();
    void newRateAfterRestart();
    void requestFramingSurvivesGarbage();
    void faultsSwitchedAtRunTime_data();
    void faultsSwitchedAtRunTime();
    void signalsToggleSwitches();
    void unplugHangsUpAndPlugServesANewTerminal();
};

void TestSimPty::pathOnFirstLineAndLinkRemovedOnExit()
{
    SimProcess sim;
    const QString link = sim.tempPath(QStringLiteral("module.tty"));
    QVERIFY2(sim.start({QStringLiteral("--link"), link}), qPrintable(sim.errors()));
    QVERIFY2(sim.path().startsWith(QLatin1String("/dev/pts/")), qPrintable(sim.path()));
    // The link must lead to the same terminal the simulator announced, since programs may open
    // either name.
    QCOMPARE(QFileInfo(link).symLinkTarget(), sim.path());
    QVERIFY(QFileInfo::exists(sim.controlPath()));
    QCOMPARE(sim.stop(), 0);
    // Tested with isSymLink() because exists() follows the link: a link left behind to a closed
    // terminal would count as gone.
    QVERIFY(!QFileInfo(link).isSymLink());
    QVERIFY(!QFileInfo::exists(sim.controlPath()));
}

void TestSimPty::farEndMayCloseAndReopen()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    // The port lives for one round only, while the simulator runs on. Rounds two and three show
    // that losing its far end neither ends the simulator nor changes its path.
    for (int round = 0; round < 3; ++round) {
        FarEnd port;
        QVERIFY(port.open(sim.path(), B9600));
        port.write(ReadBaud);
        QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), BaudReply);
    }
}

// Each row gives the simulator's options and the matching line settings of the far end; the two
// must agree or no reply comes. bitsPerChar counts the start bit, eight data bits, parity and stop
// bits: 8N1 is 10, 8N2 and 8O1 are 11. A row without --turnaround expects 3 ms.
void TestSimPty::repliesArePacedAtTheModuleRate_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("speed");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<double>("bitsPerChar");
    QTest::addColumn<double>("turnaround");
    QTest::newRow("1200 8N1") << QStringList{"--baud", "1200"} << int(B1200) << 'N' << 1 << 10.0
                              << 3.0;
    QTest::newRow("2400 8N1, turnaround 20") << QStringList{"--baud", "2400", "--turnaround", "20"}
                                             << int(B2400) << 'N' << 1 << 10.0 << 20.0;
    QTest::newRow("4800 8N2") << QStringList{"--baud", "4800", "--stop", "2"} << int(B4800) << 'N'
                              << 2 << 11.0 << 3.0;
    QTest::newRow("9600 8O1") << QStringList{"--parity", "odd"} << int(B9600) << 'O' << 1 << 11.0
                              << 3.0;
    QTest::newRow("19200 8N1") << QStringList{"--baud", "19200"} << int(B19200) << 'N' << 1 << 10.0
                               << 3.0;
    QTest::newRow("115200 8N1") << QStringList{"--baud", "115200"} << int(B115200) << 'N' << 1
                                << 10.0 << 3.0;
}

void TestSimPty::repliesArePacedAtTheModuleRate()
{
    QFETCH(QStringList, args);
    QFETCH(int, speed);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QFETCH(double, bitsPerChar);
    QFETCH(double, turnaround);
    SimProcess sim;
    QVERIFY(sim.start(args));
    FarEnd port;
    QVERIFY(port.open(sim.path(), speed_t(speed), parity, stopBits));
    // The rate is taken from the row's own options, so it can't disagree with what the simulator
    // was given. The 8O1 row has no --baud and gets the default, 9600.
    const int baud = args.contains(QStringLiteral("--baud"))
                         ? args[args.indexOf(QStringLiteral("--baud")) + 1].toInt()
                         : 9600;
    // Time of one character: 10 bits at 1200 baud take 8.33 ms, 11 bits at 9600 take 1.15 ms.
    const double charMs = bitsPerChar * 1000.0 / baud;

    // A busy test machine delays bytes: the reply is then complete later,
    // never sooner, so the quickest of a few shows the simulator's own
    // pacing. A late read may also join bytes that came apart, so the
    // spread is taken as the median.
    QVector<double> spans, totals;
    // An odd number of rounds, so that index 7 / 2 = 3 is the true middle of the sorted spans.
    for (int i = 0; i < 7; ++i) {
        port.write(ReadBaud);
        // The first wait grows with the character time so that a slow reply isn't cut short: 1200
        // baud gives 33 + 20 = 53 ms, 115200 gives 20 ms.
        const auto got =
            port.collect(std::chrono::milliseconds(int(charMs * 4) + 20),
                         std::chrono::milliseconds(5000), std::chrono::milliseconds(2000));
        // Must come before the timing lines: a missing reply fails here and leaves the function,
        // so front() and back() are not called on an empty list.
        QCOMPARE(hexOf(FarEnd::joined(got)), baudReply(baud));
        spans << ms(got.back().at - got.front().at);
        totals << ms(got.back().at - port.sentAt());
    }
    std::sort(spans.begin(), spans.end());
    std::sort(totals.begin(), totals.end());
    const double span = spans[spans.size() / 2], total = totals.front();
    // Seven bytes have six intervals between them. At 1200 baud that is 6 * 8.33 = 50 ms.
    const double wantSpan = 6 * charMs;               // first byte to last
    // Here all seven characters count, as the first byte arrives only after its own character
    // time. At 1200 baud: 3 + 7 * 8.33 = 61.3 ms.
    const double wantTotal = turnaround + 7 * charMs; // request to last byte
    qInfo("%s: first-to-last %.2f ms (want %.2f), request-to-last %.2f ms (want %.2f)",
          QTest::currentDataTag(), span, wantSpan, total, wantTotal);
    // A fixed part for timer and scheduling jitter plus 5 % of the wanted time. At 1200 baud the
    // span may be off by 1.5 + 2.5 = 4 ms.
    QVERIFY2(
        std::abs(span - wantSpan) <= 1.5 + 0.05 * wantSpan,
        qPrintable(
            QStringLiteral("7-byte reply spread over %1 ms, want %2").arg(span).arg(wantSpan)));
    // The fixed part is larger than for the span, since this time also includes waking the
    // simulator for the request.
    QVERIFY2(std::abs(total - wantTotal) <= 3.0 + 0.05 * wantTotal,
             qPrintable(
                 QStringLiteral("reply complete after %1 ms, want %2").arg(total).arg(wantTotal)));
}

// The probe columns must describe settings the row's module does answer at 9600. If they don't,
// the row fails for want of any reply, whatever the module did with the first request. A new
// silent row therefore needs a module at 9600.
void TestSimPty::answersOnlyMatchingLineSettings_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("speed");
    QTest::addColumn<char>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<bool>("inputCheck");
    QTest::addColumn<bool>("answers");
    // Where it must not answer: the line settings (at 9600) of a request it
    // answers, sent after it (unused where it answers).
    QTest::addColumn<char>("probeParity");
    QTest::addColumn<int>("probeStopBits");
    QTest::addColumn<bool>("probeInputCheck");
    // No options: the module runs at its defaults, 9600 8N1.
    const QStringList plain;
    QTest::newRow("9600 8N1 at 9600 8N1")
        << plain << int(B9600) << 'N' << 1 << false << true << 'N' << 1 << false;
    QTest::newRow("9600 8N1 at 19200")
        << plain << int(B19200) << 'N' << 1 << false << false << 'N' << 1 << false;
    QTest::newRow("9600 8N1 at 4800")
        << plain << int(B4800) << 'N' << 1 << false << false << 'N' << 1 << false;
    QTest::newRow("9600 8N1 at odd parity")
        << plain << int(B9600) << 'O' << 1 << false << false << 'N' << 1 << false;
    // The input check has to be on here. Without it, even parity on a pty can't be told from none,
    // and the 8N1 module would answer.
    QTest::newRow("9600 8N1 at even parity, checked")
        << plain << int(B9600) << 'E' << 1 << true << false << 'N' << 1 << false;
    QTest::newRow("9600 8N1 at 2 stop bits")
        << plain << int(B9600) << 'N' << 2 << false << false << 'N' << 1 << false;
    QTest::newRow("8E1 at even parity, checked") << QStringList{"--parity", "even"} << int(B9600)
                                                 << 'E' << 1 << true << true << 'N' << 1 << false;
    // A pty clears PARENB: even parity without the input check looks like none.
    QTest::newRow("8E1 at even parity, unchecked (pty limit)")
        << QStringList{"--parity", "even"} << int(B9600) << 'E' << 1 << false << true << 'N' << 1
        << false;
    QTest::newRow("8E1 at odd parity") << QStringList{"--parity", "even"} << int(B9600) << 'O' << 1
                                       << false << false << 'E' << 1 << true;
    // termios offers one or two stop bits only, so a module set to 1.5 accepts a far end set to 2
    // and stays silent at 1.
    QTest::newRow("1.5 stop bits at 2") << QStringList{"--stop", "1.5"} << int(B9600) << 'N' << 2
                                        << false << true << 'N' << 1 << false;
    QTest::newRow("1.5 stop bits at 1") << QStringList{"--stop", "1.5"} << int(B9600) << 'N' << 1
                                        << false << false << 'N' << 2 << false;
    QTest::newRow("115200 at 115200") << QStringList{"--baud", "115200"} << int(B115200) << 'N' << 1
                                      << false << true << 'N' << 1 << false;
}

void TestSimPty::answersOnlyMatchingLineSettings()
{
    QFETCH(QStringList, args);
    QFETCH(int, speed);
    QFETCH(char, parity);
    QFETCH(int, stopBits);
    QFETCH(bool, inputCheck);
    QFETCH(bool, answers);
    QFETCH(char, probeParity);
    QFETCH(int, probeStopBits);
    QFETCH(bool, probeInputCheck);
    SimProcess sim;
    QVERIFY(sim.start(args));
    FarEnd port;
    QVERIFY(port.open(sim.path(), speed_t(speed), parity, stopBits, inputCheck));
    port.write(ReadBaud);
    // Where an answer is due, only its checksum is tested: the data bytes differ between rows, as
    // the 115200 row has another baud code.
    if (answers) {
        const QByteArray got = FarEnd::joined(port.collect(50ms, 5000ms, 1500ms));
        QVERIFY2(codec::CheckCRC(got, int(got.size())), qPrintable(hexOf(got)));
        return;
    }
    // The module answers in turn: an answer to the request would come before
    // the answer to one at its own settings, sent when it has long decided.
    QTest::qSleep(50);
    // Opens the same terminal again with the module's own settings; the simulator keeps running
    // and isn't told of the change.
    QVERIFY(port.open(sim.path(), B9600, probeParity, probeStopBits, probeInputCheck));
    port.write(ReadBaud);
    const QByteArray got = FarEnd::joined(port.collect(50ms, 5000ms, 1500ms));
    // Both requests are the same, so what counts is that exactly one reply arrives. A second copy
    // of it, or stray bytes in front, makes the text longer and fails the comparison.
    QVERIFY2(hexOf(got) == BaudReply, qPrintable(QStringLiteral("answered %1").arg(hexOf(got))));
}

// The far end is at 19200, the module at 9600. With noise asked for, the mismatch yields as many
// bytes as the true reply would have, seven, but with a checksum that doesn't fit.
void TestSimPty::noiseOnMismatchWhenAsked()
{
    SimProcess sim;
    QVERIFY(sim.start({QStringLiteral("--mismatch"), QStringLiteral("noise")}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B19200));
    port.write(ReadBaud);
    const QByteArray got = FarEnd::joined(port.collect(100ms));
    QCOMPARE(got.size(), 7);
    QVERIFY2(!codec::CheckCRC(got, int(got.size())), qPrintable(hexOf(got)));
}

void TestSimPty::newRateAfterRestart()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    // Writes code 3, which is 2400, to the baud register. The module confirms a write by sending
    // the request back, so the expected reply is the request itself.
    const QByteArray setBaud = frame(QStringLiteral("01 06 00 1F 00 03"));
    port.write(setBaud);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), hexOf(setBaud));
    port.write(ReadBaud); // still 9600 until the restart; the register shows the new code
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), QStringLiteral("01 03 02 00 03 F8 45"));

    // Splits the 16-bit restart word into its high and low byte, each padded to two hex digits,
    // because frame() reads byte pairs. A word of 0x0A05 would become "0A 05".
    const QByteArray restart = frame(QStringLiteral("01 06 00 25 %1 %2")
                                         .arg(device::RestartWord >> 8, 2, 16, QLatin1Char('0'))
                                         .arg(device::RestartWord & 0xFF, 2, 16, QLatin1Char('0')));
    // The confirmation still comes at 9600, as the port hasn't been reopened yet. The new rate
    // holds only after it.
    port.write(restart);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), hexOf(restart));
    port.write(ReadBaud);
    // Silence at the old rate shows that the restart took effect; the reply at 2400 further down
    // shows that the module is still alive.
    QVERIFY(FarEnd::joined(port.collect(200ms)).isEmpty());

    QVERIFY(port.open(sim.path(), B2400));
    port.write(ReadBaud);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(100ms))), QStringLiteral("01 03 02 00 03 F8 45"));
    QVERIFY(sim.command(QStringLiteral("status")).contains(QLatin1String("line=24008N1")));
}

void TestSimPty::requestFramingSurvivesGarbage()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    // A request in two pieces 1 ms apart is still one request.
    port.write(ReadBaud.left(5));
    QTest::qSleep(1);
    port.write(ReadBaud.mid(5));
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), BaudReply);
    // Garbage glued to a request spoils it; the next clean one is answered.
    port.write(QByteArray("\x55\xAA", 2) + ReadBaud);
    // This wait also separates the messages: the line has to fall quiet before the next request,
    // or that one would be glued to the garbage too.
    QVERIFY(FarEnd::joined(port.collect(100ms)).isEmpty());
    port.write(ReadBaud);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), BaudReply);
}

// The plain reply has seven bytes, which the counts build on: five noise bytes make 12,
// restart-mid breaks off after 3, an exception reply has 5. crcGood is not looked at where no
// bytes are expected. The pause of 55 ms leaves some margin below the 60 ms asked for.
void TestSimPty::faultsSwitchedAtRunTime_data()
{
    QTest::addColumn<QString>("command");
    QTest::addColumn<int>("bytes");
    QTest::addColumn<bool>("crcGood");
    QTest::addColumn<double>("longestPause"); // ms between arrivals, at least
    QTest::newRow("noreply") << "fault noreply" << 0 << false << 0.0;
    QTest::newRow("badcrc") << "fault badcrc" << 7 << false << 0.0;
    QTest::newRow("split 60") << "fault split 60" << 7 << true << 55.0;
    QTest::newRow("noise-before 5") << "fault noise-before 5" << 12 << false << 0.0;
    QTest::newRow("noise-after 5") << "fault noise-after 5" << 12 << false << 0.0;
    QTest::newRow("flood 300") << "fault flood 300" << 300 << false << 0.0;
    QTest::newRow("exception 2") << "fault exception 2" << 5 << true << 0.0;
    QTest::newRow("restart-mid") << "fault restart-mid" << 3 << false << 0.0;
}

void TestSimPty::faultsSwitchedAtRunTime()
{
    QFETCH(QString, command);
    QFETCH(int, bytes);
    QFETCH(bool, crcGood);
    QFETCH(double, longestPause);
    SimProcess sim;
    // A fast rate keeps the normal gaps small, about 0.17 ms per character, so a long pause can
    // only come from the fault. It also gets the 300 flood bytes through in about 52 ms.
    QVERIFY(sim.start({QStringLiteral("--baud"), QStringLiteral("57600")}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B57600));
    QCOMPARE(sim.command(command), QStringLiteral("ok"));
    port.write(ReadBaud);
    // The wait must outlast the 60 ms split, or the second part of that reply would be missed.
    const auto got = port.collect(150ms);
    const QByteArray all = FarEnd::joined(got);
    QCOMPARE(all.size(), bytes);
    if (bytes > 0)
        QVERIFY2(codec::CheckCRC(all, int(all.size())) == crcGood, qPrintable(hexOf(all)));
    // Stays 0 with fewer than two arrivals, which satisfies the rows that ask for no pause.
    double pause = 0;
    for (size_t i = 1; i < got.size(); ++i)
        pause = std::max(pause, ms(got[i].at - got[i - 1].at));
    QVERIFY2(pause >= longestPause, qPrintable(QStringLiteral("longest pause %1 ms").arg(pause)));
    // An exception reply repeats the function code with its top bit set, 03 becoming 83, followed
    // by the exception code 02 and the checksum.
    if (command.contains(QLatin1String("exception")))
        QCOMPARE(hexOf(all), QStringLiteral("01 83 02 C0 F1"));

    // Switched off, the module answers normally again.
    QCOMPARE(sim.command(QStringLiteral("fault none")), QStringLiteral("ok"));
    port.write(ReadBaud);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))), baudReply(57600));
}

void TestSimPty::signalsToggleSwitches()
{
    SimProcess sim;
    QVERIFY(sim.start({}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    const QByteArray readTemp = frame(QStringLiteral("01 03 00 28 00 01"));
    sim.signal(SIGUSR1);
    // A signal is handled at some later moment, so the status is polled until the switch shows.
    // Sending the request at once could still get an answer.
    QTRY_VERIFY(sim.command(QStringLiteral("status")).contains(QLatin1String("fault=noreply")));
    port.write(ReadBaud);
    QVERIFY(FarEnd::joined(port.collect(100ms)).isEmpty());
    // The second SIGUSR1 has to undo the first. The status check below waits for SIGUSR2 only;
    // that noreply is off again is shown by the reply to readTemp.
    sim.signal(SIGUSR1);
    sim.signal(SIGUSR2);
    QTRY_VERIFY(sim.command(QStringLiteral("status")).contains(QLatin1String("open=1111")));
    port.write(readTemp);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms))),
             hexOf(frame(QStringLiteral("01 03 02 F8 00"))));
}

void TestSimPty::unplugHangsUpAndPlugServesANewTerminal()
{
    SimProcess sim;
    const QString link = sim.tempPath(QStringLiteral("module.tty"));
    QVERIFY(sim.start({QStringLiteral("--link"), link}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    QCOMPARE(sim.command(QStringLiteral("unplug")), QStringLiteral("ok"));
    // The bytes don't matter here. The call is made because reading is how the port notices the
    // hangup, so it must come before sawHangup().
    port.collect(100ms, 500ms);
    QVERIFY2(port.sawHangup(), "the far end must see the line go away");
    QVERIFY(!QFileInfo(link).isSymLink());

    const QString answer = sim.command(QStringLiteral("plug"));
    QVERIFY2(answer.startsWith(QLatin1String("ok /dev/")), qPrintable(answer));
    // The simulator prints the new terminal's path on its output as it did at start, so a program
    // reading that output learns of it too. Both places must name the same path.
    const QString path = sim.readLine();
    QCOMPARE(QStringLiteral("ok ") + path, answer);
    QCOMPARE(QFileInfo(link).symLinkTarget(), path);
    FarEnd again;
    // Opened through the link this time, which shows that users of the fixed name reach the new
    // terminal.
    QVERIFY(again.open(link, B9600));
    again.write(ReadBaud);
    QCOMPARE(hexOf(FarEnd::joined(again.collect(50ms))), BaudReply);
}

void TestSimPty::requestWhileBusyIsDroppedNotAnsweredLater()
{
    // A request that comes while the module is in its turnaround or replying
    // is not heard; the module never answers it later in place of a newer one.
    SimProcess sim;
    // A turnaround of 100 ms leaves room to send a second request inside it. The fixed id makes
    // that request's answer known: 4242 is 0x1092, hence the bytes 10 92 below.
    QVERIFY(
        sim.start({QStringLiteral("--turnaround"), QStringLiteral("100"),
                   QStringLiteral("--no-drift"), QStringLiteral("--id"), QStringLiteral("4242")}));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    const QByteArray readId = frame(QStringLiteral("01 03 00 21 00 01"));
    port.write(ReadBaud);
    QTest::qSleep(30);
    port.write(readId); // in the turnaround of the first
    // One reply only: the baud, after the turnaround; nothing for the id.
    QCOMPARE(hexOf(FarEnd::joined(port.collect(300ms))), BaudReply);
    // Idle again: each request gets its own answer, none is one behind.
    port.write(readId);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms, 5000ms, 1500ms))),
             hexOf(frame(QStringLiteral("01 03 02 10 92"))));
    port.write(ReadBaud);
    QCOMPARE(hexOf(FarEnd::joined(port.collect(50ms, 5000ms, 1500ms))), BaudReply);
}

void TestSimPty::pipedControlCommandRuns()
{
    // "echo fault noreply | socat - UNIX-CONNECT:sock": the command comes with
    // the end of input, and still runs; an empty line gets an answer too.
    SimProcess sim;
    QVERIFY(sim.start({}));
    // Sends the text, closes the sending side and returns all that the simulator answers until it
    // closes the connection. This is what a shell pipe does, and it is done by hand because the
    // end of input is the point of the test.
    auto piped = [&](const QByteArray& text) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray path = sim.controlPath().toLocal8Bit();
        std::memcpy(addr.sun_path, path.constData(), size_t(path.size()));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            // Returned as text so that the comparison fails with a readable reason instead of an
            // empty answer.
            return QByteArray("(no connection)");
        }
        // After this write, SHUT_WR signals the end of input but leaves the reading side open; a
        // full close here would lose the answer.
        [[maybe_unused]] const ssize_t n = ::write(fd, text.constData(), size_t(text.size()));
        ::shutdown(fd, SHUT_WR);
        QByteArray answer;
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        // Waits at most two seconds for each piece, so a simulator that neither answers nor closes
        // can't hang the test.
        while (::poll(&p, 1, 2000) > 0) {
            const ssize_t r = ::read(fd, buf, sizeof buf);
            if (r <= 0)
                break;
            answer.append(buf, int(r));
        }
        ::close(fd);
        return answer;
    };
    QCOMPARE(piped("fault noreply\n"), QByteArray("ok\n"));
    // Asked over a separate command: the reply "ok" alone wouldn't prove that the switch was
    // really set.
    QVERIFY(sim.command(QStringLiteral("status")).contains(QStringLiteral("fault=noreply")));
    QCOMPARE(piped("fault none"), QByteArray("ok\n")); // no newline at the end
    QVERIFY(sim.command(QStringLiteral("status")).contains(QStringLiteral("fault=none")));
    QCOMPARE(piped("\n"), QByteArray("error: empty command\n"));
}

void TestSimPty::controlAndLinkPathsNotOursAreLeftAlone()
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file, so its eight bytes are on disk before the simulator
        // runs and the size check later compares against them.
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("keep me\n");
    }
    // Runs a simulator that is expected to give up by itself and returns its exit status; 1 means
    // it refused to start.
    auto runSim = [](const QStringList& args, QString* err) {
        return SimProcess::runToEnd(args, err);
    };
    QString err;
    // A regular file at --control or --link: refused, and the file stays.
    QCOMPARE(runSim({QStringLiteral("--control"), file}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("not a socket")), qPrintable(err));
    QCOMPARE(runSim({QStringLiteral("--link"), file}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("the path exists")), qPrintable(err));
    QVERIFY(QFileInfo(file).isFile() && QFileInfo(file).size() == 8);

    // A second simulator on a running one's socket and link: refused; the
    // first keeps both.
    SimProcess first;
    const QString link = first.tempPath(QStringLiteral("tty"));
    QVERIFY(first.start({QStringLiteral("--link"), link}));
    QCOMPARE(runSim({QStringLiteral("--control"), first.controlPath()}, &err), 1);
    QVERIFY2(err.contains(QStringLiteral("a program listens on it")), qPrintable(err));
    QCOMPARE(runSim({QStringLiteral("--link"), link}, &err), 1);
    QVERIFY(QFileInfo(link).isSymLink());
    // Not only must the link survive, it must still lead to the first simulator's terminal.
    QCOMPARE(QFileInfo(link).symLinkTarget(), first.path());
    QVERIFY(first.command(QStringLiteral("status")).startsWith(QStringLiteral("ok")));

    // A stale socket and a link to a closed terminal (a killed simulator's)
    // are replaced.
    first.signal(SIGKILL);
    // SIGKILL can't be caught, so the process leaves its socket and link behind, as the next check
    // confirms for the socket. The exit status is of no interest here.
    first.stop();
    QVERIFY(QFileInfo(first.controlPath()).exists());
    SimProcess second;
    // Kept in a variable rather than verified at once, because a refusal is the right outcome in
    // one case, sorted out below.
    const bool started = second.start({QStringLiteral("--link"), link});
    // The old path existing again means that its number was given out anew. A refusal while that
    // path doesn't exist goes to the other branch and fails the test there.
    if (!started && QFileInfo::exists(first.path())) {
        // With tests side by side, another program's new terminal may have
        // been given the killed one's number meanwhile: a link to a live
        // terminal is not stale and stays. The link is then pointed at a
        // terminal that doesn't exist.
        QVERIFY2(second.errors().contains(QStringLiteral("the path exists")),
                 qPrintable(second.errors()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), first.path());
        QVERIFY(QFile::remove(link));
        // QFile::link() takes the target first, then the name of the link. The target is a name
        // that no pty gets, as those are numbered, so the link is sure to be stale.
        QVERIFY(QFile::link(QStringLiteral("/dev/pts/closed-terminal"), link));
        SimProcess again;
        QVERIFY2(again.start({QStringLiteral("--link"), link}), qPrintable(again.errors()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), again.path());
        again.stop();
    } else {
        QVERIFY2(started, qPrintable(second.errors()));
        QCOMPARE(QFileInfo(link).symLinkTarget(), second.path());
        second.stop();
    }
    QVERIFY(!QFileInfo::exists(link));
}

// Needs no display: only a QCoreApplication is created. The .moc file is included below because
// the class with Q_OBJECT is defined in this source file, not in a header.
QTEST_GUILESS_MAIN(TestSimPty)
#include "tst_simpty.moc"
