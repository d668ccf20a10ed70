/*
 * Runs one numbered port through a backend shared with its owner. OpenComm stores the line
 * settings, opens and sets up the port, then starts the polls; each Poll appends what it read to
 * one receive buffer, and once the line goes quiet OnComm tells the owner to fetch the burst with
 * GetData. SendData writes at once, outside the polls. Failed writes and a vanished device meet in
 * loseLineBy, which closes the port before PortLost is raised.
 */
#include "ccomm.h"

#include "porttable.h"

#include <QLoggingCategory>
#include <QTimer>

#include <chrono>
#include <cmath>

Q_LOGGING_CATEGORY(lcSerial, "tk40m.serial")

using namespace std::chrono;

namespace
{

// Cut to 32 bits, the count wraps about every 49.7 days, so only differences between two ticks
// mean anything.
quint32 steadyTicks()
{
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

/// Rounds to the nearest integer, an exact half to the even neighbour.
qint64 roundHalfEven(double v)
{
    return qint64(std::nearbyint(v)); // default rounding mode is to-nearest-even
}

constexpr int MaxPorts = 100;

} // namespace

cComm::cComm(std::shared_ptr<serial::SerialBackend> backend, QObject* parent)
    : QObject(parent), m_backend(std::move(backend)), m_tick(steadyTicks)
{
    serial::InitPortTables();
    // Both buffers keep this full size, since Poll writes through data(); m_dataLen alone says how
    // many received bytes are valid.
    arrReadBuff = QByteArray(PollBufferSize, '\0');
    arrRecvBuff = QByteArray(RecvBufferSize, '\0');
    m_backend->setArrival([this](int port) {
        if (m_portOpen && port == m_commPort)
            emit BytesArrived();
    });
}

cComm::~cComm()
{
    // The backend is shared and may outlive this object, so the callback holding `this` has to go
    // first.
    m_backend->setArrival({});
    if (oTimer)
        oTimer->stop();
    CloseComm();
}

void cComm::InitObject(QTimer* oFrmTimer)
{
    // Timer and driver exclude each other: setting one drops the other, so Poll has a single
    // source of ticks.
    m_pollDriver = nullptr;
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = oFrmTimer;
    if (!oTimer)
        return;
    oTimer->stop();
    oTimer->setInterval(PollPeriod);
    connect(oTimer, &QTimer::timeout, this, &cComm::Poll);
}

void cComm::InitObject(PollDriver driver)
{
    if (oTimer)
        disconnect(oTimer, nullptr, this, nullptr);
    oTimer = nullptr;
    m_pollDriver = std::move(driver);
    if (m_pollDriver)
        m_pollDriver(false);
}

qint32 cComm::OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity)
{
    if (m_portOpen)
        return AlreadyOpen;

    // The settings are stored before the rate is checked, so a refused call still changes them,
    // and chosenBaudRate() then gives 0.
    m_commPort = ComPort;
    m_baudCode = qint16(serial::GetBaudCode(Baudrate));
    if (StopBit == 0)
        m_stopBitsCode = 0;
    else if (StopBit == 1)
        m_stopBitsCode = serial::mode::StopBits2;
    if (Parity == 0)
        m_parityCode = 0;
    else if (Parity == 1)
        m_parityCode = serial::mode::ParityOdd;
    else if (Parity == 2)
        m_parityCode = serial::mode::ParityEven;

    if (m_baudCode == -1)
        return BaudNotSupported;

    // Polls stay stopped while the port is being set up, and after a failure; only a successful
    // open starts them again.
    if (oTimer)
        oTimer->stop();
    if (m_pollDriver)
        m_pollDriver(false);

    if (m_backend->open(m_commPort) != serial::Ok) {
        m_backend->close(m_commPort);
        return OpenFailed;
    }
    if (!SetupPort()) {
        m_backend->close(m_commPort);
        return OpenFailed;
    }
    m_portOpen = true;
    if (oTimer)
        oTimer->start();
    if (m_pollDriver)
        m_pollDriver(true);
    return OpenOk;
}

bool cComm::SetupPort()
{
    if (m_backend->setLine(m_commPort, m_baudCode, modeWord()) != serial::Ok)
        return false;
    // The two flow controls use separate bits: hardware alone gives 3, software alone 12, both 15.
    const int flowMode = (m_hwFlowCtrl == 1 ? 3 : 0) + (m_swFlowCtrl == 1 ? 12 : 0);
    if (m_backend->setFlowControl(m_commPort, flowMode) != serial::Ok)
        return false;
    // A device without modem lines (a pseudo-terminal) cannot set DTR or RTS;
    // that is no reason to refuse the port.
    const int dtr = m_backend->setDtr(m_commPort, m_dtrState);
    if (dtr != serial::Ok && dtr != serial::NoSuchLine)
        return false;
    if (m_hwFlowCtrl == 0) {
        const int rts = m_backend->setRts(m_commPort, m_rtsState);
        if (rts != serial::Ok && rts != serial::NoSuchLine)
            return false;
    }

    const qint32 baud = m_backend->baudRate(m_commPort);
    // At 9600 baud 1000/9600 rounds to 0, is raised to 1, tripled to 3 and then lifted to 100 ms.
    // Any rate from 30 baud up ends at that floor.
    qint64 t = baud > 0 ? roundHalfEven(1000.0 / double(baud)) : 1;
    if (t < 1)
        t = 1;
    t *= 3;
    if (t < 100)
        t = 100;
    m_backend->setWriteTimeout(m_commPort, milliseconds(t));
    return true;
}

void cComm::SendData(const QByteArray& arrData)
{
    // The longer time-out holds for this one write; the saved value is put back right after it.
    const milliseconds saved = m_backend->writeTimeout(m_commPort);
    const qint32 baud = m_backend->baudRate(m_commPort);
    double v = baud > 0 ? 1000.0 / double(baud) : 1.0;
    if (v < 1.0)
        v = 1.0;
    // 512 times the milliseconds per bit, taken as at least 1: 512 ms at 9600 baud, 4655 ms at
    // 110.
    m_backend->setWriteTimeout(m_commPort, milliseconds(roundHalfEven(v * 256 * 2)));
    const int written = m_backend->write(m_commPort, arrData.constData(), int(arrData.size()));
    m_backend->setWriteTimeout(m_commPort, saved);
    emit OnSend(arrData);

    // Comes after OnSend, so a failed write raises OnSend first and PortLost second. If a slot
    // closed the port meanwhile, no loss is reported.
    loseLineBy(written, true);
}

void cComm::loseLineBy(int result, bool write)
{
    // The one place a backend's result becomes a lost line: the device gone;
    // for a write any failure too, as the request did not go out. A read
    // that found nothing, or failed once, leaves the line as it is.
    if (!m_portOpen || result >= serial::Ok)
        return;
    if (result == serial::Gone)
        loseLine(tr("串口已断开"));
    else if (write)
        loseLine(tr("串口写入失败"));
}

void cComm::loseLine(const QString& reason)
{
    qCWarning(lcSerial) << "port" << m_commPort << "lost:" << reason;
    // Closing first means a PortLost slot sees PortOpen() false and can open a port again.
    CloseComm();
    emit PortLost(reason);
}

void cComm::Poll()
{
    const int n = m_backend->read(m_commPort, arrReadBuff.data(), PollBufferSize);
    if (n > 0) {
        // A burst that would overflow the receive buffer keeps its first bytes.
        const int room = RecvBufferSize - m_dataLen;
        // With 20000 bytes held and 1024 read, 480 are kept and 544 counted as dropped.
        const int kept = qMin(n, room);
        if (kept > 0) {
            std::copy_n(arrReadBuff.constData(), kept, arrRecvBuff.data() + m_dataLen);
            m_dataLen += kept;
        }
        if (kept < n) {
            if (m_droppedBytes == 0)
                qCWarning(lcSerial) << "receive buffer full: the rest of this burst is dropped";
            m_droppedBytes += n - kept;
        }
        m_isIdle = false;
        m_lastRecvTick = m_tick();
    } else {
        // Ticks go on after CloseComm; loseLineBy ignores their results, and a burst begun before
        // the close still ends in OnComm below.
        loseLineBy(n, false);
    }

    if (m_isIdle)
        return;
    // Unsigned subtraction keeps the elapsed time right across a wrap of the tick count.
    const quint32 elapsed = m_tick() - m_lastRecvTick;
    // Strictly more than 100 ms: last byte at tick 4294967286 and now at 95 gives 105, which ends
    // the burst.
    if (elapsed > quint32(QuietTime.count())) {
        if (m_droppedBytes > 0)
            qCWarning(lcSerial) << "burst ended," << m_droppedBytes
                                << "bytes beyond the receive buffer dropped";
        m_droppedBytes = 0;
        // Set before the signal, so a Poll run from within a slot does not raise OnComm twice.
        m_isIdle = true;
        emit OnComm();
    }
}

qint32 cComm::chosenBaudRate() const
{
    return m_baudCode < 0 ? 0 : serial::BaudRateOfCode(m_baudCode);
}

QByteArray cComm::GetData()
{
    // The result is never empty, so callers need DataLen() to tell one received byte from none.
    QByteArray out = m_dataLen > 0 ? arrRecvBuff.left(m_dataLen) : arrRecvBuff.left(1);
    m_dataLen = 0;
    return out;
}

void cComm::CloseComm()
{
    // Received bytes are left alone, so GetData can still fetch them after a loss.
    m_backend->close(m_commPort);
    m_portOpen = false;
}

qint32 cComm::GetComPortList(QVector<qint32>& outComPortList)
{
    // If only ports 1 and 4 open, the list starts 1, 4, 0 and the count is 2.
    outComPortList = QVector<qint32>(MaxPorts, 0);
    qint32 count = 0;
    for (int port = 1; port <= MaxPorts; ++port) {
        if (m_backend->open(port) == serial::Ok)
            outComPortList[count++] = port;
        m_backend->close(port);
    }
    return count;
}
