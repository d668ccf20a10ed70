#include "readall.h"

#include "ccomm.h"
#include "codec.h"
#include "consolehost.h"
#include "cyclelease.h"
#include "link.h"
#include "networkports.h"
#include "requests.h"
#include "sampler.h"
#include "transaction.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>

QStringList ReadAll::moduleButtons()
{
    // The command table's reads marked as the module's.
    return protocol::sweepButtons(protocol::Sweep::Module);
}

QStringList ReadAll::channelButtons()
{
    // Input type first: the converter reads after it are shown by it.
    return protocol::sweepButtons(protocol::Sweep::Channel);
}

ReadAll::ReadAll(ConsoleHost* window) : QObject(window), m_window(window)
{
    m_lease = new CycleLease(window, this);
    m_lease->setSource(tr("读取全部"));
    // The window's own rule: the "接收: " line after the decoding.
    m_lease->setLogsReplies(false);
    connect(m_lease, &CycleLease::replied, this, &ReadAll::replied);
    connect(m_lease, &CycleLease::portLost, this,
            [this] { finish(tr("读取全部已停止：串口连接已丢失")); });
}

ReadAll::~ReadAll() = default;

QString ReadAll::caption(const QString& button) const
{
    // The frame's caption names what was read ("波特率", "物理量设置 上限读取").
    return m_window ? m_window->buttonCaption(button) : button;
}

bool ReadAll::start()
{
    if (m_running || !m_window)
        return false;
    cComm* comm = m_window->comm();
    if (!comm || !comm->PortOpen()) {
        m_window->showMessage(ConsoleHost::AppTitle(),
                              QCoreApplication::translate("frmMain", "串口未打开!"),
                              QMessageBox::Information);
        return false;
    }
    const protocol::RequestInputs in = m_window->requestInputs();
    // A station the buttons would refuse is refused here, with their message.
    const protocol::RequestAction probe = protocol::prepareRequest(moduleButtons().first(), in);
    if (probe.message) {
        m_window->showMessage(ConsoleHost::AppTitle(), *probe.message, QMessageBox::NoIcon);
        return false;
    }
    m_steps = moduleButtons();
    m_noChannel = in.CHx < 0;
    if (m_noChannel) {
        // As the channel buttons do: the user is told to choose one; the
        // module's own settings are read all the same.
        m_window->showMessage(ConsoleHost::AppTitle(), protocol::msgChooseChannel(),
                              QMessageBox::NoIcon);
    } else {
        m_steps += channelButtons();
    }
    ConsoleHost::Lend terms;
    terms.what = tr("读取全部中…");
    // Only reads: the input types it confirms stay confirmed, as a button's do.
    terms.mayWrite = false;
    // The buttons' own reads, into the form's fields: counted as theirs.
    terms.windowCounts = true;
    if (!m_lease->acquire(terms)) {
        m_window->setStatusOutcome(tr("串口正忙（请求未完成或其他任务在用），未读取全部"));
        return false;
    }
    m_running = true;
    m_index = 0;
    m_done = 0;
    m_failed.clear();
    m_failedWhy.clear();
    m_lineTime = std::chrono::microseconds(0);
    m_lateSeen = 0;
    m_unanswered.clear();
    m_askingAgain = false;
    m_started = m_window->link()->time()->now();
    next();
    return true;
}

void ReadAll::next()
{
    if (!m_running || !m_window)
        return;
    if (m_index >= m_steps.size()) {
        askAgainAfterLateAnswers();
        if (m_index >= m_steps.size()) {
            finish(QString());
            return;
        }
    }
    const QString button = m_steps.at(m_index);
    const protocol::RequestInputs in = m_window->requestInputs();
    const protocol::RequestAction action = protocol::prepareRequest(button, in);
    // The button's own clears first, as when it is pressed.
    for (const protocol::FieldChange& change : action.clears)
        m_window->applyFieldChange(change);
    if (action.message || !action.request || !action.pendingCmd) {
        // Only a channel gone in the meantime does that: told, and skipped.
        m_failed << button;
        m_failedWhy << caption(button) + QStringLiteral("：") +
                           action.message.value_or(tr("未发送"));
        ++m_index;
        next();
        return;
    }
    // The button's request goes on the line as it is, and its reply is
    // checked against it.
    m_request = action.request;
    m_frame = action.request->frame();
    m_code = *action.pendingCmd;
    m_channel = in.CHx >= 0 && channelButtons().contains(button) ? in.CHx : -1;
    // What is on its way now is taken in with this request: the link tells
    // an earlier read's late answer (never taken for this one's), grows the
    // wait and asks this one again.
    if (cComm* comm = m_window->comm(); comm && comm->PortOpen()) {
        comm->Poll();
        // Bytes that came after a read's wait, before any next request: an
        // unanswered read's late answer, the sign of a module slower than the wait.
        if (comm->DataLen() > 0 && !m_unanswered.isEmpty())
            ++m_lateSeen;
    }
    // The port list's tooltip names the device: a gateway's address for a network port.
    const QString device = m_window->portChoice().device;
    // The wait set for this run, else the jobs' response time-out from the
    // settings, else the job's own.
    const auto wait = m_replyWait.count() > 0 ? m_replyWait : m_lease->quickWait();
    m_lease->sendQuick(*action.request, wait);
}

void ReadAll::replied(const QByteArray& reply)
{
    if (!m_running || !m_window)
        return;
    const QString button = m_steps.at(m_index);
    using transaction::Outcome;
    // What the bytes are is the engine's judgement, in the window's words:
    // bytes that make no reply are dropped without a monitor line, as for a
    // button; a frame is taken as the button takes it.
    Outcome outcome =
        transaction::windowOutcome(m_lease->lastResult().outcome, false, !reply.isEmpty());
    quint8 exception = 0;
    if (outcome != Outcome::NoReply && outcome != Outcome::CrcError &&
        outcome != Outcome::PortClosed)
        outcome = m_window->takeReply(m_code, m_channel, m_request, reply, &exception);
    // What the bytes take on the line at the port's settings.
    const qint64 bits = sampling::Sampler::bitsPerByte(m_window->comm()->modeWord());
    const qint32 baud = qMax(1, m_window->portBaud());
    m_lineTime +=
        std::chrono::microseconds(qint64(m_frame.size() + reply.size()) * bits * 1'000'000 / baud);
    if (m_askingAgain) {
        // Asked again: what its first asking came to gives way to this one's.
        if (const int i = m_failed.indexOf(button); i >= 0) {
            m_failed.removeAt(i);
            m_failedWhy.removeAt(i);
        }
        if (outcome != Outcome::NoReply)
            m_unanswered.removeAll(button);
    } else {
        ++m_done;
        if (outcome == Outcome::NoReply)
            m_unanswered << button;
    }
    if (transaction::isFailure(outcome) || outcome == Outcome::OtherChannel) {
        m_failed << button;
        m_failedWhy << caption(button) + QStringLiteral("：") +
                           transaction::outcomeText(outcome, m_lease->lastMs(), exception);
    }
    ++m_index;
    if (outcome == Outcome::Reply)
        next();
    else
        pauseThenNext();
}

void ReadAll::pauseThenNext()
{
    linking::Link* link = m_window ? m_window->link() : nullptr;
    if (!link)
        return;
    if (!m_pause) {
        m_time = link->time();
        m_pause = m_time->timer();
    }
    m_pause->startAt(link->time()->now() + RecoveryPause, [this] { next(); });
}

void ReadAll::askAgainAfterLateAnswers()
{
    // Only once, and only when a late answer showed that the module is slower
    // than the wait these reads had: then they are asked again with the grown wait.
    if (m_askingAgain || m_lateSeen == 0 || m_unanswered.isEmpty())
        return;
    m_askingAgain = true;
    m_steps += m_unanswered;
}

void ReadAll::finish(const QString& reason)
{
    if (!m_running)
        return;
    m_running = false;
    if (m_pause)
        m_pause->stop();
    if (m_window && m_window->link())
        m_elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                          m_window->link()->time()->now() - m_started)
                          .count();
    m_lease->release();
    if (m_window) {
        QString text;
        if (!reason.isEmpty())
            text = reason;
        else if (m_failed.isEmpty())
            text = tr("读取全部完成：%1 项，%2 ms").arg(m_done).arg(m_elapsedMs);
        else
            text = tr("读取全部完成：%1 项，%2 项失败（%3）")
                       .arg(m_done)
                       .arg(m_failed.size())
                       .arg(m_failedWhy.join(QStringLiteral("；")));
        // Late answers seen, and reads still without a reply after the wait
        // grew: the module answers later than even that.
        if (reason.isEmpty() && m_lateSeen > 0 && !m_unanswered.isEmpty())
            text += tr("；模块的应答晚于等待时间（已延长到 %1 ms）")
                        .arg(std::chrono::ceil<std::chrono::milliseconds>(
                                 m_window->link() ? m_window->link()->lateWait()
                                                  : std::chrono::nanoseconds(0))
                                 .count());
        if (m_noChannel && reason.isEmpty())
            text += tr("；未选择通道，只读了模块的设置");
        m_window->setStatusOutcome(text);
    }
    emit finished();
}
