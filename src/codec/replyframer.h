// Cuts a Modbus RTU reply out of the bytes that arrive after a request, as
// soon as it can: a reply is complete the moment its expected length is in
// with a right CRC, not after a quiet time. Pure logic: bytes and the times
// they arrived go in, the state comes out; the caller does the waiting.
#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

namespace modbus
{

using Clock = std::chrono::steady_clock;

/// What a request expects back.
struct ReplyShape {
    /// The station that answers; 0 when any may (a request to station 0 is
    /// answered by the module under its own address).
    quint8 station = 0;
    quint8 function = 0;
    /// Bytes of a normal reply, CRC included: 5 + 2 × count for a read
    /// (functions 3 and 4), 8 for the echo of a single-register write.
    int length = 0;
    /// Function 6: the request's address and value (bytes 2..5), which the
    /// echo must repeat; a write echo of another request is not this reply.
    QByteArray echo;

    /// The shape of the reply to `request` (a frame of at least 6 bytes with
    /// function 3, 4 or 6); nothing for anything else.
    static std::optional<ReplyShape> of(const QByteArray& request);
};

/// Time of one character on the line: start bit, 8 data bits, the parity bit
/// when there is one, the stop bits.
std::chrono::nanoseconds charTime(qint32 baud, bool parity, int stopBits);

/// The Modbus inter-frame silence: 3.5 characters, but a fixed 1.75 ms above
/// 19200 baud.
std::chrono::nanoseconds interFrameSilence(qint32 baud, std::chrono::nanoseconds charTime);

class ReplyFramer
{
public:
    enum class State {
        Waiting,  ///< more bytes may come; call again by deadline()
        Complete, ///< frame() is the reply or an exception reply, CRC right
        Garbled,  ///< the line fell silent and the bytes held hold no reply
        TimedOut, ///< the response time ran out (received() may hold a part)
    };

    /// What a reply that has begun may take beyond its own time on the line:
    /// a USB adapter hands the bytes it holds on when its latency timer runs
    /// out (16 ms by default, 1 ms in low-latency mode), so the rest of a
    /// reply can come that much after its first bytes.
    static constexpr std::chrono::milliseconds DeliveryAllowance{16};

    /// Starts waiting for the reply of shape `shape` to a request whose last
    /// byte left at `requestEnd`. The reply's first byte must have arrived
    /// within `timeout`: a line that stays silent times out exactly at
    /// `requestEnd + timeout`. Once bytes are in that may begin the reply
    /// (a part of it that arrived by then), the reply has completionTime()
    /// from their arrival to complete, however much later that is than the
    /// time-out. `silence` is the gap that ends a frame that can't be the
    /// reply.
    void start(const ReplyShape& shape, Clock::time_point requestEnd,
               std::chrono::nanoseconds charTime, std::chrono::nanoseconds silence,
               std::chrono::nanoseconds timeout);

    /// From the arrival of a reply's first byte to the latest its last one
    /// may come: the reply's own time on the line (`shape.length`
    /// characters), the inter-frame silence as tolerance for gaps between
    /// its characters, and DeliveryAllowance.
    std::chrono::nanoseconds completionTime() const;

    /// Takes bytes that arrived at `now`.
    State feed(const QByteArray& bytes, Clock::time_point now);
    /// The state at `now` with no new bytes.
    State poll(Clock::time_point now);
    State state() const { return state_; }

    /// When poll() may next change the state (only while Waiting).
    Clock::time_point deadline() const;

    /// The reply (Complete only): station to CRC, the bytes before it left out.
    QByteArray frame() const { return frame_; }
    /// Every byte received since start(), garbage included.
    QByteArray received() const { return buffer_; }
    /// Bytes skipped before the reply (Complete only).
    int skipped() const { return skipped_; }
    /// A frame of the right station, function and length came with a wrong
    /// CRC (tells a corrupted reply from noise).
    bool sawBadCrc() const { return badCrc_; }
    /// A beginning of the reply is held that its remaining bytes would finish.
    bool holdsPartialReply() const { return partial_; }

private:
    /// Checks the frame that would begin at `pos`.
    enum class Candidate { No, Partial, Whole };
    Candidate check(int pos);
    State evaluate(Clock::time_point now);

    /// When the byte at `pos` of the buffer arrived.
    Clock::time_point arrivalOf(int pos) const;

    ReplyShape shape_;
    std::chrono::nanoseconds charTime_{0};
    std::chrono::nanoseconds silence_{0};
    /// The reply's first byte must have arrived by then.
    Clock::time_point responseDeadline_{};
    /// The latest arrival of a byte held that may begin the reply and came
    /// by the response deadline; none when no such byte is held.
    std::optional<Clock::time_point> replyBegun_;
    Clock::time_point lastByte_{};
    QByteArray buffer_;
    /// Where each chunk fed begins in the buffer, and when it arrived.
    std::vector<std::pair<int, Clock::time_point>> chunks_;
    QByteArray frame_;
    /// Positions before this one begin no reply.
    int ruledOut_ = 0;
    int skipped_ = 0;
    bool badCrc_ = false;
    bool partial_ = false;
    State state_ = State::Waiting;
};

} // namespace modbus
