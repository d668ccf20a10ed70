#include "pty.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace sim
{

namespace
{

speed_t speedCode(qint32 baud)
{
    switch (baud) {
    case 1200:
        return B1200;
    case 2400:
        return B2400;
    case 4800:
        return B4800;
    case 9600:
        return B9600;
    case 19200:
        return B19200;
    case 38400:
        return B38400;
    case 57600:
        return B57600;
    case 115200:
        return B115200;
    default:
        return B9600; // 43000 and 56000 have no code; the far end sets its own
    }
}

QString errnoText(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

PseudoTerminal::~PseudoTerminal()
{
    close();
}

bool PseudoTerminal::open(const LineSettings& initial, QString* error)
{
    close();
    auto fail = [&](const char* what) {
        if (error)
            *error = errnoText(what);
        close();
        return false;
    };
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master_ < 0)
        return fail("posix_openpt");
    if (grantpt(master_) != 0)
        return fail("grantpt");
    if (unlockpt(master_) != 0)
        return fail("unlockpt");
    char name[128] = {};
    if (ptsname_r(master_, name, sizeof name) != 0)
        return fail("ptsname");
    path_ = QString::fromLocal8Bit(name);
    slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave_ < 0)
        return fail("open slave");

    termios t{};
    if (tcgetattr(slave_, &t) != 0)
        return fail("tcgetattr");
    cfmakeraw(&t);
    // No parity flags: a far end that sets no parity clears only PARENB, and
    // a PARODD left over here would read as odd parity. The input flags stay
    // clear (no IGNPAR, no INPCK): the C library reports a set-up whose only
    // change is PARENB as failed, because the pty drops it; QSerialPort's
    // parity step also sets IGNPAR, so on a fresh pty it always changes
    // something and even parity can be opened.
    t.c_cflag &= ~(CSTOPB | PARENB | PARODD | CMSPAR | CSIZE | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    if (initial.stop != StopBits::One)
        t.c_cflag |= CSTOPB;
    cfsetispeed(&t, speedCode(initial.baud));
    cfsetospeed(&t, speedCode(initial.baud));
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(slave_, TCSANOW, &t) != 0)
        return fail("tcsetattr");
    return true;
}

void PseudoTerminal::close()
{
    if (slave_ >= 0)
        ::close(slave_);
    if (master_ >= 0)
        ::close(master_);
    slave_ = master_ = -1;
    path_.clear();
}

std::optional<LineSettings> PseudoTerminal::farEndLine() const
{
    // Both sides of a Linux pseudo-terminal share the slave's settings.
    const int fd = slave_ >= 0 ? slave_ : master_;
    if (fd < 0)
        return std::nullopt;
    const auto raw = readRawTermios(fd);
    if (!raw)
        return std::nullopt;
    return lineFromRaw(*raw);
}

QByteArray PseudoTerminal::readAvailable()
{
    QByteArray out;
    if (master_ < 0)
        return out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) {
            out.append(buf, int(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    return out;
}

int PseudoTerminal::write(const QByteArray& bytes)
{
    if (master_ < 0 || bytes.isEmpty())
        return 0;
    for (;;) {
        const ssize_t n = ::write(master_, bytes.constData(), size_t(bytes.size()));
        if (n >= 0)
            return int(n);
        if (errno != EINTR)
            return 0;
    }
}

} // namespace sim
