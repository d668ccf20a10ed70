// Test helpers: the simulator program started as a child process (the shared
// SimProcess), and the far end of its pseudo-terminal opened like a serial port.
#pragma once

#include "control.h"
#include "simprocess.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

using testsupport::SimProcess;

/// Bytes that arrived in one read, with the time they were seen.
struct Arrival {
    std::chrono::steady_clock::time_point at;
    QByteArray bytes;
};

/// The console's side of the line: the pty slave set up as a serial port.
class FarEnd
{
public:
    ~FarEnd() { close(); }

    /// `parity` 'N', 'O' or 'E'. The input flags follow QSerialPort (IGNPAR)
    /// or, with `inputCheck`, libmodbus (INPCK for a line with parity).
    bool open(const QString& path, speed_t speed, char parity = 'N', int stopBits = 1,
              bool inputCheck = false)
    {
        close();
        fd_ = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return false;
        termios t{};
        tcgetattr(fd_, &t);
        cfmakeraw(&t);
        t.c_cflag &= ~(PARENB | PARODD | CSTOPB | CSIZE);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(INPCK | IGNPAR);
        if (!inputCheck)
            t.c_iflag |= IGNPAR;
        if (parity != 'N')
            t.c_cflag |= PARENB;
        if (parity == 'O')
            t.c_cflag |= PARODD;
        if (parity != 'N' && inputCheck)
            t.c_iflag |= INPCK;
        if (stopBits == 2)
            t.c_cflag |= CSTOPB;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        return tcsetattr(fd_, TCSANOW, &t) == 0;
    }

    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    void write(const QByteArray& bytes)
    {
        sent_ = std::chrono::steady_clock::now();
        [[maybe_unused]] const ssize_t n = ::write(fd_, bytes.constData(), size_t(bytes.size()));
    }

    /// Reads until the line has been quiet for `quiet` or `limit` has passed;
    /// before the first byte it waits `firstWithin` when that is longer (a
    /// busy machine may delay the reply, not the pacing within it).
    std::vector<Arrival>
    collect(std::chrono::milliseconds quiet,
            std::chrono::milliseconds limit = std::chrono::milliseconds(5000),
            std::chrono::milliseconds firstWithin = std::chrono::milliseconds(0))
    {
        using Clock = std::chrono::steady_clock;
        std::vector<Arrival> out;
        const auto end = Clock::now() + limit;
        auto last = Clock::now();
        while (Clock::now() < end &&
               Clock::now() - last < (out.empty() ? std::max(quiet, firstWithin) : quiet)) {
            pollfd p{fd_, POLLIN, 0};
            hangup_ = false;
            if (::poll(&p, 1, 1) > 0) {
                if (p.revents & (POLLHUP | POLLERR)) {
                    hangup_ = true;
                    break;
                }
                char buf[4096];
                const ssize_t n = ::read(fd_, buf, sizeof buf);
                if (n > 0) {
                    last = Clock::now();
                    out.push_back({last, QByteArray(buf, int(n))});
                }
            }
        }
        return out;
    }

    static QByteArray joined(const std::vector<Arrival>& arrivals)
    {
        QByteArray all;
        for (const Arrival& a : arrivals)
            all += a.bytes;
        return all;
    }

    std::chrono::steady_clock::time_point sentAt() const { return sent_; }
    bool sawHangup() const { return hangup_; }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
    bool hangup_ = false;
    std::chrono::steady_clock::time_point sent_{};
};
