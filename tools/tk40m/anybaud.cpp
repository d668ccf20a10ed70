// Kept apart from <termios.h>: the kernel's termios2, which carries any baud
// rate, clashes with the C library's definitions.
#include <QtGlobal>

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace cli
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

} // namespace cli
