// The time a link runs on: the steady clock with a Qt timer in the programs,
// a hand-driven clock in tests, so that the waits of a transaction are tested
// in virtual time.
#pragma once

#include "replyframer.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace linking
{

using Clock = modbus::Clock;

class Timebase
{
public:
    virtual ~Timebase() = default;
    virtual Clock::time_point now() const = 0;
    /// Calls `tick` every `period` until stopTicks() (replaces an earlier tick).
    virtual void startTicks(std::chrono::nanoseconds period, std::function<void()> tick) = 0;
    virtual void stopTicks() = 0;
    /// Calls `alarm` once at `due` (replaces an earlier alarm) unless cancelled.
    virtual void setAlarm(Clock::time_point due, std::function<void()> alarm) = 0;
    virtual void cancelAlarm() = 0;
};

/// The steady clock; ticks and the alarm on precise Qt timers.
class SystemTimebase final : public Timebase
{
public:
    SystemTimebase();
    Clock::time_point now() const override { return Clock::now(); }
    void startTicks(std::chrono::nanoseconds period, std::function<void()> tick) override;
    void stopTicks() override;
    void setAlarm(Clock::time_point due, std::function<void()> alarm) override;
    void cancelAlarm() override;

private:
    QTimer m_ticks;
    QTimer m_alarm;
    std::function<void()> m_tick;
    std::function<void()> m_onAlarm;
};

/// A clock that moves only when advanced: ticks and the alarm run in time
/// order as their times are passed.
class ManualTimebase final : public Timebase
{
public:
    Clock::time_point now() const override { return m_now; }
    void startTicks(std::chrono::nanoseconds period, std::function<void()> tick) override;
    void stopTicks() override { m_tick = nullptr; }
    void setAlarm(Clock::time_point due, std::function<void()> alarm) override;
    void cancelAlarm() override { m_alarm = nullptr; }

    /// Moves the clock on by `by`, running every tick and the alarm that fall
    /// due on the way.
    void advance(std::chrono::nanoseconds by);
    bool ticking() const { return bool(m_tick); }
    bool alarmSet() const { return bool(m_alarm); }

private:
    Clock::time_point m_now{std::chrono::hours(1)};
    std::chrono::nanoseconds m_period{0};
    Clock::time_point m_nextTick{};
    std::function<void()> m_tick;
    Clock::time_point m_due{};
    std::function<void()> m_alarm;
};

} // namespace linking
