// A timer of the window's request cycle (Timer1, timerPCComm, the reply
// wait) on the link's Timebase: Qt timers on the steady clock in the
// program, virtual time in tests.
#pragma once

#include "timebase.h"

#include <QObject>

#include <chrono>
#include <memory>

class CycleTimer : public QObject
{
    Q_OBJECT
public:
    explicit CycleTimer(std::shared_ptr<linking::Timebase> time, QObject* parent = nullptr);
    ~CycleTimer() override;

    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    /// The period in milliseconds.
    int interval() const { return int(m_interval.count()); }
    /// A single-shot timer fires once a start; a periodic one every period.
    void setSingleShot(bool single) { m_singleShot = single; }
    bool isSingleShot() const { return m_singleShot; }

    /// Starts (or starts again) with the period set: the first tick one period from now.
    void start();
    /// Sets the period and starts.
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const;

signals:
    void timeout();

private:
    std::shared_ptr<linking::Timebase> m_time;
    std::unique_ptr<linking::Timebase::Timer> m_timer;
    std::chrono::milliseconds m_interval{0};
    bool m_singleShot = false;
};
