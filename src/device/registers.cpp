/*
 * Holds the constant table of input types and the lookups that turn a type code into its name,
 * unit, range and converter scalings. A caller starts from a register code, finds the table row by
 * search, and passes that row to the range and unit functions, which derive their answers from it.
 * The name lists are built afresh on each call, and their order carries meaning: an entry's
 * position is the code or table index it stands for. Nothing here changes after start-up, so the
 * calls need no particular order.
 */
#include "registers.h"

#include <iterator>

namespace device
{

namespace
{

using K = InputKind;
using O = Origin;

// The divisor is 0, so code applying a scale must test for that before dividing.
constexpr Scale NoScale{O::Signed, 0, 0, 0, 0};

// Converter form R: counts of 1 µV (15 mV ranges), 10 µV (100 mV), 0.1 mV
// (volt ranges), 1 µA (current ranges); "4~20mA" counts 0.8 µA above 4 mA.
constexpr Scale Per1000{O::Signed, 1, 1000, 0, 0};
constexpr Scale Per100{O::Signed, 1, 100, 0, 0};
constexpr Scale Per10000{O::Signed, 1, 10000, 0, 0};
// N = 0 gives 4 mA and N = 65535 gives 16 + 4 = 20 mA.
constexpr Scale Loop{O::Unsigned, 16, 65535, 4, 0};

// Protocol 1: 32767 stands for zero; the unipolar voltage ranges divide by
// 32768, the bipolar ones and the current ranges by 32767 and are limited.
constexpr Scale p1(double f, bool limited)
{
    // With f = 15, N = 65535 is 32768 above zero: over 32768 that is exactly 15, but over 32767 it
    // lands slightly past 15, which the limit cuts back.
    return {O::Centred, f, limited ? 32767.0 : 32768.0, 0, limited ? f : 0};
}
// Protocol 2: the unipolar ranges read N over 65535, the bipolar ones S over
// 32767 with a limit.
constexpr Scale p2(double f, bool bipolar)
{
    // S reaches -32768, which over 32767 falls just beyond -f, hence the limit; N over 65535 can't
    // exceed f.
    return bipolar ? Scale{O::Signed, f, 32767, 0, f} : Scale{O::Unsigned, f, 65535, 0, 0};
}

} // namespace

// clang-format off
const InputType InputTypes[InputTypeCount] = {
    {"PT100",   0x00, K::Rtd,          Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"PT1000",  0x01, K::Rtd,          Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"K",       0x10, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"J",       0x11, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"R",       0x12, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"S",       0x13, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"T",       0x14, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"E",       0x15, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"B",       0x16, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"N",       0x17, K::Thermocouple, Unit::Celsius, 1, NoScale, NoScale, NoScale},
    {"0~15mV",  0x20, K::Voltage, Unit::Millivolt,   3, Per1000,  p1(15, false),  p2(15, false)},
    {"±15mV",   0x21, K::Voltage, Unit::Millivolt,   3, Per1000,  p1(15, true),   p2(15, true)},
    {"0~100mV", 0x22, K::Voltage, Unit::Millivolt,   2, Per100,   p1(100, false), p2(100, false)},
    {"±100mV",  0x23, K::Voltage, Unit::Millivolt,   2, Per100,   p1(100, true),  p2(100, true)},
    {"0~1V",    0x26, K::Voltage, Unit::Volt,        3, Per10000, p1(1, false),   p2(1, false)},
    {"±1V",     0x27, K::Voltage, Unit::Volt,        3, Per10000, p1(1, true),    p2(1, true)},
    {"0~2V",    0x28, K::Voltage, Unit::Volt,        3, Per10000, p1(2, false),   p2(2, false)},
    {"±2V",     0x29, K::Voltage, Unit::Volt,        3, Per10000, p1(2, true),    p2(2, true)},
    {"0~20mA",  0x40, K::Current, Unit::Milliampere, 3, Per1000,  p1(20, true),   p2(20, false)},
    {"±20mA",   0x41, K::Current, Unit::Milliampere, 3, Per1000,  p1(20, true),   p2(20, true)},
    {"4~20mA",  0x42, K::Current, Unit::Milliampere, 3, {O::Signed, 16, 20000, 4, 0}, Loop, Loop},
};
// clang-format on

MeasuringRange measuringRange(const InputType& type)
{
    // The thermometers need their own cases because their scales are all zero: the default path
    // would give 0 to 0, and scaledValue would divide by zero. "4~20mA" needs one because its
    // factor of 16 is the span, not the full scale.
    switch (type.code) {
    case 0x00: // PT100
    case 0x01: // PT1000
        return {-200, 850};
    case 0x10: // K
        return {-200, 1372};
    case 0x11: // J
        return {-210, 1200};
    case 0x12: // R
    case 0x13: // S
        return {-50, 1768};
    case 0x14: // T
        return {-200, 400};
    case 0x15: // E
        return {-200, 1000};
    case 0x16: // B
        return {250, 1820};
    case 0x17: // N
        return {-200, 1300};
    case 0x42: // 4~20mA
        return {4, 20};
    default:
        break;
    }
    // The other signal types: 0 up to their full scale, or ± it.
    const Scale& s = type.protocol2; // bipolar types carry a limit
    // ±100mV has limit 100 and gives -100 to 100; 0~100mV has limit 0 and gives 0 to 100. Protocol
    // 1 would not do here, since its 0~20mA scale carries a limit too and would yield -20 to 20.
    return {s.limit > 0 ? -s.factor : 0.0, s.factor};
}

double scaledValue(const InputType& type, double signal, double lower, double upper)
{
    // For 4~20mA with limits 0 and 100, 12 mA is (12 - 4) / 16 = 0.5 of the range and gives 50.
    // Nothing is clamped: 2 mA gives -12.5.
    const MeasuringRange r = measuringRange(type);
    const double fraction = (signal - r.low) / (r.high - r.low);
    return lower + fraction * (upper - lower);
}

Unit rangeUnit(const InputType* type)
{
    if (!type)
        return Unit::None;
    return type->isSignal() ? Unit::None : Unit::Celsius;
}

const char* unitSymbol(Unit unit)
{
    switch (unit) {
    case Unit::None:
        return "";
    case Unit::Celsius:
        return "°C";
    case Unit::Millivolt:
        return "mV";
    case Unit::Volt:
        return "V";
    case Unit::Milliampere:
        return "mA";
    case Unit::Hertz:
        return "Hz";
    case Unit::Baud:
        return "baud";
    case Unit::Second:
        return "s";
    }
    // Reached only by a value outside the enumerators, as every one of them returns above.
    return "";
}

std::optional<int> inputTypeIndex(int code)
{
    // Codes have gaps, so they can't serve as indexes: 0x20 is found at index 10, while 0x24
    // matches no row.
    for (int i = 0; i < InputTypeCount; ++i) {
        if (InputTypes[i].code == code)
            return i;
    }
    return std::nullopt;
}

const InputType* inputTypeOfCode(int code)
{
    const auto i = inputTypeIndex(code);
    // Tests whether an index was found, not its value, so PT100 at index 0 still yields its row.
    // The pointer refers to the constant table and must not be freed.
    return i ? &InputTypes[*i] : nullptr;
}

namespace
{

// Taking the array by reference lets N be deduced and the loop cover the whole array.
template <std::size_t N> QStringList fromUtf8(const char* const (&names)[N])
{
    QStringList out;
    for (const char* n : names)
        out << QString::fromUtf8(n);
    return out;
}

} // namespace

QStringList inputTypeNames()
{
    QStringList out;
    for (const InputType& t : InputTypes)
        out << QString::fromUtf8(t.name);
    return out;
}

QStringList rateNames()
{
    static const char* const names[] = {"20HZ",  "40HZ",  "90HZ",  "160HZ",
                                        "300HZ", "600HZ", "1000HZ"};
    // Catches a missing or extra name at compile time, but not a wrong order, which would shift
    // the codes.
    static_assert(std::size(names) == RateCount);
    return fromUtf8(names);
}

QStringList parityNames()
{
    static const char* const names[] = {"NONE", "ODD", "EVEN"};
    static_assert(std::size(names) == ParityCount);
    return fromUtf8(names);
}

QStringList stopBitNames()
{
    // The position is the code, not the number of bits: "1.0" is code 0 and "2.0" is code 2.
    static const char* const names[] = {"1.0", "1.5", "2.0"};
    static_assert(std::size(names) == StopCount);
    return fromUtf8(names);
}

QStringList channelNames()
{
    static const char* const names[] = {"CH1", "CH2", "CH3", "CH4"};
    static_assert(std::size(names) == ChannelCount);
    return fromUtf8(names);
}

} // namespace device
