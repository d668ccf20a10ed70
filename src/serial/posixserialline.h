// One serial port, opened and driven directly through the POSIX terminal
// interface and the kernel's termios2 (Linux only): the client blocks in its
// own loop and wakes the moment bytes arrive, with no event loop or poll timer
// between the line and the framing.
#pragma once

#include "line.h"
#include "portlock.h"

#include <QByteArray>
#include <QString>

namespace serial
{

/// The port as a file descriptor: any baud rate the driver takes (43000 or
/// 56000 too), each wait a ppoll() that a byte or a signal ends at once.
class PosixSerialLine final : public Line
{
public:
    PosixSerialLine() = default;
    ~PosixSerialLine() override;

    /// `device` is a path.
    bool open(const QString& device, const LineSettings& settings, QString* error) override;
    bool configure(const LineSettings& settings, QString* error) override;
    void close() override;
    bool isOpen() const override { return fd_ >= 0; }
    const QString& device() const override { return device_; }
    const LineSettings& settings() const override { return settings_; }
    const QString& lowLatencyRefusal() const override { return lowLatencyRefusal_; }
    bool parityKept() const override { return parityKept_; }

    bool write(const QByteArray& bytes, QString* error) override;
    QByteArray read(Clock::time_point until, QString* error) override;
    void discardInput() override;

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
