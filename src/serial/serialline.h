// One serial port, opened and driven directly through the POSIX terminal
// interface: the client blocks in its own loop and wakes the moment bytes
// arrive, with no event loop or poll timer between the line and the framing.
#pragma once

#include "portlock.h"
#include "replyframer.h"

#include <QByteArray>
#include <QString>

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
/// Installs the SIGINT/SIGTERM handler that sets interruptRequested().
void installInterruptHandler();

/// Sleeps until `until`; returns early on an interrupt.
void sleepUntil(Clock::time_point until);

class SerialLine
{
public:
    SerialLine() = default;
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;
    ~SerialLine();

    /// Opens `device` (a path) for this program alone (see PortLock: a port
    /// another program holds is refused, naming it) and sets it up with
    /// `settings`: raw 8-bit bytes, no flow control, any baud rate the driver
    /// takes. On failure returns false with the reason in `error`.
    bool open(const QString& device, const LineSettings& settings, QString* error);
    /// Changes the settings of the open port.
    bool configure(const LineSettings& settings, QString* error);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    const QString& device() const { return device_; }
    const LineSettings& settings() const { return settings_; }

    /// Whether the driver holds received bytes back (USB adapters do, up to
    /// 16 ms) or was switched to low-latency mode; empty when it was, else
    /// the reason it refused.
    const QString& lowLatencyRefusal() const { return lowLatencyRefusal_; }
    /// False when parity was asked for and the driver dropped it (a
    /// pseudo-terminal carries no parity bit).
    bool parityKept() const { return parityKept_; }

    /// Writes the whole frame; false with the reason in `error`.
    bool write(const QByteArray& bytes, QString* error);
    /// Waits until bytes can be read or `until` has come, then returns what
    /// is there (possibly nothing). Returns early, empty, on an interrupt or
    /// when the device is gone (`error` set then).
    QByteArray read(Clock::time_point until, QString* error);
    /// Drops whatever the driver has received and not yet handed over.
    void discardInput();

private:
    int fd_ = -1;
    PortLock lock_;
    QString device_;
    LineSettings settings_;
    QString lowLatencyRefusal_;
    bool parityKept_ = true;
};

/// Sets any baud rate (43000 or 56000 too) on `fd` through the kernel's
/// termios2; false with errno set on failure.
bool setAnyBaudRate(int fd, qint32 baud);

/// Sets `fd` up in one go through the kernel's termios2: raw 8-bit bytes, no
/// flow control, `baud` (any rate), parity 0 none, 1 odd, 2 even, 1 or 2 stop
/// bits. `parityKept` tells whether the driver kept the parity (a
/// pseudo-terminal drops it). False with errno set on failure.
bool setLineRaw(int fd, qint32 baud, int parity, int stopBits, bool* parityKept);

} // namespace serial
