// The TK40-M module's register map, command words and code tables: what the
// module understands, with no idea of how a window or a script shows it.
#pragma once

#include <QStringList>
#include <QtGlobal>

#include <optional>

namespace device
{

/// Channels CH1..CH4; a channel register is its base + the channel index 0..3.
constexpr int ChannelCount = 4;

/// Modbus function codes the module answers.
constexpr quint8 ReadHolding = 0x03;
constexpr quint8 ReadInput = 0x04;
constexpr quint8 WriteSingle = 0x06;

// Registers of the module as a whole.
constexpr quint16 RegAutoSendState = 0x0005;    ///< 03/06: 1 on, 0 off
constexpr quint16 RegAutoSendInterval = 0x0006; ///< 03/06: tenths of a second
constexpr quint16 RegAutoSendProtocol = 0x0007; ///< 03/06: 0 protocol 1, 1 protocol 2
constexpr quint16 RegStation = 0x001E;          ///< 03/06: station address
constexpr quint16 RegBaudCode = 0x001F;         ///< 03/06: module baud code (0..11)
constexpr quint16 RegModuleTemp = 0x0020;       ///< 03, read at station 00: tenths
constexpr quint16 RegRandomId = 0x0021;         ///< 03: hardware random number
constexpr quint16 RegStopCode = 0x0022;         ///< 03/06: 0 "1.0", 1 "1.5", 2 "2.0"
constexpr quint16 RegParityCode = 0x0023;       ///< 03/06: 0 none, 1 odd, 2 even
constexpr quint16 RegRestart = 0x0025;          ///< 06: RestartWord restarts the module
constexpr quint16 RegResetComm = 0x0109;        ///< 06: ResetWord resets the line settings
constexpr quint16 RegTemp100 = 0x02A8;          ///< 03, count 2: hundredths, 32-bit

// Per-channel registers: base + channel index (0..3).
constexpr quint16 BaseAd16 = 0x0000;        ///< 03 protocol 1, 04 protocol 2
constexpr quint16 BaseTemperature = 0x0028; ///< 03: tenths, -2048 open sensor
constexpr quint16 BaseUpperLimit = 0x003C;  ///< 03/06: signed tenths
constexpr quint16 BaseLowerLimit = 0x0050;  ///< 03/06: signed tenths
constexpr quint16 BaseInputType = 0x00DC;   ///< 03/06: input type code
constexpr quint16 BaseAdTenths = 0x0190;    ///< 03: converter value, 16-bit form
constexpr quint16 BaseRate = 0x0258;        ///< 03/06: sampling-rate code 0..6
constexpr quint16 BaseOffset = 0x02F8;      ///< 03/06: signed tenths
constexpr quint16 BaseAd32 = 0x0334;        ///< 03, count 2: converter value, 32-bit

/// Written to RegResetComm: within 2 s of power-up the module returns to
/// 9600 baud, 8 N 1, station 1. The module echoes the write.
constexpr quint16 ResetWord = 0x5AA5;
/// Written to RegRestart: the module restarts (new line settings take effect).
constexpr quint16 RestartWord = 0xA55A;

/// The tenths temperature of an open or missing sensor (bytes F8 00).
constexpr qint16 InvalidTemperature = -2048;
/// The hundredths temperature of an open or missing sensor.
constexpr qint32 InvalidTemp100 = -20480;

/// Converter values above these are not readings (16-bit and 32-bit forms).
constexpr qint32 Ad16Max = 30000;
constexpr qint32 Ad32Max = 300000;
/// The 16-bit converter value of a "4~20mA" channel whose loop is open, and
/// of one whose loop is shorted.
constexpr qint32 LoopOpenValue = 32752;    // 0x7FF0
constexpr qint32 LoopShortedValue = 32767; // 0x7FFF

/// Module baud codes 0..11 (register RegBaudCode); 0 and 1 name no rate.
constexpr int BaudCount = 12;
constexpr qint32 ModuleBaudRates[BaudCount] = {0,     0,     1200,  2400,  4800,  9600,
                                               19200, 38400, 43000, 56000, 57600, 115200};
/// The baud code of 43000, a rate PC ports can't use, and of 9600.
constexpr int BaudCode43000 = 8;
constexpr int BaudCode9600 = 5;

/// Sampling-rate codes 0..6 and their rates in Hz.
constexpr int RateCount = 7;
constexpr int RatesHz[RateCount] = {20, 40, 90, 160, 300, 600, 1000};
constexpr int ParityCount = 3;   ///< 0 none, 1 odd, 2 even
constexpr int StopCount = 3;     ///< 0 one, 1 one and a half, 2 two stop bits
constexpr int ProtocolCount = 2; ///< auto-send protocol codes: 0 protocol 1, 1 protocol 2

/// The unit of a value.
enum class Unit {
    None,        ///< a count, a code or an address
    Celsius,     ///< °C
    Millivolt,   ///< mV
    Volt,        ///< V
    Milliampere, ///< mA
    Hertz,       ///< Hz
    Baud,        ///< bits per second on the module's line
    Second,      ///< s
};

/// The unit's symbol as the module's literature writes it: "°C" (UTF-8),
/// "mV", "V", "mA", "Hz", "baud", "s"; "" for Unit::None.
const char* unitSymbol(Unit unit);

/// What an input type measures.
enum class InputKind { Rtd, Thermocouple, Voltage, Current };

/// How a converter register becomes x in a scaling.
enum class Origin {
    Signed,   ///< S (or L, R): the register as a two's-complement number
    Unsigned, ///< N: the register as an unsigned number
    Centred,  ///< N − 32767: 32767 stands for zero
};

/// One scaling of a converter register into the signal: x × factor / divisor
/// (+ offset when not 0), computed in double precision in that order. When
/// `limit` is above 0, a value that shows beyond ±limit at `decimals` digits
/// is ±limit. A divisor of 0 means the form has no scaling (thermometers).
struct Scale {
    Origin origin;
    double factor;
    double divisor;
    double offset;
    double limit;
};

/// One input type of a channel.
struct InputType {
    const char* name; ///< UTF-8 list text: "PT100", "K", "±15mV", "4~20mA"
    quint8 code;      ///< the code of the channel's input-type register
    InputKind kind;
    Unit unit;       ///< Celsius for the thermometers, else the signal's unit
    int decimals;    ///< digits after the point of a signal reading (3, or 2)
    Scale converter; ///< the 16-bit tenths form (x = R); the 32-bit form rounds L / 10 to R
    Scale protocol1; ///< function 3 at BaseAd16
    Scale protocol2; ///< function 4 at BaseAd16
    bool isSignal() const { return kind == InputKind::Voltage || kind == InputKind::Current; }
};

/// The 21 input types in the module's order (index 0 "PT100" … 20 "4~20mA").
constexpr int InputTypeCount = 21;
extern const InputType InputTypes[InputTypeCount];
/// Index of the first signal type; those before it are thermometers.
constexpr int FirstSignalType = 10;
/// Index of "4~20mA", the only type with open- and shorted-loop values.
constexpr int Loop4to20mA = 20;

/// The unit of a channel's temperature register, zero offset and range
/// limits under input type `type`: °C for a thermometer; none for a signal
/// type, whose register holds the value the range limits scale the signal
/// to, a quantity of the installation that the module has no unit for.
/// Unit::None for nullptr (the type is not known).
Unit rangeUnit(const InputType* type);

/// What an input type measures, in its unit (InputType::unit): the sensor's
/// range for a thermometer (PT100 −200..850 °C, K −200..1372 °C, …), the
/// signal's for a signal type (4~20mA 4..20 mA, ±100mV −100..100 mV).
struct MeasuringRange {
    double low = 0;
    double high = 0;
};
MeasuringRange measuringRange(const InputType& type);

/// The value a signal channel's temperature register carries for `signal`
/// (in the type's unit): the signal's place in the type's measuring range,
/// put between the channel's lower and upper range limits (in their own
/// quantity, as the limits are read: tenths divided by 10).
double scaledValue(const InputType& type, double signal, double lower, double upper);

/// The index in InputTypes of type code `code`; nothing for a code the
/// module doesn't have.
std::optional<int> inputTypeIndex(int code);
/// The input type of code `code`, or nullptr.
const InputType* inputTypeOfCode(int code);

// Name lists. Each list's entry index is the code written to the module,
// except the input types, whose codes are sparse (InputTypes[i].code).
QStringList inputTypeNames(); ///< "PT100", "PT1000", "K", … "4~20mA"
QStringList rateNames();      ///< "20HZ" … "1000HZ"
QStringList parityNames();    ///< "NONE", "ODD", "EVEN"
QStringList stopBitNames();   ///< "1.0", "1.5", "2.0"
QStringList channelNames();   ///< "CH1" … "CH4"

} // namespace device
