#include "cyclelease.h"

#include "ccomm.h"
#include "codec.h"
#include "frmmain.h"
#include "monitortext.h"

CycleLease::CycleLease(frmMain* window, QObject* parent) : QObject(parent), m_window(window)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &CycleLease::wait_Timeout);
    // The window goes before its child windows: let go of it, not back to it.
    connect(window, &frmMain::Unloading, this, [this] {
        m_wait.stop();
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
    m_waiting = false;
    if (!m_held)
        return;
    m_held = false;
    if (m_window) {
        if (cComm* comm = m_window->comm())
            disconnect(comm, nullptr, this, nullptr);
        m_window->returnCycle();
    }
}

void CycleLease::send(const QByteArray& frame, std::chrono::milliseconds wait)
{
    if (!m_held || !m_window || !m_window->comm() || !m_window->comm()->PortOpen()) {
        // Never a silent nothing: the caller hears that no reply came.
        QTimer::singleShot(0, this, [this] {
            const bool wasHeld = m_held;
            release();
            if (wasHeld)
                emit portLost();
        });
        return;
    }
    cComm* comm = m_window->comm();
    // Bytes still waiting belong to no request: never take them for this one.
    if (comm->DataLen() > 0)
        comm->GetData();
    m_frame = frame;
    m_waiting = true;
    m_clock.start();
    if (wait.count() <= 0)
        wait = frmMain::replyWait(frame, m_window->portBaudRate()) - frmMain::ReplyDelay;
    m_wait.start(wait);
    if (m_window->AllowMonitor)
        m_window->AppendMonitor(monitor::sentLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(frame));
    comm->SendData(frame);
    // A failed write closes the port and raises PortLost (handled above).
}

void CycleLease::comm_OnComm()
{
    if (!m_waiting || !m_window)
        return;
    // GetData of an empty buffer repeats an old byte: take only what came.
    if (m_window->comm()->DataLen() <= 0)
        return;
    const QByteArray reply = m_window->comm()->GetData();
    m_wait.stop();
    m_waiting = false;
    m_lastMs = m_clock.elapsed();
    if (m_window->AllowMonitor && codec::CheckCRC(reply, int(reply.size()))) {
        m_window->AppendMonitor(monitor::receivedLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(reply));
        if (reply.size() >= 5 && (quint8(reply.at(1)) & 0x80))
            m_window->AppendMonitor(monitor::exceptionLine(reply));
    }
    emit replied(reply);
}

void CycleLease::wait_Timeout()
{
    if (!m_waiting)
        return;
    m_waiting = false;
    m_lastMs = m_clock.elapsed();
    emit replied(QByteArray());
}
