// One request and its reply on the line, with retries: the frame goes out,
// the transaction engine (the console's too) decides when the answer is in,
// and every frame can be traced in the traffic monitor's form. What is the
// client's own: retries and the quiet before them, a line's local echo, and
// late replies remembered across runs.
#pragma once

#include "exchange.h"
#include "latereplies.h"
#include "options.h"
#include "replyframer.h"
#include "requestline.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace cli
{

using modbus::interFrameSilence;
using modbus::ReplyFramer;
using modbus::ReplyShape;

using linking::Outcome;

struct TransactionResult {
    /// What became of the request, as the transaction engine decided it
    /// (linking::Outcome) over the tries: the last try's, except that
    /// answers that collided on any try make the whole a Collision (a second
    /// module at the address does not go away between tries). LineLost with
    /// `error` when the port failed; Interrupted on Ctrl-C.
    Outcome outcome = Outcome::NoReply;
    QByteArray reply; ///< Reply, Exception: the frame
    /// The bytes of the last attempt, noise included (of the try whose answers
    /// collided, for a Collision).
    QByteArray received;
    int attempts = 0;
    /// The request went out on the line (on some attempt): a write without
    /// a reply may have been taken by the module.
    bool sent = false;
    /// From the request's write to the reply's completion (last attempt).
    std::chrono::nanoseconds latency{0};
    QString error; ///< LineLost: what failed
    /// Replies that were not taken because they may have answered an
    /// earlier request left unanswered (the request was sent again).
    int lateReplies = 0;
};

/// A request that went unanswered in time, whose reply may still come.
using linking::Unanswered;

class Transactor
{
public:
    using TraceFn = std::function<void(const QString&)>;

    /// `line` must stay open while this is used. A request is tried
    /// `1 + retries` times while no good reply comes.
    Transactor(RequestLine& line, std::chrono::milliseconds timeout, int retries)
        : line_(line), timeout_(timeout), retries_(retries)
    {
        late_.setTimeout(timeout_);
    }

    /// Every frame sent and received, as hex text with the monitor's labels.
    void setTrace(TraceFn trace) { trace_ = std::move(trace); }
    /// The response time-out: the reply's first byte must arrive within it
    /// after the request's last byte on the line (see ReplyFramer::start).
    void setTimeout(std::chrono::nanoseconds t)
    {
        timeout_ = t;
        late_.setTimeout(t);
        late_.resetWait();
    }
    /// The time-out in force: the one given, or longer when a late reply
    /// showed the module to be slower (see lateHorizon()).
    std::chrono::nanoseconds timeout() const { return late_.wait(timeout_); }
    /// How long after an unanswered request its reply is still expected: a
    /// reply of the same shape that comes within it is not taken as the
    /// answer to a later request. Ten times the time-out, at least 2 s
    /// (linking::LateReplies, the console's rule too).
    std::chrono::nanoseconds lateHorizon() const { return late_.horizon(); }
    /// Requests of an earlier run on the same line that went unanswered
    /// (see unanswered()); their replies are not taken as answers here.
    void addUnanswered(const std::vector<Unanswered>& earlier);
    /// Requests left unanswered within the late horizon, for the next run.
    std::vector<Unanswered> unanswered() const;
    void setRetries(int r) { retries_ = r; }
    /// The least silence on the line, after the last byte received, before a
    /// request goes out (0: none). Some slaves want the Modbus t3.5 here.
    void setGap(std::chrono::microseconds gap) { gap_ = gap; }
    /// Whether input left on the line is thrown away before each request (on
    /// by default: it can't be the answer). A survey turns it off, so that a
    /// late answer of a station asked before reaches it whole.
    void setDiscardStale(bool discard) { discardStale_ = discard; }
    /// Local echo: a line (an adapter or gateway with local echo) that hands
    /// each request straight back. Unknown at first in auto mode: a request
    /// that comes back whole before anything else shows it, a reply or
    /// silence without it shows there is none. While it is on, the copy of
    /// the request that comes first is skipped (`--trace` says so) and only
    /// what follows can be the reply: a write is confirmed only by an echo
    /// after the echo. As the echo of a write and the module's confirmation
    /// are the same bytes, a write while it is still unknown is preceded by
    /// a read of the same register, which tells.
    enum class Echo { Unknown, On, Off };
    void setEcho(Echo echo) { echo_ = echo; }
    Echo echo() const { return echo_; }

    /// Keeps the latency of every transaction for latencies(). Off by default:
    /// an endless poll must not grow without bound.
    void setKeepLatencies(bool keep) { keepLatencies_ = keep; }

    /// Sends `request` (a complete frame, CRC included) and waits for its reply.
    TransactionResult run(const QByteArray& request);

    /// Latencies of every transaction that got a good reply (Reply or
    /// Exception), in the order they happened, when kept (setKeepLatencies).
    const std::vector<std::chrono::nanoseconds>& latencies() const { return latencies_; }
    /// When the first request went out and the last transaction ended.
    Clock::time_point firstSent() const { return firstSent_; }
    Clock::time_point lastDone() const { return lastDone_; }
    /// When the last request's last byte was on the line.
    Clock::time_point lastRequestEnd() const { return lastRequestEnd_; }
    /// When the last byte was received (in a transaction or after one).
    Clock::time_point lastReceived() const { return lastReceived_; }

    /// After a transaction: reads on until the line has stayed quiet for
    /// `quiet` after the last byte (or after now), or until `limit`, and
    /// returns what came. An empty result with `error` set: the port failed.
    QByteArray readUntilQuiet(std::chrono::nanoseconds quiet, Clock::time_point limit,
                              QString* error);

    /// How long the line must stay quiet after a failed attempt before the
    /// next request goes out: a late reply that starts within it is read and
    /// dropped, so it can't be taken as the answer to the next request.
    std::chrono::nanoseconds quietTime() const;
    /// Forgets an unanswered request (scan: the line is now at another rate,
    /// where a late answer at the old one can't frame as a reply).
    void forgetOutstanding()
    {
        replyOutstanding_ = false;
        late_.clear();
    }
    /// Before the line is given up: when a reply may still come, waits for
    /// the line to stay quiet (reading and dropping it), so that the next
    /// program on the port is not handed it as its answer.
    void settle()
    {
        QString error;
        if (replyOutstanding_)
            waitQuiet(&error);
    }

private:
    TransactionResult runAttempts(const QByteArray& request);
    /// A reply of `frame`'s shape that arrived (its first byte) at `start`
    /// was the late answer of an unanswered request: the wait grows to cover
    /// such a module, and the requests sent while it was busy are forgotten.
    void lateReplySeen(int index, Clock::time_point start);
    /// `request` went unanswered: its reply may still come.
    void remember(const QByteArray& request);
    TransactionResult attempt(const QByteArray& request);
    /// After a time-out or a garbled reply: reads and drops whatever still
    /// comes until the line has been quiet for quietTime(). False on an
    /// interrupt or a line error (`error` set then).
    bool waitQuiet(QString* error);
    void trace(const QString& text) const;

    RequestLine& line_;
    std::chrono::nanoseconds timeout_;
    int retries_;
    std::chrono::microseconds gap_{0};
    bool keepLatencies_ = false;
    bool discardStale_ = true;
    Clock::time_point lastRequestEnd_{};
    Clock::time_point lastReceived_{};
    /// A request went unanswered in time: its reply may still come.
    bool replyOutstanding_ = false;
    /// The request of the running transaction has gone out.
    bool sentNow_ = false;
    /// When the unanswered attempt ended.
    Clock::time_point outstandingSince_{};
    /// Bytes of the longest reply the last request could bring.
    int lastReplyLength_ = 0;
    Echo echo_ = Echo::Unknown;
    TraceFn trace_;
    linking::Transaction transaction_;
    /// The requests left unanswered and the wait grown by late replies.
    linking::LateReplies late_;
    /// The last attempt's reply was an earlier request's late answer.
    bool lateTaken_ = false;
    /// The attempt is the echo probe of a write: its answer tells only
    /// whether the line echoes, and is never judged as a late answer (the
    /// module's refusal of the probe is its normal answer to it).
    bool probing_ = false;
    std::vector<std::chrono::nanoseconds> latencies_;
    Clock::time_point firstSent_{};
    Clock::time_point lastDone_{};
};

} // namespace cli
