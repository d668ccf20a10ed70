// One request's reply, taken as its bytes come: the one engine that completes
// and checks replies, for the console's link and the client's transactions
// alike. No line and no clock of its own: the caller writes the request,
// hands over each run of bytes with the time it came and asks again by
// deadline(); the result carries the request it answers, what became of it
// and when each step happened.
#pragma once

#include "reply.h"
#include "replyframer.h"
#include "request.h"

#include <QByteArray>
#include <QMetaType>

#include <chrono>
#include <optional>

namespace linking
{

using Clock = modbus::Clock;

/// When a reply counts as complete.
enum class Completion {
    /// The window's rule: the first burst of bytes that ends with the line
    /// quiet (the port object's OnComm); nothing when none has ended within
    /// the wait, counted from the write.
    QuietLine,
    /// As soon as the expected length is in with a right CRC, or an
    /// exception reply (modbus::ReplyFramer). The wait is the response
    /// time-out: the reply's first byte must have arrived that long after
    /// the request's last byte on the line; a reply begun by then has its own
    /// time to complete.
    Framer,
    /// The caller takes the reply by a rule of its own (the window's buttons:
    /// the quiet line, then the reply timer) and hands it back; the exchange
    /// stays in flight until then.
    ByCaller,
};

/// One request for the line.
struct Exchange {
    QByteArray frame; ///< what goes on the line, CRC included
    /// What the frame asks, when it is a request of the module's; the reply
    /// is checked against it. It travels with the result as it was given.
    std::optional<device::Request> request;
    Completion completion = Completion::Framer;
    std::chrono::nanoseconds wait{0};
    /// Bytes that waited on the port before the write count with what
    /// follows (a late answer to an earlier frame shows there); else they
    /// are dropped, as no request's reply.
    bool keepWaitingBytes = false;
    /// Framer: bytes that are no reply in time are taken in until the line
    /// is quiet for t3.5, so that whoever they belong to is seen whole (the
    /// console's jobs). Off, the exchange ends when the time runs out (the
    /// client waits for quiet itself before its next request).
    bool drainAfterTimeOut = true;

    static Exchange of(const device::Request& request, Completion completion,
                       std::chrono::nanoseconds wait)
    {
        return {request.frame(), request, completion, wait, false, true};
    }
};

/// What became of a request: decided here, once, for every caller, and
/// carried up unchanged; the window, the client and the logs only put it in
/// their words (status text, exit code, status column).
enum class Outcome {
    Reply,     ///< the reply, checked against the request (or with a right CRC)
    Exception, ///< the module's exception reply to the request
    NoReply,   ///< no whole reply came within the wait (see Result::reply), or
               ///< a reply that may be an earlier request's late answer (Result::late())
    BadCrc,    ///< one frame of the reply's shape that fails its CRC, or a fragment
               ///< of fewer bytes than the reply
    Mismatch,  ///< a frame with a right CRC that is not the reply to the request
    /// Bytes that hold no reply and don't only begin one: several modules
    /// answered at once and their answers collided on the line (or noise
    /// garbled the answer; the two can't be told apart by the bytes). At
    /// station 0, which every module answers, any bytes that make no reply.
    Collision,
    LineLost,    ///< the port was lost or closed before the reply
    Interrupted, ///< the program was stopped while the reply was awaited
};

/// Whether a write that ended with `outcome` may have been carried out: it
/// went out and nothing confirmed or refused it. Only its echo (Reply)
/// confirms a write and only an exception refuses it. A frame that answers
/// something else (Mismatch: an echo of another value or register, another
/// station's frame) does neither: the module may have answered the write
/// and hold the value sent, or the one its echo names, and only reading the
/// register back tells which; so it is a possible write, never a failure,
/// and the callers say what the frame was.
constexpr bool mayHaveBeenWritten(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Reply:
    case Outcome::Exception:
        return false;
    case Outcome::NoReply:
    case Outcome::BadCrc:
    case Outcome::Mismatch:
    case Outcome::Collision:
    case Outcome::LineLost:
    case Outcome::Interrupted:
        return true;
    }
    return true;
}

/// How the wait for the reply ended.
enum class Ending {
    Complete, ///< Framer: the reply is in (frame, or exception)
    Garbled,  ///< Framer: the line fell silent and the bytes hold no reply
    TimedOut, ///< Framer, QuietLine: the wait ran out
    Taken,    ///< QuietLine, ByCaller: the bytes the rule took
    Lost,     ///< the line was lost
    Stopped,  ///< the caller stopped waiting (the program was interrupted)
};

struct Result {
    Exchange exchange;
    Outcome outcome = Outcome::NoReply;
    Ending ending = Ending::TimedOut;
    /// The reply (Reply, Exception) or the bytes taken instead (BadCrc,
    /// Mismatch, and NoReply when what came only began the reply, or was no
    /// reply by the time-out); empty otherwise.
    QByteArray reply;
    /// What checkReply() said of `reply` (when the request is known and bytes came).
    device::ReplyCheck check = device::ReplyCheck::TooShort;
    Clock::time_point written{};    ///< the write began
    Clock::time_point requestEnd{}; ///< the request's last byte was on the line
    std::optional<Clock::time_point> firstByte;
    Clock::time_point done{}; ///< the reply complete or the wait given up
    /// A reply that had the shape of an earlier request's that went
    /// unanswered, within its late horizon (LateReplies): it may be that late
    /// answer, so it was not taken for this request (outcome NoReply, `reply`
    /// empty). The link asks such a request again once, with the wait grown.
    QByteArray lateReply;

    bool late() const { return !lateReply.isEmpty(); }

    bool replied() const { return !reply.isEmpty(); }
    std::chrono::nanoseconds elapsed() const { return done - written; }
};

/// The outcome of `bytes` taken for `exchange`: NoReply when empty; else by
/// checkReply() against the request, or when there is none by the CRC and
/// the shape of the reply the frame asks for. Bytes that are no frame are a
/// collision, unless they only begin the reply (no reply), or are one damaged
/// frame of its shape or fewer than the reply's length (a bad CRC).
Outcome outcomeOf(const Exchange& exchange, const QByteArray& bytes,
                  device::ReplyCheck* check = nullptr);

class Transaction
{
public:
    /// Starts the wait for the reply to `exchange`, whose write began at
    /// `written`: its last byte is on the line `charTime` × its length later.
    /// `silence` is the line's inter-frame silence (t3.5).
    void start(const Exchange& exchange, Clock::time_point written,
               std::chrono::nanoseconds charTime, std::chrono::nanoseconds silence);
    /// Bytes that came at `now`; true once the exchange is done.
    bool feed(const QByteArray& bytes, Clock::time_point now);
    /// No new bytes by `now`; true once the exchange is done.
    bool poll(Clock::time_point now);
    /// When poll() may next end it (Framer, QuietLine); far away for
    /// ByCaller.
    Clock::time_point deadline() const;
    /// Ends a QuietLine or ByCaller exchange with the bytes its rule took
    /// (none: no reply).
    void take(const QByteArray& bytes, Clock::time_point now);
    /// Ends it: no reply within the wait (a timer of the caller's says so).
    void giveUp(Clock::time_point now);
    /// Ends it: the line was lost.
    void lose(Clock::time_point now);
    /// Ends it: the program was asked to stop while the reply was awaited.
    void interrupt(Clock::time_point now);

    bool active() const { return active_; }
    bool done() const { return !active_ && started_; }
    const Result& result() const { return result_; }
    /// The framer of a Framer exchange: the bytes skipped before the reply,
    /// everything received.
    const modbus::ReplyFramer& framer() const { return framer_; }

private:
    /// Ends with `bytes`.
    void finishWith(Ending ending, const QByteArray& bytes, Clock::time_point now);
    /// Ends without a reply: `outcome` LineLost or Interrupted.
    void endWithout(Outcome outcome, Clock::time_point now);
    bool step(modbus::ReplyFramer::State state, Clock::time_point now);
    /// While draining: ends once the line has been quiet for t3.5, or at the
    /// drain's limit.
    bool drainStep(Clock::time_point now);
    void noteBytes(const QByteArray& bytes, Clock::time_point now);

    Result result_;
    modbus::ReplyFramer framer_;
    std::chrono::nanoseconds silence_{0};
    bool started_ = false;
    bool active_ = false;
    /// After a Framer wait given up with bytes in: they are taken in until
    /// the line has been quiet for t3.5 after the last one.
    bool draining_ = false;
    QByteArray drained_;
    Clock::time_point quietFrom_{};
    Clock::time_point drainLimit_{};
};

} // namespace linking

Q_DECLARE_METATYPE(linking::Exchange)
Q_DECLARE_METATYPE(linking::Result)
