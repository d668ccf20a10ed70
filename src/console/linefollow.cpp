/*
 * Works out where a module answers after its line settings or station change, and whether the port
 * has to move there. Confirmed writes gather in a Written through noteWrite; afterChange lays them
 * over the port's present settings, and lineText words the resulting target. No state is kept
 * here, so the caller holds the Written between calls.
 */
#include "linefollow.h"

#include "registers.h"

namespace linefollow
{

bool noteWrite(Written& written, const device::Request& request)
{
    switch (request.item) {
    case device::Item::BaudCode:
        written.baudCode = int(request.word);
        return true;
    case device::Item::Parity:
        written.parity = int(request.word);
        return true;
    case device::Item::StopBits:
        written.stopCode = int(request.word);
        return true;
    case device::Item::Station:
        written.station = quint8(request.word);
        return true;
    default:
        return false;
    }
}

Decision afterChange(Change change, const Written& written, quint8 station, const Port& port)
{
    Decision d;
    Target t;
    if (change == Change::Reset) {
        t.baud = device::ModuleBaudRates[device::BaudCode9600];
        t.parity = 0;
        t.stopIndex = 0;
        t.station = 1;
    } else {
        // A missing code becomes -1, which fails the range test below, so the port's rate stays.
        const int code = written.baudCode.value_or(-1);
        t.baud = code >= 0 && code < device::BaudCount ? device::ModuleBaudRates[code] : port.baud;
        t.parity = written.parity.value_or(port.parity);
        // Code 2 gives index 1 and other codes 0, so one and a half stop bits can be told below
        // only by the raw code.
        t.stopIndex = written.stopCode ? (*written.stopCode == 2 ? 1 : 0) : port.stopIndex;
        t.station = written.station.value_or(station);
        // A gateway holds the line's settings: only the station matters.
        if (!port.network &&
            (written.stopCode == 1 || t.baud <= 0 || t.parity < 0 || t.parity > 2 ||
             t.baud == device::ModuleBaudRates[device::BaudCode43000])) {
            d.unusable = true;
            return d;
        }
    }
    // Baud 0 makes lineSame true, leaving the station alone to decide.
    if (port.network)
        t.baud = 0;
    const bool lineSame = t.baud == 0 || (t.baud == port.baud && t.parity == port.parity &&
                                          t.stopIndex == port.stopIndex);
    if (!lineSame || QString::number(t.station) != port.station.trimmed())
        d.follow = t;
    return d;
}

QString lineText(const Target& target)
{
    if (target.baud <= 0)
        return {};
    // For example, 9600 with parity 2 and stopIndex 1 gives "9600 8E2".
    static const char parities[] = {'N', 'O', 'E'};
    return QStringLiteral("%1 8%2%3")
        .arg(target.baud)
        .arg(QLatin1Char(parities[qBound(0, target.parity, 2)]))
        .arg(target.stopIndex + 1);
}

} // namespace linefollow
