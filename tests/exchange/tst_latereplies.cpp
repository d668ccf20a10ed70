// The late-reply rule on its own, in virtual time: which frames could answer
// which request, the horizon, a request asked again, the wait grown by a late
// reply, the requests a busy module did not hear, and a late answer found in
// a run of bytes.
#include "codec.h"
#include "latereplies.h"

#include <QtTest>

using namespace std::chrono;
using namespace std::chrono_literals;
using linking::Clock;
using linking::LateReplies;

namespace
{
QByteArray withCrc(const char* text)
{
    return codec::appendCrc(QByteArray::fromHex(QByteArray(text).replace(' ', "")));
}

const Clock::time_point T0{};
constexpr nanoseconds CharTime = 1'041'667ns; // 9600 8N1
} // namespace

class tst_LateReplies : public QObject
{
    Q_OBJECT
private slots:
    void couldAnswer_data();
    void couldAnswer();
    void horizon();
    void theSameRequestAskedAgainIsAnswered();
    void aLateReplyGrowsTheWait();
    void whatTheBusyModuleDidNotHearIsForgotten();
    void lateFrameInARunOfBytes();
};

void tst_LateReplies::couldAnswer_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("could");
    const QByteArray read1 = withCrc("01 03 00 28 00 01");
    QTest::newRow("read, one register") << read1 << withCrc("01 03 02 01 C0") << true;
    QTest::newRow("read, its exception") << read1 << withCrc("01 83 02") << true;
    QTest::newRow("read, another station") << read1 << withCrc("02 03 02 01 C0") << false;
    QTest::newRow("read, another function") << read1 << withCrc("01 04 02 01 C0") << false;
    QTest::newRow("read, two registers") << read1 << withCrc("01 03 04 00 00 01 C0") << false;
    QTest::newRow("station 0, any station answers")
        << withCrc("00 03 00 28 00 01") << withCrc("07 03 02 01 C0") << true;
    const QByteArray write = withCrc("01 06 00 0A 00 05");
    QTest::newRow("write, its echo") << write << write << true;
    QTest::newRow("write, another value's echo") << write << withCrc("01 06 00 0A 00 06") << false;
}

void tst_LateReplies::couldAnswer()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, frame);
    QFETCH(bool, could);
    QCOMPARE(LateReplies::couldAnswer(request, frame), could);
}

void tst_LateReplies::horizon()
{
    LateReplies late;
    late.setTimeout(100ms);
    QCOMPARE(late.horizon(), nanoseconds(2s)); // at least 2 s
    late.setTimeout(618ms);
    QCOMPARE(late.horizon(), nanoseconds(6180ms)); // ten waits
    const QByteArray request = withCrc("01 03 00 28 00 01");
    const QByteArray reply = withCrc("01 03 02 01 C0");
    late.remember(request, T0, T0);
    QCOMPARE(late.answeredBy(reply, T0 + 6s), 0);
    QCOMPARE(late.answeredBy(reply, T0 + 6180ms), -1); // past its horizon
    QCOMPARE(late.left(T0 + 6s).size(), size_t(1));
    QVERIFY(late.left(T0 + 7s).empty());
}

void tst_LateReplies::theSameRequestAskedAgainIsAnswered()
{
    LateReplies late;
    late.setTimeout(100ms);
    const QByteArray temperature = withCrc("01 03 00 28 00 01");
    const QByteArray upper = withCrc("01 03 00 2C 00 01");
    const QByteArray reply = withCrc("01 03 02 01 C0");
    late.remember(temperature, T0, T0);
    // Another request of the same shape: the reply may be the earlier one's.
    QCOMPARE(late.answeredBy(reply, T0 + 300ms, upper), 0);
    // The same request asked again asks the same question.
    QCOMPARE(late.answeredBy(reply, T0 + 300ms, temperature), -1);
    late.answered(temperature);
    QVERIFY(late.empty());
}

void tst_LateReplies::aLateReplyGrowsTheWait()
{
    LateReplies late;
    late.setTimeout(100ms);
    QCOMPARE(late.wait(100ms), nanoseconds(100ms));
    late.remember(withCrc("01 03 00 28 00 01"), T0, T0);
    const auto seen = late.seen(0, T0 + 700ms, CharTime, 100ms);
    QCOMPARE(seen.delay, nanoseconds(700ms));
    QVERIFY(seen.grew);
    // Twice the delay and the reply's own time, within the horizon.
    QCOMPARE(late.lateWait(), nanoseconds(1400ms) + CharTime * 7);
    QCOMPARE(late.wait(100ms), late.lateWait());
    QVERIFY(late.empty());
    // A shorter delay later does not shrink it.
    late.remember(withCrc("01 03 00 29 00 01"), T0 + 2s, T0 + 2s);
    QVERIFY(!late.seen(0, T0 + 2s + 200ms, CharTime, 100ms).grew);
    QCOMPARE(late.wait(100ms), nanoseconds(1400ms) + CharTime * 7);
    late.resetWait();
    QCOMPARE(late.wait(100ms), nanoseconds(100ms));
    // Capped by the horizon.
    late.remember(withCrc("01 03 00 29 00 01"), T0, T0);
    late.seen(0, T0 + 1900ms, CharTime, 100ms);
    QCOMPARE(late.lateWait(), late.horizon());
}

void tst_LateReplies::whatTheBusyModuleDidNotHearIsForgotten()
{
    LateReplies late;
    late.setTimeout(100ms);
    late.remember(withCrc("01 03 00 28 00 01"), T0, T0);
    late.remember(withCrc("01 03 00 29 00 01"), T0 + 200ms, T0 + 200ms); // station 1, while busy
    late.remember(withCrc("02 03 00 29 00 01"), T0 + 300ms, T0 + 300ms); // another station
    late.seen(0, T0 + 700ms, CharTime, 100ms);
    const auto left = late.left(T0 + 800ms);
    QCOMPARE(left.size(), size_t(1));
    QCOMPARE(quint8(left.front().request[0]), quint8(2));
}

void tst_LateReplies::lateFrameInARunOfBytes()
{
    LateReplies late;
    late.setTimeout(100ms);
    late.remember(withCrc("01 03 00 28 00 01"), T0, T0);
    const QByteArray bytes = QByteArray::fromHex("FF00") + withCrc("01 03 02 01 C0");
    const auto found = late.lateFrame(bytes, T0 + 500ms);
    QCOMPARE(found.first, 0);
    QCOMPARE(found.second, 2);
    QCOMPARE(late.lateFrame(QByteArray::fromHex("FF0001"), T0 + 500ms).first, -1);
}

QTEST_GUILESS_MAIN(tst_LateReplies)
#include "tst_latereplies.moc"
