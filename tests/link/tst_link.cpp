// The link in virtual time over the fake serial backend: what each reply
// comes to under each completion rule, when it is taken, the request carried
// with its result, a lost port, and one exchange and one holder at a time.
#include "ccomm.h"
#include "codec.h"
#include "fakeserialbackend.h"
#include "link.h"

#include <QSignalSpy>
#include <QtTest>

using namespace std::chrono;
using namespace std::chrono_literals;
using linking::Completion;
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

} // namespace

Q_DECLARE_METATYPE(linking::Outcome)
Q_DECLARE_METATYPE(linking::Completion)

class tst_Link : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void framer_data();
    void framer();
    void replyTakenOnArrival();
    void lateBytesTakenWhole();
    void waitingBytesKeptOnlyWhenAsked();
    void quietLine_data();
    void quietLine();
    void lostPortEndsTheExchange();
    void oneAtATime();
    void takenByTheCaller();
    void gatewayPacedAtTheChosenRate();
    void oneHolder();
    void lateReplyNotTakenAndAskedAgain_data();
    void lateReplyNotTakenAndAskedAgain();
    void lateReplyToldToTheCaller();

private:
    /// Moves virtual time on, in steps of a millisecond, stepping the port
    /// object's own poll as its timer would.
    void advance(milliseconds by);
    std::optional<linking::Result> lastResult() const;

    std::shared_ptr<serial::FakeSerialBackend> m_fake;
    std::unique_ptr<cComm> m_comm;
    std::shared_ptr<linking::ManualTimebase> m_time;
    std::unique_ptr<linking::Link> m_link;
    std::unique_ptr<QSignalSpy> m_finished;
};

void tst_Link::init()
{
    m_link.reset();
    m_comm.reset();
    m_fake = std::make_shared<serial::FakeSerialBackend>();
    m_comm = std::make_unique<cComm>(m_fake);
    m_time = std::make_shared<linking::ManualTimebase>();
    m_comm->setTickSource([t = m_time] {
        return quint32(duration_cast<milliseconds>(t->now().time_since_epoch()).count());
    });
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    m_link = std::make_unique<linking::Link>(m_comm.get(), m_time);
    m_finished = std::make_unique<QSignalSpy>(m_link.get(), &linking::Link::finished);
}

void tst_Link::advance(milliseconds by)
{
    for (milliseconds t{0}; t < by; t += 1ms) {
        m_time->advance(1ms);
        // The window's timer polls the port every 50 ms.
        if (duration_cast<milliseconds>(m_time->now().time_since_epoch()).count() %
                cComm::PollPeriod.count() ==
            0)
            m_comm->Poll();
    }
}

std::optional<linking::Result> tst_Link::lastResult() const
{
    if (m_finished->isEmpty())
        return std::nullopt;
    return m_finished->last().at(0).value<linking::Result>();
}

void tst_Link::framer_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("arrivesMs"); ///< after the write; -1: nothing comes
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("doneMs"); ///< when the result is handed back, after the write
    QTest::addColumn<int>("check");

    // 9600 8N1: a character takes 1.04 ms, the request ends 8.3 ms after
    // the write; the wait below is 100 ms after that.
    const QByteArray reading = withCrc("01 03 02 01 0A");
    QTest::newRow("reply taken when whole")
        << reading << 20 << Outcome::Reply << 20 << int(device::ReplyCheck::Data);
    QTest::newRow("exception reply") << withCrc("01 83 02") << 15 << Outcome::Exception << 15
                                     << int(device::ReplyCheck::Exception);
    QTest::newRow("nothing: the wait after the request's end")
        << QByteArray() << -1 << Outcome::NoReply << 109 << int(device::ReplyCheck::TooShort);
    QByteArray corrupted = reading;
    corrupted[3] = char(0x0B);
    // A frame of the reply's shape that fails its CRC: given up once the
    // line has been quiet for t3.5 (4 ms).
    QTest::newRow("wrong CRC") << corrupted << 20 << Outcome::BadCrc << 24
                               << int(device::ReplyCheck::BadCrc);
    // A reply begun that never came whole is no reply; what came is kept.
    QTest::newRow("half a reply") << QByteArray::fromHex("010302") << 20 << Outcome::NoReply << 113
                                  << int(device::ReplyCheck::TooShort);
    // Another station's frame is not the reply: the reply is awaited on to
    // the end of the wait, then what came is taken whole.
    QTest::newRow("another station's reply") << withCrc("02 03 02 01 0A") << 20 << Outcome::Mismatch
                                             << 113 << int(device::ReplyCheck::WrongStation);
}

void tst_Link::replyTakenOnArrival()
{
    // A port that tells when bytes come: the reply is taken then, not at the
    // next millisecond's read; told from inside the port's report, it is read
    // once control is back in the event loop. A port that tells nothing is
    // read on the millisecond.
    QVERIFY(m_fake->arrival);
    const QByteArray reading = withCrc("01 03 02 01 0A");
    for (const bool tells : {true, false}) {
        m_finished->clear();
        QVERIFY(m_link->send(
            linking::Exchange::of(temperatureRead(), Completion::Framer, milliseconds(100))));
        const auto written = m_time->now();
        m_time->advance(microseconds(12500));
        m_fake->pending = reading;
        if (tells) {
            m_fake->arrival(1);
            QVERIFY(m_finished->isEmpty()); // not inside the report
            QCoreApplication::processEvents();
            QCOMPARE(m_finished->size(), 1);
            QCOMPARE(int(lastResult()->outcome), int(Outcome::Reply));
            QCOMPARE(lastResult()->done - written, nanoseconds(microseconds(12500)));
            QVERIFY(!m_link->busy());
        } else {
            QCoreApplication::processEvents();
            QVERIFY(m_finished->isEmpty());
            m_time->advance(microseconds(500)); // the 13th millisecond's read
            QCOMPARE(m_finished->size(), 1);
            QCOMPARE(lastResult()->done - written, nanoseconds(milliseconds(13)));
        }
        QCOMPARE(lastResult()->reply, reading);
    }
    // Told of bytes for another port, or with nothing awaited: nothing read.
    m_fake->pending = reading;
    m_fake->arrival(2);
    m_fake->arrival(1);
    QCoreApplication::processEvents();
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(m_comm->DataLen(), 0);
    m_fake->pending.clear();
}

void tst_Link::framer()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, arrivesMs);
    QFETCH(Outcome, outcome);
    QFETCH(int, doneMs);
    QFETCH(int, check);

    const device::Request request = temperatureRead();
    QVERIFY(m_link->send(linking::Exchange::of(request, Completion::Framer, 100ms)));
    QCOMPARE(m_fake->written.size(), 1);
    QCOMPARE(m_fake->written.first(), request.frame());
    if (arrivesMs >= 0) {
        advance(milliseconds(arrivesMs - 1));
        m_fake->chunks.append(reply);
    }
    advance(300ms);
    QCOMPARE(m_finished->size(), 1);
    const linking::Result r = *lastResult();
    QCOMPARE(r.outcome, outcome);
    QVERIFY(r.exchange.request);
    QCOMPARE(*r.exchange.request, request);
    QCOMPARE(r.reply, reply);
    QCOMPARE(int(r.check), check);
    QCOMPARE(duration_cast<milliseconds>(r.elapsed()).count(), doneMs);
    QCOMPARE(r.firstByte.has_value(), arrivesMs >= 0);
    QVERIFY(!m_link->busy());
    QCOMPARE(m_time->activeTimers(), 0);
}

void tst_Link::lateBytesTakenWhole()
{
    // Bytes that begin no reply by the end of the wait are taken in until
    // the line is quiet, never cut in two.
    QVERIFY(m_link->send(linking::Exchange::of(temperatureRead(), Completion::Framer, 20ms)));
    advance(27ms);
    m_fake->chunks.append(QByteArray::fromHex("0203"));
    advance(2ms);
    m_fake->chunks.append(QByteArray::fromHex("040506"));
    advance(50ms);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->reply, QByteArray::fromHex("0203040506"));
    QCOMPARE(lastResult()->outcome, Outcome::BadCrc);
}

void tst_Link::waitingBytesKeptOnlyWhenAsked()
{
    const device::Request request = temperatureRead();
    const QByteArray reply = withCrc("01 03 02 00 FA");
    for (const bool keep : {false, true}) {
        m_finished->clear();
        // An answer that came before the write, while nothing was asked.
        m_fake->chunks.append(reply);
        m_comm->Poll();
        QVERIFY(m_comm->DataLen() > 0);
        linking::Exchange e = linking::Exchange::of(request, Completion::Framer, 50ms);
        e.keepWaitingBytes = keep;
        QVERIFY(m_link->send(e));
        advance(200ms);
        QCOMPARE(m_finished->size(), 1);
        QCOMPARE(lastResult()->outcome, keep ? Outcome::Reply : Outcome::NoReply);
    }
}

void tst_Link::quietLine_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("arrivesMs");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<int>("doneMs");

    // The port object's poll every 50 ms takes the bytes in at 50 ms, and
    // ends the burst at the first poll that finds the line quiet for more
    // than 100 ms after that: at 200 ms.
    QTest::newRow("burst ended by the quiet line")
        << withCrc("01 03 02 01 0A") << 20 << Outcome::Reply << 200;
    QTest::newRow("nothing within the wait") << QByteArray() << -1 << Outcome::NoReply << 400;
    QTest::newRow("no burst ended within the wait")
        << withCrc("01 03 02 01 0A") << 390 << Outcome::NoReply << 400;
}

void tst_Link::quietLine()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, arrivesMs);
    QFETCH(Outcome, outcome);
    QFETCH(int, doneMs);

    QVERIFY(m_link->send(linking::Exchange::of(temperatureRead(), Completion::QuietLine, 400ms)));
    if (arrivesMs >= 0) {
        advance(milliseconds(arrivesMs));
        m_fake->chunks.append(reply);
    }
    advance(600ms);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->outcome, outcome);
    QCOMPARE(duration_cast<milliseconds>(lastResult()->elapsed()).count(), doneMs);
    QCOMPARE(m_time->activeTimers(), 0);
}

void tst_Link::lostPortEndsTheExchange()
{
    QSignalSpy lost(m_link.get(), &linking::Link::lineLost);
    QVERIFY(m_link->send(linking::Exchange::of(temperatureRead(), Completion::Framer, 100ms)));
    m_fake->gone = true;
    advance(5ms);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->outcome, Outcome::LineLost);
    QCOMPARE(lost.size(), 1);
    QVERIFY(!m_link->isOpen());
    // Nothing goes out on a closed port.
    QVERIFY(!m_link->send(linking::Exchange::of(temperatureRead(), Completion::Framer, 100ms)));

    // A write that fails loses the port too, and the exchange ends with it.
    init();
    m_fake->writeResult = serial::Failed;
    QVERIFY(m_link->send(linking::Exchange::of(temperatureRead(), Completion::QuietLine, 100ms)));
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->outcome, Outcome::LineLost);
    QCOMPARE(m_time->activeTimers(), 0);
}

void tst_Link::oneAtATime()
{
    const device::Request first = temperatureRead();
    const device::Request second = *device::readRequest(device::Item::Temperature, 1, 1).request;
    QVERIFY(m_link->send(linking::Exchange::of(first, Completion::Framer, 100ms)));
    QVERIFY(m_link->busy());
    QVERIFY(!m_link->send(linking::Exchange::of(second, Completion::Framer, 100ms)));
    QCOMPARE(m_fake->written.size(), 1);

    // Abandoned: no result, and what comes for it is not the next one's reply.
    m_link->abandon();
    QVERIFY(!m_link->busy());
    m_fake->chunks.append(withCrc("01 03 02 01 0A"));
    advance(100ms);
    QVERIFY(m_finished->isEmpty());
    QVERIFY(m_link->send(linking::Exchange::of(second, Completion::Framer, 50ms)));
    advance(100ms);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(*lastResult()->exchange.request, second);
    QCOMPARE(lastResult()->outcome, Outcome::NoReply);
}

void tst_Link::takenByTheCaller()
{
    // What waited before the write stays on the port for the caller to take.
    m_fake->chunks.append(QByteArray::fromHex("FF"));
    m_comm->Poll();
    const device::Request request = temperatureRead();
    linking::Exchange e = linking::Exchange::of(request, Completion::ByCaller, 0ms);
    e.keepWaitingBytes = true;
    QVERIFY(m_link->send(e));
    QCOMPARE(m_comm->DataLen(), 1);
    // The link neither reads nor gives up by itself.
    advance(2s);
    QVERIFY(m_finished->isEmpty());
    QVERIFY(m_link->busy());
    QVERIFY(!m_link->send(linking::Exchange::of(request, Completion::Framer, 10ms)));
    QCOMPARE(m_time->activeTimers(), 0);

    QVERIFY(m_link->complete(withCrc("01 83 02")));
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->outcome, Outcome::Exception);
    QCOMPARE(*lastResult()->exchange.request, request);
    QVERIFY(!m_link->complete(QByteArray()));

    // No bytes: no reply. An exchange of another rule is not the caller's to end.
    QVERIFY(m_link->send(linking::Exchange::of(request, Completion::ByCaller, 0ms)));
    QVERIFY(m_link->complete(QByteArray()));
    QCOMPARE(lastResult()->outcome, Outcome::NoReply);
    QVERIFY(m_link->send(linking::Exchange::of(request, Completion::Framer, 10ms)));
    QVERIFY(!m_link->complete(withCrc("01 03 02 00 FA")));
    QVERIFY(m_link->busy());
}

void tst_Link::gatewayPacedAtTheChosenRate()
{
    // A network gateway has no rate of its own (the backend says 0): the
    // rate chosen for the port paces the waits, never one bit a second.
    struct Gateway : serial::FakeSerialBackend {
        qint32 baudRate(int) override { return 0; }
    };
    m_link.reset();
    m_comm.reset();
    auto gateway = std::make_shared<Gateway>();
    m_fake = gateway;
    m_comm = std::make_unique<cComm>(m_fake);
    m_comm->setTickSource([t = m_time] {
        return quint32(duration_cast<milliseconds>(t->now().time_since_epoch()).count());
    });
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    m_link = std::make_unique<linking::Link>(m_comm.get(), m_time);
    m_finished = std::make_unique<QSignalSpy>(m_link.get(), &linking::Link::finished);
    QCOMPARE(m_link->baud(), 0);
    QCOMPARE(m_link->paceBaud(), 9600);

    QVERIFY(m_link->send(linking::Exchange::of(temperatureRead(), Completion::Framer, 100ms)));
    advance(300ms);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->outcome, Outcome::NoReply);
    QCOMPARE(duration_cast<milliseconds>(lastResult()->elapsed()).count(), 109);
}

void tst_Link::oneHolder()
{
    QVERIFY(m_link->hold(QStringLiteral("survey")));
    QVERIFY(m_link->hold(QStringLiteral("survey")));
    QVERIFY(!m_link->hold(QStringLiteral("trend")));
    QCOMPARE(m_link->holder(), QStringLiteral("survey"));
    m_link->release(QStringLiteral("trend"));
    QCOMPARE(m_link->holder(), QStringLiteral("survey"));
    m_link->release(QStringLiteral("survey"));
    QVERIFY(m_link->hold(QStringLiteral("trend")));
}

void tst_Link::lateReplyNotTakenAndAskedAgain_data()
{
    QTest::addColumn<Completion>("completion");
    QTest::newRow("framer (读取全部, survey, verification, trend)") << Completion::Framer;
    QTest::newRow("quiet line (configuration)") << Completion::QuietLine;
}

void tst_Link::lateReplyNotTakenAndAskedAgain()
{
    // A module slower than the wait: the answer to the first read comes while
    // the second, of the same shape, is on the line. It is never the second's.
    QFETCH(Completion, completion);
    const device::Request first = temperatureRead();
    const device::Request second = *device::readRequest(device::Item::UpperLimit, 1, 0).request;
    const QByteArray firstReply = withCrc("01 03 02 01 C0");
    const QByteArray secondReply = withCrc("01 03 02 03 E8");
    QSignalSpy late(m_link.get(), &linking::Link::lateReply);
    QVERIFY(m_link->send(linking::Exchange::of(first, completion, 250ms)));
    advance(300ms);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(lastResult()->outcome, Outcome::NoReply);

    QVERIFY(m_link->send(linking::Exchange::of(second, completion, 250ms)));
    advance(20ms);
    m_fake->chunks.append(firstReply);
    // Taken when whole (Framer) or when the line has been quiet (QuietLine).
    for (int ms = 0; ms < 300 && late.isEmpty(); ++ms)
        advance(1ms);
    // Told, and the second read asked again, without a result of its own yet.
    QCOMPARE(late.size(), 1);
    QCOMPARE(late.first().at(0).value<linking::Result>().lateReply, firstReply);
    QCOMPARE(m_finished->size(), 1);
    QCOMPARE(m_fake->written.size(), 3);
    QCOMPARE(m_fake->written.at(2), second.frame());
    QVERIFY(m_link->lateWait() > 250ms);
    // The module, slow as it was, answers the second asking within the grown wait.
    advance(150ms);
    m_fake->chunks.append(secondReply);
    advance(300ms);
    QCOMPARE(m_finished->size(), 2);
    const linking::Result r = *lastResult();
    QCOMPARE(r.outcome, Outcome::Reply);
    QCOMPARE(r.reply, secondReply);
    QVERIFY(!r.late());
    QCOMPARE(*r.exchange.request, second);
    QCOMPARE(late.size(), 1);

    // The grown wait stays until the link forgets it.
    m_link->forgetLate();
    QCOMPARE(m_link->lateWait(), 0ns);
}

void tst_Link::lateReplyToldToTheCaller()
{
    // The window's buttons take their replies themselves: the link says the
    // bytes are an earlier request's late answer, and the caller asks again.
    const device::Request first = temperatureRead();
    const device::Request second = *device::readRequest(device::Item::UpperLimit, 1, 0).request;
    QVERIFY(m_link->send(linking::Exchange::of(first, Completion::ByCaller, 100ms)));
    advance(100ms);
    QVERIFY(m_link->complete(QByteArray()));
    QCOMPARE(lastResult()->outcome, Outcome::NoReply);
    QVERIFY(m_link->send(linking::Exchange::of(second, Completion::ByCaller, 100ms)));
    advance(50ms);
    QSignalSpy late(m_link.get(), &linking::Link::lateReply);
    QVERIFY(m_link->complete(withCrc("01 03 02 01 C0")));
    QCOMPARE(late.size(), 1);
    QCOMPARE(m_finished->size(), 2);
    QVERIFY(m_link->lastResult().late());
    QCOMPARE(m_link->lastResult().outcome, Outcome::NoReply);
    QVERIFY(m_link->lastResult().reply.isEmpty());
    QCOMPARE(m_fake->written.size(), 2); // the caller asks again, not the link

    // The same request asked again: its answer is its own.
    QVERIFY(m_link->send(linking::Exchange::of(second, Completion::ByCaller, 100ms)));
    advance(50ms);
    QVERIFY(m_link->complete(withCrc("01 03 02 03 E8")));
    QCOMPARE(m_link->lastResult().outcome, Outcome::Reply);
    QCOMPARE(late.size(), 1);
}

QTEST_GUILESS_MAIN(tst_Link)
#include "tst_link.moc"
