// Kept apart from <termios.h>: the kernel's termios2, which carries any baud
// rate, clashes with the C library's definitions.
#include <QtGlobal>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace serial
{

bool setAnyBaudRate(int fd, qint32 baud)
{
    struct termios2 t {
    };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    return ioctl(fd, TCSETS2, &t) == 0;
}

bool setLineRaw(int fd, qint32 baud, int parity, int stopBits, bool* parityKept)
{
    // Set in one TCSETS2, past the C library's tcsetattr: that one reads the
    // settings back and calls a pseudo-terminal's dropped parity bit (and,
    // after an earlier run left BOTHER, its speed) "Invalid argument", so
    // --parity worked once per terminal.
    struct termios2 t {
    };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return false;
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                           IXOFF | IXANY | INPCK);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS | CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= CS8 | CLOCAL | CREAD | BOTHER | (BOTHER << IBSHIFT);
    if (parity != 0) {
        t.c_cflag |= PARENB;
        if (parity == 1)
            t.c_cflag |= PARODD;
        // A byte with a parity error reads as 0; the CRC then refuses the frame.
        t.c_iflag |= INPCK;
    }
    if (stopBits == 2)
        t.c_cflag |= CSTOPB;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    t.c_ispeed = speed_t(baud);
    t.c_ospeed = speed_t(baud);
    if (ioctl(fd, TCSETS2, &t) != 0)
        return false;
    struct termios2 back {
    };
    if (parityKept)
        *parityKept = parity == 0 || (ioctl(fd, TCGETS2, &back) == 0 && (back.c_cflag & PARENB));
    return true;
}

} // namespace serial
