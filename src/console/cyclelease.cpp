/*
 * Lends the window's request cycle to a longer job and carries its requests over the window's
 * link. acquire() takes the cycle and connects to the link; send() and sendQuick() hand their
 * exchange to exchange(), and the link's result returns through finished(), which emits replied().
 * m_held says the cycle must be given back, m_waiting that a result is still owed. A lost line,
 * the destructor and a delayed give-back all end in release().
 */
#include "cyclelease.h"

#include "ccomm.h"
#include "codec.h"
#include "consolehost.h"
#include "monitortext.h"
#include "networkports.h"
#include "reply.h"

#include <QTimer>
#include <QWidget>

CycleLease::CycleLease(ConsoleHost* window, QObject* parent) : QObject(parent), m_window(window)
{
    // The window goes before its child windows: let go of it, not back to it.
    connect(window, &ConsoleHost::Unloading, this, [this] {
        if (m_link)
            disconnect(m_link, nullptr, this, nullptr);
        // With m_held false, a later release(), the destructor's included, returns before it
        // reaches the window.
        m_waiting = false;
        m_held = false;
        m_window = nullptr;
        m_link = nullptr;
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
    ConsoleHost::Lend terms;
    terms.what = what;
    return acquire(terms);
}

// While held, further calls succeed but their terms are ignored: those of the first loan stay
// until release().
bool CycleLease::acquire(ConsoleHost::Lend terms)
{
    if (m_held) {
        if (m_giveBack)
            m_giveBack->stop(); // held on: no give-back
        return true;
    }
    if (terms.holder.isEmpty())
        terms.holder = source();
    if (!m_window || !m_window->link() || !m_window->lendCycle(terms))
        return false;
    m_held = true;
    // Read at each taking, so a wait changed in the settings applies from the next acquire().
    if (const auto store = m_window->settingsStore())
        m_jobs = JobSettings::load(*store);
    m_link = m_window->link();
    connect(m_link, &linking::Link::finished, this, &CycleLease::finished);
    connect(m_link, &linking::Link::lineLost, this, [this] {
        release();
        emit portLost();
    });
    return true;
}

void CycleLease::releaseWhenQuiet(std::chrono::nanoseconds quiet)
{
    if (!m_held)
        return;
    if (quiet.count() <= 0 || !m_link || !m_link->isOpen()) {
        giveBack();
        return;
    }
    if (!m_giveBack)
        m_giveBack = m_link->time()->timer();
    m_giveBack->startAt(m_link->time()->now() + quiet, [this] { giveBack(); });
}

void CycleLease::giveBack()
{
    if (m_giveBack)
        m_giveBack->stop();
    // Late bytes are read off before release(), because from then on the window may send and would
    // find them ahead of its own reply.
    if (cComm* comm = m_window ? m_window->comm() : nullptr; comm && comm->PortOpen()) {
        comm->Poll();
        if (comm->DataLen() > 0)
            comm->GetData();
    }
    release();
}

void CycleLease::release()
{
    if (m_giveBack)
        m_giveBack->stop();
    // Both flags are cleared before the link or the window is called, so a nested release() stops
    // at the m_held test and the cycle is returned once.
    const bool waiting = m_waiting;
    m_waiting = false;
    if (!m_held)
        return;
    m_held = false;
    if (m_link) {
        // Disconnected first, so abandoning the exchange can't call back into finished().
        disconnect(m_link, nullptr, this, nullptr);
        if (waiting)
            m_link->abandon();
    }
    if (m_window)
        m_window->returnCycle();
}

bool CycleLease::lineGone()
{
    if (m_held && m_window && m_link && m_link->isOpen())
        return false;
    // Never a silent nothing: the caller hears that the line is gone.
    QTimer::singleShot(0, this, [this] {
        // Runs after the caller has returned. Two refused sends queue this twice; the first run
        // clears m_held, so the second emits nothing.
        const bool wasHeld = m_held;
        release();
        if (wasHeld)
            emit portLost();
    });
    return true;
}

std::chrono::milliseconds CycleLease::quickWait() const
{
    return firstByteWait(netport::isNetworkDevice(m_window->portChoice().device)
                             ? NetworkQuickFirstByteWait
                             : QuickFirstByteWait);
}

void CycleLease::send(const device::Request& request, std::chrono::milliseconds wait)
{
    if (lineGone())
        return;
    // The module's turnaround is swapped inside the window's wait: with 2000 ms chosen, 2000 ms
    // takes its place; with none chosen, it is subtracted and added back, changing nothing.
    if (wait.count() <= 0)
        wait = ConsoleHost::replyWait(request, int(request.frame().size()), m_window->portBaud()) -
               ConsoleHost::ReplyDelay - ConsoleHost::ModuleTurnaround +
               firstByteWait(ConsoleHost::ModuleTurnaround);
    exchange(linking::Exchange::of(request, linking::Completion::QuietLine, wait));
}

void CycleLease::sendQuick(const device::Request& request, std::chrono::nanoseconds wait)
{
    if (lineGone())
        return;
    linking::Exchange e = linking::Exchange::of(request, linking::Completion::Framer, wait);
    e.keepWaitingBytes = true;
    exchange(e);
}

void CycleLease::exchange(linking::Exchange e)
{
    if (m_window->monitorAllowed())
        m_window->AppendMonitor(monitor::sentLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(e.frame));
    // Set before sending, since finished() discards a result that comes while this is false.
    m_waiting = true;
    if (!m_link->send(e)) {
        // Another exchange is on the line: this job's earlier one, given up.
        m_link->abandon();
        m_link->send(e);
    }
    // A failed write loses the port: the link's lineLost() has released the lease.
}

// release() keeps m_link, so this still answers after a give-back; zero before the first acquire()
// or once the window has unloaded.
std::chrono::nanoseconds CycleLease::charTime() const
{
    return m_link ? m_link->charTime() : std::chrono::nanoseconds(0);
}

qint64 CycleLease::lastMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_last.elapsed()).count();
}

void CycleLease::finished(const linking::Result& result)
{
    if (!m_waiting)
        return;
    // Cleared, and the result stored, before replied(), so its handler can read lastResult() and
    // send the next request.
    m_waiting = false;
    m_last = result;
    if (result.outcome == linking::Outcome::LineLost)
        return; // lineLost() follows
    const QByteArray& reply = result.reply;
    // What came is the engine's judgement: a frame (the reply, the module's
    // refusal, or a frame that answers something else) goes in the monitor;
    // bytes that make none are dropped without a line, as for a button.
    const bool frame = result.outcome == linking::Outcome::Reply ||
                       result.outcome == linking::Outcome::Exception ||
                       result.outcome == linking::Outcome::Mismatch;
    if (m_logsReplies && m_window && m_window->monitorAllowed() && frame) {
        m_window->AppendMonitor(monitor::receivedLabel() + QStringLiteral("\r\n") +
                                codec::GetHEXString(reply));
        if (device::exceptionCode(reply))
            m_window->AppendMonitor(monitor::exceptionLine(reply));
    }
    emit replied(reply);
}

QString CycleLease::source() const
{
    if (!m_source.isEmpty())
        return m_source;
    const auto* owner = qobject_cast<const QWidget*>(parent());
    return owner ? owner->window()->windowTitle() : QString();
}
