#include "decoding.h"

#include <algorithm>

#include <QCoreApplication>

#include "modbus.h"

namespace protocol
{

namespace
{

using device::Item;
using device::Validity;

QString errorText()
{
    return QCoreApplication::translate("protocol", "错误");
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
    // The device layer's one text of a number (the digits of float(s) / 10
    // in its shortest form are the same for every register value).
    return device::numberText(s / 10.0);
}

QString hundredthsText(qint32 l)
{
    return device::numberText(l / 100.0);
}

QString readingText(double value, int decimals, const QString& unit)
{
    // A small negative value that rounds to zero shows as zero, not "-0.000".
    return device::fixedText(value, decimals) + unit;
}

QString signalCaption(const device::Reading& signal)
{
    if (signal.validity == Validity::LoopOpen)
        return QCoreApplication::translate("protocol", "开路");
    if (signal.validity == Validity::LoopShorted)
        return QCoreApplication::translate("protocol", "短路");
    // The form's reading text has three digits after the point at most
    // ("0.000"), a volt range's fourth digit of the count left out.
    return readingText(signal.number, std::min(signal.decimals, 3),
                       QString::fromUtf8(device::unitSymbol(signal.unit)));
}

ReplyEffects decodeReply(qint32 code, const QByteArray& bytes, int inTypeIndex, bool adHigh,
                         const ListSizes& sizes)
{
    // The one row of the command table whose reply this code is.
    const auto row = decodedRowOf(code);
    if (!row)
        return {};
    return decodeReply(*row, bytes, inTypeIndex, adHigh, sizes);
}

ReplyEffects decodeReply(const ReadRow& row, const QByteArray& bytes, int inTypeIndex, bool adHigh,
                         const ListSizes& sizes)
{
    ReplyEffects fx;
    // An exception reply carries an exception code where data would be.
    if (modbus::isExceptionReply(bytes))
        return fx;

    if (row.shows == Shows::ResetEcho) {
        // The module echoes the write: the reset word in bytes 4 and 5.
        if (device::echoedValue(bytes) == device::ResetWord)
            fx.messageBox = QCoreApplication::translate("protocol", "复位成功");
        return fx;
    }
    const Item item = row.item == Item::Converter && adHigh ? Item::Converter32 : row.item;
    device::Context context;
    context.inputTypeCode = inputTypeCode(inTypeIndex);
    const auto value = device::decode(item, bytes, context);
    if (!value)
        return fx;
    const device::Value& v = *value;
    // The lists are chosen by the register's low byte, B4.
    const int b4 = int(v.raw & 0xFF);
    const char* field = row.field;
    const QString control = QString::fromLatin1(field);

    switch (row.shows) {
    case Shows::Nothing:
    case Shows::ResetEcho:
        break;
    case Shows::Number:
        setText(fx, field, QString::number(v.raw));
        break;
    case Shows::Temperature:
        setText(fx, field, temperatureText(v));
        break;
    case Shows::Hundredths:
        setText(fx, field,
                v.reading.validity == Validity::SensorOpen ? errorText()
                                                           : hundredthsText(qint32(v.raw)));
        break;
    case Shows::Tenths:
        setText(fx, field, tenthsText(qint16(v.raw)));
        break;
    case Shows::Entry:
        // A list of the window's own: its entries are the item's codes.
        select(fx, field, b4, sizes.of(control, int(device::info(row.item).max) + 1));
        break;
    case Shows::InputType:
        if (const auto index = device::inputTypeIndex(b4)) {
            select(fx, field, *index, sizes.IN_Type);
        } else {
            // Claiming the first entry would tell a wrong type: show none.
            fx.changes << FieldChange{control, FieldChange::Selection, -1};
            fx.monitorNotes << QCoreApplication::translate("protocol", "未知的输入类型代码: 0x") +
                                   H(b4);
        }
        break;
    case Shows::Baud:
        // The module's own rate, 43000 too; a PC port can't be opened at it.
        select(fx, field, b4, sizes.bt);
        if (b4 == device::BaudCode43000)
            fx.monitorNotes << QCoreApplication::translate(
                "protocol", "模块的波特率为 43000：PC 串口不能以此波特率打开");
        break;
    case Shows::Lamp:
        fx.changes << FieldChange{control, FieldChange::FillColor, b4 * 255};
        break;
    case Shows::Converter:
        converterFields(fx, field, v);
        break;
    }
    return fx;
}

} // namespace protocol
