/*
 * Works out how long a character takes on the line, whether two ends can understand each other,
 * and how settings map to register codes and to text. Nothing here changes any state. Lookups from
 * a code or a text return nothing for input they don't know, which lets the module refuse a bad
 * register write. The way from parity or stop bits to a code always gives a number, with 0 as the
 * fallback.
 */
#include "linesettings.h"

#include "registers.h"

namespace sim
{

double LineSettings::bitsPerChar() const
{
    // The leading 1 is the start bit: 8N1 makes 10 bits, 8E1.5 makes 11.5.
    double bits = 1 + dataBits;
    // Every parity except None adds a bit, so NoneOrEven and Other are counted as having one.
    if (parity != Parity::None)
        bits += 1;
    switch (stop) {
    case StopBits::One:
        bits += 1;
        break;
    case StopBits::OneAndHalf:
        bits += 1.5;
        break;
    case StopBits::Two:
        bits += 2;
        break;
    }
    return bits;
}

std::chrono::nanoseconds LineSettings::charTime() const
{
    // A rate of zero or less gives zero time instead of a division by zero.
    if (baud <= 0)
        return std::chrono::nanoseconds(0);
    // Adding 0.5 before the cast rounds to the nearest nanosecond: 9600 8N1 gives 1041667.
    return std::chrono::nanoseconds(qint64(bitsPerChar() * 1e9 / baud + 0.5));
}

QString LineSettings::text() const
{
    QChar p = QLatin1Char('N');
    switch (parity) {
    case Parity::None:
        p = QLatin1Char('N');
        break;
    case Parity::Odd:
        p = QLatin1Char('O');
        break;
    case Parity::Even:
        p = QLatin1Char('E');
        break;
    case Parity::NoneOrEven:
        p = QLatin1Char('-');
        break;
    case Parity::Other:
        p = QLatin1Char('?');
        break;
    }
    QString s;
    switch (stop) {
    case StopBits::One:
        s = QStringLiteral("1");
        break;
    case StopBits::OneAndHalf:
        s = QStringLiteral("1.5");
        break;
    case StopBits::Two:
        s = QStringLiteral("2");
        break;
    }
    return QStringLiteral("%1 %2%3%4").arg(baud).arg(dataBits).arg(p).arg(s);
}

bool lineMatches(const LineSettings& module, const LineSettings& pc)
{
    if (module.baud != pc.baud || module.dataBits != pc.dataBits)
        return false;
    // The ambiguous NoneOrEven is resolved only for the PC side, and a module at odd parity still
    // needs a far end seen as odd.
    const bool parityOk = module.parity == pc.parity ||
                          (pc.parity == Parity::NoneOrEven &&
                           (module.parity == Parity::None || module.parity == Parity::Even));
    if (!parityOk)
        return false;
    // This case must return before the plain comparison, which would accept 1.5 on both sides. A
    // PC side given as 1.5 therefore matches no module setting.
    if (module.stop == StopBits::OneAndHalf)
        return pc.stop == StopBits::Two;
    return module.stop == pc.stop;
}

std::optional<int> baudCodeOf(qint32 baud)
{
    // A zero in the table marks a code without a rate. The test for a positive rate keeps a baud
    // of 0 from matching such an entry.
    for (int code = 0; code < 12; ++code)
        if (baud > 0 && device::ModuleBaudRates[code] == baud)
            return code;
    return std::nullopt;
}

std::optional<qint32> baudOfCode(int code)
{
    if (code < 0 || code > 11 || device::ModuleBaudRates[code] == 0)
        return std::nullopt;
    return device::ModuleBaudRates[code];
}

// NoneOrEven and Other have no code of their own and come out as 0, like None, so the code doesn't
// always lead back to the same parity.
int parityCode(Parity p)
{
    switch (p) {
    case Parity::Odd:
        return 1;
    case Parity::Even:
        return 2;
    default:
        return 0;
    }
}

std::optional<Parity> parityOfCode(int code)
{
    switch (code) {
    case 0:
        return Parity::None;
    case 1:
        return Parity::Odd;
    case 2:
        return Parity::Even;
    default:
        return std::nullopt;
    }
}

int stopCode(StopBits s)
{
    switch (s) {
    case StopBits::OneAndHalf:
        return 1;
    case StopBits::Two:
        return 2;
    default:
        return 0;
    }
}

std::optional<StopBits> stopOfCode(int code)
{
    switch (code) {
    case 0:
        return StopBits::One;
    case 1:
        return StopBits::OneAndHalf;
    case 2:
        return StopBits::Two;
    default:
        return std::nullopt;
    }
}

// The single letters n, o and e work too, and space around the word is ignored. NoneOrEven and
// Other can't be entered.
std::optional<Parity> parseParity(const QString& text)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("none") || t == QLatin1String("n"))
        return Parity::None;
    if (t == QLatin1String("odd") || t == QLatin1String("o"))
        return Parity::Odd;
    if (t == QLatin1String("even") || t == QLatin1String("e"))
        return Parity::Even;
    return std::nullopt;
}

std::optional<StopBits> parseStopBits(const QString& text)
{
    const QString t = text.trimmed();
    if (t == QLatin1String("1"))
        return StopBits::One;
    if (t == QLatin1String("1.5"))
        return StopBits::OneAndHalf;
    if (t == QLatin1String("2"))
        return StopBits::Two;
    return std::nullopt;
}

} // namespace sim
