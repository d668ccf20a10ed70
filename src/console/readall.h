// 读取全部: every setting and reading of the module and of the chosen channel
// read into the window's own fields in one go. The job holds the window's
// request cycle (CycleLease) and sends the read buttons' own requests one at
// a time; a reply is taken as soon as its expected length is in with a right
// CRC (the reply framer), not after the buttons' quiet time and reply timer.
// Each request clears, decodes and logs as its button does.
#pragma once

#include "cyclelease.h"
#include "timebase.h"
#include "transaction.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>

class ConsoleHost;

class ReadAll : public QObject
{
    Q_OBJECT
public:
    /// The module's reads, then the chosen channel's (its input type first,
    /// which the converter values are decoded by), as the buttons' names.
    static QStringList moduleButtons();
    static QStringList channelButtons();

    /// How long the first byte of a reply may take after the request's last
    /// byte: the module's turnaround allowance, as for the buttons.
    static constexpr std::chrono::milliseconds FirstByteWait = CycleLease::QuickFirstByteWait;
    /// After a read that failed, the line is left this long and what came
    /// meanwhile is dropped: a late reply is never taken for the next read's.
    static constexpr std::chrono::milliseconds RecoveryPause{100};
    /// Through a gateway the first byte may take longer: the buttons' whole wait.
    static constexpr std::chrono::milliseconds NetworkFirstByteWait =
        CycleLease::NetworkQuickFirstByteWait;

    /// The wait for a reply's first byte after the request's last byte: 0
    /// (the default) is FirstByteWait, or NetworkFirstByteWait through a
    /// gateway. A module shown slower by a late answer is waited for longer
    /// all the same (the link's late-reply rule).
    void setReplyWait(std::chrono::milliseconds wait) { m_replyWait = wait; }
    std::chrono::milliseconds replyWait() const { return m_replyWait; }

    explicit ReadAll(ConsoleHost* window);
    ~ReadAll() override;

    /// Starts reading. False, with the reason told (a message, or the status
    /// bar), when it can't start: the port closed, a bad station, a request
    /// on its way, another job holding the line.
    bool start();
    bool running() const { return m_running; }

    /// The last run: the reads made, those that failed (their button names),
    /// and its time from the first request to the last reply.
    int done() const { return m_done; }
    QStringList failed() const { return m_failed; }
    qint64 elapsedMs() const { return m_elapsedMs; }
    /// The line time of the last run's requests and replies at the port's
    /// settings (what the bytes alone take on the line).
    std::chrono::microseconds lineTime() const { return m_lineTime; }

signals:
    /// The run has ended (all read, or stopped by a lost port).
    void finished();

private:
    void next();
    void replied(const QByteArray& reply);
    void finish(const QString& reason);
    QString caption(const QString& button) const;
    /// The reads that got no reply before a late answer showed the module
    /// slower, asked again once at the end with the grown wait.
    void askAgainAfterLateAnswers();

    QPointer<ConsoleHost> m_window;
    CycleLease* m_lease = nullptr;
    bool m_running = false;
    QStringList m_steps;
    int m_index = 0;
    qint32 m_code = 0;
    int m_channel = -1;
    QByteArray m_frame;
    std::optional<device::Request> m_request; ///< what m_frame asks
    int m_done = 0;
    QStringList m_failed;
    QStringList m_failedWhy;
    /// On the link's time: the run's start and the pause after a failed read.
    linking::Clock::time_point m_started;
    std::shared_ptr<linking::Timebase> m_time; ///< outlives m_pause
    std::unique_ptr<linking::Timebase::Timer> m_pause;
    /// Leaves the line RecoveryPause, then reads on.
    void pauseThenNext();
    qint64 m_elapsedMs = 0;
    std::chrono::microseconds m_lineTime{0};
    bool m_noChannel = false;
    std::chrono::milliseconds m_replyWait{0};
    int m_lateSeen = 0;         ///< late answers seen in this run
    QStringList m_unanswered;   ///< reads with no reply in this run (button names)
    bool m_askingAgain = false; ///< the run's second round has begun
};
