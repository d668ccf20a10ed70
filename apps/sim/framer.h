// Cuts the bytes coming in on the line into request frames, the way a Modbus
// RTU slave does.
#pragma once

#include <QByteArray>

#include <chrono>
#include <optional>
#include <vector>

namespace sim
{

class Framer
{
public:
    using Clock = std::chrono::steady_clock;

    /// The silence that ends a frame: 3.5 characters at the line's rate, at
    /// least `minimum`.
    static std::chrono::nanoseconds
    gapFor(std::chrono::nanoseconds charTime,
           std::chrono::nanoseconds minimum = std::chrono::milliseconds(2));

    void setGap(std::chrono::nanoseconds gap) { gap_ = gap; }
    std::chrono::nanoseconds gap() const { return gap_; }

    /// Takes bytes that arrived at `now`. Returns the frames already complete:
    /// a request is complete as soon as its 8 bytes carry a good CRC (all the
    /// module's requests are 8 bytes long). More than 256 bytes without a
    /// pause (no RTU frame is longer) are noise and dropped.
    std::vector<QByteArray> feed(const QByteArray& bytes, Clock::time_point now);

    /// The bytes held, as one frame, once the line has been silent for the gap.
    std::optional<QByteArray> poll(Clock::time_point now);

    /// When poll() will next have something to give; nothing when empty.
    std::optional<Clock::time_point> deadline() const;

    bool empty() const { return buffer_.isEmpty(); }
    void clear() { buffer_.clear(); }

private:
    QByteArray buffer_;
    Clock::time_point last_{};
    std::chrono::nanoseconds gap_{std::chrono::milliseconds(4)};
};

} // namespace sim
