// The simulator's parts around the module: framing of requests, fault
// switches, line-settings comparison, command line and control commands.
#include "faults.h"
#include "framer.h"
#include "linesettings.h"
#include "pty.h"
#include "simulator.h"

#include "codec.h"
#include "registers.h"

#include <QtTest>

#include <termios.h>

using namespace sim;
using std::chrono::milliseconds;
using namespace std::chrono_literals;

// Lets QVariant hold LineSettings, which addColumn and QFETCH need. The macro specialises a Qt
// template, so it stands outside every namespace and names the type in full.
Q_DECLARE_METATYPE(sim::LineSettings)

namespace
{

// Adds the CRC to spaced hex text: "01 03 02 00 05" becomes 01 03 02 00 05 78 47. Text that can't
// be parsed counts as no bytes.
QByteArray frame(const char* hex)
{
    return codec::appendCrc(codec::GetByteArrForHexString(QLatin1String(hex), QStringLiteral(" "))
                                .value_or(QByteArray()));
}

// Leaves dataBits at its default of 8, which the rows rely on: 8N1 has to come out as 10 bits per
// character.
LineSettings line(qint32 baud, Parity p, StopBits s)
{
    LineSettings l;
    l.baud = baud;
    l.parity = p;
    l.stop = s;
    return l;
}

// Chunks are joined with a bar, so a reply sent in parts looks different from the same bytes sent
// in one go. A plan without chunks gives an empty string.
QString hexOf(const Transmission& t)
{
    QStringList parts;
    for (const Chunk& c : t.plan.chunks)
        parts << codec::GetHEXString(c.bytes);
    return parts.join(QStringLiteral(" | "));
}

// Settings for repeatable results: no drift, a fixed seed and a known ID. The optional is
// dereferenced unchecked because the arguments are constant and valid.
Options quietOptions()
{
    QString error;
    bool help = false;
    auto o = parseOptions({QStringLiteral("--no-drift"), QStringLiteral("--seed"),
                           QStringLiteral("3"), QStringLiteral("--id"), QStringLiteral("0x1234")},
                          &error, &help);
    return *o;
}

} // namespace

// These tests run in one process without a terminal. Framer and Simulator take the time as an
// argument, so a test can jump from 1 ms to 210 ms without sleeping.
class TestSimParts : public QObject
{
    Q_OBJECT

private slots:
    void readingError_data();
    void readingError();
    void readingNoiseFollowsTheSeed();
    void faultFromWrite();
    void charTime_data();
    void charTime();
    void lineMatches_data();
    void lineMatches();
    void farEndFromTermios_data();
    void farEndFromTermios();
    void framerCompletesGoodRequestsAtOnce();
    void framerCutsAtSilence();
    void faultPlans_data();
    void faultPlans();
    void echoValuePlan();
    void faultWords_data();
    void faultWords();
    void options_data();
    void options();
    void silentOrNoiseOnLineMismatch();
    void exceptionSwitchAnswersEveryRequest();
    void onceSwitchAppliesToOneReply();
    void restartInTheMiddleOfAReply();
    void controlCommands_data();
    void controlCommands();
};

void TestSimParts::charTime_data()
{
    QTest::addColumn<LineSettings>("settings");
    QTest::addColumn<double>("bits");
    QTest::addColumn<qint64>("nanoseconds");
    // One start bit, eight data bits and one stop bit make 10 bits; 10 / 1200 s is 8333333 ns.
    QTest::newRow("1200 8N1") << line(1200, Parity::None, StopBits::One) << 10.0 << qint64(8333333);
    QTest::newRow("9600 8E1") << line(9600, Parity::Even, StopBits::One) << 11.0 << qint64(1145833);
    QTest::newRow("9600 8N2") << line(9600, Parity::None, StopBits::Two) << 11.0 << qint64(1145833);
    // Start, eight data bits, parity and 1.5 stop bits make 11.5 bits; divided by 4800 that is
    // 2395833 ns. The bit count therefore can't be an integer.
    QTest::newRow("4800 8O1.5") << line(4800, Parity::Odd, StopBits::OneAndHalf) << 11.5
                                << qint64(2395833);
    // 10 / 115200 s is 86805.6 ns, and the expected 86806 shows that the result is rounded, not
    // cut off.
    QTest::newRow("115200 8N1") << line(115200, Parity::None, StopBits::One) << 10.0
                                << qint64(86806);
}

void TestSimParts::charTime()
{
    QFETCH(LineSettings, settings);
    QFETCH(double, bits);
    QFETCH(qint64, nanoseconds);
    QCOMPARE(settings.bitsPerChar(), bits);
    QCOMPARE(qint64(settings.charTime().count()), nanoseconds);
}

void TestSimParts::lineMatches_data()
{
    QTest::addColumn<LineSettings>("module");
    QTest::addColumn<LineSettings>("pc");
    QTest::addColumn<bool>("matches");
    const LineSettings m = line(9600, Parity::None, StopBits::One);
    QTest::newRow("same") << m << m << true;
    QTest::newRow("other rate") << m << line(19200, Parity::None, StopBits::One) << false;
    QTest::newRow("odd parity") << m << line(9600, Parity::Odd, StopBits::One) << false;
    QTest::newRow("even parity") << m << line(9600, Parity::Even, StopBits::One) << false;
    QTest::newRow("two stop bits") << m << line(9600, Parity::None, StopBits::Two) << false;
    // A pty does not keep the parity-enable flag, so none and even look the same from the module's
    // side. The doubtful value matches either, so that a correct setting is never refused.
    QTest::newRow("none-or-even seen on a pty")
        << m << line(9600, Parity::NoneOrEven, StopBits::One) << true;
    QTest::newRow("even module, none-or-even seen")
        << line(9600, Parity::Even, StopBits::One) << line(9600, Parity::NoneOrEven, StopBits::One)
        << true;
    // Odd parity leaves a trace of its own on a pty, so the doubtful value can't mean odd and must
    // not match it.
    QTest::newRow("odd module, none-or-even seen")
        << line(9600, Parity::Odd, StopBits::One) << line(9600, Parity::NoneOrEven, StopBits::One)
        << false;
    QTest::newRow("mark or space") << m << line(9600, Parity::Other, StopBits::One) << false;
    // Two stop bits are longer than the 1.5 the module needs, so it can read them. The next row
    // has one stop bit, which is too short.
    QTest::newRow("1.5 stop bits reached with 2")
        << line(4800, Parity::None, StopBits::OneAndHalf) << line(4800, Parity::None, StopBits::Two)
        << true;
    QTest::newRow("1.5 stop bits not with 1") << line(4800, Parity::None, StopBits::OneAndHalf)
                                              << line(4800, Parity::None, StopBits::One) << false;
    LineSettings seven = m;
    seven.dataBits = 7;
    QTest::newRow("7 data bits") << m << seven << false;
}

void TestSimParts::lineMatches()
{
    QFETCH(LineSettings, module);
    QFETCH(LineSettings, pc);
    QFETCH(bool, matches);
    // The qualifier is needed: inside this class the plain name would find the test slot, not the
    // function under test.
    QCOMPARE(sim::lineMatches(module, pc), matches);
}

void TestSimParts::farEndFromTermios_data()
{
    QTest::addColumn<uint>("cflag");
    QTest::addColumn<uint>("iflag");
    QTest::addColumn<QString>("text");
    // What a pty keeps of the far end's settings: PARENB is always cleared.
    QTest::newRow("no parity") << uint(CS8) << uint(IGNPAR) << "9600 8-1";
    // With PARENB gone, the input check flag INPCK is the hint left that the far end uses parity.
    // Without PARODD it is read as even.
    QTest::newRow("even with input check") << uint(CS8) << uint(INPCK) << "9600 8E1";
    // PARODD survives on a pty although PARENB doesn't, so by itself it is enough to report odd.
    QTest::newRow("odd") << uint(CS8 | PARODD) << 0u << "9600 8O1";
    QTest::newRow("two stop bits") << uint(CS8 | CSTOPB) << 0u << "9600 8-2";
    // CMSPAR turns odd into mark parity, so PARODD must not be read as plain odd when both are
    // set.
    QTest::newRow("mark") << uint(CS8 | CMSPAR | PARODD) << 0u << "9600 8?1";
    // A real port keeps PARENB, so even parity is certain here and needs no hint from the input
    // flags.
    QTest::newRow("real port, even") << uint(CS8 | PARENB) << 0u << "9600 8E1";
    QTest::newRow("real port, 7 data bits") << uint(CS7) << 0u << "9600 7-1";
}

void TestSimParts::farEndFromTermios()
{
    QFETCH(uint, cflag);
    QFETCH(uint, iflag);
    QFETCH(QString, text);
    RawTermios raw;
    raw.cflag = cflag;
    raw.iflag = iflag;
    raw.ospeed = 9600;
    QCOMPARE(lineFromRaw(raw)->text(), text);
}

void TestSimParts::framerCompletesGoodRequestsAtOnce()
{
    Framer f;
    const auto t0 = Framer::Clock::now();
    const QByteArray a = frame("01 03 00 1F 00 01");
    const QByteArray b = frame("01 06 00 05 00 01");
    // Three bytes are no complete request; they stay in the framer and nothing is handed out.
    QVERIFY(f.feed(a.left(3), t0).empty());
    auto got = f.feed(a.mid(3), t0 + 1ms);
    // The other five bytes make eight with a right CRC, so the request comes out at once, without
    // waiting for the gap.
    QCOMPARE(got.size(), size_t(1));
    QCOMPARE(codec::GetHEXString(got[0]), codec::GetHEXString(a));
    QVERIFY(f.empty());

    // Two requests in one read: both complete, the rest stays.
    got = f.feed(a + b + a.left(2), t0 + 2ms);
    // Of the 18 bytes fed, 16 form two requests. The last two are the start of another and remain,
    // which the check of empty() below confirms.
    QCOMPARE(got.size(), size_t(2));
    QCOMPARE(codec::GetHEXString(got[1]), codec::GetHEXString(b));
    QVERIFY(!f.empty());
}

void TestSimParts::framerCutsAtSilence()
{
    // The gap is 3.5 character times: 3.5 times 8333333 ns is 29166665.5, cut to whole
    // nanoseconds.
    QCOMPARE(Framer::gapFor(line(1200, Parity::None, StopBits::One).charTime()).count(),
             qint64(29166665));
    // At 115200 baud 3.5 characters last about 0.3 ms, so the lower bound of 2 ms applies instead.
    QCOMPARE(Framer::gapFor(line(115200, Parity::None, StopBits::One).charTime()),
             std::chrono::nanoseconds(2ms));

    Framer f;
    f.setGap(4ms);
    const auto t0 = Framer::Clock::now();
    QByteArray bad = frame("01 03 00 1F 00 01");
    // Byte 7 is the second half of the CRC. With it wrong the eight bytes don't count as complete,
    // and only silence can end the frame.
    bad[7] = 0;
    QVERIFY(f.feed(bad, t0).empty());
    QVERIFY(!f.poll(t0 + 3ms));
    // The deadline is the time of the last feed plus the gap. At 3 ms the frame is still open; at
    // exactly 4 ms it is cut.
    QCOMPARE(*f.deadline(), t0 + 4ms);
    const auto cut = f.poll(t0 + 4ms);
    QVERIFY(cut);
    // The frame comes out unchanged, wrong CRC included; the framer separates frames and leaves
    // the judgement to whoever takes them.
    QCOMPARE(codec::GetHEXString(*cut), codec::GetHEXString(bad));
    // With nothing buffered there is no deadline, so a caller has no reason to wake up.
    QVERIFY(!f.deadline());

    // A long frame (not 8 bytes) ends at the silence as well.
    const QByteArray longFrame = frame("01 10 00 1E 00 01 02 00 05");
    // Nine bytes and the CRC make 11. The CRC is right, but early completion is for requests of
    // eight bytes, so this one waits until the gap has passed.
    f.feed(longFrame, t0 + 10ms);
    QCOMPARE(codec::GetHEXString(*f.poll(t0 + 20ms)), codec::GetHEXString(longFrame));
}

void TestSimParts::faultPlans_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QList<int>>("sizes");
    QTest::addColumn<QList<int>>("pauses");
    QTest::addColumn<bool>("crcGood");
    QTest::addColumn<bool>("restart");
    QTest::newRow("none") << "none" << QList<int>{7} << QList<int>{0} << true << false;
    // No chunks at all. The good-CRC column has no effect here, because the CRC checks are skipped
    // when nothing was sent.
    QTest::newRow("noreply") << "noreply" << QList<int>{} << QList<int>{} << true << false;
    QTest::newRow("badcrc") << "badcrc" << QList<int>{7} << QList<int>{0} << false << false;
    // The seven bytes are cut into 3 and 4. A pause belongs to the chunk it precedes, so the first
    // has 0 and the second 60 ms.
    QTest::newRow("split 60") << "split 60" << QList<int>{3, 4} << QList<int>{0, 60} << true
                              << false;
    // Five bytes of noise and the seven of the reply go out as one chunk of 12, with no pause to
    // separate them.
    QTest::newRow("noise-before 5")
        << "noise-before 5" << QList<int>{12} << QList<int>{0} << true << false;
    QTest::newRow("noise-after 5")
        << "noise-after 5" << QList<int>{12} << QList<int>{0} << true << false;
    // The number is the total size sent, not an addition to the reply.
    QTest::newRow("flood 30000") << "flood 30000" << QList<int>{30000} << QList<int>{0} << false
                                 << false;
    // The first three bytes go out, then the plan asks for a restart, so the other four are never
    // sent.
    QTest::newRow("restart-mid") << "restart-mid" << QList<int>{3} << QList<int>{0} << false
                                 << true;
}

void TestSimParts::faultPlans()
{
    QFETCH(QString, fault);
    QFETCH(QList<int>, sizes);
    QFETCH(QList<int>, pauses);
    QFETCH(bool, crcGood);
    QFETCH(bool, restart);
    const QByteArray reply = frame("01 03 02 00 05");
    std::mt19937 rng(1);
    const auto f = parseFault(fault.split(QLatin1Char(' ')), nullptr);
    QVERIFY(f);
    // The plan only describes what to send and when. Nothing is transmitted here, so sizes and
    // pauses can be checked without waiting.
    const ReplyPlan plan = planReply(reply, *f, rng);
    QList<int> gotSizes, gotPauses;
    QByteArray all;
    for (const Chunk& c : plan.chunks) {
        gotSizes << int(c.bytes.size());
        gotPauses << int(std::chrono::duration_cast<milliseconds>(c.pause).count());
        all += c.bytes;
    }
    QCOMPARE(gotSizes, sizes);
    QCOMPARE(gotPauses, pauses);
    QCOMPARE(plan.restartAfter, restart);
    if (crcGood && !all.isEmpty()) {
        // The reply itself is intact (at the start, the end, or alone).
        QVERIFY2(all.contains(reply), qPrintable(codec::GetHEXString(all)));
    } else if (!all.isEmpty()) {
        // This also covers the cut-off reply and the flood: taken as one frame, what was sent must
        // not pass the CRC check.
        QVERIFY2(!codec::CheckCRC(all, int(all.size())), qPrintable(codec::GetHEXString(all)));
    }
}

void TestSimParts::echoValuePlan()
{
    // A write's echo with another value and a right CRC; a read's reply as
    // it is.
    std::mt19937 rng(1);
    const auto f = parseFault({QStringLiteral("echo-value")}, nullptr);
    QVERIFY(f);
    const QByteArray echo = frame("01 06 02 F8 00 05");
    const ReplyPlan w = planReply(echo, *f, rng);
    QCOMPARE(int(w.chunks.size()), 1);
    // The written value 5 comes back as 4 with a CRC that fits, so a client notices it by
    // comparing the value, not by checking the CRC.
    QCOMPARE(codec::GetHEXString(w.chunks[0].bytes),
             codec::GetHEXString(frame("01 06 02 F8 00 04")));
    const QByteArray read = frame("01 03 02 00 05");
    const ReplyPlan r = planReply(read, *f, rng);
    QCOMPARE(int(r.chunks.size()), 1);
    // Function 03 returns no written value to falsify, so its reply passes through byte for byte.
    QCOMPARE(r.chunks[0].bytes, read);
}

void TestSimParts::faultWords_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("result"); // faultText, or "error: ..."
    QTest::newRow("split") << "split 60"
                           << "split 60";
    QTest::newRow("once") << "badcrc once"
                          << "badcrc once";
    // Numbers may be given in hex, but faultText() writes them in decimal, so the text is not
    // always what was typed.
    QTest::newRow("exception in hex") << "exception 0x02"
                                      << "exception 2";
    QTest::newRow("upper case") << "NOREPLY"
                                << "noreply";
    QTest::newRow("missing number") << "split"
                                    << "error: split needs one number";
    QTest::newRow("stray argument") << "badcrc 3"
                                    << "error: badcrc takes no argument";
    // The code is sent as one byte and 0 is no exception code, which leaves 1 to 255.
    QTest::newRow("exception 0") << "exception 0"
                                 << "error: exception code must be 1..255";
    // A sign is not accepted, so a negative count is reported as no number at all and can't turn
    // into a huge one.
    QTest::newRow("negative") << "flood -1"
                              << "error: not a number: -1";
    QTest::newRow("unknown") << "smoke"
                             << "error: unknown fault: smoke";
    QTest::newRow("echo-value") << "echo-value once"
                                << "echo-value once";
    QTest::newRow("wrong-transaction") << "wrong-transaction"
                                       << "wrong-transaction";
    QTest::newRow("empty") << ""
                           << "error: fault kind missing";
}

void TestSimParts::faultWords()
{
    QFETCH(QString, words);
    QFETCH(QString, result);
    QString error;
    // Dropping empty parts turns the empty row into a list without words. Otherwise split() would
    // return one empty word, and the answer would be an unknown fault.
    const auto f = parseFault(words.split(QLatin1Char(' '), Qt::SkipEmptyParts), &error);
    QCOMPARE(f ? faultText(*f) : QStringLiteral("error: ") + error, result);
}

void TestSimParts::options_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("result"); // summary or "error: ..."
    // The summary prints type codes in decimal, while --types reads them as hex.
    QTest::newRow("defaults") << QStringList{}
                              << "9600 8N1 st1 fault=none ta=3000us types=0,16,66,35";
    QTest::newRow("line and station")
        << QStringList{"--baud", "2400", "--parity", "even", "--stop", "2", "--station", "7"}
        << "2400 8E2 st7 fault=none ta=3000us types=0,16,66,35";
    // Both ways of giving a value work, and a colon takes the place of the space within a fault.
    // The turnaround is in milliseconds and may be a fraction: 0.5 becomes 500 us.
    QTest::newRow("= form and faults")
        << QStringList{"--baud=43000", "--fault=split:60", "--turnaround=0.5"}
        << "43000 8N1 st1 fault=split 60 ta=500us types=0,16,66,35";
    // Read as hex, 17, 29 and 40 are 23, 41 and 64 in decimal.
    QTest::newRow("types") << QStringList{"--types", "01,17,29,40"}
                           << "9600 8N1 st1 fault=none ta=3000us types=1,23,41,64";
    QTest::newRow("baud not of the module")
        << QStringList{"--baud", "300"} << "error: not a baud rate of the module: 300";
    QTest::newRow("station 0") << QStringList{"--station", "0"}
                               << "error: station must be 1..247: 0";
    QTest::newRow("parity") << QStringList{"--parity", "mark"}
                            << "error: parity must be none, odd or even: mark";
    QTest::newRow("type 24") << QStringList{"--types", "00,10,24,23"}
                             << "error: not an input type code: 24";
    QTest::newRow("bad fault") << QStringList{"--fault", "split"}
                               << "error: split needs one number";
    // The option is the last argument, so no value follows; the same message comes for an empty
    // value after the equals sign.
    QTest::newRow("missing value") << QStringList{"--link"} << "error: --link needs a path";
    QTest::newRow("unknown") << QStringList{"--colour"} << "error: unknown option: --colour";
    QTest::newRow("empty path") << QStringList{"--link="} << "error: --link needs a path";
    // The value given to --no-drift is dropped without an error, and parsing goes on, as the
    // station that follows shows.
    QTest::newRow("a flag ignores a value") << QStringList{"--no-drift=1", "-v", "--station", "9"}
                                            << "9600 8N1 st9 fault=none ta=3000us types=0,16,66,35";
    QTest::newRow("repeated: the last counts")
        << QStringList{"--station", "9", "--station=12"}
        << "9600 8N1 st12 fault=none ta=3000us types=0,16,66,35";
    // Arguments are checked in the order given and the first error ends the parsing, so the bad
    // baud rate isn't mentioned.
    QTest::newRow("the first wrong one")
        << QStringList{"--station", "0", "--baud", "300"} << "error: station must be 1..247: 0";
    QTest::newRow("a word") << QStringList{"extra"} << "error: unknown option: extra";
}

void TestSimParts::options()
{
    QFETCH(QStringList, args);
    QFETCH(QString, result);
    QString error;
    bool help = false;
    const auto o = parseOptions(args, &error, &help);
    // Starts as the error text and is replaced when options came back, so one comparison covers
    // both outcomes.
    QString got = QStringLiteral("error: ") + error;
    if (o) {
        QStringList types;
        for (quint8 t : o->module.inputTypes)
            types << QString::number(t);
        got = QStringLiteral("%1 st%2 fault=%3 ta=%4us types=%5")
                  .arg(o->module.line.text())
                  .arg(o->module.station)
                  .arg(faultText(o->fault))
                  .arg(o->turnaround.count())
                  .arg(types.join(QLatin1Char(',')));
    }
    QCOMPARE(got, result);
}

void TestSimParts::readingError_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("temperature"); // CH1's register, tenths
    QTest::newRow("reads true") << QStringList{"signal 1 50"} << "ok 500";
    // The arguments after the channel are offset, gain and noise: 50 degrees times 1 plus 1.5 is
    // 51.5, which the register holds as 515.
    QTest::newRow("offset 1.5") << QStringList{"signal 1 50", "error 1 1.5 1 0"} << "ok 515";
    // 50 times 1.02 is 51, and 1.5 more gives 52.5, so the register reads 525.
    QTest::newRow("gain 1.02 and offset 1.5")
        << QStringList{"signal 1 50", "error 1 1.5 1.02 0"} << "ok 525";
    QTest::newRow("all channels") << QStringList{"signal 1 20", "error all -0.5 1 0"} << "ok 195";
    // A new error setting replaces the one before it and does not add to it, so offset 0 and gain
    // 1 bring back the true 500.
    QTest::newRow("back to true") << QStringList{"signal 1 50", "error 1 1.5 1.02 0",
                                                 "error 1 0 1 0"}
                                  << "ok 500";
    QTest::newRow("another channel's error")
        << QStringList{"signal 1 50", "error 2 3 1 0"} << "ok 500";
}

void TestSimParts::readingError()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, temperature);
    Simulator s(quietOptions());
    for (const QString& c : commands)
        QCOMPARE(s.command(c, 1ms, nullptr), QStringLiteral("ok"));
    QCOMPARE(s.command(QStringLiteral("read 3 0x28"), 1ms, nullptr), temperature);
    // The module's offset register applies on top: -1.5 written.
    QVERIFY(hexOf(s.onFrame(frame("01 06 02 F8 FF F1"), std::nullopt, 1ms))
                .startsWith(QStringLiteral("01 06 02 F8 FF F1")));
    // Skips the "ok " in front of the number. FF F1 is -15 in 16 bits, meaning -1.5 degrees, so a
    // reading of 500 must become 485.
    const int before = temperature.mid(3).toInt();
    QCOMPARE(s.command(QStringLiteral("read 3 0x28"), 3ms, nullptr),
             QStringLiteral("ok %1").arg(before - 15));
    // Refused: a channel 5, a gain of 0, a negative noise, a word not a number.
    for (const char* bad :
         {"error 5 0 1 0", "error 1 0 0 0", "error 1 0 1 -1", "error 1 x 1 0", "error 1 0 1"})
        QVERIFY2(s.command(QLatin1String(bad), 4ms, nullptr).startsWith("error: "), bad);
}

void TestSimParts::readingNoiseFollowsTheSeed()
{
    QList<QString> first;
    for (int run = 0; run < 2; ++run) {
        // Each run gets a fresh Simulator with the same seed and the same commands, so the random
        // generator starts from the same state.
        Simulator s(quietOptions());
        QCOMPARE(s.command(QStringLiteral("signal 1 50"), 1ms, nullptr), QStringLiteral("ok"));
        QCOMPARE(s.command(QStringLiteral("error 1 0 1 0.5"), 1ms, nullptr), QStringLiteral("ok"));
        QList<QString> reads;
        for (int i = 0; i < 30; ++i)
            reads << s.command(QStringLiteral("read 3 0x28"), 1ms, nullptr);
        for (const QString& r : reads) {
            const int v = r.mid(3).toInt();
            // A noise of 0.5 degrees is 5 tenths, so readings around 500 must stay within 495 and
            // 505.
            QVERIFY2(v >= 495 && v <= 505, qPrintable(r));
        }
        // If all 30 readings were equal, the count of the first would be 30. At least one has to
        // differ, or the noise would not be working.
        QVERIFY(reads.count(reads.first()) < reads.size()); // it does vary
        if (run == 0)
            first = reads;
        else
            QCOMPARE(reads, first); // the same seed, the same noise
    }
}

void TestSimParts::faultFromWrite()
{
    Simulator s(quietOptions());
    QCOMPARE(s.command(QStringLiteral("fault noreply from-write"), 1ms, nullptr),
             QStringLiteral("ok"));
    // Reads are answered until the write comes; the module takes the write,
    // its echo is lost, and it stays silent after.
    QVERIFY(!hexOf(s.onFrame(frame("01 03 02 F8 00 01"), std::nullopt, 1ms)).isEmpty());
    // This write is what sets off the fault, and its own echo is already suppressed.
    QCOMPARE(hexOf(s.onFrame(frame("01 06 02 F8 00 05"), std::nullopt, 2ms)), QString());
    // The control channel reads the register directly and isn't subject to the fault, so it can
    // show that the module stored the value.
    QCOMPARE(s.command(QStringLiteral("read 3 0x2F8"), 3ms, nullptr), QStringLiteral("ok 5"));
    // The same read was answered before the write, so the silence now comes from the fault.
    QCOMPARE(hexOf(s.onFrame(frame("01 03 02 F8 00 01"), std::nullopt, 4ms)), QString());
    QVERIFY(s.command(QStringLiteral("status"), 5ms, nullptr).contains("fault=noreply"));
}

void TestSimParts::silentOrNoiseOnLineMismatch()
{
    Simulator s(quietOptions());
    const QByteArray request = frame("01 03 00 1F 00 01");
    const LineSettings other = line(19200, Parity::None, StopBits::One);
    // With differing rates the module stays silent by default, as a real one can't make out the
    // request.
    QCOMPARE(hexOf(s.onFrame(request, other, 1ms)), QString());
    // Without known settings of the other side there is nothing to compare, so the request is
    // taken as readable.
    QCOMPARE(hexOf(s.onFrame(request, std::nullopt, 1ms)), QStringLiteral("01 03 02 00 05 78 47"));
    RunnerAction a;
    QCOMPARE(s.command(QStringLiteral("mismatch noise"), 1ms, &a), QStringLiteral("ok"));
    const Transmission t = s.onFrame(request, other, 1ms);
    QCOMPARE(t.plan.chunks.size(), size_t(1));
    // The noise is as long as the true reply, seven bytes. Its content is left unchecked because
    // it is random.
    QCOMPARE(t.plan.chunks[0].bytes.size(), 7);
}

void TestSimParts::exceptionSwitchAnswersEveryRequest()
{
    Options o = quietOptions();
    o.fault = *parseFault({QStringLiteral("exception"), QStringLiteral("4")}, nullptr);
    Simulator s(o);
    // The exception replaces the normal echo: function 06 with its top bit set is 86, followed by
    // code 4.
    QCOMPARE(hexOf(s.onFrame(frame("01 06 00 1E 00 05"), std::nullopt, 1ms)),
             codec::GetHEXString(frame("01 86 04")));
    QCOMPARE(s.module().storedStation(), quint8(1)); // the write did not happen
    // A request to station 00 is answered as well, and the exception carries that same 00, not the
    // module's own number.
    QCOMPARE(hexOf(s.onFrame(frame("00 04 00 00 00 01"), std::nullopt, 1ms)),
             codec::GetHEXString(frame("00 84 04")));
    // The switch changes what the module answers, not whom it listens to: a request for station 2
    // still gets silence.
    QCOMPARE(hexOf(s.onFrame(frame("02 03 00 1F 00 01"), std::nullopt, 1ms)), QString());
}

void TestSimParts::onceSwitchAppliesToOneReply()
{
    Simulator s(quietOptions());
    RunnerAction a;
    QCOMPARE(s.command(QStringLiteral("fault badcrc once"), 1ms, &a), QStringLiteral("ok"));
    // A request the module doesn't answer leaves the switch armed.
    QCOMPARE(hexOf(s.onFrame(frame("02 03 00 1F 00 01"), std::nullopt, 1ms)), QString());
    // The last CRC byte is inverted: 47 becomes B8. The data stay right, so the CRC check is what
    // catches it.
    QCOMPARE(hexOf(s.onFrame(frame("01 03 00 1F 00 01"), std::nullopt, 1ms)),
             QStringLiteral("01 03 02 00 05 78 B8"));
    QCOMPARE(hexOf(s.onFrame(frame("01 03 00 1F 00 01"), std::nullopt, 1ms)),
             QStringLiteral("01 03 02 00 05 78 47"));
    // The switch clears itself after the one reply it applied to, and the status then shows no
    // fault.
    QCOMPARE(faultText(s.fault()), QStringLiteral("none"));
}

void TestSimParts::restartInTheMiddleOfAReply()
{
    Options o = quietOptions();
    o.fault = *parseFault({QStringLiteral("restart-mid")}, nullptr);
    o.boot = 200ms;
    Simulator s(o);
    // The write's echo is cut short too, but the new rate code 3 is stored. Until the restart the
    // module goes on at the old rate.
    QVERIFY(s.onFrame(frame("01 06 00 1F 00 03"), std::nullopt, 1ms).plan.restartAfter);
    const Transmission t = s.onFrame(frame("01 03 00 1F 00 01"), std::nullopt, 2ms);
    QCOMPARE(hexOf(t), QStringLiteral("01 03 02"));
    QVERIFY(t.plan.restartAfter);
    // The plan merely asks for a restart; whoever sends the reply calls this afterwards. That is
    // why the second request above was still answered.
    s.restartNow(10ms);
    QCOMPARE(s.line().baud, 2400); // the stored rate took effect
    // Booting takes 200 ms from the restart at 10 ms, so the module is deaf at 100 ms and hears
    // again from 210 ms on.
    QVERIFY(s.deafUntilBooted(100ms));
    QCOMPARE(hexOf(s.onFrame(frame("01 03 00 1F 00 01"), std::nullopt, 100ms)), QString());
    QVERIFY(!s.deafUntilBooted(210ms));
}

void TestSimParts::controlCommands_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("lastAnswer");
    QTest::newRow("status") << QStringList{"status"}
                            << "ok line=96008N1 station=1 stored-line=96008N1 stored-station=1 "
                               "fault=none turnaround=3 mismatch=silent open=0000 drift=off pty=";
    // Status writes the fault with colons, so the words stay one field in a line separated by
    // spaces. In 0101 the first digit is channel 1, so channels 2 and 4 are open.
    QTest::newRow("fault and status")
        << QStringList{"fault split 60 once", "turnaround 1.5", "open-sensor 2,4 on", "status"}
        << "ok line=96008N1 station=1 stored-line=96008N1 stored-station=1 "
           "fault=split:60:once turnaround=1.5 mismatch=silent open=0101 drift=off pty=";
    // The register is signed but printed unsigned: 65536 - 2048 is 63488.
    QTest::newRow("open sensor reads -2048")
        << QStringList{"open-sensor all on", "read 3 0x28"} << "ok 63488";
    QTest::newRow("open sensor off again")
        << QStringList{"open-sensor all on", "open-sensor 1 off", "signal 1 25.5", "read 3 0x28"}
        << "ok 255";
    // This register counts in hundredths, so 25.37 degrees is 2537, where the register at 0x28
    // would hold tenths.
    QTest::newRow("read a 32-bit form")
        << QStringList{"signal 1 25.37", "read 3 0x2A8"} << "ok 2537";
    // A PT100 has about 109.15 ohm at 23.5 degrees; 109.15 / 400 of the full scale 65535 is 17883.
    QTest::newRow("read an input register")
        << QStringList{"read 4 0"} << "ok 17883"; // PT100 at 23.5 degrees, 0..400 ohm
    QTest::newRow("module temperature")
        << QStringList{"module-temp 31.4", "read 3 0x20"} << "ok 314";
    QTest::newRow("no such register") << QStringList{"read 3 4"} << "error: no such register";
    QTest::newRow("bad fault") << QStringList{"fault split"} << "error: split needs one number";
    QTest::newRow("bad channel") << QStringList{"open-sensor 5 on"}
                                 << "error: open-sensor CH|all on|off";
    QTest::newRow("unknown") << QStringList{"dance"} << "error: unknown command: dance";
    // A single space has no word in it and gets an error of its own, not an unknown command with
    // an empty name.
    QTest::newRow("empty") << QStringList{" "} << "error: empty command";
}

void TestSimParts::controlCommands()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, lastAnswer);
    Simulator s(quietOptions());
    QString answer;
    RunnerAction a = RunnerAction::None;
    for (const QString& c : commands) {
        answer = s.command(c, 1ms, &a);
        // Earlier commands prepare the state and must succeed; the last may fail, since some rows
        // are about its error text.
        QVERIFY2(answer.startsWith(QLatin1String("ok")) || c == commands.last(),
                 qPrintable(c + QStringLiteral(" -> ") + answer));
    }
    QCOMPARE(answer, lastAnswer);
    // None of these commands needs anything from the program around the simulator, so the action
    // must still be None.
    QCOMPARE(a, RunnerAction::None);
}

// No application object is needed: these tests call the parts directly and start neither a process
// nor an event loop.
QTEST_APPLESS_MAIN(TestSimParts)
#include "tst_simparts.moc"
