// The detection engine: finds the serial port and the baud rate at which a
// module answers. It tries ports 1 to 16 one after the other and, on each,
// a fixed list of rates from the slowest up; each attempt opens the port,
// sends the caller's probe frame and waits for an answer. Every attempt and
// every answer is reported through signals; the listener of RecvData decides
// whether the scan goes on.
//
// The engine is a state machine driven by the ticks of one timer and by the
// serial port object's OnComm. Everything runs on the user-interface thread.
// Given the console's link, each probe goes out through it as an exchange of
// the scan's own rule (its answer taken on OnComm and the settle time, or
// none when the wait runs out), so that the link has one transaction in
// flight at a time and a result for each; the scan itself still opens the
// ports and sets their rates.
#pragma once

#include "codec.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>
#include <memory>

class cComm;

namespace linking
{
class Link;
class Timebase;
} // namespace linking

class cAutoComm : public QObject
{
    Q_OBJECT
    Q_PROPERTY(qint32 ComPort READ ComPort)
    Q_PROPERTY(qint32 Baudrate READ Baudrate)
public:
    /// Where the scan stands.
    enum DetectState : qint32 {
        Idle = 0,          ///< not started
        NextAttempt = 1,   ///< the next attempt begins at the next tick
        WaitAnswer = 2,    ///< probe sent, waiting for an answer
        AnswerReceived = 3 ///< an answer has come; it is taken at the next tick
    };

    /// The probe: station 0 (every module answers it), read five holding
    /// registers from register 0.
    static inline const QString ProbeText = QStringLiteral("00 03 00 00 00 05");
    /// The probe frame: ProbeText followed by its CRC, low byte first.
    static QByteArray BuildProbe();

    static constexpr qint32 FirstPort = 1;
    static constexpr qint32 LastPort = 16;
    /// Bits of one byte on the line: start bit, 8 data bits, no parity, 1 stop bit.
    static constexpr int BitsPerByte = 10;
    /// A Modbus slave takes a frame as ended after 3.5 characters of silence,
    /// so it cannot answer sooner than that after the probe's last byte.
    static constexpr double EndOfFrameChars = 3.5;
    /// What the module may take, beyond that silence, to start its answer.
    static constexpr std::chrono::milliseconds ModuleLatency{50};
    /// Allowance for late timer ticks and USB-serial adapter latency.
    static constexpr std::chrono::milliseconds TimingMargin{30};
    /// Time from an answer's OnComm to the tick that takes it; each further
    /// OnComm of the same answer starts it anew.
    static constexpr std::chrono::milliseconds AnswerSettle{300};
    /// Pause between the end of one attempt and the start of the next.
    static constexpr std::chrono::milliseconds RestartDelay{10};
    /// The rates tried on every port, slowest first.
    static inline const QString BaudListText =
        QStringLiteral("300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200");

    /// Runs the window events that are pending; see setEventPump.
    using EventPump = std::function<void()>;

    explicit cAutoComm(QObject* parent = nullptr);
    ~cAutoComm() override;

    /// Ports tried once only, at the first rate: a port behind a network
    /// gateway has no rate of its own to scan.
    void setOneAttempt(std::function<bool(qint32 port)> oneAttempt)
    {
        m_oneAttempt = std::move(oneAttempt);
    }

    /// Prepares a scan: closes `oFrmComm`'s port, takes `oFrmComm` as the
    /// serial port object and `oFrmTimer` as the timer that drives the scan
    /// (stopped, period 300 ms), copies the probe frame `arrSendBuff`, and
    /// resets the scan to idle.
    ///
    /// `oFrmTimer` must be a timer that nothing else starts, stops or listens
    /// to while the scan runs; pass nullptr to use the engine's own timer,
    /// which is what the main window does (its reply timer then keeps its own
    /// period). Both objects stay owned by the caller and must outlive the scan.
    void InitComm(cComm* oFrmComm, QTimer* oFrmTimer, const QByteArray& arrSendBuff);

    /// The link the probes go through (the console's, on the same serial port
    /// object); without one they are written to the port object directly.
    void setLink(linking::Link* link);

    /// Starts the scan; the first attempt begins one timer period (300 ms) later.
    void StartAutoDetect();

    /// Port number of the current attempt; 0 before the first.
    qint32 ComPort() const { return m_comPort; }
    /// Rate of the current attempt; 0 before the first attempt on a port.
    qint32 Baudrate() const;
    DetectState State() const { return m_detectState; }
    /// The rates tried on every port, in order.
    const QVector<qint32>& BaudList() const { return m_baudList; }
    /// The timer that drives the scan (the lent one, or the engine's own);
    /// not used once a time base is set.
    QTimer* Timer() const { return oTimer; }
    /// Drives the scan on a timer of `time` (the console's link's: the scan
    /// in virtual time in its tests) instead of the QTimer; the same ticks.
    void setTimebase(std::shared_ptr<linking::Timebase> time);
    /// Stops the driving timer, whichever it is.
    void stopTimer();

    /// Replaces the running of pending window events at the two points of an
    /// attempt where the engine lets them run (after closing the port, after
    /// sending the probe). Tests use this to run chosen events there.
    void setEventPump(EventPump pump) { m_pump = std::move(pump); }

    /// The time to wait for an answer at `rate`: the probe and the answer on
    /// the line, the module's end-of-frame silence and latency, then the
    /// serial port object's poll period (until a poll has read the answer's
    /// last byte), its quiet time and one more poll period (until a poll
    /// raises OnComm), and a margin.
    static std::chrono::milliseconds AnswerWait(qint32 probeBytes, qint32 answerBytes, qint32 rate);
    /// The length of a Modbus answer to `probe`: for a read (function 3 or 4)
    /// address, function, byte count, two bytes per register and the CRC;
    /// for anything else, as long as the probe (a write is echoed).
    static qint32 ExpectedAnswerBytes(const QByteArray& probe);

    // The frame codec, on the engine's interface for its callers.
    static constexpr auto& GetCRC = codec::GetCRC;
    static constexpr auto& CheckCRC = codec::CheckCRC;
    static constexpr auto& GetHEXString = codec::GetHEXString;
    static constexpr auto& GetByteArrForHexString = codec::GetByteArrForHexString;

signals:
    // Listeners must be connected directly (the default on the one thread
    // everything runs on): RecvData hands references that the listener may
    // change, and ComPort and Baudrate name the attempt only while a signal
    // is being delivered. A listener must not delete the engine from inside a
    // signal; release it with deleteLater.

    /// An answer has been taken: `outData` holds its bytes (never checked,
    /// any bytes count). `isContinue` is false on entry; set it true to let
    /// the scan go on with the next rate on the same port.
    void RecvData(QByteArray& outData, bool& isContinue);
    /// An attempt begins on port `CurCommPort` at `CurBaudrate`.
    void StartDetect(qint32 CurCommPort, qint32 CurBaudrate);
    /// An attempt has ended; `isOK` is true when an answer came.
    void EndDetect(qint32 CurCommPort, qint32 CurBaudrate, bool isOK);
    /// The scan has ended, by an answer or after the last port. Nothing more
    /// is reported afterwards.
    void AllOK();

public slots:
    /// Tick handler of the driving timer: runs the step that is due.
    void oTimer_Timer();
    /// Handler of the serial port object's OnComm: an answer has been
    /// collected; it is taken AnswerSettle later.
    void oComm_OnComm();

private:
    void nextAttempt();
    void waitRanOut();
    void takeAnswer();
    void restart();
    void finish();
    void runPendingEvents();
    /// The next tick `interval` from now, and every `interval` after it
    /// until stopped (a refused tick comes again).
    void arm(std::chrono::milliseconds interval);
    bool hasTimer() const { return m_tick || oTimer; }
    /// Writes the probe: through the link when there is one.
    void sendProbe(std::chrono::milliseconds wait);
    /// Hands the link the answer taken for the probe in flight (none: no
    /// answer came).
    void endExchange(const QByteArray& answer);

    QPointer<cComm> oComm;
    QPointer<linking::Link> m_link;
    /// The probe of this attempt is in flight on the link.
    bool m_onLink = false;
    QPointer<QTimer> oTimer;
    QTimer m_ownTimer;
    /// The time base's timer, once one is set (the client reads this
    /// header's constants without the link library).
    struct Tick;
    std::unique_ptr<Tick> m_tick;
    QMetaObject::Connection m_timerConn;
    QMetaObject::Connection m_commConn;

    DetectState m_detectState = Idle;
    QVector<qint32> m_baudList;
    qint32 m_comPort = 0;
    qint32 m_baudIndex = -1;
    QByteArray m_probeFrame;
    QByteArray m_recvData;
    bool m_continue = false;

    /// An open failed on this port: the next attempt goes to the next port.
    /// (The rate index keeps naming the failed attempt meanwhile.)
    bool m_portDone = false;
    std::function<bool(qint32)> m_oneAttempt;
    /// Bytes in the serial object's receive buffer when the probe went out.
    qint32 m_dataLenAtSend = 0;
    /// The wait of this attempt has been lengthened once already.
    bool m_waitExtended = false;
    /// AllOK has been raised; the engine does nothing more.
    bool m_finished = false;
    /// The tick handler is running (events run inside it).
    bool m_inTick = false;
    EventPump m_pump;
};
