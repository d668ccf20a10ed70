/*
 * Turns an item, a station, a channel and a number into a six-byte Modbus request, to which
 * frame() adds the CRC. A typed number travels from parseDecimal() through rawOf(), which converts
 * it to register units, to writeRequest(), which has checkValue() test it before it is narrowed to
 * 16 bits. The builders return a Built holding either a request or the reason for refusal, and
 * take registers, limits and permissions from the item's ItemInfo. No state is kept between calls.
 */
#include "request.h"

#include "codec.h"

#include <algorithm>
#include <cmath>

namespace device
{

// Reads and writes share this layout; only the meaning of the last word differs, so no case
// distinction is needed.
QByteArray Request::body() const
{
    QByteArray b;
    b.append(char(station));
    b.append(char(function));
    b.append(char(reg >> 8));
    b.append(char(reg & 0xFF));
    b.append(char(word >> 8));
    b.append(char(word & 0xFF));
    return b;
}

QByteArray Request::frame() const
{
    return codec::appendCrc(body());
}

int Request::replyLength() const
{
    // checkReply() relies on this: a read of two registers expects 9 bytes, and a write 8 whatever
    // its value.
    return isWrite() ? 8 : 5 + 2 * int(word);
}

namespace
{

// Doesn't check the channel, so channelOk() must have passed before.
quint16 registerOf(const ItemInfo& i, int channel)
{
    return i.perChannel ? quint16(i.reg + channel) : i.reg;
}

// A module item accepts any channel number, -1 included; it is ignored.
bool channelOk(const ItemInfo& i, int channel)
{
    return !i.perChannel || (channel >= 0 && channel < ChannelCount);
}

/// The code whose entry in `table` is `number`; entries of 0 name nothing.
template <typename T, std::size_t N>
std::optional<qint64> codeIn(const T (&table)[N], double number)
{
    for (std::size_t c = 0; c < N; ++c) {
        // The match is exact, with no nearest entry: 1.5 stop bits finds code 1, 1.4 finds
        // nothing.
        if (table[c] != 0 && double(table[c]) == number)
            return qint64(c);
    }
    return std::nullopt;
}

// Leaves `request` empty, which is what makes the Built test false.
Built refused(RequestError::Kind kind, qint64 limit = 0)
{
    Built b;
    b.error = {kind, limit};
    return b;
}

} // namespace

Built readRequest(Item item, quint8 station, int channel)
{
    const ItemInfo& i = info(item);
    if (i.readFunction == 0)
        return refused(RequestError::Kind::NotReadable);
    if (!channelOk(i, channel))
        return refused(RequestError::Kind::NoChannel);
    Built b;
    b.request =
        Request{item,           i.perChannel ? channel : -1, i.atStation00 ? quint8(0) : station,
                i.readFunction, registerOf(i, channel),      i.count};
    return b;
}

Built blockReadRequest(Item item, quint8 station, int firstChannel, int channels)
{
    const ItemInfo& i = info(item);
    if (i.readFunction == 0)
        return refused(RequestError::Kind::NotReadable);
    // The channels are contiguous, so testing the first and the last is enough: 3 channels from 2
    // would end at 4 and are refused. A count below 1 is ruled out first, as it would put the last
    // channel before the first.
    if (!i.perChannel || channels < 1 || !channelOk(i, firstChannel) ||
        !channelOk(i, firstChannel + channels - 1))
        return refused(RequestError::Kind::NoChannel);
    Built b;
    b.request = Request{item,
                        firstChannel,
                        i.atStation00 ? quint8(0) : station,
                        i.readFunction,
                        registerOf(i, firstChannel),
                        quint16(i.count * channels)};
    return b;
}

RequestError checkValue(Item item, qint64 raw, Limits limits)
{
    const ItemInfo& i = info(item);
    if (!i.writable)
        return {RequestError::Kind::NotWritable, 0};
    // These are the bounds of the 16-bit register itself; Limits::Module replaces them with the
    // item's own.
    qint64 min = i.isSigned ? -32768 : 0;
    qint64 max = i.isSigned ? 32767 : 0xFFFF;
    if (limits == Limits::Module) {
        min = i.min;
        max = i.max;
    }
    if (raw < min)
        return {RequestError::Kind::BelowMinimum, min};
    if (raw > max)
        return {RequestError::Kind::AboveMaximum, max};
    if (limits == Limits::Module) {
        // Must follow the range test, because `raw` is used as an index into ModuleBaudRates.
        // Under Limits::Register this step is skipped, so a code without a table entry can be
        // written.
        const bool named = item == Item::InputType  ? inputTypeIndex(int(raw)).has_value()
                           : item == Item::BaudCode ? ModuleBaudRates[raw] != 0
                                                    : true;
        if (!named)
            return {RequestError::Kind::NoSuchCode, raw};
    }
    return {};
}

Built writeRequest(Item item, quint8 station, int channel, qint64 raw, Limits limits)
{
    const ItemInfo& i = info(item);
    if (!i.writable)
        return refused(RequestError::Kind::NotWritable);
    if (!channelOk(i, channel))
        return refused(RequestError::Kind::NoChannel);
    Built b;
    // Has to come before the cast to quint16 below, which would turn 65536 into 0 without notice.
    // An accepted negative value becomes its two's complement: -5 is sent as 0xFFFB.
    b.error = checkValue(item, raw, limits);
    if (b.error.kind != RequestError::Kind::None)
        return b;
    b.request = Request{item,        i.perChannel ? channel : -1, station,
                        WriteSingle, registerOf(i, channel),      quint16(raw)};
    return b;
}

Built commandRequest(Item item, quint8 station)
{
    const ItemInfo& i = info(item);
    if (i.kind != ValueKind::Command)
        return refused(RequestError::Kind::NoSuchCode);
    // A command's fixed word is kept as the item's minimum, so it is passed as the value. Going
    // through writeRequest() applies the same checks as for other writes.
    return writeRequest(item, station, -1, i.min, Limits::Module);
}

double roundHalfEven(double x)
{
    // Rounding down makes the difference non-negative for negative numbers too: -2.5 has lower =
    // -3 and a difference of 0.5, and as -3 is odd the result is -2.
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::optional<qint64> rawOf(Item item, double number)
{
    // NaN would pass through the clamp below, and converting it to an integer is undefined.
    if (!std::isfinite(number))
        return std::nullopt;
    // Far beyond any register: keep the conversion defined, the range check
    // refuses it.
    auto whole = [](double v) -> qint64 {
        return qint64(std::clamp(roundHalfEven(v), -1e15, 1e15));
    };
    switch (item) {
    case Item::BaudCode:
        return codeIn(ModuleBaudRates, number);
    case Item::Rate:
        return codeIn(RatesHz, number);
    case Item::StopBits: {
        // The position is the code, so the order must mirror codeValue(), which computes 1 + 0.5 ×
        // code.
        static const double stops[] = {1.0, 1.5, 2.0};
        return codeIn(stops, number);
    }
    case Item::AutoSendProtocol:
        // Not a table lookup: 2 gives 1, but 3 gives 2, and the range is left to checkValue().
        return whole(number) - 1;
    default:
        break;
    }
    switch (info(item).kind) {
    case ValueKind::Tenths:
    case ValueKind::Temperature:
    case ValueKind::Interval:
        // Scaled in double precision before rounding: 0.25 gives 2, 0.35 gives 4.
        return whole(number * 10.0);
    case ValueKind::Hundredths:
        return whole(number * 100.0);
    default:
        return whole(number);
    }
}

std::optional<double> parseDecimal(const QString& text)
{
    QString s = text.trimmed();
    // A Chinese input method may type full-width forms; they are the ASCII
    // characters shifted by 0xFEE0.
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if ((u >= 0xFF10 && u <= 0xFF19) || u == 0xFF0B || u == 0xFF0D || u == 0xFF0E)
            c = QChar(char16_t(u - 0xFEE0));
    }
    int i = 0;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    int points = 0;
    for (; i < s.size(); ++i) {
        if (s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'))
            ++digits;
        else if (s[i] == QLatin1Char('.') && points == 0)
            ++points;
        else
            return std::nullopt;
    }
    // Catches empty text, a lone sign and a lone point.
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    // A digit string too large for a double is refused here instead of becoming infinity.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

} // namespace device
