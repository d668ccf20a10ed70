#include "cyclelease.h"

#include "ccomm.h"
#include "codec.h"
#include "consolehost.h"
#include "monitortext.h"
#include "sampler.h"

#include <QWidget>

CycleLease::CycleLease(ConsoleHost* window, QObject* parent) : QObject(parent), m_window(window)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &CycleLease::wait_Timeout);
    m_quickPoll.setInterval(std::chrono::milliseconds(1));
    m_quickPoll.setTimerType(Qt::PreciseTimer);
    connect(&m_quickPoll, &QTimer::timeout, this, &CycleLease::quick_Tick);
    // The window goes before its child windows: let go of it, not back to it.
    connect(window, &ConsoleHost::Unloading, this, [this] {
        m_wait.stop();
        m_quickPoll.stop();
        m_waiting = false;
        m_held = false;
        m_window = nullptr;
    });
}

CycleLease::~CycleLease()
{
    release();
}

bool CycleLease::acquire(const QString& what)
{
    if (m_held)
        return true;
    if (!m_window || !m_window->lendCycle(what))
        return false;
    m_held = true;
    cComm* comm = m_window->comm();
    connect(comm, &cComm::OnComm, this, &CycleLease::comm_OnComm);
    connect(comm, &cComm::PortLost, this, [this] {
        release();
        emit portLost();
    });
    return true;
}

void CycleLease::release()
{
    m_wait.stop();
    m_quickPoll.stop();
    m_waiting = false;
    m_quick = false;
    if (!m_held)
        return;
    m_held = false;
    if (m_window) {
        if (cComm* comm = m_window->comm())
            disconnect(comm, nullptr, this, nullptr);
        m_window->returnCycle();
    }
}

bool CycleLease::lineGone()
{
    if (m_held && m_window && m_window->comm() && m_window->comm()->PortOpen())
        return false;
    // Never a silent nothing: the caller hears that the line is gone.
    QTimer::singleShot(0, this, [this] {
        const bool wasHeld = m_held;
        release();
        if (wasHeld)
            emit portLost();
    });
    return true;
}

void CycleLease::send(const QByteArray& frame, std::chrono::milliseconds wait)
{
    if (lineGone())
        return;
    cComm* comm = m_window->comm();
    // Bytes still waiting belong to no request: never take them for this one.
    if (comm->DataLen() > 0)
        comm->GetData();
    m_frame = frame;
    m_waiting = true;
    m_quick = false;
    m_clock.start();
    if (wait.count() <= 0)
        wait = ConsoleHost::replyWait(frame, m_window->portBaud()) - ConsoleHost::ReplyDelay;
    m_wait.start(wait);
    if (m_window->monitorAllowed())
        m_window->AppendMonitor(monitor::sentLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(frame));
    m_window->jobRequestWritten(frame, source());
    comm->SendData(frame);
    // A failed write closes the port and raises PortLost (handled above).
}

std::chrono::nanoseconds CycleLease::charTime() const
{
    const qint32 baud = m_window ? m_window->portBaud() : 0;
    const int bits = m_window && m_window->comm()
                         ? sampling::Sampler::bitsPerByte(m_window->comm()->modeWord())
                         : 11;
    return std::chrono::nanoseconds(qint64(bits) * 1'000'000'000 / std::max(baud, 1));
}

void CycleLease::sendQuick(const QByteArray& frame, std::chrono::nanoseconds wait)
{
    if (lineGone())
        return;
    const auto shape = modbus::ReplyShape::of(frame);
    if (!shape) {
        // Not a request that has a reply: the timing of send() serves it.
        send(frame);
        return;
    }
    cComm* comm = m_window->comm();
    const QByteArray waiting = comm->DataLen() > 0 ? comm->GetData() : QByteArray();
    const qint32 baud = m_window->portBaud();
    const auto ch = charTime();
    m_silence = modbus::interFrameSilence(baud, ch);
    m_frame = frame;
    m_waiting = true;
    m_quick = true;
    m_draining = false;
    m_drained.clear();
    m_clock.start();
    if (m_window->monitorAllowed())
        m_window->AppendMonitor(monitor::sentLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(frame));
    m_window->jobRequestWritten(frame, source());
    const auto sentAt = modbus::Clock::now();
    comm->SendData(frame);
    // A failed write closes the port and raises PortLost (handled above).
    if (!m_held || !m_waiting)
        return;
    m_requestEnd = sentAt + ch * frame.size();
    m_framer.start(*shape, m_requestEnd, ch, m_silence, wait);
    if (!waiting.isEmpty())
        m_framer.feed(waiting, modbus::Clock::now());
    m_quickPoll.start();
}

void CycleLease::quick_Tick()
{
    if (!m_waiting || !m_quick || !m_window || !m_window->comm()) {
        m_quickPoll.stop();
        return;
    }
    cComm* comm = m_window->comm();
    comm->Poll();
    if (!m_waiting)
        return; // the read lost the port
    const QByteArray bytes = comm->DataLen() > 0 ? comm->GetData() : QByteArray();
    const auto now = modbus::Clock::now();
    if (!bytes.isEmpty())
        m_window->jobFirstByte();
    if (m_draining) {
        if (!bytes.isEmpty()) {
            m_drained += bytes;
            m_quietFrom = now;
        }
        if (now >= m_quietFrom + m_silence || now >= m_drainLimit)
            quickDone(m_framer.received() + m_drained);
        return;
    }
    using State = modbus::ReplyFramer::State;
    switch (bytes.isEmpty() ? m_framer.poll(now) : m_framer.feed(bytes, now)) {
    case State::Waiting:
        return;
    case State::Complete:
        quickDone(m_framer.frame());
        return;
    case State::Garbled:
        quickDone(m_framer.received());
        return;
    case State::TimedOut:
        if (m_framer.received().isEmpty()) {
            quickDone(QByteArray());
            return;
        }
        // Bytes came that are no reply in time: take in the rest of them, so
        // that whoever they belong to is seen whole, not cut in two.
        m_draining = true;
        m_quietFrom = now;
        m_drainLimit = now + m_framer.completionTime() + m_silence * 64;
        return;
    }
}

void CycleLease::quickDone(const QByteArray& reply)
{
    m_quickPoll.stop();
    m_waiting = false;
    m_quick = false;
    m_done = modbus::Clock::now();
    m_lastMs = m_clock.elapsed();
    logReply(reply);
    emit replied(reply);
}

void CycleLease::logReply(const QByteArray& reply)
{
    if (!m_window)
        return;
    m_window->jobReplyBytes(reply);
    m_window->jobTransactionEnded();
    if (m_logsReplies && m_window->monitorAllowed() && codec::CheckCRC(reply, int(reply.size()))) {
        m_window->AppendMonitor(monitor::receivedLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(reply));
        if (reply.size() >= 5 && (quint8(reply.at(1)) & 0x80))
            m_window->AppendMonitor(monitor::exceptionLine(reply));
    }
}

QString CycleLease::source() const
{
    if (!m_source.isEmpty())
        return m_source;
    const auto* owner = qobject_cast<const QWidget*>(parent());
    return owner ? owner->window()->windowTitle() : QString();
}

void CycleLease::comm_OnComm()
{
    // A quick exchange reads the port itself.
    if (!m_waiting || m_quick || !m_window)
        return;
    // GetData of an empty buffer repeats an old byte: take only what came.
    if (m_window->comm()->DataLen() <= 0)
        return;
    const QByteArray reply = m_window->comm()->GetData();
    m_wait.stop();
    m_waiting = false;
    m_lastMs = m_clock.elapsed();
    logReply(reply);
    emit replied(reply);
}

void CycleLease::wait_Timeout()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_lastMs = m_clock.elapsed();
    if (m_window)
        m_window->jobTransactionEnded();
    emit replied(QByteArray());
}
