// Following the module after a line change made from the form: the line
// settings and station written to a module (in force after its restart), and
// where it answers after 重启模块 or the reset of its line settings, against
// the port as it is. No widget and no port: the window asks and follows.
#pragma once

#include "request.h"

#include <QString>

#include <optional>

namespace linefollow
{

/// Line settings and station written to a module and confirmed by its echo.
struct Written {
    std::optional<int> baudCode; ///< the module's baud code
    std::optional<int> parity;   ///< 0 none, 1 odd, 2 even
    std::optional<int> stopCode; ///< 0 one, 1 one and a half, 2 two stop bits
    std::optional<quint8> station;
};

/// The port as it is: its rate, parity (0 none, 1 odd, 2 even) and stop bits
/// (0 one, 1 two); whether a gateway holds the line; the station box's text.
struct Port {
    qint32 baud = 0;
    int parity = 0;
    int stopIndex = 0;
    bool network = false;
    QString station;
};

/// Where the module answers: the port's settings (baud 0: the port keeps
/// its own, a gateway's line) and the station.
struct Target {
    qint32 baud = 0;
    int parity = 0;
    int stopIndex = 0;
    quint8 station = 1;
};

enum class Change {
    Restart, ///< 重启模块: what was written takes effect
    Reset,   ///< the line settings reset: 9600 8N1, station 1, at once
};

struct Decision {
    std::optional<Target> follow; ///< where to follow; none when the port is there already
    bool unusable = false;        ///< settings no PC port has (1.5 stop bits, 43000 baud)
};

/// Notes in `written` what the confirmed write `request` sets; false when it
/// sets no line setting or station.
bool noteWrite(Written& written, const device::Request& request);

/// Where the module at `station`, with `written` since its last restart,
/// answers after `change`, and whether the port must follow.
Decision afterChange(Change change, const Written& written, quint8 station, const Port& port);

/// "19200 8O1"; empty for a target that keeps the port's settings.
QString lineText(const Target& target);

} // namespace linefollow
