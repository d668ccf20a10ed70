// The transaction engine on its own, in virtual time: how each wait ends and
// what its bytes come to, under each rule, with and without the drain of
// bytes that are no reply in time, and the times it hands back.
#include "codec.h"
#include "exchange.h"
#include "request.h"

#include <QtTest>

using namespace std::chrono;
using namespace std::chrono_literals;
using linking::Completion;
using linking::Ending;
using linking::Outcome;

namespace
{

QByteArray withCrc(const char* text)
{
    return codec::appendCrc(QByteArray::fromHex(QByteArray(text).replace(' ', "")));
}

/// Reads the temperature of channel 1 at station 1 (function 3).
device::Request temperatureRead()
{
    return *device::readRequest(device::Item::Temperature, 1, 0).request;
}

/// 9600 8N1.
constexpr nanoseconds CharTime = 1'041'667ns;
constexpr nanoseconds Silence = CharTime * 35 / 10;

/// Bytes that come `at` after the write.
struct Arrival {
    milliseconds at;
    QByteArray bytes;
};

} // namespace

Q_DECLARE_METATYPE(Outcome)
Q_DECLARE_METATYPE(Ending)
Q_DECLARE_METATYPE(QList<Arrival>)

class tst_Exchange : public QObject
{
    Q_OBJECT
private slots:
    void framer_data();
    void framer();
    void quietLineRules();
    void lostLine();
    void noShapeWaitsForTheQuietLine();
    void whatBytesComeTo_data();
    void whatBytesComeTo();
};

void tst_Exchange::framer_data()
{
    QTest::addColumn<bool>("drain");
    QTest::addColumn<QList<Arrival>>("arrivals");
    QTest::addColumn<Ending>("ending");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<milliseconds>("doneAt");

    const QByteArray reply = withCrc("01 03 02 00 FD");
    const QByteArray other = withCrc("02 03 02 00 FD");
    const QByteArray exception = withCrc("01 83 02");
    QByteArray corrupt = reply;
    corrupt[4] = char(corrupt[4] ^ 0x40);
    // The request's 8 bytes end 8.3 ms after the write; the wait is 100 ms
    // from there.
    for (const bool drain : {true, false}) {
        const char* mode = drain ? "drain" : "no drain";
        QTest::addRow("%s: whole reply", mode)
            << drain << QList<Arrival>{{20ms, reply}} << Ending::Complete << Outcome::Reply << reply
            << 20ms;
        QTest::addRow("%s: reply in two parts", mode)
            << drain << QList<Arrival>{{20ms, reply.left(3)}, {23ms, reply.mid(3)}}
            << Ending::Complete << Outcome::Reply << reply << 23ms;
        QTest::addRow("%s: exception", mode)
            << drain << QList<Arrival>{{15ms, exception}} << Ending::Complete << Outcome::Exception
            << exception << 15ms;
        QTest::addRow("%s: silence", mode) << drain << QList<Arrival>{} << Ending::TimedOut
                                           << Outcome::NoReply << QByteArray() << 109ms;
        QTest::addRow("%s: noise then the reply", mode)
            << drain << QList<Arrival>{{10ms, QByteArray("\xFF", 1)}, {30ms, reply}}
            << Ending::Complete << Outcome::Reply << reply << 30ms;
        // Garbled once the line has been quiet for t3.5 (3.6 ms).
        QTest::addRow("%s: corrupted reply", mode)
            << drain << QList<Arrival>{{20ms, corrupt}} << Ending::Garbled << Outcome::BadCrc
            << corrupt << 24ms;
        // A reply begun in time that never comes whole is no reply, what came
        // of it kept; given up at the time-out, or once drained.
        QTest::addRow("%s: half a reply", mode)
            << drain << QList<Arrival>{{20ms, reply.left(4)}} << Ending::TimedOut
            << Outcome::NoReply << reply.left(4) << (drain ? 113ms : 109ms);
    }
    // Another station's frame across the time-out (108.3 ms): drained whole
    // and judged against the request, or given up when the time runs out
    // with the part that came.
    QTest::addRow("drain: another station's frame at the time-out")
        << true << QList<Arrival>{{105ms, other.left(2)}, {112ms, other.mid(2)}} << Ending::TimedOut
        << Outcome::Mismatch << other << 116ms;
    QTest::addRow("no drain: another station's frame at the time-out")
        << false << QList<Arrival>{{105ms, other.left(2)}, {112ms, other.mid(2)}}
        << Ending::TimedOut << Outcome::BadCrc << other.left(2) << 109ms;
}

void tst_Exchange::framer()
{
    QFETCH(bool, drain);
    QFETCH(QList<Arrival>, arrivals);
    QFETCH(Ending, ending);
    QFETCH(Outcome, outcome);
    QFETCH(QByteArray, reply);
    QFETCH(milliseconds, doneAt);

    auto exchange = linking::Exchange::of(temperatureRead(), Completion::Framer, 100ms);
    exchange.drainAfterTimeOut = drain;
    const auto t0 = linking::Clock::time_point(1h);
    linking::Transaction tx;
    tx.start(exchange, t0, CharTime, Silence);
    QCOMPARE(tx.result().requestEnd, t0 + CharTime * 8);
    // Time moves a millisecond at a time, bytes come when due, the engine is
    // asked as a caller would.
    for (milliseconds at{0}; at <= 1000ms && !tx.done(); ++at) {
        QByteArray bytes;
        for (const Arrival& a : arrivals)
            if (a.at == at)
                bytes += a.bytes;
        tx.feed(bytes, t0 + at);
    }
    QVERIFY(tx.done());
    const linking::Result& r = tx.result();
    QCOMPARE(r.ending, ending);
    QCOMPARE(r.outcome, outcome);
    QCOMPARE(codec::GetHEXString(r.reply), codec::GetHEXString(reply));
    QCOMPARE(duration_cast<milliseconds>(r.done - t0), doneAt);
    QCOMPARE(r.exchange.request.has_value(), true);
    QCOMPARE(r.exchange.frame, temperatureRead().frame());
    if (!arrivals.isEmpty() && (drain || ending != Ending::TimedOut))
        QCOMPARE(r.firstByte, std::optional(t0 + arrivals.first().at));
}

void tst_Exchange::quietLineRules()
{
    const auto t0 = linking::Clock::time_point(1h);
    const QByteArray reply = withCrc("01 03 02 00 FD");
    linking::Transaction tx;

    // The quiet line: bytes are the caller's to take; the wait counts from
    // the write.
    tx.start(linking::Exchange::of(temperatureRead(), Completion::QuietLine, 300ms), t0, CharTime,
             Silence);
    QCOMPARE(tx.deadline(), t0 + 300ms);
    QVERIFY(!tx.feed(reply, t0 + 20ms));
    QVERIFY(!tx.poll(t0 + 299ms));
    tx.take(reply, t0 + 120ms);
    QVERIFY(tx.done());
    QCOMPARE(tx.result().ending, Ending::Taken);
    QCOMPARE(tx.result().outcome, Outcome::Reply);
    QCOMPARE(tx.result().firstByte, std::optional(t0 + 120ms));

    tx.start(linking::Exchange::of(temperatureRead(), Completion::QuietLine, 300ms), t0, CharTime,
             Silence);
    QVERIFY(tx.poll(t0 + 300ms));
    QCOMPARE(tx.result().ending, Ending::TimedOut);
    QCOMPARE(tx.result().outcome, Outcome::NoReply);

    // The caller's own rule: no deadline; what it takes is checked.
    tx.start(linking::Exchange::of(temperatureRead(), Completion::ByCaller, 300ms), t0, CharTime,
             Silence);
    QCOMPARE(tx.deadline(), linking::Clock::time_point::max());
    QVERIFY(!tx.poll(t0 + 10s));
    tx.take(withCrc("02 03 02 00 FD"), t0 + 40ms);
    QCOMPARE(tx.result().outcome, Outcome::Mismatch);
    tx.start(linking::Exchange::of(temperatureRead(), Completion::ByCaller, 300ms), t0, CharTime,
             Silence);
    tx.giveUp(t0 + 300ms);
    QCOMPARE(tx.result().outcome, Outcome::NoReply);
    QCOMPARE(tx.result().done, t0 + 300ms);
}

void tst_Exchange::lostLine()
{
    const auto t0 = linking::Clock::time_point(1h);
    linking::Transaction tx;
    tx.start(linking::Exchange::of(temperatureRead(), Completion::Framer, 100ms), t0, CharTime,
             Silence);
    QVERIFY(!tx.feed(withCrc("01 03 02 00 FD").left(3), t0 + 20ms));
    tx.lose(t0 + 21ms);
    QVERIFY(tx.done());
    QCOMPARE(tx.result().ending, Ending::Lost);
    QCOMPARE(tx.result().outcome, Outcome::LineLost);
    QVERIFY(tx.result().reply.isEmpty());
    // Done stays done: later bytes and times change nothing.
    QVERIFY(tx.feed(withCrc("01 03 02 00 FD"), t0 + 22ms));
    QCOMPARE(tx.result().outcome, Outcome::LineLost);
}

void tst_Exchange::noShapeWaitsForTheQuietLine()
{
    // A frame whose reply has no known shape (function 16 here) can't be
    // framed: the quiet line takes its reply.
    const auto t0 = linking::Clock::time_point(1h);
    const linking::Exchange exchange{withCrc("01 10 00 28 00 01 02 00 01"), std::nullopt,
                                     Completion::Framer, 200ms};
    linking::Transaction tx;
    tx.start(exchange, t0, CharTime, Silence);
    QCOMPARE(tx.result().exchange.completion, Completion::QuietLine);
    QCOMPARE(tx.deadline(), t0 + 200ms);
    tx.take(withCrc("01 10 00 28 00 01"), t0 + 30ms);
    QCOMPARE(tx.result().outcome, Outcome::Reply);
}

void tst_Exchange::whatBytesComeTo_data()
{
    QTest::addColumn<int>("station");
    QTest::addColumn<bool>("withRequest"); // the device request travels with the frame
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Outcome>("outcome");

    const QByteArray reply = withCrc("01 03 02 00 FD");
    QByteArray corrupt = reply;
    corrupt[4] = char(corrupt[4] ^ 0x40);
    // Two modules at station 1 answer 00 FD and 00 FE at once: the line
    // carries the AND of both, a bit apart; the bytes hold no reply.
    const QByteArray collided = QByteArray::fromHex("0102000040052A1E");
    for (const bool withRequest : {true, false}) {
        const char* mode = withRequest ? "request" : "frame only";
        QTest::addRow("%s: the reply", mode) << 1 << withRequest << reply << Outcome::Reply;
        QTest::addRow("%s: nothing", mode) << 1 << withRequest << QByteArray() << Outcome::NoReply;
        QTest::addRow("%s: the reply begun", mode)
            << 1 << withRequest << reply.left(4) << Outcome::NoReply;
        QTest::addRow("%s: the reply damaged", mode)
            << 1 << withRequest << corrupt << Outcome::BadCrc;
        QTest::addRow("%s: a fragment", mode)
            << 1 << withRequest << QByteArray::fromHex("020304") << Outcome::BadCrc;
        QTest::addRow("%s: answers collided", mode)
            << 1 << withRequest << collided << Outcome::Collision;
        QTest::addRow("%s: more bytes than one reply", mode)
            << 1 << withRequest << reply.left(5) + reply << Outcome::Collision;
        QTest::addRow("%s: noise of a reply's length", mode)
            << 1 << withRequest << QByteArray::fromHex("9a17c3551e2b88") << Outcome::Collision;
        QTest::addRow("%s: another station's frame", mode)
            << 1 << withRequest << withCrc("02 03 02 00 FD") << Outcome::Mismatch;
        // Station 0, which every module answers: any bytes that make no
        // reply are answers run into each other.
        QTest::addRow("%s: station 0, the reply damaged", mode)
            << 0 << withRequest << corrupt << Outcome::Collision;
        QTest::addRow("%s: station 0, a part", mode)
            << 0 << withRequest << reply.left(3) << Outcome::Collision;
    }
}

void tst_Exchange::whatBytesComeTo()
{
    QFETCH(int, station);
    QFETCH(bool, withRequest);
    QFETCH(QByteArray, bytes);
    QFETCH(Outcome, outcome);
    const device::Request request =
        *device::readRequest(device::Item::Temperature, quint8(station), 0).request;
    linking::Exchange exchange = linking::Exchange::of(request, Completion::QuietLine, 300ms);
    if (!withRequest)
        exchange.request.reset();
    QCOMPARE(linking::outcomeOf(exchange, bytes), outcome);
    // The engine ends with the same outcome, by every rule that takes bytes.
    linking::Transaction tx;
    const auto t0 = linking::Clock::time_point(1h);
    tx.start(exchange, t0, CharTime, Silence);
    tx.take(bytes, t0 + 50ms);
    QCOMPARE(tx.result().outcome, outcome);
    QCOMPARE(tx.result().reply, bytes);
    // Only the echo confirms a write and only an exception refuses it: bytes
    // that are neither (a frame that answers something else included) leave
    // it possibly written.
    QCOMPARE(linking::mayHaveBeenWritten(outcome),
             outcome != Outcome::Reply && outcome != Outcome::Exception);
}

QTEST_APPLESS_MAIN(tst_Exchange)
#include "tst_exchange.moc"
