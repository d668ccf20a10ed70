// Requests that went unanswered in time, whose replies may still come: the one
// rule by which a late reply is told from the answer to the next request. A
// reply of an unanswered request's shape that comes within its late horizon
// may be that request's late answer; it is not taken for a later request
// (other than the same request asked again), the wait grows to cover such a
// module, and the later request is asked again. The console's link (for the
// window's buttons, 读取全部 and every job) and the client's transactions
// keep their unanswered requests here. No line and no clock of its own.
#pragma once

#include "replyframer.h"

#include <QByteArray>

#include <chrono>
#include <utility>
#include <vector>

namespace linking
{

using Clock = modbus::Clock;

/// A request that went unanswered in time, whose reply may still come.
struct Unanswered {
    QByteArray request;
    Clock::time_point end; ///< when its last byte was on the line
};

class LateReplies
{
public:
    /// The least late horizon, and how many waits it spans.
    static constexpr std::chrono::seconds HorizonFloor{2};
    static constexpr int HorizonWaits = 10;

    /// Whether `frame` (CRC right) has the shape of the reply to `request`,
    /// or of its exception reply.
    static bool couldAnswer(const QByteArray& request, const QByteArray& frame);

    /// The wait given for a reply (the response time-out); the horizon
    /// follows it. The wait grown by a late reply is kept.
    void setTimeout(std::chrono::nanoseconds timeout) { timeout_ = timeout; }
    /// Forgets the wait grown by late replies.
    void resetWait() { lateWait_ = std::chrono::nanoseconds(0); }
    /// The wait in force for `given`: longer when a late reply showed the
    /// module to be slower.
    std::chrono::nanoseconds wait(std::chrono::nanoseconds given) const
    {
        return std::max(given, lateWait_);
    }
    /// Grown from a late reply's delay; 0 until one is seen.
    std::chrono::nanoseconds lateWait() const { return lateWait_; }
    /// How long after an unanswered request its reply is still expected:
    /// ten times the wait, at least 2 s.
    std::chrono::nanoseconds horizon() const;

    /// `request`, whose last byte was on the line at `end`, went unanswered.
    /// Those past their horizon at `now` go: an endless poll of a silent
    /// station keeps only the last few.
    void remember(const QByteArray& request, Clock::time_point end, Clock::time_point now);
    /// `request` was answered: its earlier tries asked the same question.
    void answered(const QByteArray& request);
    /// Requests of an earlier run (another program on the line).
    void add(const std::vector<Unanswered>& earlier);
    /// Those still within their horizon at `now`.
    std::vector<Unanswered> left(Clock::time_point now) const;
    void clear() { unanswered_.clear(); }
    bool empty() const { return unanswered_.empty(); }

    /// The oldest request left unanswered within the horizon at `now` that
    /// `frame` could answer, other than `except` (a retry of the same request
    /// asks the same question), or -1.
    int answeredBy(const QByteArray& frame, Clock::time_point now,
                   const QByteArray& except = QByteArray()) const;
    /// The first frame in `bytes` that answers an unanswered request: that
    /// request's index (-1: none) and where the frame begins.
    std::pair<int, int> lateFrame(const QByteArray& bytes, Clock::time_point now) const;

    /// What a late reply showed.
    struct Seen {
        std::chrono::nanoseconds delay{0}; ///< from its request's end to its first byte
        bool grew = false;                 ///< the wait grew
    };
    /// A reply to unanswered request `index` arrived (its first byte) at
    /// `start`: the wait grows to twice the delay seen and the reply's own
    /// time (`charTime` a character), capped by the horizon, when that is
    /// longer than `current`; that request and the requests sent to the same
    /// station while the module was busy with it (not heard) are forgotten.
    Seen seen(int index, Clock::time_point start, std::chrono::nanoseconds charTime,
              std::chrono::nanoseconds current);

private:
    std::chrono::nanoseconds timeout_{0};
    std::chrono::nanoseconds lateWait_{0};
    std::vector<Unanswered> unanswered_;
};

} // namespace linking
