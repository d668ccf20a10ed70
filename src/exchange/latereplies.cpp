/*
 * Matches frames that come too late to the requests that had gone unanswered, and lengthens the
 * wait when a module proves slow. Requests enter through remember() or add(), which take only
 * those whose reply has a known shape. A search, by answeredBy() or lateFrame(), yields an index
 * into that list, and seen() turns the index into a delay, perhaps a longer wait, and a shorter
 * list. The index is a plain position, so it must reach seen() before the list changes.
 */
#include "latereplies.h"

#include "codec.h"
#include "modbus.h"

#include <algorithm>

namespace linking
{

using modbus::ReplyShape;

bool LateReplies::couldAnswer(const QByteArray& request, const QByteArray& frame)
{
    const auto shape = ReplyShape::of(request);
    if (!shape || frame.size() < modbus::ExceptionReplyLength)
        return false;
    if (shape->station != 0 && quint8(frame[0]) != shape->station)
        return false;
    const quint8 fn = quint8(frame[1]);
    if ((fn & ~modbus::ExceptionBit) != shape->function)
        return false;
    if (fn & modbus::ExceptionBit)
        return frame.size() == modbus::ExceptionReplyLength;
    if (frame.size() != shape->length)
        return false;
    // A write's reply repeats the register and value, so bytes 2 to 5 tell two writes apart; a
    // read's reply names no register, so station, function and length have to do.
    return shape->function != 6 || frame.mid(2, 4) == shape->echo;
}

std::chrono::nanoseconds LateReplies::horizon() const
{
    // Follows the wait as set, not as grown: 100 ms gives 1 s, raised to the 2 s floor, while 500
    // ms gives 5 s.
    return std::max<std::chrono::nanoseconds>(timeout_ * HorizonWaits, HorizonFloor);
}

void LateReplies::remember(const QByteArray& request, Clock::time_point end, Clock::time_point now)
{
    if (!ReplyShape::of(request))
        return;
    // Only this method drops entries for their age; the searches skip them by the same limit, so a
    // request exactly one horizon old has expired for both.
    const auto h = horizon();
    unanswered_.erase(std::remove_if(unanswered_.begin(), unanswered_.end(),
                                     [&](const Unanswered& u) { return now - u.end >= h; }),
                      unanswered_.end());
    unanswered_.push_back({request, end});
}

void LateReplies::answered(const QByteArray& request)
{
    unanswered_.erase(std::remove_if(unanswered_.begin(), unanswered_.end(),
                                     [&](const Unanswered& u) { return u.request == request; }),
                      unanswered_.end());
}

void LateReplies::add(const std::vector<Unanswered>& earlier)
{
    for (const Unanswered& u : earlier) {
        if (ReplyShape::of(u.request))
            unanswered_.push_back(u);
    }
}

std::vector<Unanswered> LateReplies::left(Clock::time_point now) const
{
    std::vector<Unanswered> out;
    for (const Unanswered& u : unanswered_) {
        if (now - u.end < horizon())
            out.push_back(u);
    }
    return out;
}

int LateReplies::answeredBy(const QByteArray& frame, Clock::time_point now,
                            const QByteArray& except) const
{
    for (size_t i = 0; i < unanswered_.size(); ++i) {
        const Unanswered& u = unanswered_[i];
        if (now - u.end < horizon() && u.request != except && couldAnswer(u.request, frame))
            return int(i);
    }
    return -1;
}

std::pair<int, int> LateReplies::lateFrame(const QByteArray& bytes, Clock::time_point now) const
{
    // Every offset is tried, as other bytes may precede the late frame; the earliest position
    // wins, whichever request it answers.
    for (int pos = 0; pos + modbus::ExceptionReplyLength <= bytes.size(); ++pos) {
        for (const Unanswered& u : unanswered_) {
            // Used below without a test, because remember() and add() let in no request without a
            // shape.
            const auto shape = ReplyShape::of(u.request);
            for (const int len : {shape->length, modbus::ExceptionReplyLength}) {
                // Near the end mid() returns fewer bytes than asked, so the size is compared
                // before the CRC is taken over `len` bytes.
                const QByteArray frame = bytes.mid(pos, len);
                if (frame.size() != len || !codec::CheckCRC(frame, len))
                    continue;
                // answeredBy() adds the age test and may settle on another entry than `u`, so its
                // index is the one returned.
                if (const int i = answeredBy(frame, now); i >= 0)
                    return {i, pos};
            }
        }
    }
    return {-1, 0};
}

LateReplies::Seen LateReplies::seen(int index, Clock::time_point start,
                                    std::chrono::nanoseconds charTime,
                                    std::chrono::nanoseconds current)
{
    Seen out;
    if (index < 0 || size_t(index) >= unanswered_.size())
        return out;
    // A copy, since the erase below would leave a reference dangling.
    const Unanswered late = unanswered_[size_t(index)];
    out.delay = std::max(start - late.end, std::chrono::nanoseconds(0));
    // With a delay of 300 ms, 1 ms a character and a 7-byte reply, the wait grows to 607 ms, if
    // the horizon allows it.
    const auto shape = ReplyShape::of(late.request);
    // Twice the delay seen, as the survey does: a module that answers some
    // requests up to twice as slowly is still caught in its own wait.
    const auto grown = std::min(out.delay * 2 + charTime * (shape ? shape->length : 8), horizon());
    if (grown > std::max(current, lateWait_)) {
        lateWait_ = grown;
        out.grew = true;
    }
    // The module answers one request at a time: what went to the same
    // station while it was busy with this one was not heard.
    const quint8 station = quint8(late.request[0]);
    unanswered_.erase(std::remove_if(unanswered_.begin(), unanswered_.end(),
                                     [&](const Unanswered& u) {
                                         // The late request meets this test itself and goes too;
                                         // those sent before it stay.
                                         return u.end >= late.end &&
                                                (quint8(u.request[0]) == station || station == 0 ||
                                                 u.request[0] == 0);
                                     }),
                      unanswered_.end());
    return out;
}

} // namespace linking
