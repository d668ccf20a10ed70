// Kept apart from <termios.h>: the kernel's termios2 (which carries any baud
// rate, also 43000 or 56000) clashes with the C library's definitions.
#include "pty.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace sim
{

std::optional<RawTermios> readRawTermios(int fd)
{
    struct termios2 t {
    };
    if (ioctl(fd, TCGETS2, &t) != 0)
        return std::nullopt;
    RawTermios raw;
    raw.cflag = t.c_cflag;
    raw.iflag = t.c_iflag;
    raw.ospeed = t.c_ospeed;
    raw.customSpeed = (t.c_cflag & CBAUD) == BOTHER;
    return raw;
}

std::optional<LineSettings> lineFromRaw(const RawTermios& raw)
{
    LineSettings s;
    s.baud = qint32(raw.ospeed);
    switch (raw.cflag & CSIZE) {
    case CS5:
        s.dataBits = 5;
        break;
    case CS6:
        s.dataBits = 6;
        break;
    case CS7:
        s.dataBits = 7;
        break;
    default:
        s.dataBits = 8;
        break;
    }
    // A pseudo-terminal clears PARENB whatever the far end set, so parity is
    // told by what survives: PARODD for odd, CMSPAR for mark and space, the
    // input parity check (INPCK) for even. Without INPCK, no parity and even
    // parity look the same. On a real port PARENB is kept and decides.
    if (raw.cflag & CMSPAR)
        s.parity = Parity::Other;
    else if (raw.cflag & PARODD)
        s.parity = Parity::Odd;
    else if (raw.cflag & PARENB)
        s.parity = Parity::Even;
    else if (raw.iflag & INPCK)
        s.parity = Parity::Even;
    else
        s.parity = Parity::NoneOrEven;
    s.stop = (raw.cflag & CSTOPB) ? StopBits::Two : StopBits::One;
    return s;
}

} // namespace sim
