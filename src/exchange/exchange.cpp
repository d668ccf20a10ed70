#include "exchange.h"

#include "codec.h"
#include "modbus.h"

namespace linking
{

using namespace std::chrono;

namespace
{

using modbus::ReplyShape;

/// The length of the reply `bytes` would be by their function: the shape's,
/// or an exception reply's; 0 when their function is neither.
int lengthByFunction(const ReplyShape& shape, const QByteArray& bytes)
{
    if (bytes.size() <= modbus::frame::FunctionByte)
        return shape.length;
    const quint8 function = quint8(bytes[modbus::frame::FunctionByte]);
    if (function == (shape.function | modbus::ExceptionBit))
        return modbus::ExceptionReplyLength;
    return function == shape.function ? shape.length : 0;
}

/// Whether `bytes` are as a reply of `shape` begins (or the whole of one,
/// its CRC aside): its station, its function, a read's byte count, a
/// write's echo, as far as they go.
bool asTheReplyBegins(const ReplyShape& shape, const QByteArray& bytes)
{
    const int length = lengthByFunction(shape, bytes);
    if (bytes.isEmpty() || length == 0 || bytes.size() > length)
        return false;
    if (shape.station != 0 && quint8(bytes[modbus::frame::StationByte]) != shape.station)
        return false;
    if (length == modbus::ExceptionReplyLength)
        return true;
    if ((shape.function == 3 || shape.function == 4) &&
        bytes.size() > modbus::frame::ByteCountByte &&
        quint8(bytes[modbus::frame::ByteCountByte]) != shape.length - modbus::frame::ReadOverhead)
        return false;
    if (shape.function == 6 && bytes.size() > 2)
        return bytes.mid(2, 4) == shape.echo.left(bytes.size() - 2);
    return true;
}

} // namespace

Outcome outcomeOf(const Exchange& exchange, const QByteArray& bytes, device::ReplyCheck* check)
{
    if (bytes.isEmpty())
        return Outcome::NoReply;
    const auto shape = ReplyShape::of(exchange.frame);
    if (!exchange.request) {
        // A frame with a right CRC: the reply when it has the reply's shape
        // (station, function, length, a write's echo).
        if (bytes.size() >= 4 && codec::CheckCRC(bytes, int(bytes.size()))) {
            if (shape && (!asTheReplyBegins(*shape, bytes) ||
                          bytes.size() != lengthByFunction(*shape, bytes)))
                return Outcome::Mismatch;
            return quint8(bytes.at(1)) & 0x80 ? Outcome::Exception : Outcome::Reply;
        }
    } else {
        const device::ReplyCheck c = device::checkReply(*exchange.request, bytes);
        if (check)
            *check = c;
        switch (c) {
        case device::ReplyCheck::Data:
            return Outcome::Reply;
        case device::ReplyCheck::Exception:
            return Outcome::Exception;
        case device::ReplyCheck::TooShort:
        case device::ReplyCheck::BadCrc:
            break;
        default:
            return Outcome::Mismatch;
        }
    }
    // Bytes that are no frame: what they are is told here, once.
    if (!shape)
        return Outcome::BadCrc;
    // Every module on the line answers station 0: bytes that make no reply
    // are their answers run into each other.
    if (shape->station == 0)
        return Outcome::Collision;
    if (asTheReplyBegins(*shape, bytes)) {
        // A reply begun that never came whole is no reply (what came is
        // kept); one of its full length is the reply damaged on the way.
        return bytes.size() < lengthByFunction(*shape, bytes) ? Outcome::NoReply : Outcome::BadCrc;
    }
    // Fewer bytes than the reply: a fragment (of a frame cut by the wait, or
    // another's). Answers that collide take the line at least as long as one.
    if (bytes.size() < shape->length)
        return Outcome::BadCrc;
    return Outcome::Collision;
}

void Transaction::start(const Exchange& exchange, Clock::time_point written, nanoseconds charTime,
                        nanoseconds silence)
{
    result_ = Result{};
    result_.exchange = exchange;
    result_.written = written;
    result_.requestEnd = written + charTime * exchange.frame.size();
    silence_ = silence;
    started_ = true;
    active_ = true;
    draining_ = false;
    drained_.clear();
    if (exchange.completion != Completion::Framer)
        return;
    if (const auto shape = modbus::ReplyShape::of(exchange.frame)) {
        framer_.start(*shape, result_.requestEnd, charTime, silence, exchange.wait);
        return;
    }
    // A frame whose reply has no known shape: the quiet line ends the reply,
    // the wait counting from the write.
    result_.exchange.completion = Completion::QuietLine;
}

Clock::time_point Transaction::deadline() const
{
    switch (result_.exchange.completion) {
    case Completion::Framer:
        return draining_ ? std::min(quietFrom_ + silence_, drainLimit_) : framer_.deadline();
    case Completion::QuietLine:
        return result_.written + result_.exchange.wait;
    case Completion::ByCaller:
        break;
    }
    return Clock::time_point::max();
}

void Transaction::noteBytes(const QByteArray& bytes, Clock::time_point now)
{
    if (!bytes.isEmpty() && !result_.firstByte)
        result_.firstByte = now;
}

bool Transaction::feed(const QByteArray& bytes, Clock::time_point now)
{
    if (!active_)
        return done();
    if (bytes.isEmpty())
        return poll(now);
    if (result_.exchange.completion != Completion::Framer)
        return false; // the caller's rule takes the bytes
    noteBytes(bytes, now);
    if (draining_) {
        drained_ += bytes;
        quietFrom_ = now;
        return drainStep(now);
    }
    return step(framer_.feed(bytes, now), now);
}

bool Transaction::poll(Clock::time_point now)
{
    if (!active_)
        return done();
    switch (result_.exchange.completion) {
    case Completion::Framer:
        return draining_ ? drainStep(now) : step(framer_.poll(now), now);
    case Completion::QuietLine:
        if (now >= deadline())
            finishWith(Ending::TimedOut, QByteArray(), now);
        break;
    case Completion::ByCaller:
        break;
    }
    return done();
}

bool Transaction::drainStep(Clock::time_point now)
{
    if (now >= quietFrom_ + silence_ || now >= drainLimit_)
        finishWith(Ending::TimedOut, framer_.received() + drained_, now);
    return done();
}

bool Transaction::step(modbus::ReplyFramer::State state, Clock::time_point now)
{
    using State = modbus::ReplyFramer::State;
    switch (state) {
    case State::Waiting:
        return false;
    case State::Complete:
        finishWith(Ending::Complete, framer_.frame(), now);
        return true;
    case State::Garbled:
        finishWith(Ending::Garbled, framer_.received(), now);
        return true;
    case State::TimedOut:
        if (!framer_.received().isEmpty() && result_.exchange.drainAfterTimeOut) {
            draining_ = true;
            quietFrom_ = now;
            drainLimit_ = now + framer_.completionTime() + silence_ * 64;
            return false;
        }
        finishWith(Ending::TimedOut, framer_.received(), now);
        return true;
    }
    return false;
}

void Transaction::take(const QByteArray& bytes, Clock::time_point now)
{
    if (!active_ || result_.exchange.completion == Completion::Framer)
        return;
    noteBytes(bytes, now);
    finishWith(Ending::Taken, bytes, now);
}

void Transaction::giveUp(Clock::time_point now)
{
    if (active_)
        finishWith(Ending::TimedOut, QByteArray(), now);
}

void Transaction::lose(Clock::time_point now)
{
    endWithout(Outcome::LineLost, now);
}

void Transaction::interrupt(Clock::time_point now)
{
    endWithout(Outcome::Interrupted, now);
}

void Transaction::endWithout(Outcome outcome, Clock::time_point now)
{
    if (!active_)
        return;
    active_ = false;
    result_.ending = outcome == Outcome::LineLost ? Ending::Lost : Ending::Stopped;
    result_.outcome = outcome;
    result_.reply.clear();
    result_.done = now;
}

void Transaction::finishWith(Ending ending, const QByteArray& bytes, Clock::time_point now)
{
    device::ReplyCheck check = device::ReplyCheck::TooShort;
    active_ = false;
    result_.ending = ending;
    result_.outcome = outcomeOf(result_.exchange, bytes, &check);
    result_.check = check;
    result_.reply = bytes;
    result_.done = now;
}

} // namespace linking
