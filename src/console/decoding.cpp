#include "decoding.h"

#include "modbus.h"
#include "tk40m.h"

#include <charconv>
#include <cmath>

namespace protocol
{

namespace
{

/// The converter reading the module sends for an open "4~20mA" loop, and for a
/// shorted one.
constexpr qint64 OpenLoop = 32752;
constexpr qint64 ShortedLoop = 32767;

/// The 16-bit and 32-bit converter values above these are not readings.
constexpr qint32 Ad16Max = 30000;
constexpr qint32 Ad32Max = 300000;

/// The hundredths temperature of an open or missing sensor.
constexpr qint32 InvalidTemp100 = -20480;

/// Index of the "4~20mA" entry.
constexpr int Entry4to20mA = 20;

template <typename F> QString shortestFixed(F value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

QString mV()
{
    return QStringLiteral("mV");
}
QString volt()
{
    return QStringLiteral("V");
}
QString mA()
{
    return QStringLiteral("mA");
}

/// The limit step of the bipolar rows: the caption's number as shown is read
/// back and replaced by ±F (three decimals) when it lies beyond F.
QString limited(const QString& number, double limit, const QString& unit)
{
    QString shown = number;
    if (shown.toDouble() > limit)
        shown = readingText(limit, 3, QString());
    if (shown.toDouble() < -limit)
        shown = readingText(-limit, 3, QString());
    return shown + unit;
}

/// One row of a protocol reading: value = x × factor / divisor, where x is the
/// row's base value; limit 0 means the row has no limit step.
struct ReadingRow {
    double factor;
    double divisor;
    int decimals;
    const char* unit;
    double limit;
};

QString rowText(const ReadingRow& row, double x)
{
    const double value = x * row.factor / row.divisor;
    const QString unit = QString::fromLatin1(row.unit);
    if (row.limit <= 0)
        return readingText(value, row.decimals, unit);
    return limited(readingText(value, row.decimals, QString()), row.limit, unit);
}

/// 4~20 mA over the full unsigned range, the same in both protocols.
QString loopText(quint16 n)
{
    return readingText(n * 16.0 / 65535 + 4, 3, mA());
}

// Protocol 1: 32767 stands for zero; the unipolar ranges divide by 32768.
const ReadingRow Protocol1Rows[10] = {
    {15, 32768, 3, "mV", 0},    {15, 32767, 3, "mV", 15}, {100, 32768, 2, "mV", 0},
    {100, 32767, 2, "mV", 100}, {1, 32768, 3, "V", 0},    {1, 32767, 3, "V", 1},
    {2, 32768, 3, "V", 0},      {2, 32767, 3, "V", 2},    {20, 32767, 3, "mA", 20},
    {20, 32767, 3, "mA", 20},
};

// Protocol 2: the unipolar ranges read N over 65535, the bipolar ones S over
// 32767.
const ReadingRow Protocol2Rows[10] = {
    {15, 65535, 3, "mV", 0},    {15, 32767, 3, "mV", 15}, {100, 65535, 2, "mV", 0},
    {100, 32767, 2, "mV", 100}, {1, 65535, 3, "V", 0},    {1, 32767, 3, "V", 1},
    {2, 65535, 3, "V", 0},      {2, 32767, 3, "V", 2},    {20, 65535, 3, "mA", 0},
    {20, 32767, 3, "mA", 20},
};

bool isBipolar2(int index)
{
    return Protocol2Rows[index - FirstSignalType].limit > 0;
}

class Reply
{
public:
    explicit Reply(const QByteArray& bytes) : m_bytes(bytes) {}

    /// True when bytes `first` … `last` are all present.
    bool has(int last) const { return last < m_bytes.size(); }
    quint8 b(int i) const { return quint8(m_bytes[i]); }
    /// N, unsigned 16 bits from B3 B4.
    quint16 n() const { return quint16(b(FirstValueByte) << 8 | b(FirstValueByte + 1)); }
    /// S, the same bytes as a two's-complement number.
    qint16 s() const { return qint16(n()); }
    /// L, signed 32 bits from B3 … B6, B3 most significant.
    qint32 l() const
    {
        const quint32 u = quint32(b(3)) << 24 | quint32(b(4)) << 16 | quint32(b(5)) << 8 | b(6);
        return qint32(u);
    }

private:
    const QByteArray& m_bytes;
};

constexpr int B4 = FirstValueByte + 1;
constexpr int B6 = FirstValueByte + 3;

void setText(ReplyEffects& fx, const char* control, const QString& text)
{
    fx.changes << FieldChange{QString::fromLatin1(control), FieldChange::Text, text};
}

void setCaption(ReplyEffects& fx, const QString& caption)
{
    fx.changes << FieldChange{QStringLiteral("MAV"), FieldChange::Caption, caption};
}

/// A list refuses an index beyond its end: no change then.
void select(ReplyEffects& fx, const char* control, int index, int listSize)
{
    if (index >= 0 && index < listSize)
        fx.changes << FieldChange{QString::fromLatin1(control), FieldChange::Selection, index};
}

QString temperatureText(qint16 s)
{
    return s == tk40m::InvalidTemperature ? QString::fromUtf8("错误") : tenthsText(s);
}

} // namespace

QString tenthsText(qint16 s)
{
    return shortestFixed(float(s) / 10.0f);
}

QString hundredthsText(qint32 l)
{
    return shortestFixed(double(l) / 100.0);
}

QString readingText(double value, int decimals, const QString& unit)
{
    QString number = QString::number(value, 'f', decimals);
    // A small negative value rounds to zero: show it as zero, not "-0.000".
    if (number.startsWith(QLatin1Char('-')) && number.toDouble() == 0)
        number.remove(0, 1);
    return number + unit;
}

qint32 tenthsRounded(qint32 l)
{
    qint32 q = l / 10; // truncates towards zero
    const qint32 r = l % 10;
    if (r > 5 || (r == 5 && (q % 2) != 0))
        ++q;
    else if (r < -5 || (r == -5 && (q % 2) != 0))
        --q;
    return q;
}

std::optional<QString> converterReading(qint64 r, int inTypeIndex)
{
    const double x = double(r);
    switch (inTypeIndex) {
    case 10:
    case 11:
        return readingText(x / 1000, 3, mV());
    case 12:
    case 13:
        return readingText(x / 100, 2, mV());
    case 14:
    case 15:
    case 16:
    case 17:
        return readingText(x / 10000, 3, volt());
    case 18:
    case 19:
        return readingText(x / 1000, 3, mA());
    case Entry4to20mA:
        if (r == OpenLoop)
            return QString::fromUtf8("开路");
        if (r == ShortedLoop)
            return QString::fromUtf8("短路");
        return readingText(x * 16 / 20000 + 4, 3, mA());
    default:
        return std::nullopt;
    }
}

std::optional<QString> protocol1Reading(quint16 n, int inTypeIndex)
{
    if (inTypeIndex == Entry4to20mA)
        return loopText(n);
    if (inTypeIndex < FirstSignalType || inTypeIndex > Entry4to20mA)
        return std::nullopt;
    return rowText(Protocol1Rows[inTypeIndex - FirstSignalType], double(qint32(n) - 32767));
}

std::optional<QString> protocol2Reading(quint16 n, int inTypeIndex)
{
    if (inTypeIndex == Entry4to20mA)
        return loopText(n);
    if (inTypeIndex < FirstSignalType || inTypeIndex > Entry4to20mA)
        return std::nullopt;
    const double x = isBipolar2(inTypeIndex) ? double(qint16(n)) : double(n);
    return rowText(Protocol2Rows[inTypeIndex - FirstSignalType], x);
}

ReplyEffects decodeReply(qint32 code, const QByteArray& bytes, int inTypeIndex, bool adHigh,
                         const ListSizes& sizes)
{
    ReplyEffects fx;
    // An exception reply carries an exception code where data would be.
    if (modbus::isExceptionReply(bytes))
        return fx;

    const Reply reply(bytes);
    switch (code) {
    case pending::Temperature:
        if (reply.has(B4))
            setText(fx, "TC", temperatureText(reply.s()));
        break;
    case pending::ModuleTemp:
        if (reply.has(B4))
            setText(fx, "NtcTemp", temperatureText(reply.s()));
        break;
    case pending::Reset:
        // The module echoes the write: the reset word in bytes 4 and 5.
        if (reply.has(EchoValueLow) && reply.b(EchoValueHigh) == (tk40m::ResetWord >> 8) &&
            reply.b(EchoValueLow) == (tk40m::ResetWord & 0xFF))
            fx.messageBox = QString::fromUtf8("复位成功");
        break;
    case pending::AutoSend:
        if (reply.has(B4))
            fx.changes << FieldChange{QStringLiteral("autosenden"), FieldChange::FillColor,
                                      int(reply.b(B4)) * 255};
        break;
    case pending::Protocol:
        if (reply.has(B4))
            select(fx, "protocol", reply.b(B4), sizes.protocol);
        break;
    case pending::InputType:
        if (reply.has(B4)) {
            if (const auto index = inputTypeIndex(reply.b(B4))) {
                select(fx, "IN_Type", *index, sizes.IN_Type);
            } else {
                // Claiming the first entry would tell a wrong type: show none.
                fx.changes << FieldChange{QStringLiteral("IN_Type"), FieldChange::Selection, -1};
                fx.monitorNotes << QString::fromUtf8("未知的输入类型代码: 0x") + H(reply.b(B4));
            }
        }
        break;
    case pending::RandomId:
        if (reply.has(B4))
            setText(fx, "random_ID", QString::number(reply.n()));
        break;
    case pending::Station:
        if (reply.has(B4))
            setText(fx, "fhGPRSaddr", QString::number(reply.n()));
        break;
    case pending::Interval:
        if (reply.has(B4))
            setText(fx, "SNEDTIME", QString::number(reply.n()));
        break;
    case pending::Baud:
        if (reply.has(B4)) {
            // A PC can't talk at 43000 baud; the list shows 9600 instead.
            const int index = reply.b(B4) == BaudEntry43000 ? BaudEntry9600 : reply.b(B4);
            select(fx, "bt", index, sizes.bt);
        }
        break;
    case pending::Temp100:
        if (reply.has(B6)) {
            const qint32 l = reply.l();
            setText(fx, "tempdata",
                    l == InvalidTemp100 ? QString::fromUtf8("错误") : hundredthsText(l));
        }
        break;
    case pending::UpperLimit:
        if (reply.has(B4))
            setText(fx, "Conversion_H", tenthsText(reply.s()));
        break;
    case pending::LowerLimit:
        if (reply.has(B4))
            setText(fx, "Conversion_L", tenthsText(reply.s()));
        break;
    case pending::Offset:
        if (reply.has(B4))
            setText(fx, "tadjust", tenthsText(reply.s()));
        break;
    case pending::Rate:
        if (reply.has(B4))
            select(fx, "UP_speed1", reply.b(B4), sizes.UP_speed1);
        break;
    case pending::StopBits:
        if (reply.has(B4))
            select(fx, "usart_stop", reply.b(B4), sizes.usart_stop);
        break;
    case pending::Parity:
        if (reply.has(B4))
            select(fx, "usart_PS", reply.b(B4), sizes.usart_PS);
        break;
    case pending::Converter:
        if (adHigh && reply.has(B6)) {
            const qint32 l = reply.l();
            setText(fx, "ADCH1", l > Ad32Max ? QString::fromUtf8("错误") : QString::number(l));
            if (const auto caption = converterReading(tenthsRounded(l), inTypeIndex))
                setCaption(fx, *caption);
        } else if (!adHigh && reply.has(B4)) {
            const qint16 s = reply.s();
            setText(fx, "ADCH1", s > Ad16Max ? QString::fromUtf8("错误") : QString::number(s));
            if (const auto caption = converterReading(s, inTypeIndex))
                setCaption(fx, *caption);
        }
        break;
    case pending::Protocol1:
        if (reply.has(B4)) {
            setText(fx, "CH_data16Bit", QString::number(reply.n()));
            if (const auto caption = protocol1Reading(reply.n(), inTypeIndex))
                setCaption(fx, *caption);
        }
        break;
    case pending::Protocol2:
        if (reply.has(B4)) {
            setText(fx, "CH_data16BitX2", QString::number(reply.n()));
            if (const auto caption = protocol2Reading(reply.n(), inTypeIndex))
                setCaption(fx, *caption);
        }
        break;
    default:
        break;
    }
    return fx;
}

} // namespace protocol
