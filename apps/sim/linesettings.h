// Line settings of a serial link: the module's own and the ones the far end
// set on its side of the pseudo-terminal.
#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace sim
{

/// NoneOrEven: what a Linux pseudo-terminal shows of a far end set to no
/// parity or to even parity without input checking (the kernel clears PARENB
/// on a pty, so only PARODD and the input-check flag are left to tell).
/// Other: mark or space parity.
enum class Parity { None, Odd, Even, NoneOrEven, Other };
enum class StopBits { One, OneAndHalf, Two };

struct LineSettings {
    qint32 baud = 9600;
    Parity parity = Parity::None;
    StopBits stop = StopBits::One;
    int dataBits = 8;

    /// Bits one character takes on the line: start bit, data bits, parity bit
    /// if any, stop bits (1.5 counts as 1.5).
    double bitsPerChar() const;
    /// Time one character takes on the line at this baud rate.
    std::chrono::nanoseconds charTime() const;
    /// "9600 8N1" style text.
    QString text() const;

    bool operator==(const LineSettings& o) const
    {
        return baud == o.baud && parity == o.parity && stop == o.stop && dataBits == o.dataBits;
    }
    bool operator!=(const LineSettings& o) const { return !(*this == o); }
};

/// True when a PC port set to `pc` can talk to a module set to `module`: same
/// rate, 8 data bits, same parity and stop bits. A PC port cannot do 1.5 stop
/// bits; a module at 1.5 is reached with 2. A far end seen as NoneOrEven
/// passes for either.
bool lineMatches(const LineSettings& module, const LineSettings& pc);

/// Module register codes (baud code 0..11, parity code 0..2, stop code 0..2).
std::optional<int> baudCodeOf(qint32 baud);
std::optional<qint32> baudOfCode(int code);
int parityCode(Parity p);
std::optional<Parity> parityOfCode(int code);
int stopCode(StopBits s);
std::optional<StopBits> stopOfCode(int code);

/// Parses "none", "odd", "even" (any case).
std::optional<Parity> parseParity(const QString& text);
/// Parses "1", "1.5", "2".
std::optional<StopBits> parseStopBits(const QString& text);

} // namespace sim
