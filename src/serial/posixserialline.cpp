#include "posixserialline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace serial
{

namespace
{

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

PosixSerialLine::~PosixSerialLine()
{
    close();
}

bool PosixSerialLine::open(const QString& device, const LineSettings& settings, QString* error)
{
    close();
    const int fd =
        ::open(device.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const bool denied = errno == EACCES;
        if (errno == EBUSY) {
            // The kernel's exclusive mode: another program has the port.
            *error = PortLock::inUse(device);
            return false;
        }
        *error = QStringLiteral("cannot open %1: %2").arg(device, errnoText());
        // On Debian serial devices belong to the group dialout.
        if (denied)
            *error += QStringLiteral("; to use serial ports, add yourself to the group dialout "
                                     "with 'sudo adduser $USER dialout', then log in again");
        return false;
    }
    // A second program on the line would take this one's replies for its
    // own, and hand it its own.
    if (const QString refused = lock_.take(fd, device); !refused.isEmpty()) {
        ::close(fd);
        *error = refused;
        return false;
    }
    fd_ = fd;
    device_ = device;
    if (!configure(settings, error)) {
        close();
        return false;
    }

    // USB adapters hold received bytes until their latency timer runs out
    // (16 ms by default) unless the driver is told to hand them on at once.
    lowLatencyRefusal_ = askLowLatency(fd_);
    discardInput();
    return true;
}

bool PosixSerialLine::configure(const LineSettings& settings, QString* error)
{
    termios t{};
    if (tcgetattr(fd_, &t) != 0) {
        *error = QStringLiteral("%1 is not a serial port: %2").arg(device_, errnoText());
        return false;
    }
    const int parity = settings.parity == Parity::None ? 0 : settings.parity == Parity::Odd ? 1 : 2;
    if (!setLineRaw(fd_, settings.baud, parity, settings.stopBits, &parityKept_)) {
        *error =
            QStringLiteral("cannot set up %1 at %2: %3").arg(device_, settings.text(), errnoText());
        return false;
    }
    settings_ = settings;
    return true;
}

void PosixSerialLine::close()
{
    if (fd_ >= 0) {
        // The next opener is let in: the exclusive mode outlives a close on
        // a port that another descriptor still holds open.
        ::ioctl(fd_, TIOCNXCL);
        ::close(fd_);
    }
    fd_ = -1;
    lock_.release();
}

bool PosixSerialLine::write(const QByteArray& bytes, QString* error)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd_, bytes.constData() + done, size_t(bytes.size() - done));
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 100);
            continue;
        }
        *error = QStringLiteral("cannot write to %1: %2").arg(device_, errnoText());
        return false;
    }
    return true;
}

QByteArray PosixSerialLine::read(Clock::time_point until, QString* error)
{
    char buf[512];
    for (;;) {
        const ssize_t n = ::read(fd_, buf, sizeof buf);
        if (n > 0)
            return QByteArray(buf, int(n));
        if (n < 0 && errno != EAGAIN && errno != EINTR) {
            *error = QStringLiteral("cannot read from %1: %2").arg(device_, errnoText());
            return {};
        }
        if (interruptRequested())
            return {};
        const auto left = until - Clock::now();
        if (left <= Clock::duration::zero())
            return {};
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        const timespec ts{time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
        pollfd p{fd_, POLLIN, 0};
        const int r = ::ppoll(&p, 1, &ts, nullptr);
        if (r > 0 && (p.revents & (POLLERR | POLLNVAL))) {
            *error = QStringLiteral("%1 is gone").arg(device_);
            return {};
        }
        // A pseudo-terminal whose far end has closed reports POLLHUP for good.
        if (r > 0 && (p.revents & POLLHUP) && !(p.revents & POLLIN)) {
            *error = QStringLiteral("%1: the far end has hung up").arg(device_);
            return {};
        }
    }
}

void PosixSerialLine::discardInput()
{
    tcflush(fd_, TCIFLUSH);
}

} // namespace serial
