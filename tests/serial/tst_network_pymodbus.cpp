// The network backend in Modbus TCP mode against an independent Modbus TCP
// server (Debian's pymodbus) on the loopback address, serving some of the
// module's holding registers: the RTU frames handed up must be the module's
// replies with their CRC, whatever the server's own framing.
#include "ccomm.h"
#include "codec.h"
#include "linebackend.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

#include <memory>

using serial::LineBackend;

namespace
{

// Each wait ends as soon as its condition holds, so this long limit costs time just when something
// fails.
constexpr int WaitMs = 20000;
const QString Python = QStringLiteral("/usr/bin/python3");

QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Comparing frames as text makes a failed QCOMPARE print readable bytes, such as "01 03 02 00 FD".
QString hexText(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

} // namespace

class tst_network_pymodbus : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void reads_data();
    void reads();
    void otherStationGetsNoAnswer();
    void serialPortObjectReadsStation();

private:
    QProcess m_server;
    // Stays 0 until the server has printed its port; text that is no number also reads as 0, which
    // initTestCase refuses.
    quint16 m_port = 0;
    // One open port 1 serves reads() and otherStationGetsNoAnswer(), so bytes left unread by one
    // test would turn up in the next.
    std::unique_ptr<LineBackend> m_backend;
};

void tst_network_pymodbus::initTestCase()
{
    // The import runs in a process of its own, so a missing interpreter or package skips the tests
    // instead of failing them.
    QProcess probe;
    probe.start(Python, {"-c", "import pymodbus.server"});
    if (!probe.waitForFinished(WaitMs) || probe.exitStatus() != QProcess::NormalExit ||
        probe.exitCode() != 0)
        QSKIP("pymodbus not available (Debian package python3-pymodbus)");

    // The module's readings: CH1 25.3 °C, CH2 101.2 °C, CH3 sensor open,
    // CH4 -20.0 °C; station 1.
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // After the station come register=value pairs in hex: 28=00FD puts 253, that is 25.3 °C in
    // tenths, into register 0x28, and FF38 is -200 in two's complement, that is -20.0 °C.
    m_server.start(Python, {QFINDTESTDATA("modbus_tcp_server.py"), "1", "28=00FD", "29=03F4",
                            "2A=F800", "2B=FF38", "1E=0001"});
    QVERIFY2(m_server.waitForStarted(WaitMs), qPrintable(m_server.errorString()));
    QVERIFY(QTest::qWaitFor([this] { return m_server.canReadLine(); }, WaitMs));
    m_port = quint16(m_server.readLine().trimmed().toUInt());
    QVERIFY(m_port > 0);
    // The server listens a moment after it has chosen its port.
    QElapsedTimer t;
    t.start();
    bool up = false;
    while (!up && t.elapsed() < WaitMs) {
        // A fresh socket for each attempt; it closes at the end of the pass, before the backend
        // makes its own connection.
        QTcpSocket probeSocket;
        probeSocket.connectToHost(QHostAddress::LocalHost, m_port);
        up = probeSocket.waitForConnected(500);
        if (!up)
            QTest::qWait(100);
    }
    QVERIFY2(up, "the pymodbus server did not start listening");

    m_backend = std::make_unique<LineBackend>(
        serial::PortMap{{1, QStringLiteral("modbus-tcp://127.0.0.1:%1").arg(m_port)},
                        {2, QStringLiteral("modbus-tcp://localhost:%1").arg(m_port)}});
    // The spy must exist before open(), which returns Ok while the connection is still being made;
    // lineConnected reports the real outcome.
    QSignalSpy connected(m_backend.get(), &LineBackend::lineConnected);
    QCOMPARE(m_backend->open(1), int(serial::Ok));
    QVERIFY(connected.wait(WaitMs));
}

void tst_network_pymodbus::cleanupTestCase()
{
    // The backend goes first, so that it is not there to see the server die.
    m_backend.reset();
    if (m_server.state() != QProcess::NotRunning) {
        m_server.kill();
        m_server.waitForFinished(WaitMs);
    }
}

// Reply bodies are listed without CRC, which reads() appends. The server sends none, so the
// backend has to compute it.
void tst_network_pymodbus::reads_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QByteArray>("replyBody");
    QTest::newRow("01 03 00 28 00 01 (CH1 temperature)")
        << hex("01 03 00 28 00 01") << hex("01 03 02 00 FD");
    QTest::newRow("01 03 00 29 00 01 (CH2 temperature)")
        << hex("01 03 00 29 00 01") << hex("01 03 02 03 F4");
    QTest::newRow("01 03 00 2A 00 01 (CH3 sensor open)")
        << hex("01 03 00 2A 00 01") << hex("01 03 02 F8 00");
    // Four registers from 0x28 to 0x2B give a byte count of 08, the values in address order.
    QTest::newRow("01 03 00 28 00 04 (four channels)")
        << hex("01 03 00 28 00 04") << hex("01 03 08 00 FD 03 F4 F8 00 FF 38");
    QTest::newRow("01 03 00 1E 00 01 (station)")
        << hex("01 03 00 1E 00 01") << hex("01 03 02 00 01");
    QTest::newRow("01 04 00 2B 00 01 (input register)")
        << hex("01 04 00 2B 00 01") << hex("01 04 02 FF 38");
    // An exception reply sets the top bit of the function code, 03 becoming 83, followed by the
    // exception code 02.
    QTest::newRow("01 03 01 F0 00 20 (beyond the map: exception)")
        << hex("01 03 01 F0 00 20") << hex("01 83 02");
}

void tst_network_pymodbus::reads()
{
    QFETCH(QByteArray, request);
    QFETCH(QByteArray, replyBody);
    const QByteArray frame = codec::appendCrc(request);
    QCOMPARE(m_backend->write(1, frame.constData(), int(frame.size())), int(serial::Ok));
    const QByteArray expected = codec::appendCrc(replyBody);
    QByteArray got;
    char buf[512];
    (void)QTest::qWaitFor(
        [&] {
            // A reply may come in pieces: a positive count is appended, 0 means nothing yet, and a
            // negative result ends the wait. The wait's own result is dropped because the
            // comparison below shows what is missing.
            const int n = m_backend->read(1, buf, sizeof buf);
            if (n > 0)
                got.append(buf, n);
            return got.size() >= expected.size() || n < 0;
        },
        WaitMs);
    QCOMPARE(hexText(got), hexText(expected));
    QVERIFY(codec::CheckCRC(got, int(got.size())));
    QCOMPARE(int(m_backend->drops(1).total()), 0);
}

void tst_network_pymodbus::otherStationGetsNoAnswer()
{
    // The server has no unit 2; like a module at another station, nothing
    // comes back, and nothing is made up.
    const QByteArray frame = codec::appendCrc(hex("02 03 00 28 00 01"));
    QCOMPARE(m_backend->write(1, frame.constData(), int(frame.size())), int(serial::Ok));
    // Silence can be shown only by waiting; a full second gives a wrong reply time to arrive.
    QTest::qWait(1000);
    char buf[64];
    QCOMPARE(m_backend->read(1, buf, sizeof buf), 0);
    // The connection is still up, so the silence is not that of a lost line.
    QVERIFY(m_backend->isConnected(1));
}

void tst_network_pymodbus::serialPortObjectReadsStation()
{
    // Through the serial port object, by host name, as the console does it.
    auto backend = std::make_shared<LineBackend>(
        serial::PortMap{{5, QStringLiteral("modbus-tcp://localhost:%1").arg(m_port)}});
    // Declared before comm, so the timer outlives the object that was given its address.
    QTimer timer;
    cComm comm(backend);
    comm.InitObject(&timer);
    QSignalSpy onComm(&comm, &cComm::OnComm);
    QSignalSpy sent(&comm, &cComm::OnSend);
    QCOMPARE(comm.OpenComm(5, 9600, 0, 0), qint32(cComm::OpenOk));
    comm.SendData(codec::appendCrc(hex("01 03 00 1E 00 01")));
    // No events run between SendData and this check, so OnSend must be raised inside the call
    // itself.
    QCOMPARE(sent.count(), 1);
    QVERIFY(onComm.wait(WaitMs));
    QCOMPARE(hexText(comm.GetData()), hexText(codec::appendCrc(hex("01 03 02 00 01"))));
    comm.CloseComm();
}

QTEST_MAIN(tst_network_pymodbus)
#include "tst_network_pymodbus.moc"
