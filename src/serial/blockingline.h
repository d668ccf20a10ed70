// A serial line the command-line client drives blocking, in its own loop: the
// line settings, the one interface both lines offer (the POSIX terminal line of
// Linux, SerialLine, and QSerialPort's, QtSerialLine, on every system), and
// the Ctrl-C flag and sleep every wait of the client honours.
#pragma once

#include "replyframer.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace serial
{

using Clock = modbus::Clock;

enum class Parity { None, Odd, Even };

struct LineSettings {
    qint32 baud = 9600;
    Parity parity = Parity::None;
    int stopBits = 1; ///< 1 or 2

    std::chrono::nanoseconds charTime() const
    {
        return modbus::charTime(baud, parity != Parity::None, stopBits);
    }
    /// "9600 8N1"
    QString text() const;
};

/// Set by the SIGINT handler; a wait returns early once it is set.
bool interruptRequested();
/// Installs the SIGINT/SIGTERM handler (SIGINT alone where there is no
/// SIGTERM) that sets interruptRequested().
void installInterruptHandler();

/// Sleeps until `until`; returns early on an interrupt.
void sleepUntil(Clock::time_point until);

/// One serial port for this program alone, driven blocking.
class BlockingLine
{
public:
    BlockingLine() = default;
    BlockingLine(const BlockingLine&) = delete;
    BlockingLine& operator=(const BlockingLine&) = delete;
    virtual ~BlockingLine() = default;

    /// Opens `device` for this program alone (see PortLock: a port another
    /// program holds is refused, naming it where it can be found) and sets it
    /// up with `settings`: raw 8-bit bytes, no flow control. On failure
    /// returns false with the reason, naming the device, in `error`.
    virtual bool open(const QString& device, const LineSettings& settings, QString* error) = 0;
    /// Changes the settings of the open port.
    virtual bool configure(const LineSettings& settings, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;
    virtual const QString& device() const = 0;
    virtual const LineSettings& settings() const = 0;

    /// Whether the driver holds received bytes back (USB adapters do, up to
    /// 16 ms) or was switched to low-latency mode; empty when it was, else
    /// the reason it was not.
    virtual const QString& lowLatencyRefusal() const = 0;
    /// False when parity was asked for and the driver dropped it (a
    /// pseudo-terminal carries no parity bit).
    virtual bool parityKept() const = 0;
    /// What the open could not do and did not need (modem lines the port
    /// lacks or refused), one sentence each; for the trace.
    virtual QStringList openNotes() const { return {}; }

    /// Writes the whole frame, returning once the driver has it; false with
    /// the reason in `error` (some of it may have gone out).
    virtual bool write(const QByteArray& bytes, QString* error) = 0;
    /// Waits until bytes can be read or `until` has come, then returns what
    /// is there (possibly nothing). Returns early, empty, on an interrupt or
    /// when the device is gone (`error` set then).
    virtual QByteArray read(Clock::time_point until, QString* error) = 0;
    /// Drops whatever the driver has received and not yet handed over.
    virtual void discardInput() = 0;
};

/// Switches the driver of the terminal `fd` to low-latency mode (Linux's
/// ASYNC_LOW_LATENCY); empty when it is on, else the driver's refusal.
/// Elsewhere the reason there is no such switch.
QString askLowLatency(qintptr fd);

} // namespace serial
