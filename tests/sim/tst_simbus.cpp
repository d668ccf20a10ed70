// Several simulated modules on one line: the line's mix of overlapping
// replies, the per-station settings and switches, and the program on a
// pseudo-terminal answering each station, colliding at station 00 and on a
// shared address, silent at another rate and slow where told.
#include "bus.h"
#include "simharness.h"

#include "codec.h"

#include <QtTest>

using namespace sim;
using namespace std::chrono_literals;

namespace
{

// The hex text leaves out the CRC, which is added here. Text that does not parse becomes an empty
// array and raises no error, so a typo in a row only shows up as a missing or wrong reply.
QByteArray frame(const char* hex)
{
    return codec::appendCrc(codec::GetByteArrForHexString(QLatin1String(hex), QStringLiteral(" "))
                                .value_or(QByteArray()));
}

QString hexOf(const QByteArray& bytes)
{
    return bytes.isEmpty() ? QStringLiteral("(nothing)") : codec::GetHEXString(bytes);
}

/// The frame with its CRC, as hex text.
QString withCrc(const char* hex)
{
    return codec::GetHEXString(frame(hex));
}

/// A complete reply with a good CRC.
bool goodFrame(const QByteArray& bytes)
{
    // Four bytes are the least an RTU frame can have: station, function and two CRC bytes. The
    // size test comes first, so CheckCRC is not called on less, and silence counts as no good
    // frame.
    return bytes.size() >= 4 && codec::CheckCRC(bytes, int(bytes.size()));
}

/// Characters at 9600 8N1 in the form "source:byte@start-in-bits".
std::vector<LineChar> charsOf(const QString& text)
{
    // One bit at 9600 baud lasts 1/9600 s, about 104167 ns. A character takes ten of them: start
    // bit, eight data bits and stop bit.
    const auto bit = std::chrono::nanoseconds(104167);
    std::vector<LineChar> out;
    for (const QString& c : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const int source = c.section(QLatin1Char(':'), 0, 0).toInt();
        const int byte =
            c.section(QLatin1Char(':'), 1).section(QLatin1Char('@'), 0, 0).toInt(nullptr, 16);
        const double at = c.section(QLatin1Char('@'), 1).toDouble();
        out.push_back(
            {std::chrono::nanoseconds(qint64(at * 104167)), bit * 10, bit, quint8(byte), source});
    }
    return out;
}

// Arguments that do not parse give default Options and the error text is dropped, so use this only
// with arguments known to be good. stationOptions calls parseOptions itself because it checks the
// errors.
Options parsed(const QStringList& args)
{
    QString error;
    bool help = false;
    const auto o = parseOptions(args, &error, &help);
    return o.value_or(Options());
}

} // namespace

// Qt Test runs each slot once per row of the slot with the same name and the suffix _data. The
// class has no fields: a test builds its own Bus or starts its own SimProcess, so no fault or
// setting carries over to the next. The tests with a FarEnd go through the real program and depend
// on time; the others run in-process.
class TestSimBus : public QObject
{
    Q_OBJECT

private slots:
    void mixOnLine_data();
    void mixOnLine();
    void equalRepliesCollideToo();
    void stationOptions_data();
    void stationOptions();
    void busCommands_data();
    void busCommands();
    void stationsAnswerOnTheirOwn_data();
    void stationsAnswerOnTheirOwn();
    void repliesCollide_data();
    void repliesCollide();
    void slowModuleTurnsRoundLate_data();
    void slowModuleTurnsRoundLate();
    void switchForOneModule();
};

void TestSimBus::mixOnLine_data()
{
    QTest::addColumn<QString>("chars");
    QTest::addColumn<QString>("received");
    // A character is ten bits long, so starts at 0, 10 and 20 leave no gap between stop bit and
    // next start bit.
    QTest::newRow("one module, back to back") << "0:01@0 0:03@10 0:02@20"
                                              << "01 03 02";
    QTest::newRow("two modules one after the other") << "0:11@0 1:22@30"
                                                     << "11 22";
    // A 0 from either module pulls the line low, so 0F and F0 leave no 1 bit standing.
    QTest::newRow("aligned: the bits AND") << "0:0F@0 1:F0@0"
                                           << "00";
    // Equal bytes that start together come through unharmed, so two equal replies in step would
    // look like one good frame. That is why equalRepliesCollideToo insists on a skew between the
    // modules.
    QTest::newRow("aligned, equal bytes") << "0:5A@0 1:5A@0"
                                          << "5A";
    // The later start bit falls on the first data bit; the rest shift by one.
    QTest::newRow("one bit late") << "0:FF@0 1:FF@1"
                                  << "FE";
    // The receiver samples in the middle of a bit. At 0.4 bits late each bit of module 1 already
    // covers that point, so both bytes are read in the same bit places.
    QTest::newRow("under half a bit late: still aligned") << "0:0F@0 1:F0@0.4"
                                                          << "00";
    // Module 1 is still sending when the byte is complete: its next 0 is a
    // start bit, and a further byte follows.
    QTest::newRow("five bits late: the tail makes a byte") << "0:FF@0 1:00@5"
                                                           << "0F F8";
    // Module 1 holds the line low from bit 5 to bit 14. The first byte loses its upper four bits
    // and becomes 0F. The second character starts at 10 and samples its first three data bits
    // before 14, which gives F8. The FF sent there by module 0 has no 0 data bits to add, hence
    // the same result as in the row above.
    QTest::newRow("the tail mixes with the next character") << "0:FF@0 0:FF@10 1:00@5"
                                                            << "0F F8";
    // F0 starting at 5 is low for its start bit and its four lower data bits, that is up to bit
    // 10. The line is high again when the first byte ends, so nothing looks like a new start bit.
    QTest::newRow("a tail of 1 bits makes no byte") << "0:FF@0 1:F0@5"
                                                    << "0F";
    // Module 1's second character overlaps module 0's second one and is
    // swallowed by it; its third comes through alone.
    QTest::newRow("overlapping frames of unequal length") << "0:FF@0 0:FF@10 1:FF@3 1:FF@13 1:FF@23"
                                                          << "FB FB FF";
}

void TestSimBus::mixOnLine()
{
    QFETCH(QString, chars);
    QFETCH(QString, received);
    QByteArray got;
    std::chrono::nanoseconds last{0};
    // The sim:: is needed: inside the class the plain name finds the test slot and hides the
    // function.
    for (const LineByte& b : sim::mixOnLine(charsOf(chars))) {
        // Bytes must come out in the order they are due; two may share the same time.
        QVERIFY(b.due >= last);
        last = b.due;
        got.append(b.byte);
    }
    QCOMPARE(codec::GetHEXString(got), received);
}

void TestSimBus::equalRepliesCollideToo()
{
    // Two modules at one station with equal replies: however the modules
    // turn round, the later one starts at least a bit late, and the master
    // never gets a clean frame out of the two.
    for (int seed = 1; seed <= 200; ++seed) {
        // Without --station-id the two modules would get ids that count up. Giving both the same
        // id keeps the replies equal, which is the hardest case to tell from a single answer. The
        // seed varies how far apart they start.
        Bus bus(parsed({"--stations", "5,5", "--station-id", "5:0x1234", "--no-drift", "--seed",
                        QString::number(seed)}));
        const auto answers = bus.onFrame(frame("05 03 00 1F 00 01"), std::nullopt, 1ms);
        QCOMPARE(answers.size(), size_t(2));
        // One hour stands for "nothing seen yet" and is later than any real start, so std::min
        // takes the first character found. The source number is used as the index and must be 0 or
        // 1.
        std::chrono::nanoseconds first[2] = {std::chrono::hours(1), std::chrono::hours(1)};
        const std::vector<LineChar> chars = bus.lineChars(answers);
        for (const LineChar& c : chars)
            first[c.source] = std::min(first[c.source], c.start);
        // One bit is 104166.67 ns, so the bound is rounded down to allow for whole nanoseconds.
        // The difference is signed: source 1 has to be the later one, and a lead of source 1 fails
        // as well.
        QVERIFY2(first[1] - first[0] >= std::chrono::nanoseconds(104166),
                 qPrintable(QStringLiteral("seed %1: %2 ns apart")
                                .arg(seed)
                                .arg((first[1] - first[0]).count())));
        QByteArray got;
        for (const LineByte& b : sim::mixOnLine(chars))
            got.append(b.byte);
        QVERIFY2(!goodFrame(got),
                 qPrintable(QStringLiteral("seed %1: %2").arg(seed).arg(hexOf(got))));
    }
}

void TestSimBus::stationOptions_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("modules"); // "station line turnaround id; ..." or "error: ..."
    QTest::newRow("one module") << QStringList{"--station", "5", "--id", "7"} << "5 9600 8N1 3 7";
    // --id belongs to the first module and the others count up from it: 100, 101, 102.
    QTest::newRow("a list") << QStringList{"--stations", "1,2,7", "--id", "100"}
                            << "1 9600 8N1 3 100; 2 9600 8N1 3 101; 7 9600 8N1 3 102";
    // The ids follow the place in the list, not the station number, so station 9 gets 4 after 1, 2
    // and 3 for the range.
    QTest::newRow("ranges") << QStringList{"--stations", "3-5,9", "--id", "1"}
                            << "3 9600 8N1 3 1; 4 9600 8N1 3 2; 5 9600 8N1 3 3; 9 9600 8N1 3 4";
    // A repeated station is not merged: it makes two modules at one address, which the collision
    // tests rely on.
    QTest::newRow("a station twice")
        << QStringList{"--stations", "4,4", "--id", "9"} << "4 9600 8N1 3 9; 4 9600 8N1 3 10";
    // A setting for a station beats the common one wherever it stands on the command line: station
    // 7 stays at 19200 although --baud 4800 comes later. An own id does not disturb the counting
    // either: station 2 has 0x2222, which is 8738, and station 7 still gets 3.
    QTest::newRow("own settings, given before or after the common ones")
        << QStringList{"--stations",
                       "1,2,7",
                       "--id",
                       "1",
                       "--station-baud",
                       "7:19200",
                       "--baud",
                       "4800",
                       "--station-parity",
                       "1-2:even",
                       "--station-turnaround",
                       "7:80",
                       "--station-id",
                       "2:0x2222"}
        << "1 4800 8E1 3 1; 2 4800 8E1 3 8738; 7 19200 8N1 80 3";
    // Station 0 is the address that every module answers, so no module can have it as its own.
    QTest::newRow("station 0") << QStringList{"--stations", "0,1"}
                               << "error: --stations needs a list of up to 247 stations 1..247 "
                                  "(1,2,7 or 1-4,7): 0,1";
    QTest::newRow("station 248") << QStringList{"--stations", "240-248"}
                                 << "error: --stations needs a list of up to 247 stations 1..247 "
                                    "(1,2,7 or 1-4,7): 240-248";
    // Each station here is valid, but 247 from the range and one more make 248 modules, over the
    // limit.
    QTest::newRow("248 modules") << QStringList{"--stations", "1-247,5"}
                                 << "error: --stations needs a list of up to 247 stations 1..247 "
                                    "(1,2,7 or 1-4,7): 1-247,5";
    QTest::newRow("no stations named")
        << QStringList{"--station-baud", "19200"}
        << "error: --station-baud needs STATIONS:VALUE (7:19200, 1-4,7:19200): 19200";
    QTest::newRow("a wrong value") << QStringList{"--station-baud", "7:300"}
                                   << "error: --station-baud: not a baud rate of the module: 300";
    QTest::newRow("a fault") << QStringList{"--station-fault", "7:split"}
                             << "error: --station-fault: split needs one number";
}

void TestSimBus::stationOptions()
{
    QFETCH(QStringList, args);
    QFETCH(QString, modules);
    QString error;
    bool help = false;
    const auto o = parseOptions(args, &error, &help);
    // One column serves both outcomes: the error text stands unless parsing succeeds, and then the
    // list of modules replaces it.
    QString got = QStringLiteral("error: ") + error;
    if (o) {
        QStringList parts;
        // The turnaround is divided by 1000 to get back the milliseconds the option was given in,
        // so 80 reads as 80.
        for (const Options& m : moduleOptions(*o))
            parts << QStringLiteral("%1 %2 %3 %4")
                         .arg(m.module.station)
                         .arg(m.module.line.text())
                         .arg(m.turnaround.count() / 1000)
                         .arg(m.module.hardwareId);
        got = parts.join(QStringLiteral("; "));
    }
    QCOMPARE(got, modules);
}

void TestSimBus::busCommands_data()
{
    QTest::addColumn<QStringList>("commands");
    QTest::addColumn<QString>("lastAnswer");
    // With no station named, status describes the first module; the list at the end still names
    // all of them.
    QTest::newRow("status names the stations")
        << QStringList{"status"}
        << "ok line=96008N1 station=1 stored-line=96008N1 stored-station=1 fault=none "
           "turnaround=3 mismatch=silent open=0000 drift=off pty= stations=1,2,7";
    QTest::newRow("a fault on one module")
        << QStringList{"fault noreply 7", "status 7"}
        << "ok line=96008N1 station=7 stored-line=96008N1 stored-station=7 fault=noreply "
           "turnaround=3 mismatch=silent open=0000 drift=off pty= stations=1,2,7";
    QTest::newRow("the others keep answering")
        << QStringList{"fault noreply 7", "status 2"}
        << "ok line=96008N1 station=2 stored-line=96008N1 stored-station=2 fault=none "
           "turnaround=3 mismatch=silent open=0000 drift=off pty= stations=1,2,7";
    // The station list comes last, after the fault's number and "once". Asking for the status does
    // not use up the single shot.
    QTest::newRow("a fault with its number on a list")
        << QStringList{"fault split 60 once 1-2", "status 2"}
        << "ok line=96008N1 station=2 stored-line=96008N1 stored-station=2 fault=split:60:once "
           "turnaround=3 mismatch=silent open=0000 drift=off pty= stations=1,2,7";
    // The 2 is the exception code and not a station. Asking station 7 shows this: had the 2 been
    // taken as a station, 7 would report no fault.
    QTest::newRow("exception code, no station: all")
        << QStringList{"fault exception 2", "status 7"}
        << "ok line=96008N1 station=7 stored-line=96008N1 stored-station=7 fault=exception:2 "
           "turnaround=3 mismatch=silent open=0000 drift=off pty= stations=1,2,7";
    QTest::newRow("turnaround of one module")
        << QStringList{"turnaround 80 7", "status 7"}
        << "ok line=96008N1 station=7 stored-line=96008N1 stored-station=7 fault=none "
           "turnaround=80 mismatch=silent open=0000 drift=off pty= stations=1,2,7";
    // The Bus is built with --id 100, so station 2, second in the list, holds 101.
    QTest::newRow("read one module's register") << QStringList{"read 3 0x21 2"} << "ok 101";
    QTest::newRow("signal of one module")
        << QStringList{"signal 1 40 7", "read 3 0x28 7"} << "ok 400";
    // 9 is a valid station number with no module on this line, which is a different error from
    // text that is no station at all, as in the next row.
    QTest::newRow("no module there")
        << QStringList{"fault noreply 9"} << "error: no module at station 9";
    QTest::newRow("not a station")
        << QStringList{"turnaround 80 x"} << "error: no such stations: x";
    QTest::newRow("a wrong fault") << QStringList{"fault split x 7"} << "error: not a number: x";
}

void TestSimBus::busCommands()
{
    QFETCH(QStringList, commands);
    QFETCH(QString, lastAnswer);
    Bus bus(parsed({"--stations", "1,2,7", "--id", "100", "--no-drift", "--seed", "3"}));
    QString answer;
    RunnerAction a = RunnerAction::None;
    for (const QString& c : commands) {
        answer = bus.command(c, 1ms, &a);
        // Commands before the last are only preparation and must succeed. The last may fail, since
        // its answer is compared below, error text included.
        QVERIFY2(answer.startsWith(QLatin1String("ok")) || c == commands.last(),
                 qPrintable(c + QStringLiteral(" -> ") + answer));
    }
    QCOMPARE(answer, lastAnswer);
}

void TestSimBus::stationsAnswerOnTheirOwn_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("speed");
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // "" for none
    // Where there is none, a request that is answered at the same rate, sent
    // after it: its answer must come, and nothing before it.
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("probeReply");
    // The option is repeated once for each station, and each id has its station's digit
    // throughout, so a reply from the wrong module shows at once.
    const QStringList three{"--stations",   "1,2,7",    "--station-id", "1:0x1111",
                            "--station-id", "2:0x2222", "--station-id", "7:0x7777"};
    QTest::newRow("station 1") << three << int(B9600) << "01 03 00 21 00 01"
                               << withCrc("01 03 02 11 11") << QString() << QString();
    QTest::newRow("station 2") << three << int(B9600) << "02 03 00 21 00 01"
                               << withCrc("02 03 02 22 22") << QString() << QString();
    QTest::newRow("station 7") << three << int(B9600) << "07 03 00 21 00 01"
                               << withCrc("07 03 02 77 77") << QString() << QString();
    QTest::newRow("station 3: nobody") << three << int(B9600) << "03 03 00 21 00 01"
                                       << ""
                                       << "01 03 00 21 00 01" << withCrc("01 03 02 11 11");
    // The reply carries the address asked for, 00, and not the module's own 4. A lone module has
    // nobody to collide with, so the frame arrives whole.
    QTest::newRow("station 00, one module: its reply")
        << QStringList{"--stations", "4", "--id", "0x4444"} << int(B9600) << "00 03 00 21 00 01"
        << withCrc("00 03 02 44 44") << QString() << QString();
    // A pseudo-terminal passes bytes on whatever speed is set, so silence at the other rate has to
    // come from the simulator comparing the rates. The ids count up from 1, so station 2 answers
    // 00 02.
    const QStringList mixed{"--stations", "1,2", "--station-baud", "2:19200", "--id", "1"};
    QTest::newRow("at 9600: the module at 9600")
        << mixed << int(B9600) << "01 03 00 21 00 01" << withCrc("01 03 02 00 01") << QString()
        << QString();
    QTest::newRow("at 9600: the module at 19200 silent")
        << mixed << int(B9600) << "02 03 00 21 00 01"
        << ""
        << "01 03 00 21 00 01" << withCrc("01 03 02 00 01");
    QTest::newRow("at 19200: the module at 19200")
        << mixed << int(B19200) << "02 03 00 21 00 01" << withCrc("02 03 02 00 02") << QString()
        << QString();
    QTest::newRow("at 19200: the module at 9600 silent")
        << mixed << int(B19200) << "01 03 00 21 00 01"
        << ""
        << "02 03 00 21 00 01" << withCrc("02 03 02 00 02");
}

void TestSimBus::stationsAnswerOnTheirOwn()
{
    QFETCH(QStringList, args);
    QFETCH(int, speed);
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QString, probe);
    QFETCH(QString, probeReply);
    SimProcess sim;
    QVERIFY(sim.start(args));
    FarEnd port;
    QVERIFY(port.open(sim.path(), speed_t(speed)));
    port.write(frame(request.toLatin1().constData()));
    if (reply.isEmpty()) {
        // The module answers in turn: an answer to the request would come
        // before the probe's, which tells when the line has said all. A
        // pause of many characters keeps the two requests apart.
        QTest::qSleep(20);
        port.write(frame(probe.toLatin1().constData()));
    }
    // Up to 1500 ms may pass before the first byte, for a slow start on a busy machine; after
    // that, 50 ms of quiet ends the reading.
    const QByteArray got = FarEnd::joined(port.collect(50ms, 5000ms, 1500ms));
    // Where no reply is expected, the whole of what came must equal the probe's reply. An unwanted
    // answer would stand before it or mix with it, and the comparison would fail either way.
    QCOMPARE(got.isEmpty() ? QString() : codec::GetHEXString(got),
             reply.isEmpty() ? probeReply : reply);
}

void TestSimBus::repliesCollide_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("request");
    QTest::newRow("station 00, three modules")
        << QStringList{"--stations", "1,2,7"} << "00 03 00 21 00 01";
    QTest::newRow("station 00, 247 modules")
        << QStringList{"--stations", "1-247"} << "00 03 00 21 00 01";
    QTest::newRow("two modules at station 5")
        << QStringList{"--stations", "1,5,5"} << "05 03 00 21 00 01";
    // Five registers make a reply of 15 bytes where one register makes 7, so the overlap is tested
    // over a longer frame too.
    QTest::newRow("two modules at station 5, a block read")
        << QStringList{"--stations", "5,5"} << "05 03 00 00 00 05";
}

void TestSimBus::repliesCollide()
{
    QFETCH(QStringList, args);
    QFETCH(QString, request);
    // Every seed gives other skews between the modules; each must collide.
    for (const char* seed : {"1", "2", "3"}) {
        // The seed is an option given at start, so each one needs a fresh process.
        SimProcess sim;
        QVERIFY(sim.start(args + QStringList{"--seed", QLatin1String(seed)}));
        FarEnd port;
        QVERIFY(port.open(sim.path(), B9600));
        port.write(frame(request.toLatin1().constData()));
        const QByteArray got = FarEnd::joined(port.collect(50ms, 5000ms, 1500ms));
        // This check has to be separate: goodFrame is false for an empty array, so without it
        // modules that say nothing would pass as colliding.
        QVERIFY2(!got.isEmpty(), "the modules stayed silent");
        QVERIFY2(!goodFrame(got), qPrintable(QStringLiteral("seed %1: a good frame came: %2")
                                                 .arg(QLatin1String(seed), hexOf(got))));
    }
}

void TestSimBus::slowModuleTurnsRoundLate_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("atLeastMs");
    QTest::addColumn<QString>("turnaround"); // as "status" gives it
    QTest::newRow("the slow module") << 7 << 80 << "turnaround=80";
    // A quick module on the same line shows that the long turnaround stays with station 7.
    QTest::newRow("a quick one") << 1 << 3 << "turnaround=3";
}

void TestSimBus::slowModuleTurnsRoundLate()
{
    QFETCH(int, station);
    QFETCH(int, atLeastMs);
    QFETCH(QString, turnaround);
    SimProcess sim;
    QVERIFY(sim.start({"--stations", "1,7", "--station-turnaround", "7:80"}));
    // The setting is checked before the timing, so a failure tells whether the option was not
    // taken or the delay was not kept.
    QVERIFY2(sim.command(QStringLiteral("status %1").arg(station)).contains(turnaround),
             qPrintable(sim.command(QStringLiteral("status %1").arg(station))));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    // The station is a number from the row, so its byte is put in front of the fixed rest:
    // function 03, register 0x0021, count 1. fromHex skips the space.
    port.write(codec::appendCrc(QByteArray(1, char(station)) + QByteArray::fromHex("03002100 01")));
    const auto arrivals = port.collect(50ms, 5000ms, 1500ms);
    // This must come before arrivals.front() below, which is undefined on an empty vector.
    QVERIFY(!arrivals.empty());
    QVERIFY(goodFrame(FarEnd::joined(arrivals)));
    // The first byte is out a character after the turnaround.
    const double firstMs =
        std::chrono::duration<double, std::milli>(arrivals.front().at - port.sentAt()).count();
    // Only a lower bound is tested, as a busy machine can make the reply later but not earlier.
    // The send time is taken just before the write, so the write itself counts towards the delay.
    QVERIFY2(firstMs >= atLeastMs,
             qPrintable(QStringLiteral("first byte after %1 ms, want at least %2")
                            .arg(firstMs)
                            .arg(atLeastMs)));
}

void TestSimBus::switchForOneModule()
{
    SimProcess sim;
    QVERIFY(sim.start({"--stations", "1,2"}));
    // The answer is awaited before any request goes out, so the fault is in force from the first
    // frame on.
    QCOMPARE(sim.command(QStringLiteral("fault noreply 2")), QStringLiteral("ok"));
    FarEnd port;
    QVERIFY(port.open(sim.path(), B9600));
    port.write(frame("01 03 00 21 00 01"));
    QVERIFY(goodFrame(FarEnd::joined(port.collect(50ms, 5000ms, 1500ms))));
    // Station 2 switched off is silent, and with it off the other answers
    // station 00 alone: that answer comes, with nothing before it.
    port.write(frame("02 03 00 21 00 01"));
    // At 9600 8N1 a character takes about 1.04 ms, so 20 ms is some 19 characters of silence. That
    // is well over the 3.5 that end an RTU frame, and the two requests are not read as one.
    QTest::qSleep(20);
    port.write(frame("00 03 00 21 00 01"));
    const QByteArray got = FarEnd::joined(port.collect(50ms, 5000ms, 1500ms));
    // Seven bytes are 00 03 02, two data bytes and the CRC. The id is left open because none was
    // set. If station 2 had answered the first request the array would be longer, and if it had
    // answered the second the CRC would be spoilt.
    QVERIFY2(got.size() == 7 && got.startsWith(QByteArray::fromHex("000302")) && goodFrame(got),
             qPrintable(hexOf(got)));
}

// The class with Q_OBJECT is defined in this source and not in a header, so the moc output has to
// be included after it.
QTEST_MAIN(TestSimBus)
#include "tst_simbus.moc"
