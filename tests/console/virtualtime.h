// The window's cycle in virtual time: the tests move its clock on by hand,
// and the event loop runs between steps (queued calls, deferred messages).
#pragma once

#include "timebase.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <memory>

namespace virtualtime
{

using namespace std::chrono_literals;

/// Moves `time` on by `by` in steps of `step`, running the event loop after each.
inline void advance(linking::ManualTimebase& time, std::chrono::milliseconds by,
                    std::chrono::milliseconds step = 10ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (auto passed = 0ms; passed < by; passed += step) {
        time.advance(std::min(step, by - passed));
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

/// Moves `time` on until `done()` holds, at most `limit`; whether it held.
template <class Done>
bool advanceUntil(linking::ManualTimebase& time, Done done,
                  std::chrono::milliseconds limit = 5000ms, std::chrono::milliseconds step = 10ms)
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    for (auto passed = 0ms; !done(); passed += step) {
        if (passed >= limit)
            return false;
        time.advance(step);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
    return true;
}

} // namespace virtualtime
