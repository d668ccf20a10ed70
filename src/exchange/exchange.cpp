#include "exchange.h"

#include "codec.h"

namespace linking
{

using namespace std::chrono;

Outcome outcomeOf(const Exchange& exchange, const QByteArray& bytes, device::ReplyCheck* check)
{
    if (bytes.isEmpty())
        return Outcome::NoReply;
    if (!exchange.request) {
        if (bytes.size() < 4 || !codec::CheckCRC(bytes, int(bytes.size())))
            return Outcome::BadCrc;
        return quint8(bytes.at(1)) & 0x80 ? Outcome::Exception : Outcome::Reply;
    }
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
        return Outcome::BadCrc;
    default:
        return Outcome::Mismatch;
    }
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
        finishWith(Ending::TimedOut, framer_.received() + drained_, now,
                   framer_.holdsPartialReply());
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
        finishWith(Ending::Garbled, framer_.received(), now, framer_.holdsPartialReply());
        return true;
    case State::TimedOut:
        if (!framer_.received().isEmpty() && result_.exchange.drainAfterTimeOut) {
            draining_ = true;
            quietFrom_ = now;
            drainLimit_ = now + framer_.completionTime() + silence_ * 64;
            return false;
        }
        finishWith(Ending::TimedOut, framer_.received(), now, framer_.holdsPartialReply());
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
    if (!active_)
        return;
    active_ = false;
    result_.ending = Ending::Lost;
    result_.outcome = Outcome::LineLost;
    result_.reply.clear();
    result_.done = now;
}

void Transaction::finishWith(Ending ending, const QByteArray& bytes, Clock::time_point now,
                             bool partial)
{
    device::ReplyCheck check = device::ReplyCheck::TooShort;
    const Outcome outcome = outcomeOf(result_.exchange, bytes, &check);
    active_ = false;
    result_.ending = ending;
    result_.check = check;
    // A reply begun that never came whole is no reply: what came is kept.
    result_.outcome = partial ? Outcome::NoReply : outcome;
    result_.reply = bytes;
    result_.done = now;
}

} // namespace linking
