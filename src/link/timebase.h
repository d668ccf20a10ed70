// The time a link and the jobs on it run on: the steady clock with Qt timers
// in the programs, a hand-driven clock in tests, so that the waits of a
// transaction and the rounds of a poll are tested in virtual time.
#pragma once

#include "replyframer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace linking
{

using Clock = modbus::Clock;

class Timebase
{
public:
    /// A timer on this time: once at a time point, or every period.
    class Timer
    {
    public:
        virtual ~Timer() = default;
        /// Calls `fire` at `due` (now when it has passed); replaces what was set.
        virtual void startAt(Clock::time_point due, std::function<void()> fire) = 0;
        /// Calls `fire` every `period`, the first time one period from now.
        virtual void startEvery(std::chrono::nanoseconds period, std::function<void()> fire) = 0;
        virtual void stop() = 0;
        virtual bool active() const = 0;
    };

    virtual ~Timebase() = default;
    virtual Clock::time_point now() const = 0;
    /// The time of day now, for time stamps: the system clock, or on a
    /// hand-driven clock the moment it was made plus the time it was moved on.
    virtual std::chrono::system_clock::time_point wallNow() const
    {
        return std::chrono::system_clock::now();
    }
    /// A new timer, stopped; it must not outlive this time base.
    virtual std::unique_ptr<Timer> timer() = 0;
};

/// The steady clock; timers are precise Qt timers (to the millisecond).
class SystemTimebase final : public Timebase
{
public:
    Clock::time_point now() const override { return Clock::now(); }
    std::unique_ptr<Timer> timer() override;
};

/// A clock that moves only when advanced: the timers fire in time order as
/// their times are passed, each with the clock at its time.
class ManualTimebase final : public Timebase
{
public:
    ManualTimebase() = default;
    ManualTimebase(const ManualTimebase&) = delete;
    ManualTimebase& operator=(const ManualTimebase&) = delete;

    Clock::time_point now() const override { return m_now; }
    std::chrono::system_clock::time_point wallNow() const override
    {
        return m_wallStart +
               std::chrono::duration_cast<std::chrono::system_clock::duration>(m_now - Start);
    }
    std::unique_ptr<Timer> timer() override;

    /// Moves the clock on by `by`, firing every timer that falls due on the way.
    void advance(std::chrono::nanoseconds by);
    /// Timers running now.
    int activeTimers() const;

private:
    class ManualTimer;
    static constexpr Clock::time_point Start{std::chrono::hours(1)};
    Clock::time_point m_now{Start};
    std::chrono::system_clock::time_point m_wallStart{std::chrono::system_clock::now()};
    std::vector<ManualTimer*> m_timers;
};

} // namespace linking
