#include "cautocomm.h"

#include "ccomm.h"
#include "link.h"
#include "timebase.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cmath>

Q_LOGGING_CATEGORY(lcDetect, "tk40m.detect")

using namespace std::chrono;

namespace
{

constexpr milliseconds StartDelay{300};

/// Once the answer's last byte has been read, OnComm follows within the
/// quiet time plus one poll period.
constexpr milliseconds ReadToOnComm = cComm::QuietTime + cComm::PollPeriod;

/// When bytes have come in but no OnComm yet as the wait runs out, the answer
/// is on its way: one lengthening of the wait lets its OnComm arrive within
/// the attempt whose probe it answers.
constexpr milliseconds WaitExtension = cComm::PollPeriod + ReadToOnComm + cAutoComm::TimingMargin;

/// Clears a flag when the scope ends, unless the object has gone.
class TickScope
{
public:
    TickScope(cAutoComm* owner, bool& flag) : m_owner(owner), m_flag(flag) { m_flag = true; }
    ~TickScope()
    {
        if (m_owner)
            m_flag = false;
    }
    TickScope(const TickScope&) = delete;
    TickScope& operator=(const TickScope&) = delete;

private:
    QPointer<cAutoComm> m_owner;
    bool& m_flag;
};

} // namespace

struct cAutoComm::Tick {
    std::shared_ptr<linking::Timebase> time; ///< outlives timer
    std::unique_ptr<linking::Timebase::Timer> timer;
};

QByteArray cAutoComm::BuildProbe()
{
    return codec::appendCrc(
        codec::GetByteArrForHexString(ProbeText, QStringLiteral(" ")).value_or(QByteArray()));
}

cAutoComm::cAutoComm(QObject* parent) : QObject(parent)
{
    m_ownTimer.setObjectName(QStringLiteral("tmrDetect"));
    // Waits are worked out to the millisecond; a coarse timer may fire 5% early.
    m_ownTimer.setTimerType(Qt::PreciseTimer);
    m_baudList = codec::initArr_Long(BaudListText).value_or(QVector<qint32>{});
    m_pump = [] { QCoreApplication::processEvents(); };
}

cAutoComm::~cAutoComm()
{
    stopTimer();
    // A scan dropped half way leaves the link free.
    endExchange(QByteArray());
}

void cAutoComm::InitComm(cComm* oFrmComm, QTimer* oFrmTimer, const QByteArray& arrSendBuff)
{
    QTimer* timer = oFrmTimer ? oFrmTimer : &m_ownTimer;
    if (oFrmComm)
        oFrmComm->CloseComm();
    timer->stop();
    if (m_tick)
        m_tick->timer->stop();
    timer->setInterval(StartDelay);
    // The handler stops the timer at every tick and restarts it only when a
    // step is due; a periodic timer ticks again should a tick be refused.
    timer->setSingleShot(false);

    disconnect(m_timerConn);
    disconnect(m_commConn);
    oComm = oFrmComm;
    oTimer = timer;
    m_timerConn = connect(timer, &QTimer::timeout, this, &cAutoComm::oTimer_Timer);
    if (oFrmComm)
        m_commConn = connect(oFrmComm, &cComm::OnComm, this, &cAutoComm::oComm_OnComm);

    m_probeFrame = arrSendBuff;
    m_detectState = Idle;
    m_comPort = 0;
    m_baudIndex = -1;
    m_portDone = false;
    m_finished = false;
}

void cAutoComm::setTimebase(std::shared_ptr<linking::Timebase> time)
{
    stopTimer();
    m_tick.reset();
    if (time) {
        m_tick = std::make_unique<Tick>();
        m_tick->timer = time->timer();
        m_tick->time = std::move(time);
    }
}

void cAutoComm::stopTimer()
{
    if (m_tick)
        m_tick->timer->stop();
    if (oTimer)
        oTimer->stop();
}

void cAutoComm::arm(milliseconds interval)
{
    if (m_tick) {
        m_tick->timer->startEvery(interval, [this] { oTimer_Timer(); });
        return;
    }
    oTimer->setInterval(interval);
    oTimer->start();
}

void cAutoComm::setLink(linking::Link* link)
{
    m_link = link;
}

void cAutoComm::sendProbe(milliseconds wait)
{
    if (m_link && !m_link->busy()) {
        // The scan's own rule takes the answer; bytes that waited on the port
        // stay there, counted as the probe's (m_dataLenAtSend tells them).
        linking::Exchange e;
        e.frame = m_probeFrame;
        e.completion = linking::Completion::ByCaller;
        e.wait = wait;
        e.keepWaitingBytes = true;
        m_onLink = m_link->send(e);
        if (m_onLink) {
            // A write that lost the port has ended the exchange already.
            m_onLink = m_link->busy();
            return;
        }
    }
    m_onLink = false;
    oComm->SendData(m_probeFrame);
}

void cAutoComm::endExchange(const QByteArray& answer)
{
    if (!m_onLink)
        return;
    m_onLink = false;
    if (m_link)
        m_link->complete(answer);
}

void cAutoComm::StartAutoDetect()
{
    m_detectState = NextAttempt;
    m_comPort = 0;
    m_baudIndex = -1;
    m_portDone = false;
    m_finished = false;
    if (m_tick)
        arm(StartDelay);
    else if (oTimer)
        oTimer->start();
}

qint32 cAutoComm::Baudrate() const
{
    if (m_baudIndex < 0 || m_baudIndex >= m_baudList.size())
        return 0;
    return m_baudList.at(m_baudIndex);
}

milliseconds cAutoComm::AnswerWait(qint32 probeBytes, qint32 answerBytes, qint32 rate)
{
    if (rate <= 0)
        rate = 1;
    const double onLineMs =
        (double(probeBytes) + EndOfFrameChars + double(answerBytes)) * BitsPerByte * 1000.0 / rate;
    return milliseconds(qint64(std::ceil(onLineMs))) + ModuleLatency + cComm::PollPeriod +
           ReadToOnComm + TimingMargin;
}

qint32 cAutoComm::ExpectedAnswerBytes(const QByteArray& probe)
{
    constexpr int FunctionByte = 1;
    constexpr int CountHighByte = 4;
    constexpr int CountLowByte = 5;
    if (probe.size() > CountLowByte) {
        const auto function = quint8(probe.at(FunctionByte));
        if (function == 3 || function == 4) {
            const int count =
                quint8(probe.at(CountHighByte)) * 256 + quint8(probe.at(CountLowByte));
            return 3 + 2 * count + 2;
        }
    }
    return qint32(probe.size());
}

void cAutoComm::runPendingEvents()
{
    if (m_pump)
        m_pump();
}

void cAutoComm::oTimer_Timer()
{
    // A tick while the handler itself runs events: refuse it and leave the
    // timer running, so the step comes at its next tick.
    if (m_inTick || m_finished || !hasTimer())
        return;
    TickScope scope(this, m_inTick);
    stopTimer();

    switch (m_detectState) {
    case NextAttempt:
        nextAttempt();
        break;
    case WaitAnswer:
        waitRanOut();
        break;
    case AnswerReceived:
        takeAnswer();
        break;
    case Idle:
        break;
    }
}

void cAutoComm::nextAttempt()
{
    // Close the line of the previous attempt and let pending events run. A
    // late answer of that attempt raises its OnComm here and is then taken
    // for that attempt, before anything moves on.
    if (oComm)
        oComm->CloseComm();
    runPendingEvents();
    if (m_detectState != NextAttempt)
        return;

    const qint32 lastIndex = qint32(m_baudList.size()) - 1;
    if (m_portDone || m_baudIndex >= lastIndex || m_comPort == 0) {
        m_portDone = false;
        m_baudIndex = -1;
        ++m_comPort;
        if (m_comPort > LastPort) {
            finish();
            return;
        }
    }
    ++m_baudIndex;
    if (m_oneAttempt && m_oneAttempt(m_comPort))
        m_portDone = true;
    const qint32 port = m_comPort;
    const qint32 rate = Baudrate();
    QPointer<cAutoComm> self(this);
    emit StartDetect(port, rate);
    if (!self || !oComm || !hasTimer())
        return;

    const qint32 result = oComm->OpenComm(port, rate, 0, 0);
    if (result == cComm::OpenOk) {
        m_dataLenAtSend = oComm->DataLen();
        m_waitExtended = false;
        m_detectState = WaitAnswer;
        const milliseconds wait =
            AnswerWait(qint32(m_probeFrame.size()), ExpectedAnswerBytes(m_probeFrame), rate);
        sendProbe(wait);
        runPendingEvents();
        // An OnComm while events ran has already set up the taking of the answer.
        if (m_detectState != WaitAnswer)
            return;
        arm(wait);
        return;
    }

    qCDebug(lcDetect) << "port" << port << "at" << rate << "not opened, result" << result;
    emit EndDetect(port, rate, false);
    if (!self)
        return;
    // A rate that the serial port object does not know says nothing about the
    // port: go on with the next rate. Any other failure (the port is absent,
    // in use, or refuses the line) ends the attempts on this port.
    if (result != cComm::BaudNotSupported)
        m_portDone = true;
    restart();
}

void cAutoComm::waitRanOut()
{
    if (!m_waitExtended && oComm && oComm->DataLen() > m_dataLenAtSend) {
        m_waitExtended = true;
        arm(WaitExtension);
        return;
    }
    endExchange(QByteArray());
    if (oComm)
        oComm->CloseComm();
    restart();
    emit EndDetect(m_comPort, Baudrate(), false);
}

void cAutoComm::takeAnswer()
{
    m_recvData = oComm ? oComm->GetData() : QByteArray();
    endExchange(m_recvData);
    m_continue = false;
    if (oComm)
        oComm->CloseComm();

    QPointer<cAutoComm> self(this);
    emit RecvData(m_recvData, m_continue);
    if (!self)
        return;
    emit EndDetect(m_comPort, Baudrate(), true);
    if (!self)
        return;
    if (m_continue)
        restart();
    else
        finish();
}

void cAutoComm::restart()
{
    stopTimer();
    arm(RestartDelay);
    m_detectState = NextAttempt;
}

void cAutoComm::finish()
{
    endExchange(QByteArray());
    m_finished = true;
    emit AllOK();
}

void cAutoComm::oComm_OnComm()
{
    // Bytes before the first attempt or after the end are none of the scan's business.
    if (m_finished || m_detectState == Idle || m_comPort == 0 || !hasTimer())
        return;
    stopTimer();
    arm(AnswerSettle);
    m_detectState = AnswerReceived;
}
