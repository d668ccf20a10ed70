/*
 * Cuts a byte stream into frames in two ways: feed releases 8-byte requests from the front as soon
 * as their CRC is good, and poll hands out whatever is left once the line has been quiet for the
 * gap. Both work on one buffer, and last_ holds the arrival time of its newest bytes. A caller
 * feeds bytes as they come and polls again at deadline().
 */
#include "framer.h"

#include "codec.h"

namespace sim
{

namespace
{
constexpr int RequestLength = 8;
constexpr int MaxFrameLength = 256;
} // namespace

std::chrono::nanoseconds Framer::gapFor(std::chrono::nanoseconds charTime,
                                        std::chrono::nanoseconds minimum)
{
    // Multiplying before dividing keeps the half character: 1041667 ns per character gives 3645834
    // ns.
    const auto gap = charTime * 7 / 2;
    return gap < minimum ? minimum : gap;
}

std::vector<QByteArray> Framer::feed(const QByteArray& bytes, Clock::time_point now)
{
    std::vector<QByteArray> frames;
    if (bytes.isEmpty())
        return frames;
    buffer_.append(bytes);
    last_ = now;
    // Only the front of the buffer is tested, so a request behind stray bytes isn't found here and
    // leaves together with them through poll.
    while (buffer_.size() >= RequestLength && codec::CheckCRC(buffer_, RequestLength)) {
        frames.push_back(buffer_.left(RequestLength));
        buffer_.remove(0, RequestLength);
    }
    // No RTU frame is longer: a stream that never pauses is noise, and the
    // module never holds more of it.
    if (buffer_.size() > MaxFrameLength)
        buffer_.clear();
    return frames;
}

std::optional<QByteArray> Framer::poll(Clock::time_point now)
{
    if (buffer_.isEmpty() || now - last_ < gap_)
        return std::nullopt;
    QByteArray frame = buffer_;
    buffer_.clear();
    return frame;
}

std::optional<Framer::Clock::time_point> Framer::deadline() const
{
    if (buffer_.isEmpty())
        return std::nullopt;
    return last_ + gap_;
}

} // namespace sim
