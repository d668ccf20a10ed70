/*
 * Turns the Timebase's one-shot and repeating timers into a restartable timer that emits
 * timeout().
 */
#include "cycletimer.h"

CycleTimer::CycleTimer(std::shared_ptr<linking::Timebase> time, QObject* parent)
    : QObject(parent), m_time(std::move(time)), m_timer(m_time->timer())
{
}

CycleTimer::~CycleTimer() = default;

void CycleTimer::start()
{
    // A periodic interval of 0 is raised to 1 ms; a single shot of 0 is due at once.
    const auto fire = [this] { emit timeout(); };
    if (m_singleShot)
        m_timer->startAt(m_time->now() + m_interval, fire);
    else
        m_timer->startEvery(std::max(m_interval, std::chrono::milliseconds(1)), fire);
}

void CycleTimer::start(std::chrono::milliseconds interval)
{
    m_interval = interval;
    start();
}

void CycleTimer::stop()
{
    m_timer->stop();
}

bool CycleTimer::isActive() const
{
    return m_timer->active();
}
