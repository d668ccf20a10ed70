// The serial port object: opens one port by number, sets up the line, writes
// frames with a write time-out scaled to the baud rate, polls the port from a
// timer that its owner lends it, and raises OnComm once per burst of received
// bytes, when the line has been quiet for more than QuietTime.
#pragma once

#include "serialbackend.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

class cComm : public QObject
{
    Q_OBJECT
public:
    /// Result codes of OpenComm.
    enum OpenResult : qint32 {
        OpenOk = 0,          ///< open and set up; polling has started
        OpenFailed = 1,      ///< the port could not be opened or set up
        AlreadyOpen = 2,     ///< a port is open already; nothing changed
        BaudNotSupported = 3 ///< the rate is not in the port-parameter table
    };

    static constexpr int PollBufferSize = 1024;
    static constexpr int RecvBufferSize = 20480;
    static constexpr std::chrono::milliseconds PollPeriod{50};
    static constexpr std::chrono::milliseconds QuietTime{100};

    /// A millisecond tick count that may wrap around; elapsed times are taken
    /// by unsigned subtraction.
    using TickSource = std::function<quint32()>;

    explicit cComm(std::shared_ptr<serial::SerialBackend> backend, QObject* parent = nullptr);
    ~cComm() override;

    /// Takes the owner's timer as the poll timer: stops it, sets 50 ms, and
    /// runs a poll on each of its ticks. The timer stays owned by the lender.
    void InitObject(QTimer* oFrmTimer);
    /// The poll driven by the owner's own timer (on a clock of its own, virtual
    /// in tests): `run(true)` when the polls start (a port opened), `run(false)`
    /// when they stop; the owner calls Poll() on each tick, every PollPeriod.
    using PollDriver = std::function<void(bool run)>;
    void InitObject(PollDriver driver);

    /// Opens port `ComPort` at `Baudrate`; `StopBit` 0 one, 1 two (other values
    /// keep the previous choice); `Parity` 0 none, 1 odd, 2 even (likewise).
    qint32 OpenComm(qint32 ComPort, qint32 Baudrate, qint32 StopBit, qint32 Parity);
    /// Closes the port (harmless when none is open). The poll timer keeps running.
    void CloseComm();
    /// Writes every byte of `arrData` with a write time-out scaled to the rate,
    /// then raises OnSend. A failed write closes the port and raises PortLost.
    void SendData(const QByteArray& arrData);
    /// The bytes received since the last call (see the class notes: an empty
    /// buffer gives one element, the first byte of earlier data).
    QByteArray GetData();
    /// Fills `outComPortList` with 100 slots: the numbers of the ports 1..100
    /// that can be opened now, then zeros. Returns how many were found.
    qint32 GetComPortList(QVector<qint32>& outComPortList);

    bool PortOpen() const { return m_portOpen; }
    qint32 DataLen() const { return m_dataLen; }
    qint32 CommPort() const { return m_commPort; }
    /// The open port's baud rate (0 when none is open, or when the port has
    /// no rate of its own: a network gateway holds its line's).
    qint32 baudRate() const { return m_portOpen ? m_backend->baudRate(m_commPort) : 0; }
    /// The rate the port was last opened at, as asked (a network port keeps
    /// it only as the pace of its waits).
    qint32 chosenBaudRate() const;

    /// One poll: reads what waits on the port and ends a burst after the quiet
    /// time. Runs on every tick of the lent timer; public so tests can step it.
    void Poll();

    /// Replaces the millisecond tick count (tests use a hand-driven clock).
    void setTickSource(TickSource source) { m_tick = std::move(source); }

    /// The mode word for the current codes (parity | data bits | stop bits).
    int modeWord() const { return m_parityCode | m_dataBitsCode | m_stopBitsCode; }

signals:
    /// One burst of received bytes has ended (quiet for more than QuietTime).
    void OnComm();
    /// Bytes came on the open port and can be read now (from backends that
    /// tell it; emitted inside the port's own report: take them queued).
    void BytesArrived();
    /// `SendBytes` has just been written.
    void OnSend(const QByteArray& SendBytes);
    /// The open port failed (write refused, device gone). The port has been
    /// closed; `reason` says what happened, for the user.
    void PortLost(const QString& reason);

private:
    bool SetupPort();
    void loseLine(const QString& reason);
    /// Loses the open port when `result` of a backend's write (`write`) or
    /// read says so (serial::Result).
    void loseLineBy(int result, bool write);

    std::shared_ptr<serial::SerialBackend> m_backend;
    QPointer<QTimer> oTimer;
    PollDriver m_pollDriver;
    QByteArray arrReadBuff;
    QByteArray arrRecvBuff;
    qint32 m_dataLen = 0;
    bool m_portOpen = false;
    qint32 m_commPort = 1;
    qint16 m_baudCode = 12;
    qint16 m_parityCode = 0;
    qint16 m_dataBitsCode = serial::mode::DataBits8;
    qint16 m_stopBitsCode = 0;
    qint16 m_hwFlowCtrl = 0;
    qint16 m_swFlowCtrl = 0;
    qint16 m_dtrState = 1;
    qint16 m_rtsState = 1;
    quint32 m_lastRecvTick = 0;
    bool m_isIdle = true;
    qint64 m_droppedBytes = 0;
    TickSource m_tick;
};
