/*
 * Simulates a Modbus slave with a register map. A request enters through handle, which first moves
 * the simulated process forward, then checks address and function and goes on to read or write.
 * Reads compute their values on demand from each channel's signal, type, limits and error. Station
 * and line settings exist twice: writes to their registers change the stored copy, and a restart
 * makes it the active one. The type code of a channel must stay one that inputType knows, because
 * the calculations dereference the lookup without a check.
 */
#include "module.h"

#include "inputtypes.h"

#include "codec.h"
#include "registers.h"

#include <algorithm>
#include <cmath>

namespace sim
{

namespace
{

using namespace device;

constexpr int MaxReadCount = 125; // registers in one read, the Modbus limit
constexpr Millis DriftStep{250};
constexpr double RoomTemperature = 28.5; // module temperature it settles at

// Byte layout of a request frame.
constexpr int StationByte = 0;
constexpr int FunctionByte = 1;
constexpr int RequestLength = 8;

// Reads a 16-bit value with the high byte first: 0x01 0x2C gives 300. Going through quint8 keeps
// bytes from 0x80 up from being sign-extended. The caller makes sure that both bytes exist.
quint16 word(const QByteArray& f, int at)
{
    return quint16(quint8(f[at]) << 8 | quint8(f[at + 1]));
}

void putWord(QByteArray& out, quint16 v)
{
    out.append(char(v >> 8));
    out.append(char(v & 0xFF));
}

// Rounds halves away from zero, so 23.5 gives 24 and -23.5 gives -24, then limits the result. NaN
// has no integer value and becomes the lower limit.
qint32 clampRound(double v, qint32 lo, qint32 hi)
{
    if (std::isnan(v))
        return lo;
    return qint32(std::clamp(std::llround(v), qint64(lo), qint64(hi)));
}

// A per-channel quantity takes ChannelCount registers in a row from its base. On a match *ch
// receives the channel counted from 0; otherwise it is left as it was.
bool channelReg(quint16 reg, quint16 base, int* ch)
{
    if (reg >= base && reg < base + ChannelCount) {
        *ch = reg - base;
        return true;
    }
    return false;
}

// Names the registers that hold 32 bits. It must accept exactly the addresses for which value32
// returns a value, because read dereferences that result on the strength of this test.
bool isWide(quint16 reg)
{
    return reg == RegTemp100 || (reg >= BaseAd32 && reg < BaseAd32 + ChannelCount);
}

// Where a thermometer starts: a room-temperature PT100 and process-like
// temperatures for the thermocouples.
double initialSignal(const InputType& t)
{
    switch (t.code) {
    case 0x00:
        return 23.5;
    case 0x01:
        return 24.2;
    case 0x10:
        return 250.0;
    case 0x11:
        return 180.0;
    case 0x12:
        return 900.0;
    case 0x13:
        return 880.0;
    case 0x14:
        return 80.0;
    case 0x15:
        return 300.0;
    case 0x16:
        return 1000.0;
    case 0x17:
        return 400.0;
    default:
        // The analog ranges start at 60 % of their span: 13.6 for 4~20mA, 3 for +-15mV.
        return t.low + 0.6 * (t.high - t.low);
    }
}

} // namespace

// Stored and active settings start out equal, as after a restart. The measuring noise has a
// generator of its own, seeded from the same number, so that reading a noisy channel doesn't shift
// the random sequence of the drift.
Module::Module(const ModuleConfig& config, Millis now)
    : activeLine_(config.line), storedLine_(config.line), activeStation_(config.station),
      storedStation_(config.station), hardwareId_(config.hardwareId), drift_(config.drift),
      resetWindow_(config.resetWindow), poweredUp_(now), lastStep_(now), rng_(config.seed),
      noiseRng_(config.seed ^ 0xE5505EEDu)
{
    for (int ch = 0; ch < ChannelCount; ++ch) {
        // An unknown code falls back to 0x00, which is in the table, so later lookups for this
        // channel always find a type.
        channels_[ch].type = inputType(config.inputTypes[ch]) ? config.inputTypes[ch] : 0x00;
        channels_[ch].error = config.errors[ch];
        resetSignal(channels_[ch]);
    }
}

// The target moves along with the signal, so that no pull towards the working point of the
// previous type remains.
void Module::resetSignal(Channel& c)
{
    const InputType* t = inputType(c.type);
    c.signal = c.target = initialSignal(*t);
}

// The window includes its last moment and opens again with every restart, because restart sets
// poweredUp_.
bool Module::inResetWindow(Millis now) const
{
    return now - poweredUp_ <= resetWindow_;
}

// Brings the stored station and line settings into force. Channel settings, signals and the
// auto-send registers keep their values.
void Module::restart(Millis now)
{
    activeLine_ = storedLine_;
    activeStation_ = storedStation_;
    poweredUp_ = now;
}

void Module::setOpenSensor(int ch, bool open)
{
    if (ch >= 0 && ch < ChannelCount)
        channels_[ch].open = open;
}

bool Module::openSensor(int ch) const
{
    return ch >= 0 && ch < ChannelCount && channels_[ch].open;
}

void Module::setSignal(int ch, double value)
{
    // The target is set as well, or the drift would pull the signal back to the old one. The value
    // isn't limited here, but the next drift step clamps it to the range of the type.
    if (ch >= 0 && ch < ChannelCount)
        channels_[ch].signal = channels_[ch].target = value;
}

// A channel number out of range reads as 0.0, and the setters ignore it.
double Module::signal(int ch) const
{
    return ch >= 0 && ch < ChannelCount ? channels_[ch].signal : 0.0;
}

void Module::setError(int ch, const ChannelError& error)
{
    if (ch >= 0 && ch < ChannelCount)
        channels_[ch].error = error;
}

ChannelError Module::error(int ch) const
{
    return ch >= 0 && ch < ChannelCount ? channels_[ch].error : ChannelError{};
}

// This is also the cold-junction temperature of the thermocouples, so it shifts their converter
// values but not their temperature registers. With drift on, it creeps back towards
// RoomTemperature.
void Module::setModuleTemperature(double celsius)
{
    moduleTemp_ = celsius;
}

quint8 Module::inputTypeCode(int ch) const
{
    return ch >= 0 && ch < ChannelCount ? channels_[ch].type : 0;
}

// Only whole steps are used up and the rest carries over: 600 ms after the last step, two steps
// run and 100 ms stay for the next call.
void Module::advance(Millis now)
{
    // With drift off the time is still taken over, so that no backlog of steps builds up. With
    // drift on, a time that isn't later than the last step changes nothing.
    if (!drift_ || now <= lastStep_) {
        if (!drift_)
            lastStep_ = now;
        return;
    }
    // After a long pause only the last stretch is simulated: a drift is a
    // random walk, its history doesn't matter.
    qint64 steps = (now - lastStep_) / DriftStep;
    // The time moves on by all steps due, before the cap. After an hour 14400 are due, 2000 of
    // them run, and the others are dropped instead of being caught up by later calls.
    lastStep_ += steps * DriftStep;
    steps = std::min<qint64>(steps, 2000);
    while (steps-- > 0)
        step();
}

// Moves each channel by a random part plus a pull towards its target, then limits it to the range
// of its type. All draws come from rng_ in a fixed order, so adding or removing one changes what
// follows in a seeded run.
void Module::step()
{
    std::normal_distribution<double> gauss(0.0, 1.0);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (Channel& c : channels_) {
        const InputType& t = *inputType(c.type);
        const bool thermometer = t.kind == InputKind::Rtd || t.kind == InputKind::Thermocouple;
        const double span = t.high - t.low;
        // A chance of 0.004 per 250 ms step means one change in about 250 steps, roughly once a
        // minute for each channel.
        if (uniform(rng_) < 0.004) {
            // Now and then the process moves to a new working point.
            const double base = initialSignal(t);
            // A thermometer's new target lies within 5 degrees of its starting point, that of an
            // analog range between 10 % and 90 % of the span: 5.6 to 18.4 for 4~20mA.
            c.target = thermometer ? base + (uniform(rng_) - 0.5) * 10.0
                                   : t.low + span * (0.1 + 0.8 * uniform(rng_));
        }
        double delta;
        if (thermometer) {
            // A temperature creeps by hundredths; the tenths register moves by
            // at most one count per step.
            delta = 0.03 * gauss(rng_) + 0.01 * (c.target - c.signal);
            delta = std::clamp(delta, -0.09, 0.09);
        } else {
            // The random part scales with the span, so that all analog ranges move alike: its
            // standard deviation is 0.01 mA for 0~20mA.
            delta = span * 0.0005 * gauss(rng_) + 0.02 * (c.target - c.signal);
        }
        c.signal = std::clamp(c.signal + delta, t.low, t.high);
    }
    moduleTemp_ +=
        std::clamp(0.01 * gauss(rng_) + 0.005 * (RoomTemperature - moduleTemp_), -0.05, 0.05);
}

// An open sensor returns its mark before any calculation, so that neither the channel error nor
// the offset can alter it. The channel must be valid; holdingRegister passes one that channelReg
// has matched.
qint16 Module::temperatureTenths(int ch) const
{
    const Channel& c = channels_[ch];
    if (c.open)
        return InvalidTemperature;
    return qint16(clampRound(hundredths(ch) / 10.0, -32768, 32767));
}

// The limits are held in tenths, hence the division by 10. For 4~20mA at 12 mA with limits 0 and
// 1000 the fraction is 0.5 and the reading 50.0, which returns 5000 with a gain of 1 and no
// offsets.
double Module::hundredths(int ch) const
{
    const Channel& c = channels_[ch];
    const InputType& t = *inputType(c.type);
    double reading = c.signal;
    if (t.kind != InputKind::Rtd && t.kind != InputKind::Thermocouple) {
        // An analog range reads as the engineering value between its limits.
        const double fraction = (c.signal - t.low) / (t.high - t.low);
        reading = (c.lower + fraction * (c.upper - c.lower)) / 10.0;
    }
    // The channel's own error comes before the offset register, which the
    // module adds to whatever its converter made of the input.
    const ChannelError& e = c.error;
    reading = reading * e.gain + e.offset;
    // Without noise no number is drawn. With it each call draws a new one, so two reads of the
    // same register can differ.
    if (e.noise > 0)
        reading += std::uniform_real_distribution<double>(-e.noise, e.noise)(noiseRng_);
    // The offset register counts tenths, so a 5 there adds 50 hundredths.
    return reading * 100.0 + c.offset * 10.0;
}

// Turns the signal into ohms, mV, V or mA and scales that one quantity into all four converter
// forms. It starts from the signal itself, so limits, offset register and channel error have no
// effect here.
Module::Converter Module::converter(int ch) const
{
    const Channel& c = channels_[ch];
    const InputType& t = *inputType(c.type);
    // The electrical quantity at the terminals and the range it is read in.
    double e = c.signal;
    double fullScale = std::max(std::abs(t.low), std::abs(t.high));
    bool bipolar = t.bipolar;
    double counts = t.countsPerUnit;
    if (t.kind == InputKind::Rtd) {
        e = rtdResistance(t, c.signal);
        fullScale = t.code == 0x01 ? 4000.0 : 400.0;
    } else if (t.kind == InputKind::Thermocouple) {
        e = thermoEmf(t, c.signal, moduleTemp_);
        fullScale = 100.0; // read in the +-100 mV range
        bipolar = true;
    }
    // Twice full scale drives both protocol values into the upper clamp below. The 4~20mA range
    // gets 0 mA instead, which clamps both to 0.
    if (c.open)
        e = t.code == 0x42 ? 0.0 : 2 * fullScale; // broken loop / open input

    Converter out{};
    if (t.code == 0x42) {
        // The range is spread over all 16 bits: 4 mA gives 0, 12 mA gives 32768 after rounding, 20
        // mA gives 65535. The tenths form also counts from 4 mA, so 12 mA reads 10000.
        const double n = (e - 4.0) / 16.0 * 65535.0;
        out.protocol1 = out.protocol2 = quint16(clampRound(n, 0, 65535));
        out.tenths = qint16(clampRound((e - 4.0) * counts, -32768, 32767));
        out.wide = clampRound((e - 4.0) * counts * 10.0, INT32_MIN, INT32_MAX);
    } else {
        // Protocol 1: 32767 is zero; the unipolar voltage ranges and the
        // resistance thermometers scale by 32768, the others by 32767.
        const bool by32768 = !bipolar && t.kind != InputKind::Current;
        // A PT100 at 0 degrees has 100 of 400 ohms: 32767 + 0.25 * 32768 gives 40959 here and
        // 16384 in protocol 2.
        out.protocol1 =
            quint16(clampRound(32767.0 + e / fullScale * (by32768 ? 32768.0 : 32767.0), 0, 65535));
        // Protocol 2: unsigned for unipolar ranges, two's complement for bipolar.
        if (bipolar)
            out.protocol2 = quint16(qint16(clampRound(e / fullScale * 32767.0, -32768, 32767)));
        else
            out.protocol2 = quint16(clampRound(e / fullScale * 65535.0, 0, 65535));
        // The same 100 ohms at 10 counts per ohm give 1000 here, and 10000 in the wide form with
        // its extra digit.
        out.tenths = qint16(clampRound(e * counts, -32768, 32767));
        out.wide = clampRound(e * counts * 10.0, INT32_MIN, INT32_MAX);
    }
    // This comes last because the marks must replace the clamped results. The wide value is ten
    // times the mark: 327520 for 0x7FF0 and 327670 for 0x7FFF.
    if (c.open) {
        // 0x7FF0 is the module's open-loop mark of the 4-20 mA range; the
        // other ranges read full scale.
        out.tenths = t.code == 0x42 ? 0x7FF0 : 0x7FFF;
        out.wide = qint32(out.tenths) * 10;
    }
    return out;
}

// Station, baud, stop and parity are answered from the stored settings, so a master reads back
// what it wrote even before the restart that activates it.
std::optional<quint16> Module::holdingRegister(quint16 reg) const
{
    int ch = 0;
    if (channelReg(reg, BaseAd16, &ch))
        return converter(ch).protocol1;
    if (channelReg(reg, BaseTemperature, &ch))
        return quint16(temperatureTenths(ch));
    if (channelReg(reg, BaseUpperLimit, &ch))
        return quint16(channels_[ch].upper);
    if (channelReg(reg, BaseLowerLimit, &ch))
        return quint16(channels_[ch].lower);
    if (channelReg(reg, BaseInputType, &ch))
        return channels_[ch].type;
    if (channelReg(reg, BaseAdTenths, &ch))
        return quint16(converter(ch).tenths);
    if (channelReg(reg, BaseRate, &ch))
        return channels_[ch].rate;
    if (channelReg(reg, BaseOffset, &ch))
        return quint16(channels_[ch].offset);
    switch (reg) {
    case RegAutoSendState:
        return autoSendState_;
    case RegAutoSendInterval:
        return autoSendInterval_;
    case RegAutoSendProtocol:
        return autoSendProtocol_;
    case RegStation:
        return storedStation_;
    case RegBaudCode:
        // A stored rate that has no code reads as 5.
        return quint16(baudCodeOf(storedLine_.baud).value_or(5));
    case RegModuleTemp:
        return quint16(qint16(clampRound(moduleTemp_ * 10.0, -32768, 32767)));
    case RegRandomId:
        return hardwareId_;
    case RegStopCode:
        return quint16(stopCode(storedLine_.stop));
    case RegParityCode:
        return quint16(parityCode(storedLine_.parity));
    default:
        return std::nullopt;
    }
}

// The converter registers use the same addresses as among the holding registers, but here they
// give the protocol 2 form.
std::optional<quint16> Module::inputRegister(quint16 reg) const
{
    int ch = 0;
    if (channelReg(reg, BaseAd16, &ch))
        return converter(ch).protocol2;
    return std::nullopt;
}

std::optional<qint32> Module::value32(quint16 reg) const
{
    int ch = 0;
    if (reg == RegTemp100) {
        // The temperature of CH1 in hundredths.
        if (channels_[0].open)
            return qint32(InvalidTemperature) * 10;
        return clampRound(hundredths(0), INT32_MIN, INT32_MAX);
    }
    if (channelReg(reg, BaseAd32, &ch))
        return converter(ch).wide;
    return std::nullopt;
}

// Returns nothing on success, otherwise the exception to answer with. Each check stands before its
// assignment, so a refused write changes nothing. The time matters only for a restart and for the
// reset window.
std::optional<ModbusException> Module::write(quint16 reg, quint16 value, Millis now)
{
    // Limits and offsets arrive in two's complement: 0xFFFB is -5.
    const qint16 signedValue = qint16(value);
    int ch = 0;
    // The two limits aren't compared with each other; an upper limit below the lower one makes the
    // reading fall as the signal rises.
    if (channelReg(reg, BaseUpperLimit, &ch)) {
        channels_[ch].upper = signedValue;
        return std::nullopt;
    }
    if (channelReg(reg, BaseLowerLimit, &ch)) {
        channels_[ch].lower = signedValue;
        return std::nullopt;
    }
    if (channelReg(reg, BaseInputType, &ch)) {
        if (value > 0xFF || !inputType(quint8(value)))
            return ModbusException::IllegalValue;
        // Writing the type that a channel already has must not throw its signal back to the
        // starting point.
        if (channels_[ch].type != value) {
            channels_[ch].type = quint8(value);
            resetSignal(channels_[ch]);
        }
        return std::nullopt;
    }
    if (channelReg(reg, BaseRate, &ch)) {
        if (value > 6)
            return ModbusException::IllegalValue;
        channels_[ch].rate = value;
        return std::nullopt;
    }
    if (channelReg(reg, BaseOffset, &ch)) {
        // The offset is one signed byte of tenths: -12.8 to 12.7.
        if (signedValue < -128 || signedValue > 127)
            return ModbusException::IllegalValue;
        channels_[ch].offset = signedValue;
        return std::nullopt;
    }
    switch (reg) {
    case RegAutoSendState:
    case RegAutoSendProtocol:
        if (value > 1)
            return ModbusException::IllegalValue;
        (reg == RegAutoSendState ? autoSendState_ : autoSendProtocol_) = value;
        return std::nullopt;
    case RegAutoSendInterval:
        if (value == 0)
            return ModbusException::IllegalValue;
        autoSendInterval_ = value;
        return std::nullopt;
    case RegStation:
        // Station 0 can't be stored, since addressed takes it as the broadcast address.
        if (value < 1 || value > 247)
            return ModbusException::IllegalValue;
        storedStation_ = quint8(value);
        return std::nullopt;
    case RegBaudCode: {
        const auto baud = baudOfCode(value);
        if (!baud)
            return ModbusException::IllegalValue;
        storedLine_.baud = *baud;
        return std::nullopt;
    }
    case RegStopCode: {
        const auto stop = stopOfCode(value);
        if (!stop)
            return ModbusException::IllegalValue;
        storedLine_.stop = *stop;
        return std::nullopt;
    }
    case RegParityCode: {
        const auto parity = parityOfCode(value);
        if (!parity)
            return ModbusException::IllegalValue;
        storedLine_.parity = *parity;
        return std::nullopt;
    }
    case RegRestart:
        if (value != RestartWord)
            return ModbusException::IllegalValue;
        restart(now);
        return std::nullopt;
    case RegResetComm:
        if (value != ResetWord)
            return ModbusException::IllegalValue;
        if (!inResetWindow(now))
            return ModbusException::DeviceFailure;
        // A reset takes effect at once, unlike the single writes above: the default line settings,
        // 9600 8N1, and station 1 go into the stored and the active copy.
        storedLine_ = LineSettings{};
        storedStation_ = 1;
        activeLine_ = storedLine_;
        activeStation_ = storedStation_;
        return std::nullopt;
    default:
        // Read-only registers and addresses the module doesn't have.
        return ModbusException::IllegalAddress;
    }
}

// The function byte comes back with its top bit set, so a refused function 3 is answered as 0x83.
// The frame must hold at least its first two bytes.
QByteArray Module::exceptionReply(const QByteArray& frame, quint8 code)
{
    QByteArray body;
    body.append(frame[StationByte]);
    body.append(char(quint8(frame[FunctionByte]) | 0x80));
    body.append(char(code));
    return codec::appendCrc(body);
}

namespace
{
QByteArray refuse(const QByteArray& frame, ModbusException e)
{
    return Module::exceptionReply(frame, quint8(e));
}
} // namespace

bool Module::addressed(const QByteArray& frame) const
{
    // Four bytes are the least a frame can have: station, function and the two CRC bytes. The test
    // comes first, so the station byte below exists.
    if (frame.size() < 4 || !codec::CheckCRC(frame, int(frame.size())))
        return false;
    const quint8 station = quint8(frame[StationByte]);
    // The active station counts, so a newly written number isn't answered to before the restart.
    return station == activeStation_ || station == 0;
}

QByteArray Module::read(const QByteArray& frame, quint8 function)
{
    const quint16 start = word(frame, 2);
    const quint16 count = word(frame, 4);
    if (count < 1 || count > MaxReadCount)
        return refuse(frame, ModbusException::IllegalValue);
    // The sum is formed as int so that it can't wrap: one register at 0xFFFF is allowed, two are
    // not.
    if (int(start) + count - 1 > 0xFFFF)
        return refuse(frame, ModbusException::IllegalAddress);

    QByteArray body;
    body.append(frame[StationByte]);
    body.append(char(function));
    // At most 125 registers keep this count at 250, within its single byte.
    body.append(char(count * 2));
    if (function == 3 && isWide(start)) {
        // A 32-bit value, high word first, read only as a pair.
        if (count != 2)
            return refuse(frame, ModbusException::IllegalValue);
        const quint32 v = quint32(*value32(start));
        // A value of 327670 (0x0004FFF6) goes out as 0x0004, then 0xFFF6.
        putWord(body, quint16(v >> 16));
        putWord(body, quint16(v & 0xFFFF));
        return codec::appendCrc(body);
    }
    auto value = [&](quint16 reg) {
        return function == 3 ? holdingRegister(reg) : inputRegister(reg);
    };
    if (!value(start))
        return refuse(frame, ModbusException::IllegalAddress);
    // A read of several registers that starts at a register of the module
    // covers the whole block; addresses in between that the module doesn't
    // use read as 0.
    // The 32-bit values inside such a block read as they do on their own:
    // a 32-bit register holds its high word, and the register after the last
    // one of a run of them its low word.
    for (int i = 0; i < count; ++i) {
        // A register with a value of its own keeps it even right after a wide one; only an address
        // that has none serves as the low word.
        const quint16 reg = quint16(start + i);
        if (function == 3 && isWide(reg))
            putWord(body, quint16(quint32(*value32(reg)) >> 16));
        else if (function == 3 && reg > 0 && isWide(quint16(reg - 1)) && !value(reg))
            putWord(body, quint16(quint32(*value32(quint16(reg - 1))) & 0xFFFF));
        else
            putWord(body, value(reg).value_or(0));
    }
    return codec::appendCrc(body);
}

Outcome Module::handle(const QByteArray& frame, Millis now)
{
    // The process is brought up to date first, so the reply shows the values at the time of the
    // request. This happens for frames meant for other stations too.
    advance(now);
    Outcome out;
    // The line settings are taken before the write is carried out, so a restart or reset is
    // confirmed at the settings the request came in on.
    out.replyLine = activeLine_;
    if (!addressed(frame))
        return out;
    const quint8 function = quint8(frame[FunctionByte]);
    // The function is checked before the length, so an unsupported one gets its exception even
    // when its request isn't 8 bytes long.
    if (function != 3 && function != 4 && function != 6) {
        out.reply = refuse(frame, ModbusException::IllegalFunction);
        return out;
    }
    if (frame.size() != RequestLength)
        return out; // a broken request: the module waits for the next one
    if (function == 6) {
        const quint16 reg = word(frame, 2);
        if (const auto e = write(reg, word(frame, 4), now)) {
            out.reply = refuse(frame, *e);
            return out;
        }
        // At this point write has accepted the restart word and already restarted the module; the
        // flag only tells the caller.
        out.restarted = reg == RegRestart;
        out.reply = frame; // a write is confirmed by its echo
        return out;
    }
    out.reply = read(frame, function);
    return out;
}

} // namespace sim
