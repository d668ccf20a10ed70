/*
 * Replies pass through two independent stages: checkReply() judges the whole frame against the
 * request that was sent, and decode() turns the register bytes into a typed value. Since decode()
 * looks at neither CRC, station nor byte count, run the check first. The item's kind picks how the
 * words are read, and the input type in Context decides the unit and whether a converter or
 * protocol count also becomes a signal, by way of scaled(). A block reply is first cut by
 * channelReply() into single-channel frames that decode() accepts. The text functions at the end
 * format the results, and nothing here keeps state between calls.
 */
#include "reply.h"

#include "codec.h"

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace device
{

namespace
{

// Goes through quint8 because char may be signed: byte 0x83 must give 131, not a negative number,
// in comparisons and shifts. The index isn't checked, so callers test the reply's size first.
quint8 at(const QByteArray& b, int i)
{
    return quint8(b[i]);
}

// High byte first, as Modbus sends registers: bytes 0x01 0x2C give 300.
quint16 wordAt(const QByteArray& b, int i)
{
    return quint16(at(b, i) << 8 | at(b, i + 1));
}

// The size is tested before the function byte is read, so an empty or one-byte reply is simply not
// an exception.
bool isException(const QByteArray& reply)
{
    return reply.size() > frame::FunctionByte &&
           (at(reply, frame::FunctionByte) & modbus::ExceptionBit) != 0;
}

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

Reading ok(double number, Unit unit, int decimals)
{
    return {Validity::Ok, number, unit, decimals};
}

// The number is NaN so that arithmetic done without looking at the validity can't yield a
// plausible figure.
Reading invalid(Validity why, Unit unit, int decimals = 0)
{
    return {why, NaN, unit, decimals};
}

/// The number `value` shows with `decimals` digits after the point, rounded as
/// a fixed-point text rounds it.
double shown(double value, int decimals)
{
    // 20.0004 at three digits becomes 20 exactly, so a comparison sees what a reader of the text
    // would see.
    return QString::number(value, 'f', decimals).toDouble();
}

/// The unit of a channel's tenths under the input type of `context`; a
/// channel whose type isn't given is taken for a thermometer.
Unit channelUnit(const Context& context)
{
    if (context.inputTypeCode) {
        if (const InputType* t = inputTypeOfCode(*context.inputTypeCode))
            return rangeUnit(t);
    }
    // A code that the table doesn't hold ends here too, not just a missing one.
    return Unit::Celsius;
}

// Null in three cases: no code given, a code not in the table, or a type that isn't a signal.
// Callers then leave Value::signal empty.
const InputType* signalType(const Context& context)
{
    if (!context.inputTypeCode)
        return nullptr;
    const InputType* t = inputTypeOfCode(*context.inputTypeCode);
    return t && t->isSignal() ? t : nullptr;
}

/// x of a protocol reading by the scale's origin.
double originOf(const Scale& scale, quint16 n)
{
    switch (scale.origin) {
    case Origin::Signed:
        return double(qint16(n));
    case Origin::Unsigned:
        return double(n);
    case Origin::Centred:
        // Maps 0 to -32767, 32767 to 0 and 65535 to 32768.
        return double(qint32(n) - 32767);
    }
    return double(n);
}

/// The digits after the point a reading of `scale` has: those of one count
/// where a count is a power of ten of the unit (0.1 mV of a volt range: 4;
/// 0.123 V for 1234 counts would drop the register's last digit), else
/// `decimals`, the type's.
int countDigits(const Scale& scale, int decimals)
{
    // With a factor or an offset one count is no longer simply 1 / divisor, so the type's own
    // digits apply.
    if (scale.factor != 1 || scale.offset != 0)
        return decimals;
    int digits = 0;
    // Counts how often ten divides the divisor: 10000 goes through 1000, 100 and 10 to 1, which
    // gives 4 digits.
    for (double d = scale.divisor; d >= 10 && std::fmod(d, 10) == 0; d /= 10)
        ++digits;
    return std::max(digits, decimals);
}

/// The signal of converter reading R (16-bit form, or the 32-bit form's R).
std::optional<Reading> converterSignal(qint64 r, const Context& context)
{
    const InputType* t = signalType(context);
    if (!t)
        return std::nullopt;
    // Compares addresses, not contents, so it depends on inputTypeOfCode() returning a pointer
    // into InputTypes itself. The two marker values must be caught before scaling, or they would
    // come out as ordinary currents.
    if (t == &InputTypes[Loop4to20mA]) {
        if (r == LoopOpenValue)
            return invalid(Validity::LoopOpen, t->unit, t->decimals);
        if (r == LoopShortedValue)
            return invalid(Validity::LoopShorted, t->unit, t->decimals);
    }
    return scaled(t->converter, double(r), t->unit, countDigits(t->converter, t->decimals));
}

// `second` selects which of the type's two protocol scales applies. Unlike the converter form, the
// digits are the type's own, without countDigits().
std::optional<Reading> protocolSignal(bool second, quint16 n, const Context& context)
{
    const InputType* t = signalType(context);
    if (!t)
        return std::nullopt;
    const Scale& s = second ? t->protocol2 : t->protocol1;
    return scaled(s, originOf(s, n), t->unit, t->decimals);
}

// Keeps the register value in `raw` even when the code is unknown; `entry` then stays -1 and the
// reading says UnknownCode.
Value codeValue(Item item, quint16 n)
{
    Value v;
    v.item = item;
    v.raw = n;
    // `number` is computed by the caller before `known` is looked at, so arguments taken from a
    // table need their own bounds test. inputTypeIndex() is dereferenced only after `known` has
    // proved that it holds an index.
    auto named = [&](bool known, double number, Unit unit, int decimals = 0) {
        if (!known) {
            v.reading = invalid(Validity::UnknownCode, unit);
            return;
        }
        v.entry = item == Item::InputType ? *inputTypeIndex(n) : int(n);
        v.reading = ok(number, unit, decimals);
    };
    switch (item) {
    case Item::BaudCode:
        // An entry of 0 in the table counts as an unknown code. The second bounds test keeps the
        // lookup inside the table when n is too large.
        named(n < BaudCount && ModuleBaudRates[n] != 0, n < BaudCount ? ModuleBaudRates[n] : 0,
              Unit::Baud);
        break;
    case Item::Parity:
        named(n < ParityCount, n, Unit::None);
        break;
    case Item::StopBits:
        // Codes 0, 1 and 2 give 1, 1.5 and 2 stop bits.
        named(n < StopCount, 1.0 + 0.5 * n, Unit::None, 1);
        break;
    case Item::AutoSendState:
        named(n <= 1, n, Unit::None);
        break;
    case Item::AutoSendProtocol:
        // Code 0 is protocol 1 and code 1 is protocol 2; rawOf() subtracts the one again.
        named(n < ProtocolCount, n + 1, Unit::None);
        break;
    case Item::InputType:
        named(inputTypeIndex(n).has_value(), n, Unit::None);
        break;
    case Item::Rate:
        named(n < RateCount, n < RateCount ? RatesHz[n] : 0, Unit::Hertz);
        break;
    default:
        break;
    }
    return v;
}

} // namespace

ReplyCheck checkReply(const Request& request, const QByteArray& reply)
{
    // The shortest complete reply is an exception. Passing this test also makes the station,
    // function and byte count bytes readable below.
    if (reply.size() < modbus::ExceptionReplyLength)
        return ReplyCheck::TooShort;
    if (!codec::CheckCRC(reply, int(reply.size())))
        return ReplyCheck::BadCrc;
    // A read at station 00 is answered by the module under its own address; a
    // write is confirmed only by its exact echo, station 00 included.
    if ((request.station != 0 || request.isWrite()) &&
        at(reply, frame::StationByte) != request.station)
        return ReplyCheck::WrongStation;
    const quint8 function = at(reply, frame::FunctionByte);
    // Only the exception of the function asked for counts: a request with function 3 accepts 0x83,
    // while 0x84 falls through to WrongFunction.
    if (function == (request.function | modbus::ExceptionBit))
        return reply.size() == modbus::ExceptionReplyLength ? ReplyCheck::Exception
                                                            : ReplyCheck::WrongLength;
    if (function != request.function)
        return ReplyCheck::WrongFunction;
    if (request.isWrite()) {
        // The length must be settled before the echo words are read, because wordAt() doesn't
        // check bounds.
        if (reply.size() != request.replyLength())
            return ReplyCheck::WrongLength;
        // The module confirms a write by echoing it.
        if (wordAt(reply, frame::EchoRegisterByte) != request.reg ||
            wordAt(reply, frame::EchoValueByte) != request.word)
            return ReplyCheck::WrongEcho;
        return ReplyCheck::Data;
    }
    // For reads the byte count is judged before the total length, so a well-formed reply for
    // another number of registers is told as WrongByteCount. Two registers need a byte count of 4
    // and 9 bytes in all.
    if (at(reply, frame::ByteCountByte) != 2 * request.word)
        return ReplyCheck::WrongByteCount;
    if (reply.size() != request.replyLength())
        return ReplyCheck::WrongLength;
    return ReplyCheck::Data;
}

// An exception counts as a match because it does answer this request, even though it carries no
// values.
bool replyMatches(const Request& request, const QByteArray& reply)
{
    const ReplyCheck c = checkReply(request, reply);
    return c == ReplyCheck::Data || c == ReplyCheck::Exception;
}

// Doesn't verify the CRC or the station; that is left to checkReply().
std::optional<quint8> exceptionCode(const QByteArray& reply)
{
    if (reply.size() < modbus::ExceptionReplyLength || !isException(reply))
        return std::nullopt;
    return at(reply, frame::ExceptionCodeByte);
}

// Doesn't look at which function replied: a long enough read reply would yield its own bytes from
// the same place. Call it only for the reply to a write.
std::optional<quint16> echoedValue(const QByteArray& reply)
{
    if (isException(reply) || reply.size() < frame::EchoValueByte + 2)
        return std::nullopt;
    return wordAt(reply, frame::EchoValueByte);
}

qint32 tenthsRounded(qint32 l)
{
    qint32 q = l / 10; // truncates towards zero
    const qint32 r = l % 10;
    // The remainder has the sign of `l`, so each sign has its branch. Oddness is tested with != 0
    // because q % 2 is -1 for a negative odd q: -35 has q = -3 and r = -5, and gives -4.
    if (r > 5 || (r == 5 && (q % 2) != 0))
        ++q;
    else if (r < -5 || (r == -5 && (q % 2) != 0))
        --q;
    return q;
}

Reading scaled(const Scale& scale, double x, Unit unit, int decimals)
{
    double value = x * scale.factor / scale.divisor;
    if (scale.offset != 0)
        value += scale.offset;
    // A limit of zero or less means that the scale has none.
    if (scale.limit > 0) {
        // The limit is judged on the value as it shows at its digits, and
        // stated with three.
        const double s = shown(value, decimals);
        // With a limit of 20 and three digits, 20.0004 shows as 20.000 and passes with its value
        // unchanged, while 20.0006 shows as 20.001 and is replaced by 20.
        if (s > scale.limit)
            return ok(scale.limit, unit, 3);
        if (s < -scale.limit)
            return ok(-scale.limit, unit, 3);
    }
    return ok(value, unit, decimals);
}

// Picks signed, unsigned or 32-bit reading of the registers by the item's kind. Invalid markers
// are compared on the raw integer, and `raw` keeps them.
std::optional<Value> decode(Item item, const QByteArray& reply, const Context& context)
{
    const ItemInfo& i = info(item);
    if (i.readFunction == 0 || isException(reply))
        return std::nullopt;
    // Counts up to the last value byte only; a missing CRC goes unnoticed here.
    const int need = frame::FirstValueByte + 2 * i.count;
    if (reply.size() < need)
        return std::nullopt;
    const quint16 n = wordAt(reply, frame::FirstValueByte);
    const qint16 s = qint16(n);
    // Joined as unsigned so that the shift can't run into a sign bit, then reinterpreted: 0xFFFF
    // and 0xFFF6 give -10. The second word is read only for two-register items, since the size
    // test above covers no more than the item's own count.
    const qint32 l = qint32(quint32(n) << 16 |
                            quint32(i.count == 2 ? wordAt(reply, frame::FirstValueByte + 2) : 0));

    Value v;
    v.item = item;
    switch (i.kind) {
    case ValueKind::Number:
        v.raw = n;
        v.reading = ok(n, Unit::None, 0);
        break;
    case ValueKind::Interval:
        v.raw = n;
        v.reading = ok(n / 10.0, Unit::Second, 1);
        break;
    case ValueKind::Tenths:
        v.raw = s;
        v.reading = ok(s / 10.0, channelUnit(context), 1);
        break;
    case ValueKind::Temperature: {
        v.raw = s;
        // Only the channel temperature follows the input type; other items of this kind are in
        // Celsius whatever the context says.
        const Unit unit = item == Item::Temperature ? channelUnit(context) : Unit::Celsius;
        v.reading = s == InvalidTemperature ? invalid(Validity::SensorOpen, unit, 1)
                                            : ok(s / 10.0, unit, 1);
        break;
    }
    case ValueKind::Hundredths:
        v.raw = l;
        v.reading = l == InvalidTemp100 ? invalid(Validity::SensorOpen, Unit::Celsius, 2)
                                        : ok(l / 100.0, Unit::Celsius, 2);
        break;
    case ValueKind::Code:
        v = codeValue(item, n);
        // Replaces the whole value, item and raw included.
        break;
    case ValueKind::Converter16:
        v.raw = s;
        v.reading = s > Ad16Max ? invalid(Validity::OutOfRange, Unit::None) : ok(s, Unit::None, 0);
        // Worked out even when the counts are OutOfRange, so signal and reading each carry their
        // own validity.
        v.signal = converterSignal(s, context);
        break;
    case ValueKind::Converter32:
        v.raw = l;
        v.reading = l > Ad32Max ? invalid(Validity::OutOfRange, Unit::None) : ok(l, Unit::None, 0);
        // Brings L to the size of the 16-bit form first, so the same scale and loop markers serve
        // both: 12345 becomes 1234, and 12355 becomes 1236.
        v.signal = converterSignal(tenthsRounded(l), context);
        break;
    case ValueKind::Protocol1:
    case ValueKind::Protocol2:
        v.raw = n;
        v.reading = ok(n, Unit::None, 0);
        v.signal = protocolSignal(i.kind == ValueKind::Protocol2, n, context);
        break;
    case ValueKind::Command:
        return std::nullopt;
    }
    return v;
}

std::optional<QByteArray> channelReply(const Request& block, const QByteArray& reply, int index)
{
    const ItemInfo& i = info(block.item);
    const int words = int(i.count);
    // block.word counts the registers of all channels: with 8 registers at two per channel, index
    // 3 needs exactly 8 and index 4 is refused. A Data result from checkReply() guarantees that
    // the bytes copied below exist.
    if (block.isWrite() || words < 1 || index < 0 || (index + 1) * words > int(block.word) ||
        checkReply(block, reply) != ReplyCheck::Data)
        return std::nullopt;
    // Takes over station and function, the bytes ahead of the byte count, which is written anew
    // for one channel.
    QByteArray one = reply.left(frame::ByteCountByte);
    one.append(char(2 * words));
    // At two words per channel, index 1 copies the 4 bytes that start 4 after the first value
    // byte.
    one.append(reply.mid(frame::FirstValueByte + 2 * words * index, 2 * words));
    // The old CRC covered the whole block, so the shorter frame needs its own to pass
    // checkReply().
    return codec::appendCrc(one);
}

// A write echo has register and value bytes where a read reply has data, so it must not reach the
// decoding.
std::optional<Value> decode(const Request& request, const QByteArray& reply, const Context& context)
{
    if (request.isWrite())
        return std::nullopt;
    return decode(request.item, reply, context);
}

QString numberText(double number)
{
    char buf[64];
    // Without a precision, to_chars() picks the fewest digits that read back as the same double,
    // independent of locale, and the fixed format keeps exponents out.
    const auto res = std::to_chars(buf, buf + sizeof buf, number, std::chars_format::fixed);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

QString fixedText(double value, int decimals)
{
    decimals = std::clamp(decimals, 0, 9);
    // NaN, infinities and magnitudes from 1e9 up take Qt's own formatting instead of the integer
    // rounding below.
    if (!std::isfinite(value) || std::fabs(value) >= 1e9)
        return QString::number(value, 'f', decimals);
    // The decimal the double stands for, to six digits more than shown
    // (1.8749999999999998 is 1.875000), rounded there half away from zero:
    // the same text for the same number, however it was computed.
    constexpr int Extra = 6;
    // 1.875 at two digits becomes 1.87500000, then the integer 187500000; its upper part 187 goes
    // up to 188 because the remainder is 500000, and the text is 1.88. The sign is left off here
    // and put back at the end.
    QString digits = QString::number(std::fabs(value), 'f', decimals + Extra);
    digits.remove(QLatin1Char('.'));
    qint64 all = digits.toLongLong();
    qint64 shown = all / 1'000'000;
    if (all % 1'000'000 >= 500'000)
        ++shown;
    QString text = QString::number(shown);
    if (decimals > 0) {
        // Pads so that at least one digit stands before the point: 5 at two decimals becomes 005,
        // then 0.05.
        text = text.rightJustified(decimals + 1, QLatin1Char('0'));
        text.insert(text.size() - decimals, QLatin1Char('.'));
    }
    // A value that shows as zero has no sign.
    return value < 0 && shown != 0 ? QLatin1Char('-') + text : text;
}

// Scaled kinds print the reading's number, the others the raw register, so a baud rate item gives
// its code and not the rate. The validity isn't consulted; callers look at it first.
QString valueText(const Value& value)
{
    switch (info(value.item).kind) {
    case ValueKind::Interval:
    case ValueKind::Tenths:
    case ValueKind::Temperature:
    case ValueKind::Hundredths:
        return numberText(value.reading.number);
    case ValueKind::Number:
    case ValueKind::Code:
    case ValueKind::Converter16:
    case ValueKind::Converter32:
    case ValueKind::Protocol1:
    case ValueKind::Protocol2:
    case ValueKind::Command:
        break;
    }
    return QString::number(value.raw);
}

} // namespace device
