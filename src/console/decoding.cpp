/*
 * Turns one reply into the list of changes the window has to apply. decodeReply() drops exception
 * replies, handles the reset echo by itself, maps the pending code to a device item with itemOf(),
 * has device::decode() read the bytes, and then picks the control and text format by the same
 * code. A step that yields nothing returns the effects still empty, so callers need no separate
 * error path. The number texts come from helpers that don't depend on the locale.
 */
#include "decoding.h"

#include <QCoreApplication>

#include "modbus.h"

#include <charconv>

namespace protocol
{

namespace
{

using device::Item;
using device::Validity;

// Without a precision, std::to_chars writes the fewest digits that read back as the same F, so the
// type matters: 25.3f gives "25.3", while that float widened to double would show a long tail of
// digits. The callers' longest text, "-21474836.48", takes 12 characters and fits the buffer.
template <typename F> QString shortestFixed(F value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

QString errorText()
{
    return QCoreApplication::translate("protocol", "错误");
}

/// The item whose read a pending code asks for, or nothing for the codes
/// without a decoding.
std::optional<Item> itemOf(qint32 code, bool adHigh)
{
    switch (code) {
    case pending::Temperature:
        return Item::Temperature;
    case pending::AutoSend:
        return Item::AutoSendState;
    case pending::Protocol:
        return Item::AutoSendProtocol;
    case pending::InputType:
        return Item::InputType;
    case pending::RandomId:
        return Item::RandomId;
    case pending::Station:
        return Item::Station;
    case pending::Baud:
        return Item::BaudCode;
    case pending::ModuleTemp:
        return Item::ModuleTemperature;
    case pending::Temp100:
        return Item::Temperature100;
    case pending::Interval:
        return Item::AutoSendInterval;
    case pending::UpperLimit:
        return Item::UpperLimit;
    case pending::LowerLimit:
        return Item::LowerLimit;
    case pending::Offset:
        return Item::Offset;
    case pending::Rate:
        return Item::Rate;
    case pending::Converter:
        return adHigh ? Item::Converter32 : Item::Converter;
    case pending::StopBits:
        return Item::StopBits;
    case pending::Parity:
        return Item::Parity;
    case pending::Protocol1:
        return Item::Protocol1;
    case pending::Protocol2:
        return Item::Protocol2;
    default:
        return std::nullopt;
    }
}

void setText(ReplyEffects& fx, const char* control, const QString& text)
{
    fx.changes << FieldChange{QString::fromLatin1(control), FieldChange::Text, text};
}

/// A list refuses an index beyond its end: no change then.
void select(ReplyEffects& fx, const char* control, int index, int listSize)
{
    if (index >= 0 && index < listSize)
        fx.changes << FieldChange{QString::fromLatin1(control), FieldChange::Selection, index};
}

/// The text of a tenths value, "错误" for an open sensor.
QString temperatureText(const device::Value& v)
{
    // The cast restores the sign of a 16-bit register: raw 0xFFFB becomes -5 and reads "-0.5".
    return v.reading.validity == Validity::SensorOpen ? errorText() : tenthsText(qint16(v.raw));
}

/// A converter value's counts, "错误" beyond the module's range; then the
/// signal as the MAV caption, when the channel's input type has one.
void converterFields(ReplyEffects& fx, const char* control, const device::Value& v)
{
    // The control shows the raw count, not the scaled signal. Without a signal no MAV change is
    // added, so that caption keeps its earlier text.
    setText(fx, control, v.reading.ok() ? QString::number(v.raw) : errorText());
    if (v.signal)
        fx.changes << FieldChange{QStringLiteral("MAV"), FieldChange::Caption,
                                  signalCaption(*v.signal)};
}

} // namespace

QString tenthsText(qint16 s)
{
    return shortestFixed(float(s) / 10.0f);
}

QString hundredthsText(qint32 l)
{
    // A float holds whole numbers exactly only up to 16777216, so a 32-bit value needs the double.
    return shortestFixed(double(l) / 100.0);
}

QString readingText(double value, int decimals, const QString& unit)
{
    // With three decimals, -0.0004 becomes "-0.000" and loses its sign below, while -0.0006
    // becomes "-0.001" and keeps it.
    QString number = QString::number(value, 'f', decimals);
    // A small negative value rounds to zero: show it as zero, not "-0.000".
    if (number.startsWith(QLatin1Char('-')) && number.toDouble() == 0)
        number.remove(0, 1);
    return number + unit;
}

QString signalCaption(const device::Reading& signal)
{
    if (signal.validity == Validity::LoopOpen)
        return QCoreApplication::translate("protocol", "开路");
    if (signal.validity == Validity::LoopShorted)
        return QCoreApplication::translate("protocol", "短路");
    return readingText(signal.number, signal.decimals,
                       QString::fromUtf8(device::unitSymbol(signal.unit)));
}

ReplyEffects decodeReply(qint32 code, const QByteArray& bytes, int inTypeIndex, bool adHigh,
                         const ListSizes& sizes)
{
    ReplyEffects fx;
    // An exception reply carries an exception code where data would be.
    if (modbus::isExceptionReply(bytes))
        return fx;

    // Must come before itemOf(), which has no item for a reset and would end the call without the
    // message. An echo of another value gives no message.
    if (code == pending::Reset) {
        // The module echoes the write: the reset word in bytes 4 and 5.
        if (device::echoedValue(bytes) == device::ResetWord)
            fx.messageBox = QCoreApplication::translate("protocol", "复位成功");
        return fx;
    }
    const auto item = itemOf(code, adHigh);
    if (!item)
        return fx;
    device::Context context;
    // The caller passes a list position, but decoding works with the module's type code, so it is
    // translated first.
    context.inputTypeCode = inputTypeCode(inTypeIndex);
    const auto value = device::decode(*item, bytes, context);
    if (!value)
        return fx;
    const device::Value& v = *value;
    // The lists are chosen by the register's low byte, B4.
    const int b4 = int(v.raw & 0xFF);

    // The width taken from v.raw depends on the case: whole for the ID, station and interval, a
    // signed 16 bits for tenths, and b4 for the lists, where raw 0x0103 selects entry 3.
    switch (code) {
    case pending::Temperature:
        setText(fx, "TC", temperatureText(v));
        break;
    case pending::ModuleTemp:
        setText(fx, "NtcTemp", temperatureText(v));
        break;
    case pending::AutoSend:
        // State 0 gives the colour value 0 and state 1 gives 255.
        fx.changes << FieldChange{QStringLiteral("autosenden"), FieldChange::FillColor, b4 * 255};
        break;
    case pending::Protocol:
        select(fx, "protocol", b4, sizes.protocol);
        break;
    case pending::InputType:
        // Type codes are not list positions, so they go through a lookup, and the index found must
        // still pass the list's bound. The -1 for an unknown code is appended directly because
        // select() refuses negative indices.
        if (const auto index = device::inputTypeIndex(b4)) {
            select(fx, "IN_Type", *index, sizes.IN_Type);
        } else {
            // Claiming the first entry would tell a wrong type: show none.
            fx.changes << FieldChange{QStringLiteral("IN_Type"), FieldChange::Selection, -1};
            fx.monitorNotes << QCoreApplication::translate("protocol", "未知的输入类型代码: 0x") +
                                   H(b4);
        }
        break;
    case pending::RandomId:
        setText(fx, "random_ID", QString::number(v.raw));
        break;
    case pending::Station:
        setText(fx, "fhGPRSaddr", QString::number(v.raw));
        break;
    case pending::Interval:
        setText(fx, "SNEDTIME", QString::number(v.raw));
        break;
    case pending::Baud:
        // The module's own rate, 43000 too; a PC port can't be opened at it.
        select(fx, "bt", b4, sizes.bt);
        // Tested apart from select(), so the note appears even when a shorter list has refused the
        // entry.
        if (b4 == device::BaudCode43000)
            fx.monitorNotes << QCoreApplication::translate(
                "protocol", "模块的波特率为 43000：PC 串口不能以此波特率打开");
        break;
    case pending::Temp100:
        // Kept at 32 bits, unlike the tenths values: a raw 70000 reads "700", where a 16-bit cast
        // would give 4464 and "44.64".
        setText(fx, "tempdata",
                v.reading.validity == Validity::SensorOpen ? errorText()
                                                           : hundredthsText(qint32(v.raw)));
        break;
    case pending::UpperLimit:
        // Limits and the offset bypass temperatureText(), so they show a number whatever their
        // validity says.
        setText(fx, "Conversion_H", tenthsText(qint16(v.raw)));
        break;
    case pending::LowerLimit:
        setText(fx, "Conversion_L", tenthsText(qint16(v.raw)));
        break;
    case pending::Offset:
        setText(fx, "tadjust", tenthsText(qint16(v.raw)));
        break;
    case pending::Rate:
        select(fx, "UP_speed1", b4, sizes.UP_speed1);
        break;
    case pending::StopBits:
        select(fx, "usart_stop", b4, sizes.usart_stop);
        break;
    case pending::Parity:
        select(fx, "usart_PS", b4, sizes.usart_PS);
        break;
    case pending::Converter:
        // The three converter codes have a control each but share the MAV caption, which therefore
        // shows the latest reply that carried a signal.
        converterFields(fx, "ADCH1", v);
        break;
    case pending::Protocol1:
        converterFields(fx, "CH_data16Bit", v);
        break;
    case pending::Protocol2:
        converterFields(fx, "CH_data16BitX2", v);
        break;
    // Codes without an item have returned earlier. A code newly added to itemOf() needs a case
    // here as well, or its reply is decoded and changes nothing.
    default:
        break;
    }
    return fx;
}

} // namespace protocol
