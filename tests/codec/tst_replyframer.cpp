// The client's reply framing over scripted byte streams: each row is a list of
// byte chunks with the microsecond (after the request's last byte) at which
// each arrived, and what the framer must make of them, and when.
#include "replyframer.h"

#include "codec.h"

#include <QTest>

using namespace std::chrono;
using modbus::Clock;
using modbus::ReplyFramer;
using modbus::ReplyShape;

// Checks how a Modbus request is turned into the expected reply's shape, how character and silence
// times follow from the line settings, and how a framer given both picks a reply out of arriving
// bytes. Time is passed in as plain clock values, so nothing sleeps and results are exact. The
// table functions fill rows that the function of the same name without "_data" fetches by column
// name. A framer must be started with a shape before it is fed or polled, and each call may change
// its state and deadline.
Q_DECLARE_METATYPE(ReplyFramer::State)

namespace
{

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

QByteArray withCrc(const char* text)
{
    return codec::appendCrc(hex(text));
}

// Flips bits in the last CRC byte only, so the header and length still match a real reply and the
// checksum alone can reject it. XOR with a non-zero constant guarantees that the byte changes.
QByteArray badCrc(const char* text)
{
    QByteArray f = withCrc(text);
    f[f.size() - 1] = char(f[f.size() - 1] ^ 0x5A);
    return f;
}

// Gives failure messages a readable state. The switch has no default, so compilers that warn about
// unhandled enumerators can point here when a state is added; "?" covers a value outside the enum.
const char* stateName(ReplyFramer::State s)
{
    switch (s) {
    case ReplyFramer::State::Waiting:
        return "Waiting";
    case ReplyFramer::State::Complete:
        return "Complete";
    case ReplyFramer::State::Garbled:
        return "Garbled";
    case ReplyFramer::State::TimedOut:
        return "TimedOut";
    }
    return "?";
}

// 9600 baud, 8N1: 1041.666 us a character, t3.5 = 3645.833 us.
constexpr qint32 Baud = 9600;
// The expected end of 100000 us in the stream rows is this value written out again, so the two
// must change together.
constexpr milliseconds Timeout{100};

} // namespace

// Qt Test runs each private slot as a test, except the "_data" ones, which it calls first to build
// the rows for their partner.
class tst_ReplyFramer : public QObject
{
    Q_OBJECT
private slots:
    void shape_data();
    void shape();
    void timing_data();
    void timing();
    void stream_data();
    void stream();
    void restartForgetsEarlierBytes();
    void silentLineTimesOutAtTheTimeout_data();
    void silentLineTimesOutAtTheTimeout();
};

void tst_ReplyFramer::shape_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("station");
    QTest::addColumn<int>("function");
    QTest::addColumn<int>("length");

    // A read reply is station, function, byte count, two bytes per register and two CRC bytes: 5 +
    // 2 * 1 = 7 here, and 5 + 2 * 5 = 15 for the five-register row.
    QTest::newRow("01 03 00 29 00 01") << withCrc("01 03 00 29 00 01") << true << 1 << 3 << 7;
    QTest::newRow("01 03 03 34 00 02") << withCrc("01 03 03 34 00 02") << true << 1 << 3 << 9;
    QTest::newRow("00 03 00 00 00 05") << withCrc("00 03 00 00 00 05") << true << 0 << 3 << 15;
    QTest::newRow("02 04 00 00 00 01") << withCrc("02 04 00 00 00 01") << true << 2 << 4 << 7;
    // A write is answered by an echo of the request, so the length is 8 whatever the value
    // written.
    QTest::newRow("01 06 00 DC 00 10") << withCrc("01 06 00 DC 00 10") << true << 1 << 6 << 8;
    QTest::newRow("count 0") << withCrc("01 03 00 29 00 00") << false << 0 << 0 << 0;
    // 0x7E is 126, one above the 125 registers Modbus allows in one read. The CRC is good, so the
    // count has to be what rejects the request; the zeros after false are placeholders that
    // shape() doesn't fetch.
    QTest::newRow("count 126") << withCrc("01 03 00 29 00 7E") << false << 0 << 0 << 0;
    QTest::newRow("function 16") << withCrc("01 10 00 29 00 01") << false << 0 << 0 << 0;
    QTest::newRow("too short") << hex("01 03 00 29 00") << false << 0 << 0 << 0;
}

void tst_ReplyFramer::shape()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, valid);
    const auto s = ReplyShape::of(request);
    // Must come before the dereferences below: on a mismatch QCOMPARE returns, so an empty
    // optional isn't read.
    QCOMPARE(s.has_value(), valid);
    if (!valid)
        return;
    QFETCH(int, station);
    QFETCH(int, function);
    QFETCH(int, length);
    QCOMPARE(int(s->station), station);
    QCOMPARE(int(s->function), function);
    QCOMPARE(s->length, length);
}

void tst_ReplyFramer::timing_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<bool>("parity");
    QTest::addColumn<int>("stopBits");
    QTest::addColumn<qint64>("charNs");
    QTest::addColumn<qint64>("silenceNs");

    // Ten bits (start, eight data, stop) at 9600 baud take 1041666.67 ns, cut to 1041666. The
    // silence is 3.5 times the cut value, 3645831, not 3645833 from the exact one.
    QTest::newRow("9600 8N1") << 9600 << false << 1 << qint64(1041666) << qint64(3645831);
    // Parity adds an eleventh bit: 11 / 9600 s is 1145833 ns. A second stop bit does the same in
    // the 1200 baud row.
    QTest::newRow("9600 8E1") << 9600 << true << 1 << qint64(1145833) << qint64(4010415);
    QTest::newRow("1200 8N2") << 1200 << false << 2 << qint64(9166666) << qint64(32083331);
    QTest::newRow("19200 8N1") << 19200 << false << 1 << qint64(520833) << qint64(1822915);
    // 3.5 characters would be 911456 ns here, but the expected silence is the fixed 1750000 ns; at
    // 19200 baud it still scales with the character.
    QTest::newRow("38400 8N1, fixed silence")
        << 38400 << false << 1 << qint64(260416) << qint64(1750000);
    QTest::newRow("115200 8N1, fixed silence")
        << 115200 << false << 1 << qint64(86805) << qint64(1750000);
}

void tst_ReplyFramer::timing()
{
    QFETCH(int, baud);
    QFETCH(bool, parity);
    QFETCH(int, stopBits);
    QFETCH(qint64, charNs);
    QFETCH(qint64, silenceNs);
    const auto c = modbus::charTime(baud, parity, stopBits);
    QCOMPARE(qint64(c.count()), charNs);
    QCOMPARE(qint64(modbus::interFrameSilence(baud, c).count()), silenceNs);
}

void tst_ReplyFramer::stream_data()
{
    QTest::addColumn<QByteArray>("request");
    // Runs parallel to "chunks": entry i is the arrival time of chunk i, so both lists need the
    // same length and the times must ascend.
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<ReplyFramer::State>("state");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("skipped");
    QTest::addColumn<int>("endUs");

    using S = ReplyFramer::State;
    const QByteArray readTemp = withCrc("01 03 00 29 00 01");
    const QByteArray reply = withCrc("01 03 02 00 FD");
    const QByteArray exception = withCrc("01 83 02");
    // No reply: the reply's first byte must be in by the time-out.
    const int timedOutAt = 100000;
    // A reply begun at `us` has its 7 characters (7291.662 us), t3.5
    // (3645.831 us) and the adapter's delivery allowance (16 ms) to complete.
    const auto completedBy = [](int us) { return us + (7291662 + 3645831 + 16000000) / 1000; };

    // The two writes differ in the low register byte, F8 against F9, and both carry a valid CRC.
    // Station, function and length can't tell them apart; the echoed address has to.
    const QByteArray writeOffset = withCrc("01 06 02 F8 00 05");
    const QByteArray otherEcho = withCrc("01 06 02 F9 00 05");
    const int writeTimedOutAt = 100000;
    QTest::newRow("write: another request's echo (a late one) is not the reply")
        << writeOffset << QList<int>{3000} << QList<QByteArray>{otherEcho} << S::TimedOut
        << QByteArray() << 0 << writeTimedOutAt;
    // The foreign echo counts as skipped once the real reply is found behind it, hence 8. In the
    // row above nothing completes, so skipped stays 0.
    QTest::newRow("write: another echo, then the request's own")
        << writeOffset << QList<int>{3000, 20000} << QList<QByteArray>{otherEcho, writeOffset}
        << S::Complete << writeOffset << 8 << 20000;

    QTest::newRow("whole reply at once, complete on arrival")
        << readTemp << QList<int>{5000} << QList<QByteArray>{reply} << S::Complete << reply << 0
        << 5000;
    QTest::newRow("reply byte by byte, complete on its last byte")
        << readTemp << QList<int>{1000, 2000, 3000, 4000, 5000, 6000, 7000}
        << QList<QByteArray>{reply.mid(0, 1), reply.mid(1, 1), reply.mid(2, 1), reply.mid(3, 1),
                             reply.mid(4, 1), reply.mid(5, 1), reply.mid(6, 1)}
        << S::Complete << reply << 0 << 7000;
    // The gap is far longer than t3.5, yet silence must not end a reply that has begun; the chunk
    // boundary comes from delivery, not from the line.
    QTest::newRow("split reply with a 40 ms gap waits for the rest")
        << readTemp << QList<int>{3000, 43000} << QList<QByteArray>{reply.left(3), reply.mid(3)}
        << S::Complete << reply << 0 << 43000;
    QTest::newRow("noise before the station byte is skipped")
        << readTemp << QList<int>{1000, 2000} << QList<QByteArray>{hex("FF 00 7E"), reply}
        << S::Complete << reply << 3 << 2000;
    // Seven bytes counted from the first 01 fail the CRC, so the search has to move on and find
    // the true start at offset 4.
    QTest::newRow("noise that starts like the reply is skipped")
        << readTemp << QList<int>{1000, 2000} << QList<QByteArray>{hex("01 03 02 55"), reply}
        << S::Complete << reply << 4 << 2000;
    QTest::newRow("noise, silence, then the reply")
        << readTemp << QList<int>{1000, 30000} << QList<QByteArray>{hex("A5 5A 13 37"), reply}
        << S::Complete << reply << 4 << 30000;
    // Trailing bytes are neither part of the frame nor counted as skipped.
    QTest::newRow("noise after the reply is left alone")
        << readTemp << QList<int>{2000} << QList<QByteArray>{reply + hex("77 88 99")} << S::Complete
        << reply << 0 << 2000;
    // The function byte comes back as 83, the request's 03 with the high bit set, and the frame
    // has five bytes. Waiting for the shape's seven would hold it until the time-out.
    QTest::newRow("exception reply, complete at five bytes")
        << readTemp << QList<int>{4000} << QList<QByteArray>{exception} << S::Complete << exception
        << 0 << 4000;
    QTest::newRow("exception reply after noise")
        << readTemp << QList<int>{1000, 4000} << QList<QByteArray>{hex("00 00"), exception}
        << S::Complete << exception << 2 << 4000;
    QTest::newRow("echo of a write, complete at eight bytes")
        << withCrc("01 06 00 DC 00 10") << QList<int>{9000}
        << QList<QByteArray>{withCrc("01 06 00 DC 00 10")} << S::Complete
        << withCrc("01 06 00 DC 00 10") << 0 << 9000;
    QTest::newRow("station 0 is answered under the module's address")
        << withCrc("00 03 00 00 00 05") << QList<int>{2000}
        << QList<QByteArray>{withCrc("07 03 0A 00 01 00 02 00 03 00 04 00 00")} << S::Complete
        << withCrc("07 03 0A 00 01 00 02 00 03 00 04 00 00") << 0 << 2000;
    // The full-length candidate fails its CRC at 5000 us, and the state turns Garbled 3645.831 us
    // later, shown as 8645 once cut to whole microseconds.
    QTest::newRow("wrong CRC ends at t3.5 silence")
        << readTemp << QList<int>{5000} << QList<QByteArray>{badCrc("01 03 02 00 FD")} << S::Garbled
        << QByteArray() << 0 << 5000 + 3645;
    // The good reply comes 1000 us after the bad one, inside the 3645 us silence, so the seven bad
    // bytes are skipped instead of ending the wait.
    QTest::newRow("wrong CRC, then the right reply before the silence")
        << readTemp << QList<int>{5000, 6000} << QList<QByteArray>{badCrc("01 03 02 00 FD"), reply}
        << S::Complete << reply << 7 << 6000;
    QTest::newRow("no reply times out") << readTemp << QList<int>{} << QList<QByteArray>{}
                                        << S::TimedOut << QByteArray() << 0 << timedOutAt;
    // The allowance for a reply begun at 5000 us would run out at 31937 us, before the time-out.
    // It can lengthen the wait but not shorten it.
    QTest::newRow("reply cut short times out")
        << readTemp << QList<int>{5000} << QList<QByteArray>{reply.left(4)} << S::TimedOut
        << QByteArray() << 0 << timedOutAt;
    QTest::newRow("only noise times out")
        << readTemp << QList<int>{5000} << QList<QByteArray>{hex("12 34 56 78 9A BC DE F0 11")}
        << S::TimedOut << QByteArray() << 0 << timedOutAt;
    QTest::newRow("another station's reply is not taken")
        << readTemp << QList<int>{5000} << QList<QByteArray>{withCrc("02 03 02 00 FD")}
        << S::TimedOut << QByteArray() << 0 << timedOutAt;
    // One register was requested, so the byte count must be 2. This frame says 4 and is refused
    // although its CRC is right.
    QTest::newRow("wrong byte count is not taken")
        << readTemp << QList<int>{5000} << QList<QByteArray>{withCrc("01 03 04 00 FD 00 01")}
        << S::TimedOut << QByteArray() << 0 << timedOutAt;
    QTest::newRow("reply begun before the time-out completes after it")
        << readTemp << QList<int>{99500, 112000} << QList<QByteArray>{reply.left(3), reply.mid(3)}
        << S::Complete << reply << 0 << 112000;
    // 99500 + 26937 = 126437 us: the first bytes came before the time-out and moved the deadline
    // past it. The row above completes at 112000 us, within that extension.
    QTest::newRow("reply begun before the time-out, cut short, times out after its own time")
        << readTemp << QList<int>{99500} << QList<QByteArray>{reply.left(3)} << S::TimedOut
        << QByteArray() << 0 << completedBy(99500);
    // Two beginnings of the 15-byte answer to station 0 are held (at 0 and
    // at 3): the one that came last sets the wait.
    QTest::newRow("the latest beginning in time sets the wait")
        << withCrc("00 03 00 00 00 05") << QList<int>{90000, 99000}
        << QList<QByteArray>{hex("07 03 0A"), hex("0A 03")} << S::TimedOut << QByteArray() << 0
        << 99000 + (15 * 1041666 + 3645831 + 16000000) / 1000;
    QTest::newRow("noise just before the time-out doesn't lengthen the wait")
        << readTemp << QList<int>{99500} << QList<QByteArray>{hex("55 AA 12")} << S::TimedOut
        << QByteArray() << 0 << timedOutAt;
    QTest::newRow("another station's reply just before the time-out doesn't lengthen it")
        << readTemp << QList<int>{99000} << QList<QByteArray>{withCrc("02 03 02 00 FD").left(4)}
        << S::TimedOut << QByteArray() << 0 << timedOutAt;
    // stream() polls the deadline at 100000 us first, which ends the wait, so this chunk isn't fed
    // at all.
    QTest::newRow("reply after the time-out is too late")
        << readTemp << QList<int>{120000} << QList<QByteArray>{reply} << S::TimedOut << QByteArray()
        << 0 << timedOutAt;
}

void tst_ReplyFramer::stream()
{
    QFETCH(QByteArray, request);
    QFETCH(QList<int>, times);
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(ReplyFramer::State, state);
    QFETCH(QByteArray, frame);
    QFETCH(int, skipped);
    QFETCH(int, endUs);

    const auto shape = ReplyShape::of(request);
    QVERIFY(shape);
    const auto c = modbus::charTime(Baud, false, 1);
    const Clock::time_point t0{};
    ReplyFramer framer;
    framer.start(*shape, t0, c, modbus::interFrameSilence(Baud, c), Timeout);

    // Play the script the way the client's loop does: sleep to the next
    // chunk or to the framer's deadline, whichever comes first.
    Clock::time_point endedAt{};
    int next = 0;
    // The guard stops a framer that stays in Waiting from hanging the run; the state comparison
    // below then reports it.
    for (int guard = 0; framer.state() == ReplyFramer::State::Waiting && guard < 100; ++guard) {
        // Read afresh on each pass, since a fed chunk can move the deadline.
        const auto deadline = framer.deadline();
        // The strict comparison lets the deadline win when a chunk is due at the same instant.
        if (next < chunks.size() && t0 + microseconds(times[next]) < deadline) {
            const auto at = t0 + microseconds(times[next]);
            framer.feed(chunks[next++], at);
            endedAt = at;
        } else {
            framer.poll(deadline);
            endedAt = deadline;
        }
    }
    // The cast drops the fraction of a microsecond, as the integer divisions in the expected times
    // do.
    const auto ended = int(duration_cast<microseconds>(endedAt - t0).count());
    QVERIFY2(framer.state() == state,
             qPrintable(QStringLiteral("state %1, expected %2; received %3")
                            .arg(stateName(framer.state()), stateName(state),
                                 codec::GetHEXString(framer.received()))));
    QVERIFY2(framer.frame() == frame,
             qPrintable(QStringLiteral("frame %1, expected %2")
                            .arg(codec::GetHEXString(framer.frame()), codec::GetHEXString(frame))));
    QCOMPARE(framer.skipped(), skipped);
    QCOMPARE(ended, endUs);
}

void tst_ReplyFramer::restartForgetsEarlierBytes()
{
    const auto shape = ReplyShape::of(withCrc("01 03 00 29 00 01"));
    const auto c = modbus::charTime(Baud, false, 1);
    ReplyFramer framer;
    const Clock::time_point t0{};
    framer.start(*shape, t0, c, modbus::interFrameSilence(Baud, c), Timeout);
    framer.feed(hex("01 03 02 00"), t0 + milliseconds(1));
    framer.start(*shape, t0 + milliseconds(2), c, modbus::interFrameSilence(Baud, c), Timeout);
    QCOMPARE(framer.received(), QByteArray());
    // Had the four earlier bytes survived the restart, FD would extend them to 01 03 02 00 FD, the
    // beginning of a valid reply. Alone it begins nothing, which the check on a held partial reply
    // confirms.
    QCOMPARE(framer.feed(hex("FD"), t0 + milliseconds(3)), ReplyFramer::State::Waiting);
    QVERIFY(!framer.holdsPartialReply());
}

void tst_ReplyFramer::silentLineTimesOutAtTheTimeout_data()
{
    QTest::addColumn<int>("baud");
    QTest::addColumn<qint64>("timeoutNs");
    QTest::newRow("9600, 100 ms") << 9600 << qint64(100'000'000);
    QTest::newRow("9600, 5.688 ms (an adapted wait)") << 9600 << qint64(5'687'497);
    // The time-out is shorter than the 1750000 ns silence used at this speed, so a silence added
    // by mistake would show.
    QTest::newRow("115200, 0.5 ms") << 115200 << qint64(500'000);
    QTest::newRow("1200, 1 ns") << 1200 << qint64(1);
}

void tst_ReplyFramer::silentLineTimesOutAtTheTimeout()
{
    // Nothing comes: the wait ends at the time-out to the nanosecond, with
    // nothing added for a reply that never began.
    QFETCH(int, baud);
    QFETCH(qint64, timeoutNs);
    const auto shape = ReplyShape::of(withCrc("01 03 00 29 00 01"));
    const auto c = modbus::charTime(baud, false, 1);
    // A start away from the clock's zero shows that the deadline is counted from the start time
    // given.
    const Clock::time_point t0 = Clock::time_point{} + seconds(5);
    const nanoseconds timeout(timeoutNs);
    ReplyFramer framer;
    framer.start(*shape, t0, c, modbus::interFrameSilence(baud, c), timeout);
    QCOMPARE(framer.deadline(), t0 + timeout);
    // Together with the next check this pins the boundary: one nanosecond early is still Waiting,
    // and the deadline itself counts as timed out.
    QCOMPARE(framer.poll(t0 + timeout - nanoseconds(1)), ReplyFramer::State::Waiting);
    QCOMPARE(framer.poll(t0 + timeout), ReplyFramer::State::TimedOut);
}

// No application object is needed, as the tests hand in their own times and use no event loop. The
// moc include after it is required because the Q_OBJECT class is defined in a source file.
QTEST_APPLESS_MAIN(tst_ReplyFramer)
#include "tst_replyframer.moc"
