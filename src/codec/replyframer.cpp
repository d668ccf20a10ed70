#include "replyframer.h"

#include "codec.h"
#include "modbus.h"

#include <algorithm>
#include <iterator>

namespace modbus
{

namespace
{

using frame::ByteCountByte;
using frame::FunctionByte;
using frame::ReadOverhead;
using frame::RequestBodyLength;
using frame::StationByte;
using frame::WriteEchoLength;
constexpr int CountHigh = frame::RequestWordByte;
constexpr int CountLow = frame::RequestWordByte + 1;

quint8 at(const QByteArray& bytes, int i)
{
    return quint8(bytes[i]);
}

} // namespace

std::optional<ReplyShape> ReplyShape::of(const QByteArray& request)
{
    if (request.size() < RequestBodyLength)
        return std::nullopt;
    ReplyShape shape;
    shape.station = at(request, StationByte);
    shape.function = at(request, FunctionByte);
    switch (shape.function) {
    case 3:
    case 4: {
        const int count = at(request, CountHigh) << 8 | at(request, CountLow);
        // A read reply carries its byte count in one byte.
        if (count < 1 || count > 125)
            return std::nullopt;
        shape.length = ReadOverhead + 2 * count;
        return shape;
    }
    case 6:
        shape.length = WriteEchoLength;
        shape.echo = request.mid(2, 4);
        return shape;
    default:
        return std::nullopt;
    }
}

std::chrono::nanoseconds charTime(qint32 baud, bool parity, int stopBits)
{
    const int bits = 1 + 8 + (parity ? 1 : 0) + stopBits;
    return std::chrono::nanoseconds(qint64(bits) * 1'000'000'000 / std::max(baud, 1));
}

std::chrono::nanoseconds interFrameSilence(qint32 baud, std::chrono::nanoseconds charTime)
{
    // Above 19200 baud the silence is fixed, so that fast lines don't need
    // timers finer than the hardware offers.
    if (baud > 19200)
        return std::chrono::microseconds(1750);
    return charTime * 7 / 2;
}

void ReplyFramer::start(const ReplyShape& shape, Clock::time_point requestEnd,
                        std::chrono::nanoseconds charTime, std::chrono::nanoseconds silence,
                        std::chrono::nanoseconds timeout)
{
    shape_ = shape;
    charTime_ = charTime;
    silence_ = silence;
    responseDeadline_ = requestEnd + timeout;
    replyBegun_.reset();
    lastByte_ = requestEnd;
    buffer_.clear();
    chunks_.clear();
    frame_.clear();
    ruledOut_ = 0;
    skipped_ = 0;
    badCrc_ = false;
    partial_ = false;
    state_ = State::Waiting;
}

ReplyFramer::Candidate ReplyFramer::check(int pos)
{
    const int available = buffer_.size() - pos;
    if (shape_.station != 0 && at(buffer_, pos) != shape_.station)
        return Candidate::No;
    if (available <= FunctionByte)
        return Candidate::Partial;

    const quint8 function = at(buffer_, pos + FunctionByte);
    int length = shape_.length;
    if (function == (shape_.function | modbus::ExceptionBit)) {
        length = modbus::ExceptionReplyLength;
    } else if (function != shape_.function) {
        return Candidate::No;
    } else if ((function == 3 || function == 4) && available > ByteCountByte &&
               at(buffer_, pos + ByteCountByte) != shape_.length - ReadOverhead) {
        return Candidate::No;
    } else if (function == 6 && !shape_.echo.isEmpty()) {
        // The echo of a write repeats the request: another write's echo (a
        // late answer to an earlier request) is not this reply.
        const int n = std::min(available - 2, int(shape_.echo.size()));
        if (n > 0 && buffer_.mid(pos + 2, n) != shape_.echo.left(n))
            return Candidate::No;
    }
    if (available < length)
        return Candidate::Partial;
    const QByteArray frame = buffer_.mid(pos, length);
    if (!codec::CheckCRC(frame, length)) {
        badCrc_ = true;
        return Candidate::No;
    }
    frame_ = frame;
    return Candidate::Whole;
}

std::chrono::nanoseconds ReplyFramer::completionTime() const
{
    return charTime_ * shape_.length + silence_ + DeliveryAllowance;
}

Clock::time_point ReplyFramer::arrivalOf(int pos) const
{
    // The last chunk that begins at or before `pos`.
    const auto it = std::upper_bound(chunks_.cbegin(), chunks_.cend(), pos,
                                     [](int p, const auto& chunk) { return p < chunk.first; });
    return std::prev(it)->second;
}

ReplyFramer::State ReplyFramer::evaluate(Clock::time_point now)
{
    partial_ = false;
    replyBegun_.reset();
    for (int pos = ruledOut_; pos < buffer_.size(); ++pos) {
        switch (check(pos)) {
        case Candidate::Whole:
            skipped_ = pos;
            return state_ = State::Complete;
        case Candidate::Partial: {
            partial_ = true;
            // A beginning that came after the response deadline is too late
            // to be the reply; of those in time, the latest sets the wait.
            const auto at = arrivalOf(pos);
            if (at <= responseDeadline_)
                replyBegun_ = replyBegun_ ? std::max(*replyBegun_, at) : at;
            break;
        }
        case Candidate::No:
            // Positions are ruled out for good only up to the first one that
            // may still grow into the reply.
            if (!partial_)
                ruledOut_ = pos + 1;
            break;
        }
    }
    return poll(now);
}

ReplyFramer::State ReplyFramer::feed(const QByteArray& bytes, Clock::time_point now)
{
    if (state_ != State::Waiting || bytes.isEmpty())
        return poll(now);
    chunks_.emplace_back(int(buffer_.size()), now);
    buffer_.append(bytes);
    lastByte_ = now;
    return evaluate(now);
}

ReplyFramer::State ReplyFramer::poll(Clock::time_point now)
{
    if (state_ != State::Waiting)
        return state_;
    // A frame with a wrong CRC, followed by silence, is the module's answer
    // damaged on the way: no other answer will come, so don't wait for one.
    // Plain noise followed by silence is dropped and the wait goes on.
    if (badCrc_ && !partial_ && now >= lastByte_ + silence_)
        return state_ = State::Garbled;
    if (now >= deadline())
        return state_ = State::TimedOut;
    return state_;
}

Clock::time_point ReplyFramer::deadline() const
{
    if (badCrc_ && !partial_)
        return std::min(responseDeadline_, lastByte_ + silence_);
    if (replyBegun_)
        return std::max(responseDeadline_, *replyBegun_ + completionTime());
    return responseDeadline_;
}

} // namespace modbus
