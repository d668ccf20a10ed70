/*
 * Checks the serial port object against a fake backend: opening and its result codes, line
 * settings, write time-outs, the collecting of received bytes, and the loss of the port. Bytes
 * placed in the backend are picked up by a poll and gathered in a buffer, and one OnComm follows
 * once the line has been quiet for more than 100 ms. Most tests drive polls and clock by hand
 * through a rig, so the poll that raises a signal is known exactly; one uses a real timer. The
 * table of rates and the numbering of ports are tested on their own.
 */
#include "ccomm.h"
#include "fakeserialbackend.h"
#include "portmap.h"
#include "porttable.h"

#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

using serial::FakeSerialBackend;

/// A serial port object over the fake backend, polled by hand on a hand-driven clock.
struct Rig {
    // Declared before comm, which is built from it; members are initialised in the order they are
    // declared.
    std::shared_ptr<FakeSerialBackend> backend = std::make_shared<FakeSerialBackend>();
    // Also before comm, so it is destroyed after the object that was given its address. It is
    // started by an open, but the tests with a rig run no event loop, so polls come from poll()
    // alone.
    QTimer timer;
    cComm comm{backend};
    quint32 now = 1000;

    Rig()
    {
        comm.setTickSource([this] { return now; });
        comm.InitObject(&timer);
    }
    /// Advances the clock by `ms` and runs one poll.
    void poll(quint32 ms = 50)
    {
        // The clock moves first, so bytes put in pending before the call count as arrived at the
        // new time.
        now += ms;
        comm.Poll();
    }
};

class tst_ccomm : public QObject
{
    Q_OBJECT
private slots:
    void baudCodes_data();
    void baudCodes();
    void initObjectTakesTimer();
    void openResults_data();
    void openResults();
    void openWhileOpenChangesNothing();
    void modeWord_data();
    void modeWord();
    void unsupportedRateLeavesTimerAlone();
    void writeTimeouts_data();
    void writeTimeouts();
    void sendRaisesOnSend();
    void burstsMakeOneOnComm_data();
    void burstsMakeOneOnComm();
    void getDataTwice();
    void overflowKeepsFirstBytes();
    void quietTimeSurvivesTickWrap();
    void closeLeavesPollTimerRunning();
    void portList();
    void deviceGoneClosesAndTells();
    void failedWriteClosesAndTells();
    void severalListeners();
    void realTimerRaisesOnCommAfterQuietTime();
    void portMapOrder();
};

void tst_ccomm::baudCodes_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("code");
    QTest::newRow("50") << 50 << 0;
    QTest::newRow("300") << 300 << 5;
    QTest::newRow("9600") << 9600 << 12;
    QTest::newRow("115200") << 115200 << 16;
    QTest::newRow("921600") << 921600 << 19;
    // A rate outside the table gives -1, which is no valid code; 50 has code 0, so a caller must
    // not test for zero.
    QTest::newRow("43000 not in table") << 43000 << -1;
    QTest::newRow("56000 not in table") << 56000 << -1;
    QTest::newRow("0") << 0 << -1;
}

void tst_ccomm::baudCodes()
{
    QFETCH(int, rate);
    QFETCH(int, code);
    QCOMPARE(serial::GetBaudCode(rate), code);
}

void tst_ccomm::initObjectTakesTimer()
{
    auto backend = std::make_shared<FakeSerialBackend>();
    QTimer timer;
    // A running timer with another interval makes the takeover visible: InitObject() has to stop
    // it and set 50 ms, and leaves the start to OpenComm().
    timer.setInterval(999);
    timer.start();
    cComm comm(backend);
    comm.InitObject(&timer);
    QVERIFY(!timer.isActive());
    QCOMPARE(timer.interval(), 50);
}

void tst_ccomm::openResults_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<int>("setLine");
    QTest::addColumn<int>("dtr");
    QTest::addColumn<int>("rts");
    QTest::addColumn<int>("result");
    using namespace serial;
    QTest::newRow("open at 9600") << 1 << 9600 << int(Ok) << int(Ok) << int(Ok) << 0;
    // A port without DTR and RTS lines still opens. NoSuchLine is accepted for them, while Failed,
    // in the rows below, ends the open with 1.
    QTest::newRow("pty without modem lines")
        << 1 << 9600 << int(Ok) << int(NoSuchLine) << int(NoSuchLine) << 0;
    QTest::newRow("43000") << 1 << 43000 << int(Ok) << int(Ok) << int(Ok) << 3;
    QTest::newRow("56000") << 1 << 56000 << int(Ok) << int(Ok) << int(Ok) << 3;
    QTest::newRow("absent port") << 7 << 9600 << int(Ok) << int(Ok) << int(Ok) << 1;
    QTest::newRow("line refused") << 1 << 9600 << int(Failed) << int(Ok) << int(Ok) << 1;
    QTest::newRow("DTR failed") << 1 << 9600 << int(Ok) << int(Failed) << int(Ok) << 1;
    QTest::newRow("RTS failed") << 1 << 9600 << int(Ok) << int(Ok) << int(Failed) << 1;
}

void tst_ccomm::openResults()
{
    QFETCH(int, port);
    QFETCH(int, baud);
    QFETCH(int, setLine);
    QFETCH(int, dtr);
    QFETCH(int, rts);
    QFETCH(int, result);
    Rig r;
    r.backend->setLineResult = setLine;
    r.backend->dtrResult = dtr;
    r.backend->rtsResult = rts;
    QCOMPARE(r.comm.OpenComm(port, baud, 0, 0), result);
    QCOMPARE(r.comm.PortOpen(), result == 0);
    // The poll timer is started by a successful open and by no failed one.
    QCOMPARE(r.timer.isActive(), result == 0);
    // The rate is looked up before the backend is touched, so a refused one leaves no calls at
    // all.
    if (result == 3)
        QVERIFY2(r.backend->calls.isEmpty(), qPrintable(r.backend->calls.join("; ")));
    // A failure at any step, even an absent port, ends with a close, so no half-opened port is
    // left behind.
    if (result == 1) {
        QCOMPARE(r.backend->calls.last(), QStringLiteral("close %1").arg(port));
        QVERIFY(r.backend->openPorts.isEmpty());
    }
    if (result == 0) {
        QCOMPARE(r.backend->calls.first(), QStringLiteral("open 1"));
        // Port 1, rate code 12 for 9600, and mode word 3 for stop and parity codes 0.
        QVERIFY(r.backend->calls.contains("setLine 1 12 3"));
        QVERIFY(r.backend->calls.contains("flow 1 0"));
        QVERIFY(r.backend->calls.contains("dtr 1 1"));
        QVERIFY(r.backend->calls.contains("rts 1 1"));
        QCOMPARE(r.backend->timeoutsSet, QList<qint64>{100});
    }
}

void tst_ccomm::openWhileOpenChangesNothing()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    const QStringList before = r.backend->calls;
    // Every argument differs from the first open, so anything taken over before the check for an
    // open port would show below.
    QCOMPARE(r.comm.OpenComm(2, 300, 1, 2), 2);
    QCOMPARE(r.backend->calls, before);
    QCOMPARE(r.comm.CommPort(), 1);
    QCOMPARE(r.comm.modeWord(), 3);
    QVERIFY(r.timer.isActive());
}

void tst_ccomm::modeWord_data()
{
    QTest::addColumn<QList<int>>("opens"); // pairs of (stop, parity), each opened then closed
    QTest::addColumn<int>("mode");
    QTest::newRow("two stop bits, even") << QList<int>{1, 2} << 31;
    // Odd parity adds 8 to the plain mode word: 3 + 8 = 11.
    QTest::newRow("one stop bit, odd") << QList<int>{0, 1} << 11;
    QTest::newRow("one stop bit, none") << QList<int>{0, 0} << 3;
    QTest::newRow("stop 5, parity -1 keep the creation codes") << QList<int>{5, -1} << 3;
    // Codes out of range are ignored and the open succeeds. The codes from the earlier open
    // outlast CloseComm(), so the mode stays 31 and does not fall back to 3.
    QTest::newRow("stop 5, parity -1 keep earlier codes") << QList<int>{1, 2, 5, -1} << 31;
}

void tst_ccomm::modeWord()
{
    QFETCH(QList<int>, opens);
    QFETCH(int, mode);
    Rig r;
    for (int i = 0; i < opens.size(); i += 2) {
        QCOMPARE(r.comm.OpenComm(1, 9600, opens[i], opens[i + 1]), 0);
        r.comm.CloseComm();
    }
    // The backend keeps the mode word by port, so this is the one set by the last open.
    QCOMPARE(r.backend->modeWords.value(1), mode);
}

void tst_ccomm::unsupportedRateLeavesTimerAlone()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    r.comm.CloseComm();
    // CloseComm() leaves the timer running, and an open refused for its rate must not stop it
    // either.
    QVERIFY(r.timer.isActive());
    QCOMPARE(r.comm.OpenComm(1, 43000, 0, 0), 3);
    QVERIFY(r.timer.isActive());
    QVERIFY(!r.comm.PortOpen());
}

void tst_ccomm::writeTimeouts_data()
{
    // The times follow 512000 / baud, rounded to the nearest, with 512 as the least: 300 gives
    // 1706.67, so 1707, while 1200 would give 427 and is raised to 512.
    QTest::addColumn<int>("baud");
    QTest::addColumn<qint64>("during");
    QTest::newRow("9600") << 9600 << qint64(512);
    QTest::newRow("1200") << 1200 << qint64(512);
    QTest::newRow("600") << 600 << qint64(853);
    QTest::newRow("300") << 300 << qint64(1707);
    QTest::newRow("150") << 150 << qint64(3413);
    QTest::newRow("50") << 50 << qint64(10240);
}

void tst_ccomm::writeTimeouts()
{
    QFETCH(int, baud);
    QFETCH(qint64, during);
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, baud, 0, 0), 0);
    r.comm.SendData(QByteArray::fromHex("0103001F0001B5CC"));
    // Taken by the backend at the moment of the write, which shows that the longer time-out was in
    // force by then and not set too late.
    QCOMPARE(r.backend->timeoutAtWrite, QList<qint64>{during});
    // Base time-out from the set-up, the write's own, then the base restored.
    QCOMPARE(r.backend->timeoutsSet, (QList<qint64>{100, during, 100}));
    QCOMPARE(r.backend->written.first(), QByteArray::fromHex("0103001F0001B5CC"));
}

void tst_ccomm::sendRaisesOnSend()
{
    Rig r;
    QSignalSpy sent(&r.comm, &cComm::OnSend);
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    const QByteArray frame = QByteArray::fromHex("010300000001840A");
    r.comm.SendData(frame);
    QCOMPARE(sent.count(), 1);
    QCOMPARE(sent.first().first().toByteArray(), frame);
}

void tst_ccomm::burstsMakeOneOnComm_data()
{
    // Each step: milliseconds since the previous poll, bytes arriving just before it.
    QTest::addColumn<QList<int>>("gaps");
    QTest::addColumn<QList<QByteArray>>("arrivals");
    QTest::addColumn<QList<int>>("onCommAfterPoll"); // poll indexes that raise OnComm
    const QByteArray a = QByteArray::fromHex("010302");
    const QByteArray b = QByteArray::fromHex("00057847");
    // The data is seen at 1050. The polls at 1100 and 1150 find 50 and 100 ms of quiet, and the
    // one at 1200, index 3, is the first past 100.
    QTest::newRow("one reply: OnComm on the third poll after its data")
        << QList<int>{50, 50, 50, 50} << QList<QByteArray>{a + b, {}, {}, {}} << QList<int>{3};
    // The second piece, at 1110, starts the quiet time anew: 1160 and 1210 are too early, and
    // 1260, index 4, raises the signal.
    QTest::newRow("two pieces 60 ms apart: one OnComm after the second")
        << QList<int>{50, 60, 50, 50, 50} << QList<QByteArray>{a, b, {}, {}, {}} << QList<int>{4};
    QTest::newRow("100 ms exactly is not quiet enough")
        << QList<int>{50, 100, 1} << QList<QByteArray>{a, {}, {}} << QList<int>{2};
    // Once raised, the signal is not repeated in the silence of polls 4 and 5; the new data at
    // poll 6 starts another burst, which ends at poll 9.
    QTest::newRow("two replies 300 ms apart: two OnComm")
        << QList<int>{50, 50, 50, 50, 50, 50, 50, 50, 50, 50}
        << QList<QByteArray>{a + b, {}, {}, {}, {}, {}, a + b, {}, {}, {}} << QList<int>{3, 9};
}

void tst_ccomm::burstsMakeOneOnComm()
{
    QFETCH(QList<int>, gaps);
    QFETCH(QList<QByteArray>, arrivals);
    QFETCH(QList<int>, onCommAfterPoll);
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy spy(&r.comm, &cComm::OnComm);
    QList<int> raised;
    for (int i = 0; i < gaps.size(); ++i) {
        r.backend->pending += arrivals[i];
        // The count before and after each poll shows which poll raised the signal, not merely how
        // many were raised.
        const int before = spy.count();
        r.poll(quint32(gaps[i]));
        if (spy.count() > before)
            raised << i;
    }
    QCOMPARE(raised, onCommAfterPoll);
}

void tst_ccomm::getDataTwice()
{
    Rig r;
    // Even with nothing ever received the result is one element, a zero byte. A caller has to ask
    // DataLen() to know whether there is data.
    QCOMPARE(r.comm.GetData(), QByteArray(1, '\0'));
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    r.backend->pending = QByteArray::fromHex("01030200057847");
    r.poll();
    QCOMPARE(r.comm.DataLen(), 7);
    QCOMPARE(r.comm.GetData(), QByteArray::fromHex("01030200057847"));
    QCOMPARE(r.comm.DataLen(), 0);
    // An empty buffer gives one element: the first byte of the earlier data.
    QCOMPARE(r.comm.GetData(), QByteArray::fromHex("01"));
    QCOMPARE(r.comm.DataLen(), 0);
}

void tst_ccomm::overflowKeepsFirstBytes()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QByteArray flood(30000, '\0');
    // The pattern repeats every 251 bytes, which does not divide the 1024 of a poll, so a lost or
    // shifted chunk would change the content.
    for (int i = 0; i < flood.size(); ++i)
        flood[i] = char(i % 251);
    r.backend->pending = flood;
    // 30 polls take in the 30000 bytes, and the last 10 add 100 ms of quiet, which is not yet over
    // the limit. What does not fit the buffer is dropped, and later bytes do not replace earlier
    // ones.
    for (int i = 0; i < 40; ++i)
        r.poll(10); // 1024 bytes per poll, all within the quiet time
    QCOMPARE(r.comm.DataLen(), cComm::RecvBufferSize);
    QCOMPARE(r.comm.GetData(), flood.left(cComm::RecvBufferSize));
}

void tst_ccomm::quietTimeSurvivesTickWrap()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy spy(&r.comm, &cComm::OnComm);
    // 16 ms before the 32-bit tick count wraps. The times must be compared by unsigned difference:
    // 0x54 - 0xFFFFFFF0 is 100, as without the wrap.
    r.now = 0xFFFFFFF0u;
    r.backend->pending = QByteArray::fromHex("0102");
    r.poll(0);
    r.poll(50); // wrapped: 0x22
    QCOMPARE(spy.count(), 0);
    r.poll(50);
    QCOMPARE(spy.count(), 0);
    r.poll(50);
    QCOMPARE(spy.count(), 1);
}

void tst_ccomm::closeLeavesPollTimerRunning()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy spy(&r.comm, &cComm::OnComm);
    r.backend->pending = QByteArray::fromHex("0102");
    r.poll();
    r.comm.CloseComm();
    QVERIFY(!r.comm.PortOpen());
    QVERIFY(r.timer.isActive());
    // The burst being collected still ends with its OnComm.
    r.poll();
    r.poll();
    r.poll();
    // The three polls after the close come 50, 100 and 150 ms after the data, so the third ends
    // the burst. This is why the timer must keep running.
    QCOMPARE(spy.count(), 1);
    QCOMPARE(r.comm.GetData(), QByteArray::fromHex("0102"));
}

void tst_ccomm::portList()
{
    Rig r;
    r.backend->present = {1, 3};
    // The old content and size must not matter: the list is made 100 long, with the ports found at
    // its front and zeros behind.
    QVector<qint32> list{5, 5};
    QCOMPARE(r.comm.GetComPortList(list), 2);
    QCOMPARE(list.size(), 100);
    QCOMPARE(list[0], 1);
    QCOMPARE(list[1], 3);
    QCOMPARE(list.count(0), 98);
    QVERIFY(r.backend->openPorts.isEmpty());
    // Two calls for each of the 100 places in the list. No port is left open by the search.
    QCOMPARE(r.backend->calls.count(), 200);
}

void tst_ccomm::deviceGoneClosesAndTells()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy lost(&r.comm, &cComm::PortLost);
    r.backend->gone = true;
    // No data is needed to notice the loss: the next poll finds it, closes the port and signals.
    r.poll();
    QCOMPARE(lost.count(), 1);
    QVERIFY(!r.comm.PortOpen());
    QVERIFY(r.backend->openPorts.isEmpty());
    r.poll();
    QCOMPARE(lost.count(), 1); // told once, not at every poll
}

void tst_ccomm::failedWriteClosesAndTells()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    QSignalSpy lost(&r.comm, &cComm::PortLost);
    QSignalSpy sent(&r.comm, &cComm::OnSend);
    r.backend->writeResult = serial::Failed;
    r.comm.SendData(QByteArray::fromHex("010300000001840A"));
    // OnSend is raised even though the write fails, so it does not tell that the bytes went out.
    // PortLost comes from within SendData(), without a poll.
    QCOMPARE(sent.count(), 1);
    QCOMPARE(lost.count(), 1);
    QVERIFY(!r.comm.PortOpen());
}

void tst_ccomm::severalListeners()
{
    Rig r;
    QCOMPARE(r.comm.OpenComm(1, 9600, 0, 0), 0);
    int first = 0, second = 0;
    // The receivers are declared after the counters and the rig, so they are destroyed first and
    // their connections end before anything the lambdas use is gone.
    QObject a, b;
    connect(&r.comm, &cComm::OnComm, &a, [&] { ++first; });
    connect(&r.comm, &cComm::OnComm, &b, [&] { ++second; });
    r.backend->pending = QByteArray::fromHex("01");
    r.poll();
    r.poll();
    r.poll();
    r.poll();
    QCOMPARE(first, 1);
    QCOMPARE(second, 1);
}

void tst_ccomm::realTimerRaisesOnCommAfterQuietTime()
{
    auto backend = std::make_shared<FakeSerialBackend>();
    QTimer timer;
    cComm comm(backend);
    comm.InitObject(&timer);
    QCOMPARE(comm.OpenComm(1, 9600, 0, 0), 0);
    // No tick source is set here, so the object runs on its own clock and its polls come from the
    // timer, which needs the event loop that wait() runs.
    QSignalSpy spy(&comm, &cComm::OnComm);
    QElapsedTimer clock;
    clock.start();
    backend->pending = QByteArray::fromHex("01030200057847");
    QVERIFY(spy.wait(2000));
    // Data seen at the next poll (0..50 ms), then more than 100 ms of quiet.
    QVERIFY2(clock.elapsed() > 100, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(comm.GetData(), QByteArray::fromHex("01030200057847"));
}

void tst_ccomm::portMapOrder()
{
    const QStringList devices{"/dev/ttyS1", "/dev/ttyACM0", "/dev/ttyUSB10",
                              "/dev/ttyS0", "/dev/ttyUSB2", "/dev/ttyAMA0"};
    // One override names a device from the list and the other a path that is not in it; both must
    // end up in the map.
    serial::PortMap overrides{{2, "/dev/ttyUSB2"}, {7, "/tmp/tk40m-sim"}};
    const serial::PortMap map = serial::buildPortMap(devices, overrides);
#ifdef Q_OS_WIN
    QCOMPARE(map.value(3), QStringLiteral("COM3"));
#else
    // USB adapters first, then ACM, others, built-in ports; overrides keep their numbers.
    QCOMPARE(map.value(1), QStringLiteral("/dev/ttyUSB10"));
    // The override holds number 2, so the device is not numbered a second time with the other USB
    // adapters, and the numbering goes on at 3 after number 1.
    QCOMPARE(map.value(2), QStringLiteral("/dev/ttyUSB2"));
    QCOMPARE(map.value(3), QStringLiteral("/dev/ttyACM0"));
    QCOMPARE(map.value(4), QStringLiteral("/dev/ttyAMA0"));
    QCOMPARE(map.value(5), QStringLiteral("/dev/ttyS0"));
    QCOMPARE(map.value(6), QStringLiteral("/dev/ttyS1"));
    QCOMPARE(map.value(7), QStringLiteral("/tmp/tk40m-sim"));
    // Six devices and the one extra path, with no gaps or doubles.
    QCOMPARE(map.size(), 7);
#endif
}

// Runs without a display, on a core application that still provides the event loop for the real
// timer.
QTEST_GUILESS_MAIN(tst_ccomm)
#include "tst_ccomm.moc"
