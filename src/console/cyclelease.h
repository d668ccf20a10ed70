// A longer job's hold on the window's request cycle: while a job (reading or
// writing a whole configuration, a survey of the bus) holds it, the window's
// own request buttons, the detection and the port controls wait; the job
// sends one request at a time through the window's link, each frame and each
// reply in the traffic monitor as for a button, and gets each result (or
// none, after the reply's wait) back with the request it answers.
#pragma once

#include "consolehost.h"
#include "consolesettings.h"
#include "link.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

class CycleLease : public QObject
{
    Q_OBJECT
public:
    explicit CycleLease(ConsoleHost* window, QObject* parent = nullptr);
    ~CycleLease() override;

    /// Takes the window's request cycle, the status bar showing `what`.
    /// False, and nothing taken, when the port is closed, a request awaits its
    /// reply, a detection scan runs or another job holds the cycle.
    bool acquire(const QString& what);
    /// The same on `terms` (ConsoleHost::Lend): the status bar's text, what
    /// the job may write, whether the port controls stay free; the holder is
    /// the lease's source when not given.
    bool acquire(ConsoleHost::Lend terms);
    /// Gives the cycle back (harmless when not held).
    void release();
    /// Gives the cycle back once the line has been quiet for `quiet` (a reply
    /// to a request given up may still come, and must not be taken for the
    /// window's next request); what came by then is dropped. At once when
    /// `quiet` is zero or the port is closed. acquire() meanwhile keeps the
    /// cycle held and calls the give-back off.
    void releaseWhenQuiet(std::chrono::nanoseconds quiet);
    /// A give-back of releaseWhenQuiet() is waiting.
    bool givingBack() const { return m_giveBack && m_giveBack->active(); }
    bool held() const { return m_held; }

    /// The wait for a reply's first byte of a job whose own is `own`: the
    /// jobs' response time-out chosen in the settings (JobSettings, read when
    /// the cycle is taken), else `own`.
    std::chrono::milliseconds firstByteWait(std::chrono::milliseconds own) const
    {
        return m_jobs.firstByteWait(own);
    }
    /// How long a reply's first byte may take after the request's last byte
    /// when it is taken as soon as it is whole (sendQuick): the module's
    /// turnaround allowance, as for the buttons; through a gateway the
    /// buttons' whole wait.
    static constexpr std::chrono::milliseconds QuickFirstByteWait{100};
    static constexpr std::chrono::milliseconds NetworkQuickFirstByteWait{600};
    /// The wait for sendQuick(): the jobs' response time-out when chosen,
    /// else QuickFirstByteWait, or NetworkQuickFirstByteWait on a network port.
    std::chrono::milliseconds quickWait() const;

    /// Writes `request` and logs it. replied() follows with the bytes of the
    /// reply, or empty bytes when none came within `wait` (when zero: the
    /// window's reply wait for the frame at the port's rate, its module's
    /// turnaround replaced by the jobs' response time-out when one is
    /// chosen): the reply is the first burst of bytes that ends with the line
    /// quiet, as for a button.
    void send(const device::Request& request, std::chrono::milliseconds wait = {});
    /// Writes `request` and logs it, then reads the port every millisecond:
    /// replied() follows as soon as the reply is whole (its expected length
    /// in with a right CRC, or an exception reply), not after the line's
    /// quiet time. When the reply's first byte has not arrived `wait` after
    /// the request's last byte on the line (a reply begun by then has its own
    /// time to complete), replied() brings what came instead, after the line
    /// has been quiet for t3.5 (empty when nothing came). Bytes that were
    /// waiting before the write are not thrown away: they come with what
    /// follows (a late answer to an earlier frame shows there).
    void sendQuick(const device::Request& request, std::chrono::nanoseconds wait);
    bool busy() const { return m_waiting; }
    /// sendQuick(): when the last frame's last byte was on the line, and when
    /// its reply was whole (or the wait was given up).
    modbus::Clock::time_point lastRequestEnd() const { return m_last.requestEnd; }
    modbus::Clock::time_point lastDone() const { return m_last.done; }
    /// One character's time on the line at the port's settings.
    std::chrono::nanoseconds charTime() const;
    /// Time from the last frame's write to its reply (or to giving up).
    qint64 lastMs() const;
    /// The last exchange's result: its request, what came and when.
    const linking::Result& lastResult() const { return m_last; }

    /// The name the communication log gives this job's transactions (the
    /// title of the window that owns the lease when not set).
    void setSource(const QString& source) { m_source = source; }
    /// Whether a reply with a right CRC is put in the monitor as it is taken
    /// (true); a job that decodes replies as the window's buttons do logs
    /// them itself, after its decoding.
    void setLogsReplies(bool on) { m_logsReplies = on; }

signals:
    /// The reply to the request sent last; empty when none came.
    void replied(const QByteArray& reply);
    /// The port was lost or closed while the cycle was held; the lease has
    /// been given back.
    void portLost();

private:
    /// True when the cycle isn't held or the port is closed; the caller then
    /// sends nothing and portLost() follows (once, if the cycle was held).
    bool lineGone();
    /// The job's name in the communication log.
    QString source() const;
    void exchange(linking::Exchange e);
    void finished(const linking::Result& result);

    /// Drops what waits on the port, then gives the cycle back.
    void giveBack();

    QPointer<ConsoleHost> m_window;
    std::unique_ptr<linking::Timebase::Timer> m_giveBack;
    QPointer<linking::Link> m_link;
    bool m_held = false;
    bool m_waiting = false;
    linking::Result m_last;
    QString m_source;
    bool m_logsReplies = true;
    JobSettings m_jobs;
};
