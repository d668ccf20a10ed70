/*
 * Implements the two kinds of timer a Timebase hands out, one on a QTimer and one on the
 * hand-driven clock. Both keep the callback in m_fire and take it into a local before calling it,
 * so that it may stop or restart its own timer. Manual timers enter themselves in the time base's
 * list, through which advance() finds and fires them.
 */
#include "timebase.h"

#include <QObject>
#include <QTimer>

#include <algorithm>

namespace linking
{

using namespace std::chrono;

namespace
{

class QtTimer final : public Timebase::Timer
{
public:
    QtTimer()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (m_timer.isSingleShot()) {
                // What fires may start this timer again: take it out first.
                auto fire = std::move(m_fire);
                m_fire = nullptr;
                if (fire)
                    fire();
            } else if (m_fire) {
                auto fire = m_fire;
                fire();
            }
        });
    }
    void startAt(Clock::time_point due, std::function<void()> fire) override
    {
        m_fire = std::move(fire);
        m_timer.setSingleShot(true);
        // Rounded up to whole milliseconds so that the timer isn't set short of due: 1.2 ms left
        // becomes 2 ms. A time already passed gives 0, which fires from the event loop, not inside
        // this call.
        m_timer.start(std::max(ceil<milliseconds>(due - Clock::now()), milliseconds(0)));
    }
    void startEvery(nanoseconds period, std::function<void()> fire) override
    {
        m_fire = std::move(fire);
        m_timer.setSingleShot(false);
        // The cast cuts a period under 1 ms to 0, at which a QTimer would fire on each pass of the
        // event loop.
        m_timer.start(std::max(duration_cast<milliseconds>(period), milliseconds(1)));
    }
    void stop() override
    {
        m_timer.stop();
        m_fire = nullptr;
    }
    bool active() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
    std::function<void()> m_fire;
};

} // namespace

std::unique_ptr<Timebase::Timer> SystemTimebase::timer()
{
    return std::make_unique<QtTimer>();
}

class ManualTimebase::ManualTimer final : public Timebase::Timer
{
public:
    explicit ManualTimer(ManualTimebase* base) : m_base(base) { base->m_timers.push_back(this); }
    ~ManualTimer() override
    {
        auto& all = m_base->m_timers;
        all.erase(std::remove(all.begin(), all.end(), this), all.end());
    }
    void startAt(Clock::time_point due, std::function<void()> fire) override
    {
        // Not before the clock's present time: advance() sets the clock to m_due and would turn it
        // back.
        m_due = std::max(due, m_base->m_now);
        m_period = nanoseconds(0);
        m_fire = std::move(fire);
    }
    void startEvery(nanoseconds period, std::function<void()> fire) override
    {
        // At least 1 ns, as fire() takes a zero period for a single shot.
        m_period = std::max(period, nanoseconds(1));
        m_due = m_base->m_now + m_period;
        m_fire = std::move(fire);
    }
    void stop() override { m_fire = nullptr; }
    bool active() const override { return bool(m_fire); }

    /// Fires once; a periodic timer is due again one period later.
    void fire()
    {
        if (m_period.count() > 0) {
            // Moved on before the call, so that a restart from the callback isn't overwritten.
            m_due += m_period;
            auto f = m_fire; // what fires may stop or restart the timer
            f();
        } else {
            auto f = std::move(m_fire);
            m_fire = nullptr;
            f();
        }
    }

    ManualTimebase* m_base;
    Clock::time_point m_due{};
    nanoseconds m_period{0};
    std::function<void()> m_fire;
};

std::unique_ptr<Timebase::Timer> ManualTimebase::timer()
{
    return std::make_unique<ManualTimer>(this);
}

int ManualTimebase::activeTimers() const
{
    return int(std::count_if(m_timers.begin(), m_timers.end(),
                             [](const ManualTimer* t) { return t->active(); }));
}

void ManualTimebase::advance(nanoseconds by)
{
    const Clock::time_point end = m_now + by;
    // The earliest timer is looked for afresh after each call, as a callback may start, stop or
    // destroy timers. A 1 ms periodic timer advanced by 3 ms fires at 1, 2 and 3 ms; of two due
    // together the one created first goes first.
    for (;;) {
        ManualTimer* next = nullptr;
        for (ManualTimer* t : m_timers) {
            if (t->active() && t->m_due <= end && (!next || t->m_due < next->m_due))
                next = t;
        }
        if (!next)
            break;
        m_now = next->m_due;
        next->fire();
    }
    m_now = end;
}

} // namespace linking
