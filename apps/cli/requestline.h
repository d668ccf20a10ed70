// What a transaction needs of the client's line: its settings, a write, a
// read that waits until a time, the input dropped, and the time it all runs
// on. The client's port line is one; tests drive the transactions on a line
// of their own in virtual time.
#pragma once

#include "line.h"

#include <QByteArray>
#include <QString>

namespace cli
{

using serial::Clock;

class RequestLine
{
public:
    virtual ~RequestLine() = default;

    virtual const serial::LineSettings& settings() const = 0;
    /// Writes the whole frame; false with the reason in `error`.
    virtual bool write(const QByteArray& bytes, QString* error) = 0;
    /// Waits until bytes can be read or `until` has come, then returns what
    /// is there (possibly nothing); empty with `error` set when the line failed.
    virtual QByteArray read(Clock::time_point until, QString* error) = 0;
    /// Drops whatever has been received and not yet read.
    virtual void discardInput() = 0;

    /// The time the line's waits run on.
    virtual Clock::time_point now() const { return Clock::now(); }
    /// Sleeps until `until` (early on an interrupt).
    virtual void sleepUntil(Clock::time_point until) { serial::sleepUntil(until); }
};

} // namespace cli
