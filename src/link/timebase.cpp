#include "timebase.h"

namespace linking
{

using namespace std::chrono;

SystemTimebase::SystemTimebase()
{
    m_ticks.setTimerType(Qt::PreciseTimer);
    QObject::connect(&m_ticks, &QTimer::timeout, [this] {
        if (m_tick)
            m_tick();
    });
    m_alarm.setTimerType(Qt::PreciseTimer);
    m_alarm.setSingleShot(true);
    QObject::connect(&m_alarm, &QTimer::timeout, [this] {
        // The alarm may set the next one: take this one out first.
        auto alarm = std::move(m_onAlarm);
        m_onAlarm = nullptr;
        if (alarm)
            alarm();
    });
}

void SystemTimebase::startTicks(nanoseconds period, std::function<void()> tick)
{
    m_tick = std::move(tick);
    m_ticks.start(std::max(duration_cast<milliseconds>(period), milliseconds(1)));
}

void SystemTimebase::stopTicks()
{
    m_ticks.stop();
    m_tick = nullptr;
}

void SystemTimebase::setAlarm(Clock::time_point due, std::function<void()> alarm)
{
    m_onAlarm = std::move(alarm);
    const auto left = ceil<milliseconds>(due - Clock::now());
    m_alarm.start(std::max(left, milliseconds(0)));
}

void SystemTimebase::cancelAlarm()
{
    m_alarm.stop();
    m_onAlarm = nullptr;
}

void ManualTimebase::startTicks(nanoseconds period, std::function<void()> tick)
{
    m_period = std::max(period, nanoseconds(1));
    m_nextTick = m_now + m_period;
    m_tick = std::move(tick);
}

void ManualTimebase::setAlarm(Clock::time_point due, std::function<void()> alarm)
{
    m_due = std::max(due, m_now);
    m_alarm = std::move(alarm);
}

void ManualTimebase::advance(nanoseconds by)
{
    const Clock::time_point end = m_now + by;
    for (;;) {
        const bool tickDue = m_tick && m_nextTick <= end;
        const bool alarmDue = m_alarm && m_due <= end;
        if (!tickDue && !alarmDue)
            break;
        if (alarmDue && (!tickDue || m_due <= m_nextTick)) {
            m_now = m_due;
            auto alarm = std::move(m_alarm);
            m_alarm = nullptr;
            alarm();
        } else {
            m_now = m_nextTick;
            m_nextTick += m_period;
            auto tick = m_tick; // the tick may stop or restart the ticks
            tick();
        }
    }
    m_now = end;
}

} // namespace linking
