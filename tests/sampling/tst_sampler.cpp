// The sampling engine over the fake serial backend: each reply's outcome,
// the counters, the least interval, the rounds, and the CSV log.
#include "ccomm.h"
#include "codec.h"
#include "csvlog.h"
#include "fakeserialbackend.h"
#include "link.h"
#include "sampler.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>

using namespace sampling;
using namespace std::chrono_literals;

namespace
{

// Spaces in the text are for the reader and are stripped before decoding, so "01 03" gives the two
// bytes 0x01 0x03.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Frames are written in the tests without their check bytes: the CRC is computed over the decoded
// bytes and put after them, so "01 03 02 00 FA" gives a frame of 7 bytes, not 5.
QByteArray withCrc(const char* text)
{
    return codec::appendCrc(hex(text));
}

} // namespace

// Qt Test runs init() before and cleanup() after each test, and for each data row too, so no row
// sees the port, link or clock of another. The tests share one pattern: set m_module to play the
// device, start a local Sampler on m_link, move virtual time with runUntil(), stop, then compare
// what was written with what was reported.
class tst_Sampler : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void outcome_data();
    void outcome();
    void leastInterval_data();
    void leastInterval();
    void roundsFollowInterval_data();
    void roundsFollowInterval();
    void converterReadsInputTypeFirst();
    void inputTypeUnreadStops();
    void portLostStops();
    void quietAfterAFailure();
    void silentModuleOneReadARound();
    void unansweredBlockFailsEveryChannel();
    void foreignFrameIsABadReply_data();
    void foreignFrameIsABadReply();
    void lineBusyAfterAStopMidWait();
    void logOfEarlierRunKept_data();
    void logOfEarlierRunKept();
    void csvRows_data();
    void csvRows();
    void logToUnwritableFile();
    void logFailsMidway();

private:
    // Shared with m_comm, so a test can reach into the backend while the port object is using it,
    // to read the written frames or to make the port vanish.
    std::shared_ptr<serial::FakeSerialBackend> m_fake;
    std::unique_ptr<cComm> m_comm;
    std::unique_ptr<linking::Link> m_link;
    // The one clock of the fixture: the link takes it directly, m_comm gets it through its tick
    // source, and a test moves it by hand. No test here waits in real time.
    std::shared_ptr<linking::ManualTimebase> m_time;
    linking::Clock::time_point m_start{};
    /// When each frame was written, in virtual time since init().
    QList<qint64> m_writtenAt;
    /// Moves virtual time on a millisecond at a time until `done` holds or
    /// `limit` has passed; whether it holds.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s);
    qint64 nowMs() const;
    /// The reply the fake module gives to each request written, by request.
    std::function<QList<QByteArray>(const QByteArray&)> m_module;
};

void tst_Sampler::init()
{
    m_fake = std::make_shared<serial::FakeSerialBackend>();
    m_comm = std::make_unique<cComm>(m_fake);
    m_time = std::make_shared<linking::ManualTimebase>();
    m_start = m_time->now();
    // The port object and the link must measure the same time. With a tick source of its own, the
    // port's clock would not follow the virtual one.
    m_comm->setTickSource([this] { return quint32(nowMs()); });
    QCOMPARE(m_comm->OpenComm(1, 9600, 0, 0), cComm::OpenOk);
    // The link gets a bare pointer to the port object, so m_comm has to outlive m_link; cleanup()
    // keeps that order.
    m_link = std::make_unique<linking::Link>(m_comm.get(), m_time);
    // An earlier test's function may hold references to that test's locals, as the read counter in
    // quietAfterAFailure() is held. Clearing it here drops them before the next write can call it.
    m_module = {};
    m_writtenAt.clear();
    // Each write is stamped with its virtual time and answered at once by the fake module. The
    // pieces of an answer are queued as separate chunks, and with no module set nothing is queued,
    // which the sampler sees as silence. The port object is also the connection's context, so the
    // connection ends with it.
    connect(m_comm.get(), &cComm::OnSend, m_comm.get(), [this](const QByteArray& frame) {
        m_writtenAt << nowMs();
        if (m_module)
            m_fake->chunks << m_module(frame);
    });
}

// Whole milliseconds since init(), cut rather than rounded. Time moves in whole milliseconds in
// these tests, so the stamps are exact and can be compared with ==.
qint64 tst_Sampler::nowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_time->now() - m_start).count();
}

// The condition is tested before each step and once more at the end, so it has to be free of side
// effects. If it already holds, time does not move; if it holds only after the last step, that
// still counts.
bool tst_Sampler::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    // Steps of 1 ms stop the clock right after the condition comes true. A larger jump could run
    // into the next round and upset the counts of requests that the tests compare exactly.
    for (auto t = 0ms; t < limit && !done(); t += 1ms)
        m_time->advance(1ms);
    return done();
}

void tst_Sampler::cleanup()
{
    // The link goes before the port object it points to. The samplers are locals of the tests, so
    // they are gone by now.
    m_link.reset();
    m_comm.reset();
    m_fake.reset();
}

void tst_Sampler::outcome_data()
{
    // One element is one piece as it arrives at the port. An empty list is a module that says
    // nothing.
    QTest::addColumn<QList<QByteArray>>("reply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("counters"); // requests good noReply crc exceptions mismatched

    // 0x00FA is 250 tenths, shown as 25.0.
    QTest::newRow("25.0 °C") << QList<QByteArray>{withCrc("01 03 02 00 FA")} << "ok"
                             << "25.0"
                             << "1 1 0 0 0 0";
    // 0xFF85 is -123 as a signed 16-bit number, hence -12.3. The CRC covers the whole frame, so
    // the second piece is cut from the complete one after its first two bytes.
    QTest::newRow("-12.3 °C in two pieces")
        << QList<QByteArray>{hex("01 03"), withCrc("01 03 02 FF 85").mid(2)} << "ok"
        << "-12.3"
        << "1 1 0 0 0 0";
    // The frame itself is in order, so the counters have it as good; it is the value that the
    // sample reports as invalid, with no text for it.
    QTest::newRow("sensor open") << QList<QByteArray>{withCrc("01 03 02 F8 00")} << "invalid"
                                 << ""
                                 << "1 1 0 0 0 0";
    QTest::newRow("no reply") << QList<QByteArray>{} << "no-reply"
                              << ""
                              << "1 0 1 0 0 0";
    // Three bytes of seven, and no more to come: an incomplete reply counts as no reply, not as a
    // CRC error.
    QTest::newRow("half a reply") << QList<QByteArray>{hex("01 03 02")} << "no-reply"
                                  << ""
                                  << "1 0 1 0 0 0";
    // Flipping one bit of the last CRC byte, index 6 of 7, keeps the length and the data right, so
    // the check sum is the one thing wrong.
    QByteArray bad = withCrc("01 03 02 00 FA");
    bad[6] = char(bad[6] ^ 0x01);
    QTest::newRow("bad CRC") << QList<QByteArray>{bad} << "bad-reply"
                             << ""
                             << "1 0 0 1 0 0";
    QTest::newRow("exception 02") << QList<QByteArray>{withCrc("01 83 02")} << "exception"
                                  << ""
                                  << "1 0 0 0 1 0";
    // The CRC is right and the station is not. The status is the same as for a bad CRC, but the
    // counter is another one, which is how the two are told apart.
    QTest::newRow("station 02 answers")
        << QList<QByteArray>{withCrc("02 03 02 00 FA")} << "bad-reply"
        << ""
        << "1 0 0 0 0 1";
}

void tst_Sampler::outcome()
{
    QFETCH(QList<QByteArray>, reply);
    QFETCH(QString, status);
    QFETCH(QString, value);
    QFETCH(QString, counters);
    // The reply is captured by value, as the function is stored in the fixture and outlives this
    // scope.
    m_module = [reply](const QByteArray&) { return reply; };

    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.channels = {1};
    // Longer than the 5 s that runUntil() allows, so a second round cannot begin and one request
    // is the exact count to expect.
    plan.interval = 10s;
    QVERIFY(sampler.start(plan, 9600));
    QVERIFY(runUntil([&] { return !samples.isEmpty(); }));
    sampler.stop();
    QCOMPARE(m_fake->written.size(), 1);
    // Channels count from 0 and their registers from 0x0028, so channel 1 is read at 0x0029.
    QCOMPARE(m_fake->written.first(), withCrc("01 03 00 29 00 01")); // CH2 temperature

    const Sample s = samples.first().first().value<Sample>();
    QCOMPARE(statusWord(s.status), status);
    QCOMPARE(s.valueText(), value);
    QCOMPARE(s.channel, 1);
    QCOMPARE(s.unit, device::Unit::Celsius);
    // The counters stay readable after stop().
    const Counters& c = sampler.counters();
    QCOMPARE(QStringLiteral("%1 %2 %3 %4 %5 %6")
                 .arg(c.requests)
                 .arg(c.good)
                 .arg(c.noReply)
                 .arg(c.crcErrors)
                 .arg(c.exceptions)
                 .arg(c.mismatched),
             counters);
    // A no-reply may not be declared before the full wait is over. The 7 bytes are station,
    // function, byte count, two of data and two of CRC.
    if (status == QLatin1String("no-reply"))
        QVERIFY(s.latency >= sampler.replyWait(7));
}

// The expected times are rounded up once, after the channels are summed: 4 × 20.625 is 82.5, so 83
// ms. Rounding each channel first would give 4 × 21 = 84.
void tst_Sampler::leastInterval_data()
{
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("modeWord");
    QTest::addColumn<int>("ms");
    // Request 8 and reply 7 bytes at 10 bits (8N1), 11 with parity or two
    // stop bits, and the module's turnaround of 5 ms each.
    QTest::newRow("4 channels 9600 8N1") << 4 << 9600 << 0 << 83; // 4 × (15.625 + 5)
    QTest::newRow("1 channel 9600 8N1") << 1 << 9600 << 0 << 21;  // 20.625
    // 15 bytes at 11 bits take 17.1875 ms; with the 5 ms that is 22.1875, and four times that is
    // 88.75, so 89.
    QTest::newRow("4 channels 9600 8E1") << 4 << 9600 << int(serial::mode::ParityEven) << 89;
    QTest::newRow("4 channels 115200 8N1") << 4 << 115200 << 0 << 26; // 4 × (1.303 + 5)
    // Exactly 520, so rounding up must not add a millisecond.
    QTest::newRow("4 channels 1200 8N1") << 4 << 1200 << 0 << 520;    // 4 × (125 + 5)
}

void tst_Sampler::leastInterval()
{
    QFETCH(int, channels);
    QFETCH(int, baud);
    QFETCH(int, modeWord);
    QFETCH(int, ms);
    // The mode word goes through bitsPerByte() first, so a row checks both the count of bits and
    // the time computed from it.
    QCOMPARE(Sampler::leastInterval(channels, Quantity::Temperature, baud,
                                    Sampler::bitsPerByte(modeWord))
                 .count(),
             ms);
}

void tst_Sampler::roundsFollowInterval_data()
{
    QTest::addColumn<bool>("blockReads"); // the plan's
    QTest::addColumn<bool>("refuses");    // the module answers a block read with exception 02
    // The requests each round begins with (from the first round on) and how
    // many the first round has.
    QTest::addColumn<QList<int>>("roundStarts");
    QTest::addColumn<int>("firstRound");
    QTest::newRow("one read a channel") << false << false << QList<int>{0, 4, 8} << 4;
    // One request serves the whole round, so request r is the start of round r.
    QTest::newRow("four channels in one read") << true << false << QList<int>{0, 1, 2} << 1;
    // The first round has the refused block and then four single reads, requests 0 to 4. Later
    // rounds have four each and so begin at 5 and 9: the refusal is remembered and the block is
    // not tried again.
    QTest::newRow("a module that refuses the block: one read a channel from the first round on")
        << true << true << QList<int>{0, 5, 9} << 5;
}

void tst_Sampler::roundsFollowInterval()
{
    QFETCH(bool, blockReads);
    QFETCH(bool, refuses);
    QFETCH(QList<int>, roundStarts);
    QFETCH(int, firstRound);
    // A small model of the module: bytes 2 and 3 of the request are the register, bytes 4 and 5
    // the count. The low byte of each is enough for the registers used here.
    m_module = [refuses](const QByteArray& req) {
        // Each channel answers its own number: CHn reads n.0 °C.
        const int ch = quint8(req.at(3)) - 0x28;
        const int count = quint8(req.at(5));
        if (count > 1 && refuses)
            return QList<QByteArray>{withCrc("01 83 02")};
        // The byte count is two for each register, so a block of four announces 8.
        QByteArray reply = hex("01 03") + char(2 * count);
        // The high byte is zero and the low one holds tenths: channel 3 gives 10 × 4 = 40, read as
        // 4.0. A value put to the wrong channel of a block would therefore show.
        for (int k = 0; k < count; ++k)
            reply += QByteArray(1, '\0') + char(10 * (ch + k + 1));
        return QList<QByteArray>{codec::appendCrc(reply)};
    };
    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.interval = 300ms;
    plan.blockReads = blockReads;
    QVERIFY(sampler.start(plan, 9600));
    // Twelve samples are three rounds of the plan's four channels, as many rounds as roundStarts
    // has entries.
    QVERIFY(runUntil([&] { return samples.size() >= 12; }, 10s));
    sampler.stop();
    // Each round starts on its time, 300 ms apart, its requests back to back.
    for (int r = 0; r < roundStarts.size(); ++r)
        QCOMPARE(m_writtenAt.value(roundStarts[r]), 300 * r);
    // The gaps inside the first round stay far under the 300 ms interval. A round of one block has
    // no gap to check, and the loop does not run.
    for (int i = 1; i < firstRound; ++i)
        QVERIFY2(m_writtenAt.at(i) - m_writtenAt.at(i - 1) < 30,
                 qPrintable(QString::number(m_writtenAt.at(i) - m_writtenAt.at(i - 1))));
    // value() gives an empty frame when the list is too short, so a missing request shows as a
    // failed comparison instead of an access out of range.
    QCOMPARE(m_fake->written.value(0),
             withCrc(blockReads ? "01 03 00 28 00 04" : "01 03 00 28 00 01"));
    // The refused channels are read again singly from the first one on, in the same round.
    if (refuses)
        QCOMPARE(m_fake->written.value(1), withCrc("01 03 00 28 00 01"));
    for (int i = 0; i < 12; ++i) {
        const Sample s = samples.at(i).first().value<Sample>();
        QCOMPARE(s.channel, i % 4);
        QVERIFY2(s.ok(), qPrintable(statusWord(s.status)));
        QCOMPARE(s.valueText(), QStringLiteral("%1.0").arg(i % 4 + 1));
    }
    // Every transaction counted once, the refused block among them.
    const Counters& c = sampler.counters();
    // The sampler's own count is held against the writes the port object signalled, an independent
    // count.
    QCOMPARE(c.requests, qint64(m_writtenAt.size()));
    QCOMPARE(c.exceptions, qint64(refuses ? 1 : 0));
}

void tst_Sampler::converterReadsInputTypeFirst()
{
    // CH1 "4~20mA" (code 0x42): 16-bit converter value 1200 tenths.
    m_module = [](const QByteArray& req) {
        // Station, function and register are enough to know the input type request. Any other
        // request gets the converter value, so the order of the two has to be checked on the
        // written frames below.
        if (req.mid(0, 4) == hex("01 03 00 DC"))
            return QList<QByteArray>{withCrc("01 03 02 00 42")};
        return QList<QByteArray>{withCrc("01 03 02 04 B0")};
    };
    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.channels = {0};
    plan.quantity = Quantity::Converter;
    plan.interval = 10s;
    QVERIFY(sampler.start(plan, 9600));
    QVERIFY(runUntil([&] { return !samples.isEmpty(); }));
    sampler.stop();
    // The type has to come first because the unit depends on it: without the code 0x42 the value
    // read from 0x0190 could not be reported in mA.
    QCOMPARE(m_fake->written.value(0), withCrc("01 03 00 DC 00 01"));
    QCOMPARE(m_fake->written.value(1), withCrc("01 03 01 90 00 01"));
    const Sample s = samples.first().first().value<Sample>();
    QCOMPARE(s.unit, device::Unit::Milliampere);
    QVERIFY2(s.ok(), qPrintable(statusWord(s.status)));
    QCOMPARE(sampler.unitOf(0), device::Unit::Milliampere);
}

void tst_Sampler::inputTypeUnreadStops()
{
    // Each request is refused, so the run already fails at the first input type read, before any
    // value is asked for.
    m_module = [](const QByteArray&) { return QList<QByteArray>{withCrc("01 83 02")}; };
    Sampler sampler(m_link.get());
    QSignalSpy stopped(&sampler, &Sampler::stopped);
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.quantity = Quantity::Converter;
    QVERIFY(sampler.start(plan, 9600));
    QVERIFY(runUntil([&] { return !stopped.isEmpty(); }));
    // The message names the channel whose input type could not be read, counted from 1.
    QVERIFY2(stopped.first().first().toString().contains(QStringLiteral("CH1 的输入类型读取失败")),
             qPrintable(stopped.first().first().toString()));
    // With no type there is no unit, so the run ends by itself and reports no sample at all.
    QCOMPARE(samples.size(), 0);
    QVERIFY(!sampler.isRunning());
}

void tst_Sampler::portLostStops()
{
    Sampler sampler(m_link.get());
    QSignalSpy stopped(&sampler, &Sampler::stopped);
    // The port vanishes while the request is being sent, so the sampler is already waiting for a
    // reply when the loss is noticed.
    m_module = [this](const QByteArray&) {
        m_fake->gone = true;
        return QList<QByteArray>{};
    };
    QVERIFY(sampler.start(Plan{}, 9600));
    QVERIFY(runUntil([&] { return !stopped.isEmpty(); }));
    QVERIFY2(stopped.first().first().toString().startsWith(QStringLiteral("串口连接已丢失")),
             qPrintable(stopped.first().first().toString()));
    // The port object closes itself on the loss; neither the sampler's user nor this test calls
    // for it.
    QVERIFY(!m_comm->PortOpen());
}

void tst_Sampler::quietAfterAFailure()
{
    // CH1's first read goes unanswered, then the module answers: CH2 is not
    // asked in that round (its station was silent), and after CH1's wait the
    // line stays quiet for the recovery time before the next round's CH1.
    int reads = 0;
    // The counter is captured by reference. It is declared before the sampler, so it outlives the
    // sampler and its writes.
    m_module = [&reads](const QByteArray&) {
        if (reads++ == 0)
            return QList<QByteArray>{};
        return QList<QByteArray>{withCrc("01 03 02 00 FA")};
    };
    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.channels = {0, 1};
    // With no interval the next round is due at once, so what separates the first two writes is
    // the wait and the recovery time alone.
    plan.interval = 0s;
    plan.blockReads = false;
    QVERIFY(sampler.start(plan, 9600));
    // Four samples are two rounds: no-reply and not-asked, then two good ones.
    QVERIFY(runUntil([&] { return samples.size() >= 4; }));
    sampler.stop();
    const Sample silent = samples.at(0).first().value<Sample>();
    QCOMPARE(statusWord(silent.status), QStringLiteral("no-reply"));
    const Sample notAsked = samples.at(1).first().value<Sample>();
    QCOMPARE(notAsked.channel, 1);
    QCOMPARE(statusWord(notAsked.status), QStringLiteral("not-asked"));
    // The wait runs from the write, the read of the port every millisecond.
    const qint64 waitMs =
        std::chrono::ceil<std::chrono::milliseconds>(sampler.replyWait(7)).count();
    // A wait can be noticed late by one poll of the port at most, and never early.
    QVERIFY2(silent.latency >= sampler.replyWait(7) &&
                 silent.latency <= sampler.replyWait(7) + Sampler::PollPeriod,
             qPrintable(QString::number(silent.latency.count())));
    // The first write is at time 0. The wait is rounded up because virtual time moves in whole
    // milliseconds, and the recovery time is added to it.
    QCOMPARE(m_writtenAt.at(1), waitMs + Sampler::RecoveryTime.count());
    // CH1 again in the next round: an answer to the same request is its
    // answer, whether or not it is late; then CH2, asked once.
    QCOMPARE(m_fake->written.at(1), m_fake->written.at(0));
    QCOMPARE(m_fake->written.at(2), withCrc("01 03 00 29 00 01"));
    const Sample again = samples.at(2).first().value<Sample>();
    QCOMPARE(again.channel, 0);
    QVERIFY(again.ok());
    const Sample second = samples.at(3).first().value<Sample>();
    QCOMPARE(second.channel, 1);
    QVERIFY(second.ok());
}

void tst_Sampler::silentModuleOneReadARound()
{
    // A silent module read one channel a read: CH1's wait each round, the
    // other channels not asked, one request a round.
    m_module = [](const QByteArray&) { return QList<QByteArray>{}; };
    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.interval = 1s;
    plan.blockReads = false;
    QVERIFY(sampler.start(plan, 9600));
    // Three rounds of four samples. They begin at 0, 1 and 2 s, well inside the default limit of 5
    // s.
    QVERIFY(runUntil([&] { return samples.size() >= 12; }));
    sampler.stop();
    // Skipping the other channels saves three waits a round: 3 requests in place of 12.
    QCOMPARE(m_fake->written.size(), 3);
    for (const QByteArray& w : m_fake->written)
        QCOMPARE(w, withCrc("01 03 00 28 00 01"));
    for (int i = 0; i < 12; ++i) {
        const Sample s = samples.at(i).first().value<Sample>();
        QCOMPARE(s.channel, i % 4);
        QCOMPARE(statusWord(s.status),
                 i % 4 == 0 ? QStringLiteral("no-reply") : QStringLiteral("not-asked"));
        QVERIFY(!s.ok());
    }
    // The counters count transactions and not samples: twelve samples failed, but only three
    // requests were made.
    QCOMPARE(sampler.counters().requests, qint64(3));
    QCOMPARE(sampler.counters().noReply, qint64(3));
}

void tst_Sampler::unansweredBlockFailsEveryChannel()
{
    // A silent module: the block's one wait fails each channel's sample, and
    // says nothing of whether the module reads blocks: the next round asks
    // the block again, after the recovery.
    m_module = [](const QByteArray&) { return QList<QByteArray>{}; };
    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.interval = 1s;
    // The plan's blockReads is left at its default, which the four-register request below shows to
    // be on.
    QVERIFY(sampler.start(plan, 9600));
    QVERIFY(runUntil([&] { return samples.size() >= 8; }));
    sampler.stop();
    QCOMPARE(m_fake->written.size(), 2);
    QCOMPARE(m_fake->written.value(0), withCrc("01 03 00 28 00 04"));
    QCOMPARE(m_fake->written.value(1), withCrc("01 03 00 28 00 04"));
    // The first round's wait and recovery fit in the interval, so the second round still starts on
    // its time.
    QCOMPARE(m_writtenAt.value(1), 1000);
    for (int i = 0; i < 8; ++i) {
        const Sample s = samples.at(i).first().value<Sample>();
        QCOMPARE(s.channel, i % 4);
        // All four channels were asked by the one block, so each is no-reply; in single reads the
        // last three would be not-asked.
        QCOMPARE(statusWord(s.status), QStringLiteral("no-reply"));
        // The wait of the block's reply: 13 bytes.
        QVERIFY2(s.latency >= sampler.replyWait(13),
                 qPrintable(QString::number(s.latency.count())));
    }
    const Counters& c = sampler.counters();
    QCOMPARE(c.requests, qint64(2));
    QCOMPARE(c.noReply, qint64(2));
}

void tst_Sampler::foreignFrameIsABadReply_data()
{
    QTest::addColumn<bool>("blockReads");
    QTest::addColumn<QByteArray>("request"); // every one the sampler writes
    QTest::addColumn<QByteArray>("reply");   // station 2's frame, CRC right
    // The frame has the very length expected, 3 + 8 + 2 = 13 bytes, and the right function and
    // byte count. Only the station tells it from the answer.
    QTest::newRow("block") << true << withCrc("01 03 00 28 00 04")
                           << withCrc("02 03 08 00 FA 00 FB 00 FC 00 FD");
    QTest::newRow("single reads") << false << withCrc("01 03 00 28 00 01")
                                  << withCrc("02 03 02 00 FA");
}

void tst_Sampler::foreignFrameIsABadReply()
{
    // Another station's frame in place of station 1's answer: a bad reply of
    // every channel the read asked, counted as not the answer, and no refusal
    // of the block (the client's poll says the same).
    QFETCH(bool, blockReads);
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, reply);
    m_module = [reply](const QByteArray&) { return QList<QByteArray>{reply}; };
    Sampler sampler(m_link.get());
    QSignalSpy samples(&sampler, &Sampler::sampleTaken);
    Plan plan;
    plan.channels = blockReads ? QList<int>{0, 1, 2, 3} : QList<int>{0};
    plan.blockReads = blockReads;
    plan.interval = 1s;
    QVERIFY(sampler.start(plan, 9600));
    // Four samples a round for the block and one for the single read, so both rows run for exactly
    // two rounds.
    const int perRound = int(plan.channels.size());
    QVERIFY(runUntil([&] { return samples.size() >= 2 * perRound; }));
    sampler.stop();
    QCOMPARE(m_fake->written.size(), 2);
    QCOMPARE(m_fake->written.value(0), request);
    QCOMPARE(m_fake->written.value(1), request);
    for (int i = 0; i < 2 * perRound; ++i) {
        const Sample s = samples.at(i).first().value<Sample>();
        QCOMPARE(s.channel, i % perRound);
        QCOMPARE(statusWord(s.status), QStringLiteral("bad-reply"));
    }
    const Counters& c = sampler.counters();
    QCOMPARE(c.requests, qint64(2));
    // Two wrong frames are two mismatches, even where they spoil eight samples.
    QCOMPARE(c.mismatched, qint64(2));
    QCOMPARE(c.crcErrors, qint64(0));
    QCOMPARE(c.noReply, qint64(0));
}

void tst_Sampler::lineBusyAfterAStopMidWait()
{
    Sampler sampler(m_link.get());
    Plan plan;
    plan.channels = {0};
    QVERIFY(sampler.start(plan, 9600));
    // Less than the reply wait, and no module is set, so the request is still open when the run is
    // stopped.
    m_time->advance(20ms);
    QVERIFY(m_link->busy());
    sampler.stop();
    // The abandoned reply may still come until its wait is over, and the
    // line is left quiet after it.
    QVERIFY(!m_link->busy());
    // What remains of the wait, 20 ms of which has gone by, and then the recovery time. Whoever
    // uses the line next has to wait this long, or could take the late reply for its own.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(sampler.replyWait(7)) - 20ms +
                      Sampler::RecoveryTime;
    QCOMPARE(sampler.lineBusyFor().count(), left.count());
    m_time->advance(left);
    QCOMPARE(sampler.lineBusyFor().count(), 0);
    // A stopped run may leave no timer armed on the shared clock.
    QCOMPARE(m_time->activeTimers(), 0);
}

void tst_Sampler::csvRows_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<int>("unit");
    QTest::addColumn<QString>("row");
    QTest::newRow("ok °C") << int(Status::Ok) << 25.0 << 1 << int(device::Unit::Celsius)
                           << "1,3,25.0,°C,ok";
    QTest::newRow("ok mA") << int(Status::Ok) << 12.345 << 3 << int(device::Unit::Milliampere)
                           << "1,3,12.345,mA,ok";
    // The sample carries 99.0 on purpose: a value must not reach the file unless the status is ok.
    QTest::newRow("no reply") << int(Status::NoReply) << 99.0 << 1 << int(device::Unit::Celsius)
                              << "1,3,,°C,no-reply";
    // A unit of None leaves its field empty, but the commas stay, so the columns keep their
    // places.
    QTest::newRow("bad reply") << int(Status::BadReply) << 0.0 << 0 << int(device::Unit::None)
                               << "1,3,,,bad-reply";
    QTest::newRow("exception") << int(Status::Exception) << 0.0 << 0 << int(device::Unit::Celsius)
                               << "1,3,,°C,exception";
    QTest::newRow("invalid") << int(Status::Invalid) << 0.0 << 0 << int(device::Unit::Celsius)
                             << "1,3,,°C,invalid";
}

void tst_Sampler::csvRows()
{
    QFETCH(int, status);
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(int, unit);
    QFETCH(QString, row);
    Sample s;
    // A fixed offset of 3600 s gives +01:00 on whatever machine the test runs; local time would
    // make the expected text depend on its zone.
    s.time = QDateTime(QDate(2026, 12, 13), QTime(23, 5, 41, 123), QTimeZone(3600));
    s.station = 1;
    // Channels are stored from 0 and written from 1, so 2 appears as 3 in the rows.
    s.channel = 2;
    s.status = Status(status);
    s.value = value;
    s.decimals = decimals;
    s.unit = device::Unit(unit);
    QCOMPARE(csvRow(s), QStringLiteral("2026-12-13T23:05:41.123+01:00,") + row);
}

void tst_Sampler::logToUnwritableFile()
{
    if (!QFile::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    CsvLog log;
    QString error;
    // On Linux /dev/full can be opened but fails each write with "no space left". The failure
    // therefore has to come out of open() itself, not at the first row.
    QVERIFY(!log.open(QStringLiteral("/dev/full"), &error));
    QVERIFY2(error.contains(QStringLiteral("无法写入记录文件 /dev/full")), qPrintable(error));
    QVERIFY(!log.isOpen());
}

void tst_Sampler::logFailsMidway()
{
    // A file-size limit makes the file fill up after a few rows, as a full disk would.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    // Going over the limit raises SIGXFSZ, which by default ends the process. When it is ignored,
    // the write fails with an error instead, which is what the log has to handle.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // Only the soft limit is lowered, in bytes, so the old one can be set again without
    // privileges. It holds for the whole process until then.
    small.rlim_cur = 300;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    CsvLog log;
    QSignalSpy failed(&log, &CsvLog::failed);
    QVERIFY(log.open(path));
    Sample s;
    s.time = QDateTime::currentDateTime();
    s.status = Status::Ok;
    s.value = 21.5;
    s.decimals = 1;
    s.unit = device::Unit::Celsius;
    int written = 0;
    // The count also goes up for the call that fails: if the sixth write fails, written is 6 and
    // rows() must be 5. The bound of 20 ends the loop should no failure be signalled.
    for (; written < 20 && failed.isEmpty(); ++written)
        log.write(s);
    // Limit and signal handler are put back before the checks below, since a failed check returns
    // from the function at once.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);

    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(QStringLiteral("无法写入记录文件")),
             qPrintable(failed.first().first().toString()));
    QVERIFY(!log.isOpen());
    log.write(s); // closed: nothing more, no second signal
    QCOMPARE(failed.size(), 1);
    // Every row counted as written is whole in the file, after the header.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = file.readAll().split('\n');
    QCOMPARE(lines.first(), CsvHeader.toUtf8());
    QCOMPARE(qint64(written - 1), log.rows());
    // Index 0 is the header, so row i is line i. The same sample was written each time, so one
    // expected text serves for all rows.
    for (qint64 i = 1; i <= log.rows(); ++i)
        QCOMPARE(lines.at(i), csvRow(s).toUtf8());
}

void tst_Sampler::logOfEarlierRunKept_data()
{
    QTest::addColumn<QByteArray>("before"); // the file's bytes before open()
    QTest::addColumn<bool>("opens");
    QTest::addColumn<qint64>("kept");
    const QByteArray header = CsvHeader.toUtf8() + '\n';
    const QByteArray row = "2026-12-13T23:05:41.123+01:00,1,1,21.5,°C,ok\n";
    QTest::newRow("empty file") << QByteArray() << true << qint64(0);
    QTest::newRow("header only") << header << true << qint64(0);
    QTest::newRow("three rows") << header + row + row + row << true << qint64(3);
    // The cut row counts among the kept ones although it is incomplete: one whole row and one
    // piece make 2.
    QTest::newRow("last row cut short") << header + row + row.left(20) << true << qint64(2);
    QTest::newRow("another file") << QByteArray("name,value\nx,1\n") << false << qint64(0);
}

void tst_Sampler::logOfEarlierRunKept()
{
    QFETCH(QByteArray, before);
    QFETCH(bool, opens);
    QFETCH(qint64, kept);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("log.csv"));
    {
        // The inner scope closes the file, so its bytes are on disk before the log opens it.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(before), before.size());
    }
    CsvLog log;
    QString error;
    QCOMPARE(log.open(path, &error), opens);
    Sample s;
    s.time = QDateTime::currentDateTime();
    s.status = Status::Ok;
    s.value = 22.5;
    s.decimals = 1;
    s.unit = device::Unit::Celsius;
    // This also runs when open() refused the file; the comparison below then shows that a write to
    // a log that is not open changes nothing.
    log.write(s);
    log.close();
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray after = f.readAll();
    if (!opens) {
        // Not a log: refused, left as it was, and said why.
        QVERIFY2(error.contains(path), qPrintable(error));
        QCOMPARE(after, before);
        return;
    }
    QVERIFY(after.endsWith(csvRow(s).toUtf8() + '\n'));
    // The text ends in a line end, so the last element of the split is empty and has to be counted
    // in the sizes below.
    const QList<QByteArray> lines = after.split('\n');
    QCOMPARE(lines.first(), CsvHeader.toUtf8());
    QCOMPARE(log.appended(), !before.isEmpty());
    QCOMPARE(log.keptRows(), kept);
    if (before.isEmpty()) {
        QCOMPARE(lines.size(), 3); // header, row, and the end
        return;
    }
    // Every byte of the earlier run stays; the new run begins after its marker.
    QVERIFY(after.startsWith(before));
    // Counted from the end: the empty element, the new row, then the marker.
    const QByteArray marker = lines.at(lines.size() - 3);
    // The marker is a row like the others, with a time and a status and four empty fields between,
    // so the number of columns stays the same.
    QVERIFY2(marker.endsWith(",,,,," + ResumedStatus.toUtf8()), marker.constData());
    QCOMPARE(lines.count(CsvHeader.toUtf8()), 1);
    // Header, kept rows, then marker, new row and the empty end: three kept rows give 7. With the
    // cut row it is 1 + 2 + 3 = 6, which holds only if the marker starts on a line of its own.
    QCOMPARE(qint64(lines.size()), 1 + kept + 3);
}

QTEST_GUILESS_MAIN(tst_Sampler)
#include "tst_sampler.moc"
