// The client's transactions in virtual time: a line that answers each write
// as a scripted module does, at the times it would, and a clock that moves
// only as the transactor waits. What each reply comes to, the retries and the
// quiet before them, a late answer to an earlier request, a local echo.
#include "codec.h"
#include "transactor.h"

#include <QtTest>

#include <deque>
#include <functional>

using namespace std::chrono;
using namespace std::chrono_literals;
using cli::TransactionResult;
using cli::Transactor;
using Kind = linking::Outcome;
using serial::Clock;

namespace
{

QByteArray withCrc(const char* text)
{
    return codec::appendCrc(QByteArray::fromHex(QByteArray(text).replace(' ', "")));
}

/// A read of one holding register `reg` at station 1.
QByteArray readOf(int reg)
{
    QByteArray body = QByteArray::fromHex("0103");
    body += char(reg >> 8);
    body += char(reg & 0xFF);
    body += QByteArray::fromHex("0001");
    return codec::appendCrc(body);
}

/// What the module sends for a write: bytes that land that long after the
/// request's last byte on the line.
struct Answer {
    milliseconds after;
    QByteArray bytes;
};

/// A line on a virtual clock: each write is answered by `module`, and a read
/// returns the next bytes that have landed by its time, the clock moving on
/// to them (or to the read's limit).
class VirtualLine final : public cli::RequestLine
{
public:
    std::function<QList<Answer>(const QByteArray& request, int index)> module;
    QList<QByteArray> written;
    QList<Clock::time_point> writtenAt;
    Clock::time_point start = Clock::time_point(hours(1));

    const serial::LineSettings& settings() const override { return m_settings; }
    bool write(const QByteArray& bytes, QString*) override
    {
        writtenAt << m_now;
        written << bytes;
        const auto end = m_now + m_settings.charTime() * bytes.size();
        if (module) {
            for (const Answer& a : module(bytes, int(written.size()) - 1))
                m_landing.push_back({end + a.after, a.bytes});
        }
        std::sort(m_landing.begin(), m_landing.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        return true;
    }
    QByteArray read(Clock::time_point until, QString*) override
    {
        if (!m_landing.empty() && m_landing.front().first <= until) {
            m_now = std::max(m_now, m_landing.front().first);
            const QByteArray bytes = m_landing.front().second;
            m_landing.pop_front();
            return bytes;
        }
        m_now = std::max(m_now, until);
        return {};
    }
    void discardInput() override
    {
        while (!m_landing.empty() && m_landing.front().first <= m_now)
            m_landing.pop_front();
    }
    Clock::time_point now() const override { return m_now; }
    void sleepUntil(Clock::time_point until) override { m_now = std::max(m_now, until); }

    /// Milliseconds from the start to `t`, to the microsecond.
    double msAt(Clock::time_point t) const
    {
        return duration<double, std::milli>(t - start).count();
    }

private:
    serial::LineSettings m_settings; // 9600 8N1
    Clock::time_point m_now = start;
    std::deque<std::pair<Clock::time_point, QByteArray>> m_landing;
};

} // namespace

Q_DECLARE_METATYPE(Kind)

class tst_Transactor : public QObject
{
    Q_OBJECT
private slots:
    void exchanges_data();
    void exchanges();
    void retryWaitsForTheLineToBeQuiet();
    void lateAnswerOfAnEarlierRequestIsNotTaken();
    void localEchoIsSkipped();
    void probeRefusalIsNoLateAnswer();
};

void tst_Transactor::exchanges_data()
{
    QTest::addColumn<QList<QList<Answer>>>("answers"); ///< per write
    QTest::addColumn<int>("retries");
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<double>("latencyMs"); ///< from the write; -1: none

    const QByteArray data = withCrc("01 03 02 00 FA");
    // 9600 8N1: the request's 8 bytes take 8.333 ms on the line.
    QTest::newRow("reply") << QList<QList<Answer>>{{{20ms, data}}} << 0 << Kind::Reply << 1 << data
                           << 28.333;
    QTest::newRow("reply in two pieces")
        << QList<QList<Answer>>{{{10ms, data.left(3)}, {13ms, data.mid(3)}}} << 0 << Kind::Reply
        << 1 << data << 21.333;
    QTest::newRow("exception") << QList<QList<Answer>>{{{15ms, withCrc("01 83 02")}}} << 0
                               << Kind::Exception << 1 << withCrc("01 83 02") << 23.333;
    QTest::newRow("silent, two retries")
        << QList<QList<Answer>>{{}, {}, {}} << 2 << Kind::NoReply << 3 << QByteArray() << -1.0;
    QByteArray bad = data;
    bad[4] = char(0xFB);
    QTest::newRow("bad CRC, then the reply on a retry")
        << QList<QList<Answer>>{{{20ms, bad}}, {{20ms, data}}} << 1 << Kind::Reply << 2 << data
        << 28.333;
    QTest::newRow("bad CRC with no retry")
        << QList<QList<Answer>>{{{20ms, bad}}} << 0 << Kind::BadCrc << 1 << QByteArray() << -1.0;
    QTest::newRow("half a reply") << QList<QList<Answer>>{{{20ms, data.left(3)}}} << 0
                                  << Kind::NoReply << 1 << QByteArray() << -1.0;
    // Two modules at station 1 answer at once: the bytes hold no reply. A
    // collision on one try is the request's outcome however the later tries
    // end (the second module does not go away), unless one is answered.
    const QByteArray collided = QByteArray::fromHex("0102000040052A1E");
    QTest::newRow("answers collided, no retry") << QList<QList<Answer>>{{{20ms, collided}}} << 0
                                                << Kind::Collision << 1 << QByteArray() << -1.0;
    QTest::newRow("answers collided, then a damaged one, then silence")
        << QList<QList<Answer>>{{{20ms, collided}}, {{20ms, bad}}, {}} << 2 << Kind::Collision << 3
        << QByteArray() << -1.0;
    QTest::newRow("silence, then answers collided, then the beginning of a reply")
        << QList<QList<Answer>>{{}, {{20ms, collided}}, {{20ms, data.left(3)}}} << 2
        << Kind::Collision << 3 << QByteArray() << -1.0;
    QTest::newRow("answers collided, then the reply")
        << QList<QList<Answer>>{{{20ms, collided}}, {{20ms, data}}} << 1 << Kind::Reply << 2 << data
        << 28.333;
    QTest::newRow("another station's reply, then ours")
        << QList<QList<Answer>>{{{10ms, withCrc("02 03 02 00 FA")}, {40ms, data}}} << 0
        << Kind::Reply << 1 << data << 48.333;
}

void tst_Transactor::exchanges()
{
    QFETCH(QList<QList<Answer>>, answers);
    QFETCH(int, retries);
    QFETCH(Kind, kind);
    QFETCH(int, attempts);
    QFETCH(QByteArray, reply);
    QFETCH(double, latencyMs);

    VirtualLine line;
    line.module = [&](const QByteArray&, int i) { return answers.value(i); };
    Transactor tx(line, 100ms, retries);
    const TransactionResult r = tx.run(readOf(0x1F));
    QCOMPARE(r.outcome, kind);
    QCOMPARE(r.attempts, attempts);
    QCOMPARE(line.written.size(), attempts);
    QVERIFY(r.sent);
    QCOMPARE(r.reply, reply);
    if (latencyMs >= 0)
        QCOMPARE(qRound(duration<double, std::milli>(r.latency).count() * 1000),
                 qRound(latencyMs * 1000));
}

void tst_Transactor::retryWaitsForTheLineToBeQuiet()
{
    // Each retry waits out the whole window in which the unanswered
    // request's reply could still come, so that it is never taken for the
    // retry's; a reply that lands in that window restarts the quiet.
    VirtualLine line;
    line.module = [](const QByteArray&, int i) {
        return i == 1 ? QList<Answer>{{150ms, QByteArray::fromHex("55")}} : QList<Answer>{};
    };
    Transactor tx(line, 100ms, 2);
    const TransactionResult r = tx.run(readOf(0x1F));
    QCOMPARE(r.outcome, Kind::NoReply);
    QCOMPARE(line.written.size(), 3);
    const double request = 8 * 1.0416667; // ms on the line
    const double quiet = duration<double, std::milli>(tx.quietTime()).count();
    // The first retry: the time-out after the request, then the quiet.
    QCOMPARE(qRound(line.msAt(line.writtenAt.at(1)) * 1000),
             qRound((request + 100 + quiet) * 1000));
    // The second: the noise 150 ms after the retry's request restarted it.
    const double noise = line.msAt(line.writtenAt.at(1)) + request + 150;
    QCOMPARE(qRound(line.msAt(line.writtenAt.at(2)) * 1000), qRound((noise + quiet) * 1000));
}

void tst_Transactor::lateAnswerOfAnEarlierRequestIsNotTaken()
{
    // A slow module answers the first read 150 ms after it, beyond the
    // 100 ms time-out; the next read, of the same shape, must not take that
    // answer for its own, and the wait grows to the module's pace.
    const QByteArray first = withCrc("01 03 02 00 01");
    const QByteArray second = withCrc("01 03 02 00 02");
    VirtualLine line;
    line.module = [&](const QByteArray&, int i) {
        return QList<Answer>{{150ms, i == 0 ? first : second}};
    };
    Transactor tx(line, 100ms, 0);
    QCOMPARE(tx.run(readOf(0x1F)).outcome, Kind::NoReply);
    const TransactionResult r = tx.run(readOf(0x20));
    QCOMPARE(r.outcome, Kind::Reply);
    QCOMPARE(r.reply, second);
    QVERIFY2(tx.timeout() > 150ms,
             qPrintable(QString::number(duration_cast<milliseconds>(tx.timeout()).count())));
    // The second read went out only after the late answer and the quiet after it.
    QVERIFY(line.msAt(line.writtenAt.at(1)) > 8.333 + 150);
}

void tst_Transactor::localEchoIsSkipped()
{
    // An adapter that hands each request straight back: the copy is skipped
    // and only what follows it is the reply.
    const QByteArray data = withCrc("01 03 02 00 FA");
    VirtualLine line;
    line.module = [&](const QByteArray& request, int) {
        return QList<Answer>{{0ms, request}, {20ms, data}};
    };
    Transactor tx(line, 100ms, 0);
    QCOMPARE(tx.echo(), Transactor::Echo::Unknown);
    const TransactionResult r = tx.run(readOf(0x1F));
    QCOMPARE(r.outcome, Kind::Reply);
    QCOMPARE(r.reply, data);
    QCOMPARE(tx.echo(), Transactor::Echo::On);

    // A write while the echo is on: only an echo after the echo confirms it.
    const QByteArray write = withCrc("01 06 00 1F 00 05");
    line.module = [&](const QByteArray& request, int) { return QList<Answer>{{0ms, request}}; };
    const TransactionResult w = tx.run(write);
    QCOMPARE(w.outcome, Kind::NoReply);
    QVERIFY(w.sent);
}

void tst_Transactor::probeRefusalIsNoLateAnswer()
{
    // An earlier run left reads at station 1 unanswered. A write's echo probe
    // (a read of the register written) is refused by the module, as it always
    // refuses a read of that register: the refusal is the probe's answer, not
    // an earlier request's late one; the wait does not grow and the write
    // goes out at once.
    const QByteArray write = withCrc("01 06 01 09 5A A5");
    VirtualLine line;
    line.module = [&](const QByteArray& request, int) {
        return QList<Answer>{{8ms, quint8(request[1]) == 3 ? withCrc("01 83 02") : request}};
    };
    Transactor tx(line, 500ms, 2);
    tx.addUnanswered({{readOf(0x21), line.now() - 1500ms}, {readOf(0x28), line.now() - 1200ms}});
    const TransactionResult r = tx.run(write);
    QCOMPARE(r.outcome, Kind::Reply);
    QCOMPARE(r.reply, write);
    QCOMPARE(r.lateReplies, 0);
    QCOMPARE(tx.timeout(), std::chrono::nanoseconds(500ms));
    QCOMPARE(line.written.size(), 2);
    // The write right after the probe's answer: no quiet time of a grown wait.
    QVERIFY2(line.msAt(line.writtenAt.at(1)) < 30,
             qPrintable(QString::number(line.msAt(line.writtenAt.at(1)))));
}

QTEST_GUILESS_MAIN(tst_Transactor)
#include "tst_transactor.moc"
