/*
 * Turns item names and typed values into Modbus request frames, and replies back into text, a unit
 * or an error. A constant table ties each item name to the console's buttons and control names,
 * and the functions below choose their behaviour from a row's setter and presentation. For a
 * write, fillWrite must run before prepare, because it puts the value into the RequestInputs and
 * returns the button from which prepare builds the frame. checkWriteValue and writtenValue then
 * look at that frame. For a reply, present runs the decoder and picks out the change belonging to
 * the item's control.
 */
#include "items.h"

#include "decoding.h"
#include "modbus.h"
#include "tk40m.h"

#include <QRegularExpression>

#include <cmath>

namespace cli
{

using protocol::FieldChange;

namespace
{

using P = Presentation;
using S = Setter;

/// The 16-bit value of a read reply, for messages.
quint16 rawWord(const QByteArray& reply)
{
    constexpr int B3 = protocol::FirstValueByte;
    // A reply too short to hold both bytes gives 0, the same as a genuine zero, so the number
    // alone does not show that a value arrived.
    if (reply.size() <= B3 + 1)
        return 0;
    // The casts to quint8 matter because char may be signed: a low byte of 0xF4 would otherwise
    // extend its sign over the high byte. Bytes 01 F4 give 500.
    return quint16(quint8(reply[B3]) << 8 | quint8(reply[B3 + 1]));
}

// Finds the display name for a list index, with the list chosen by the control's name. The result
// is empty for a control that has no list here and for an index outside its list.
QString entryName(const char* field, int index)
{
    // Converted to a QString so that the comparisons below compare text; == on two char pointers
    // would compare addresses.
    const QString f = QString::fromLatin1(field);
    QStringList names;
    if (f == QLatin1String("IN_Type"))
        names = protocol::inputTypeNames();
    else if (f == QLatin1String("UP_speed1"))
        names = protocol::rateNames();
    else if (f == QLatin1String("usart_PS"))
        names = protocol::parityNames();
    else if (f == QLatin1String("usart_stop"))
        names = protocol::stopNames();
    else if (f == QLatin1String("protocol"))
        return QString::number(index + 1); // the lists say "协议1", "协议2"
    return index >= 0 && index < names.size() ? names[index] : QString();
}

/// Index of `value` in `names`, ignoring case.
std::optional<int> indexIn(const QStringList& names, const QString& value)
{
    // The first match wins. Only the typed value is trimmed, so the names in the list must carry
    // no outer spaces of their own.
    for (int i = 0; i < names.size(); ++i) {
        if (names[i].compare(value.trimmed(), Qt::CaseInsensitive) == 0)
            return i;
    }
    return std::nullopt;
}

QString joined(const QStringList& names)
{
    return names.join(QStringLiteral(", "));
}

// Returns a pointer into fx.changes, or nullptr if the control was not changed. The pointer is
// good only while fx lives and its list stays as it is. With several changes to one control, the
// first is returned.
const FieldChange* findChange(const protocol::ReplyEffects& fx, const QString& control)
{
    for (const auto& c : fx.changes) {
        if (c.control == control)
            return &c;
    }
    return nullptr;
}

/// Splits a reading caption "12.345mA" into number and unit.
std::pair<QString, QString> splitReading(const QString& caption)
{
    // The number needs a digit before any decimal point and may start with a minus but not a plus.
    // A caption that does not fit, such as a word, comes back whole as the first part with an
    // empty unit.
    static const QRegularExpression re(QStringLiteral("^(-?[0-9]+(?:\\.[0-9]+)?)(.*)$"));
    const auto m = re.match(caption);
    if (!m.hasMatch())
        return {caption, QString()};
    return {m.captured(1), m.captured(2)};
}

// The text that stands for a failed conversion in decoded values. present compares against it, so
// it must stay identical to what the decoder writes.
QString errorText()
{
    return QString::fromUtf8("错误");
}

} // namespace

// The table is built on the first call and never changed, so pointers to its rows stay valid. Rows
// are filled by position, which makes the order of values significant. Items that can only be read
// pair a null write button with Setter::None. The optional values at the end are the wide flag,
// which is all that tells ad32 from ad in decoding, and the button that switches auto-send off.
const std::vector<Item>& items()
{
    // clang-format off
    static const std::vector<Item> all = {
        {"station", "Command20", "Command21", false, P::Text, S::Text, "fhGPRSaddr", "",
         "station address 1..247 (a write takes effect after a restart)"},
        {"baud", "Command7", "Command6", false, P::Baud, S::Baud, "bt", "",
         "the module's baud rate: 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200"},
        {"parity", "Command55", "Command60", false, P::Selection, S::Parity, "usart_PS", "",
         "the module's parity: none, odd, even"},
        {"stop-bits", "Command65", "Command64", false, P::Selection, S::StopBits, "usart_stop", "",
         "the module's stop bits: 1, 1.5, 2"},
        {"id", "Command36", nullptr, false, P::Text, S::None, "random_ID", "",
         "hardware number"},
        {"module-temperature", "Command25", nullptr, false, P::Temperature, S::None, "NtcTemp",
         "°C", "the module's own temperature (asked at station 0)"},
        {"temperature-hundredths", "Command11", nullptr, false, P::Temperature, S::None,
         "tempdata", "°C", "temperature in hundredths of a degree"},
        {"auto-send", "Command2", "Command19", false, P::OnOff, S::OnOff, "autosenden", "",
         "auto-send: on, off", false, "Command22"},
        {"auto-send-protocol", "Command24", "Command3", false, P::Selection, S::Protocol,
         "protocol", "", "auto-send protocol: 1, 2"},
        {"auto-send-interval", "Command26", "Command27", false, P::Text, S::Text, "SNEDTIME",
         "0.1 s", "auto-send interval in tenths of a second: 1..65535"},

        {"input-type", "Command12", "Command13", true, P::Selection, S::InputType, "IN_Type", "",
         "input type by name (see 'tk40m types')"},
        {"temperature", "Command8", nullptr, true, P::Temperature, S::None, "TC", "°C",
         "channel temperature"},
        {"offset", "Command10", "Command9", true, P::Text, S::Text, "tadjust", "",
         "zero offset in the channel's unit: -12.8..12.7"},
        {"upper-limit", "Command14", "Command15", true, P::Text, S::Text, "Conversion_H", "",
         "upper range limit in the channel's unit"},
        {"lower-limit", "Command16", "Command17", true, P::Text, S::Text, "Conversion_L", "",
         "lower range limit in the channel's unit"},
        {"rate", "Command35", "Command34", true, P::Selection, S::Rate, "UP_speed1", "",
         "sampling rate: 20HZ 40HZ 90HZ 160HZ 300HZ 600HZ 1000HZ"},
        {"ad", "Command18", nullptr, true, P::Converter, S::None, "ADCH1", "",
         "converter value, 16-bit form, converted for a signal input"},
        {"ad32", "Command18", nullptr, true, P::Converter, S::None, "ADCH1", "",
         "converter value, 32-bit form, converted for a signal input", true},
        {"ad16-1", "Command47", nullptr, true, P::Converter, S::None, "CH_data16Bit", "",
         "converter value as in auto-send protocol 1 (function 3)"},
        {"ad16-2", "Command46", nullptr, true, P::Converter, S::None, "CH_data16BitX2", "",
         "converter value as in auto-send protocol 2 (function 4)"},
    };
    // clang-format on
    return all;
}

// Ignores case but does not trim the name. The result points into the static table, so callers may
// keep it but must not delete it; nullptr means no such item.
const Item* findItem(const QString& name)
{
    for (const Item& item : items()) {
        if (name.compare(QLatin1String(item.name), Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

// Builds the frame for one button press from the inputs already filled in. The result carries
// either an error or a frame, so callers should look at the error first.
PreparedRequest prepare(const QString& button, const protocol::RequestInputs& inputs)
{
    PreparedRequest out;
    const protocol::RequestAction action = protocol::prepareRequest(button, inputs);
    // Copied before the refusal check, so it is set even when the result carries an error.
    if (action.pendingCmd)
        out.pendingCmd = *action.pendingCmd;
    if (action.message) {
        // The console's refusals, told in the client's language.
        const QString& m = *action.message;
        // Refusals are recognised by comparing whole texts with the protocol functions that supply
        // them. One that matches none of these is passed on untranslated.
        if (m == protocol::msgChooseChannel())
            out.error = QStringLiteral("choose a channel with --channel 1..4");
        else if (m == protocol::msgBadStation())
            out.error = QStringLiteral("station must be a whole number 0..255, not '%1'")
                            .arg(inputs.Slaveaddr);
        else if (m == protocol::msgBadNewStation())
            out.error = QStringLiteral("a new station address must be a whole number 0..65535");
        else if (m == protocol::msgBadInterval())
            out.error = QStringLiteral("the auto-send interval must be a whole number 0..65535");
        else if (m == protocol::msgBadOffset())
            out.error = QStringLiteral("the offset must be a number from -3276.8 to 3276.7");
        else if (m == protocol::msgBadUpperLimit())
            out.error = QStringLiteral("the upper limit must be a number from -3276.8 to 3276.7");
        else if (m == protocol::msgBadLowerLimit())
            out.error = QStringLiteral("the lower limit must be a number from -3276.8 to 3276.7");
        else
            out.error = m;
        return out;
    }
    // Neither a refusal nor a request text came back, so there is nothing to build a frame from.
    if (!action.requestText) {
        out.error = QStringLiteral("no request for %1").arg(button);
        return out;
    }
    out.frame = protocol::requestFrame(*action.requestText);
    return out;
}

// Tries the name as typed first, then once more with keyboard spellings rewritten. Returns the
// index in inputTypeNames, or nothing if both attempts fail.
std::optional<int> inputTypeByName(const QString& name)
{
    const QStringList names = protocol::inputTypeNames();
    if (const auto i = indexIn(names, name))
        return i;
    // Keyboards have no "±" or "~": "+-15mV" and "4-20mA" name the same types.
    QString s = name.trimmed();
    // For example, "+/-15mV" and "+-15mV" both become "±15mV".
    s.replace(QStringLiteral("+/-"), QStringLiteral("±"));
    s.replace(QStringLiteral("+-"), QStringLiteral("±"));
    // Anchored at the start, so that only a hyphen between two leading whole numbers is rewritten:
    // "4-20mA" becomes "4~20mA", while a hyphen further on in a name is left alone.
    static const QRegularExpression range(QStringLiteral("^(\\d+)-(\\d+)"));
    s.replace(range, QStringLiteral("\\1~\\2"));
    return indexIn(names, s);
}

// The index order carries meaning: types below FirstSignalType are temperature inputs, and the
// rest take their unit from their name. An index out of range gives an empty unit.
QString unitOfType(int typeIndex)
{
    if (typeIndex < 0 || typeIndex >= protocol::InputTypeCount)
        return QString();
    if (typeIndex < protocol::FirstSignalType)
        return QStringLiteral("°C");
    // Takes the letters at the very end of the name, so "4~20mA" gives "mA". A name ending in
    // anything else gives an empty string.
    static const QRegularExpression unit(QStringLiteral("[A-Za-z]+$"));
    return unit.match(protocol::inputTypeNames()[typeIndex]).captured(0);
}

// Stores the value in the one input that the item's button reads, and returns that button's name.
// On refusal it returns nothing and writes the reason through error, which must not be null. Named
// choices are checked against their lists here, but free text is stored unchecked, so its range is
// left to checkWriteValue and prepare.
std::optional<QString> fillWrite(const Item& item, const QString& value,
                                 protocol::RequestInputs& in, QString* error)
{
    const QString v = value.trimmed();
    // Lets a case refuse in a single return. The value is quoted as typed, not trimmed, and all
    // three texts go into one arg call so that a "%3" inside the value is not taken for a
    // placeholder.
    auto refuse = [&](const QString& valid) -> std::optional<QString> {
        *error = QStringLiteral("%1 can't be '%2'; one of: %3")
                     .arg(QLatin1String(item.name), value, valid);
        return std::nullopt;
    };
    const QString button = QString::fromLatin1(item.writeButton);
    switch (item.setter) {
    case Setter::None:
        *error = QStringLiteral("%1 can only be read").arg(QLatin1String(item.name));
        return std::nullopt;
    // The field name decides which input receives the text. Text that is no number is also stored,
    // since nothing is parsed here.
    case Setter::Text: {
        const QString field = QString::fromLatin1(item.field);
        if (field == QLatin1String("fhGPRSaddr"))
            in.fhGPRSaddr = v;
        else if (field == QLatin1String("SNEDTIME"))
            in.SNEDTIME = v;
        else if (field == QLatin1String("tadjust"))
            in.tadjust = v;
        else if (field == QLatin1String("Conversion_H"))
            in.Conversion_H = v;
        else if (field == QLatin1String("Conversion_L"))
            in.Conversion_L = v;
        return button;
    }
    case Setter::Baud: {
        bool ok = false;
        const int rate = v.toInt(&ok);
        // Text that is no whole number leaves ok false, so the loop does not run and the value is
        // refused. Zero entries in the table are codes without a rate and are skipped, so typing
        // "0" cannot select one. The input receives the code, which is the position in the table,
        // not the rate.
        for (int code = 0; ok && code < protocol::BaudCount; ++code) {
            if (tk40m::ModuleBaudRates[code] != 0 && tk40m::ModuleBaudRates[code] == rate) {
                in.bt = code;
                return button;
            }
        }
        QStringList rates;
        // The list of choices is drawn from the same table, again without its zeros, so it matches
        // what the loop accepts.
        for (const qint32 r : tk40m::ModuleBaudRates) {
            if (r != 0)
                rates << QString::number(r);
        }
        return refuse(joined(rates));
    }
    case Setter::Parity:
        if (const auto i = indexIn(protocol::parityNames(), v)) {
            in.usart_PS = *i;
            return button;
        }
        return refuse(QStringLiteral("none, odd, even"));
    case Setter::StopBits: {
        QString s = v;
        // The stop-bit names are matched with a decimal, so "1" is looked up as "1.0" and "2" as
        // "2.0"; "1.5" goes through as typed.
        if (s == QLatin1String("1") || s == QLatin1String("2"))
            s += QLatin1String(".0");
        if (const auto i = indexIn(protocol::stopNames(), s)) {
            in.usart_stop = *i;
            return button;
        }
        return refuse(QStringLiteral("1, 1.5, 2"));
    }
    case Setter::Rate: {
        QString s = v;
        // The unit may be left out: "40" is looked up as "40HZ". "40hz" is left as it is, because
        // indexIn ignores case.
        if (!s.endsWith(QLatin1String("hz"), Qt::CaseInsensitive))
            s += QLatin1String("HZ");
        if (const auto i = indexIn(protocol::rateNames(), s)) {
            in.UP_speed1 = *i;
            return button;
        }
        return refuse(joined(protocol::rateNames()));
    }
    case Setter::InputType:
        if (const auto i = inputTypeByName(v)) {
            in.IN_Type = *i;
            return button;
        }
        return refuse(joined(protocol::inputTypeNames()));
    case Setter::Protocol:
        if (v == QLatin1String("1") || v == QLatin1String("2")) {
            // The input is an index from 0, so protocol 1 is stored as 0 and protocol 2 as 1.
            // writtenValue and entryName add the 1 back.
            in.protocol = v.toInt() - 1;
            return button;
        }
        return refuse(QStringLiteral("1, 2"));
    // On and off are two different buttons, so the choice lies in the returned name and no input
    // is changed.
    case Setter::OnOff:
        if (v.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
            return button;
        if (v.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
            return QString::fromLatin1(item.offButton);
        return refuse(QStringLiteral("on, off"));
    }
    return std::nullopt;
}

namespace
{

/// The 16-bit value of a request frame (station, function, address, value).
quint16 requestWord(const QByteArray& frame)
{
    // An empty or short frame gives 0 instead of reading past its end.
    if (frame.size() < 6)
        return 0;
    return quint16(quint8(frame[4]) << 8 | quint8(frame[5]));
}

// These values travel as signed tenths of a unit, so a word read from their frames must be divided
// by 10 before it is shown.
bool isTenths(const Item& item)
{
    const QString f = QString::fromLatin1(item.field);
    return f == QLatin1String("tadjust") || f == QLatin1String("Conversion_H") ||
           f == QLatin1String("Conversion_L");
}

bool isWhole(double v)
{
    // Works for negative numbers too: -2.5 has the floor -3 and is not whole. NaN fails because it
    // equals nothing, but infinity passes, so callers need their range tests as well.
    return std::floor(v) == v;
}

} // namespace

// Tells what a write sends, in the form a user would type or read. Text and on/off values come
// from the frame, so any rounding shows; the other choices are named from the inputs that
// fillWrite set.
QString writtenValue(const Item& item, const protocol::RequestInputs& in, const QByteArray& frame)
{
    const quint16 word = requestWord(frame);
    switch (item.setter) {
    case Setter::None:
        return QString();
    case Setter::Text:
        // The word must be read as signed before dividing: 0xFF80 is -128 and shows as -12.8,
        // where unsigned it would show as 6540.8.
        if (isTenths(item))
            return QString::number(double(qint16(word)) / 10.0);
        return QString::number(word);
    case Setter::Baud:
        // A code outside the table falls back to the word in the frame, which keeps the lookup
        // within bounds.
        return in.bt >= 0 && in.bt < protocol::BaudCount
                   ? QString::number(tk40m::ModuleBaudRates[in.bt])
                   : QString::number(word);
    case Setter::Parity:
        return entryName("usart_PS", in.usart_PS);
    case Setter::StopBits:
        return entryName("usart_stop", in.usart_stop);
    case Setter::Rate:
        return entryName("UP_speed1", in.UP_speed1);
    case Setter::InputType:
        return entryName("IN_Type", in.IN_Type);
    case Setter::Protocol:
        return QString::number(in.protocol + 1);
    // Both buttons leave the inputs alike, so only the word in the frame tells on from off.
    case Setter::OnOff:
        return word ? QStringLiteral("on") : QStringLiteral("off");
    }
    return QString();
}

// Returns an empty string if the value passes, otherwise the message. It covers ranges for the
// station address, the interval and the offset; the upper and lower limits get no range test here.
// An empty frame is allowed and leaves out the comparison with what would be sent.
QString checkWriteValue(const Item& item, const QString& value, const QByteArray& frame)
{
    if (item.setter != Setter::Text)
        return QString();
    const QString f = QString::fromLatin1(item.field);
    const auto v = protocol::parseDecimal(value);
    auto refuse = [&](const QString& range) {
        return QStringLiteral("%1 must be %2, not '%3'")
            .arg(QLatin1String(item.name), range, value);
    };
    if (f == QLatin1String("fhGPRSaddr")) {
        // The test for a missing value comes first because the later ones read *v.
        if (!v || !isWhole(*v) || *v < 1 || *v > 247)
            return refuse(QStringLiteral("a whole number 1..247 (the module's station addresses)"));
    } else if (f == QLatin1String("SNEDTIME")) {
        if (!v || !isWhole(*v) || *v < 1 || *v > 65535)
            return refuse(QStringLiteral("a whole number 1..65535 (tenths of a second)"));
    } else if (f == QLatin1String("tadjust")) {
        // One signed byte of tenths in the module; the value as rounded to
        // tenths (half to even, as the request builder does) is what is
        // checked, as that is what would be sent.
        const double tenths = v ? std::nearbyint(*v * 10.0) : 0.0;
        // "12.74" gives 127.4, rounds to 127 and passes; "12.75" gives 127.5, rounds to 128 and is
        // refused. The range test comes before the cast to qint16, so the cast cannot overflow.
        // The last test refuses a value if the frame carries a different number of tenths from the
        // one worked out here.
        if (!v || tenths < -128 || tenths > 127 ||
            (!frame.isEmpty() && qint16(requestWord(frame)) != qint16(tenths)))
            return refuse(QStringLiteral("a number from -12.8 to 12.7"));
    }
    return QString();
}

// Accepts station 0, unlike a write of the station address, which starts at 1. On failure it
// returns nothing and writes the message through error, which must not be null.
std::optional<int> parseStation(const QString& text, QString* error)
{
    const auto v = protocol::parseDecimal(text);
    if (!v || !isWhole(*v) || *v < 0 || *v > 247) {
        *error = QStringLiteral("station must be a whole number 0..247, not '%1'").arg(text);
        return std::nullopt;
    }
    return int(*v);
}

QString exceptionText(quint8 code)
{
    const QString name = modbus::exceptionName(code);
    // Codes 1..9 read the same in decimal and hex ("exception 03"); above
    // that, decimal with the hex beside it.
    const QString number =
        code <= 9 ? QStringLiteral("exception %1").arg(code, 2, 10, QLatin1Char('0'))
                  : QStringLiteral("exception %1 (0x%2)")
                        .arg(code)
                        .arg(QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    // For code 3 the number part is "exception 03", for code 11 it is "exception 11 (0x0B)". Both
    // texts go in with one arg call, so a percent sign in the name would not be taken for a
    // placeholder.
    return QStringLiteral("%1 (%2)").arg(name, number);
}

// Turns a reply into a value and unit, or into ExitInvalidReading with a reason. pendingCmd tells
// the decoder which request the reply answers, and typeIndex is the input type it decodes with.
// The item's own unit is the default, which a converter reading on a signal input replaces.
Presented present(const Item& item, qint32 pendingCmd, const QByteArray& reply, int typeIndex)
{
    Presented p;
    p.unit = QString::fromUtf8(item.unit);
    const protocol::ReplyEffects fx =
        protocol::decodeReply(pendingCmd, reply, typeIndex, item.wide);
    const QString field = QString::fromLatin1(item.field);
    // Points into fx, which therefore has to stay in scope until the end of the function. Null
    // means the decoder set no value for this control.
    const FieldChange* change = findChange(fx, field);
    const quint16 word = rawWord(reply);
    // Changes p itself and returns a copy, so each case can stop with one return. The value is
    // cleared so that no number accompanies an error, while the unit stays.
    auto invalid = [&](const QString& why) {
        p.code = ExitInvalidReading;
        p.error = why;
        p.value.clear();
        return p;
    };

    switch (item.presentation) {
    case Presentation::Text:
        if (!change)
            return invalid(QStringLiteral("reply too short"));
        p.value = change->value.toString();
        return p;
    case Presentation::Temperature:
        if (!change)
            return invalid(QStringLiteral("reply too short"));
        // The decoder reports a bad temperature as its error text rather than as a missing change,
        // so it needs its own test. Otherwise that word would be shown as the value.
        if (change->value.toString() == errorText())
            return invalid(field == QLatin1String("tempdata")
                               ? QStringLiteral("open sensor / invalid temperature (-20480)")
                               : QStringLiteral("open sensor / invalid temperature (%1)")
                                     .arg(tk40m::InvalidTemperature));
        p.value = change->value.toString();
        return p;
    case Presentation::Selection:
        // A note from the decoder or a negative index means that the code matched no entry, so the
        // message gives the code in decimal and in four hex digits.
        if (!fx.monitorNotes.isEmpty() || !change || change->value.toInt() < 0)
            return invalid(QStringLiteral("the module sent code %1 (0x%2), which names no %3")
                               .arg(word)
                               .arg(word, 4, 16, QLatin1Char('0'))
                               .arg(QLatin1String(item.name)));
        // The value is the entry's name, while raw keeps the code the module sent, since the two
        // need not look alike.
        p.value = entryName(item.field, change->value.toInt());
        p.raw = QString::number(word);
        return p;
    case Presentation::Baud:
        // The window shows 9600 in place of 43000, which a PC can't use; the
        // client tells what the module holds.
        if (word < protocol::BaudCount && tk40m::ModuleBaudRates[word] != 0) {
            p.value = QString::number(tk40m::ModuleBaudRates[word]);
            p.raw = QString::number(word);
            return p;
        }
        return invalid(
            QStringLiteral("the module sent baud code %1, which names no rate").arg(word));
    case Presentation::OnOff:
        if (!change)
            return invalid(QStringLiteral("reply too short"));
        // Only 0 and 1 are states. Without this test, any other word would be shown as "on".
        if (word > 1)
            return invalid(QStringLiteral("the module sent auto-send state %1").arg(word));
        p.value = word ? QStringLiteral("on") : QStringLiteral("off");
        return p;
    case Presentation::Converter: {
        if (!change)
            return invalid(QStringLiteral("reply too short"));
        const QString raw = change->value.toString();
        // The error text has replaced the number, so the message rebuilds it from the reply bytes.
        // The wide form joins four bytes as unsigned, which keeps the shift by 24 out of the sign
        // bit, and only then reads them as signed: FF FF FF FE gives -2.
        if (raw == errorText())
            return invalid(QStringLiteral("converter value out of range (%1)")
                               .arg(item.wide
                                        ? QString::number(qint32(quint32(quint8(reply[3])) << 24 |
                                                                 quint32(quint8(reply[4])) << 16 |
                                                                 quint32(quint8(reply[5])) << 8 |
                                                                 quint32(quint8(reply[6]))))
                                        : QString::number(qint16(word))));
        // The decoder puts the converted reading of a signal input in a second control, so whether
        // that change is there decides between plain counts and a physical value.
        const FieldChange* caption = findChange(fx, QStringLiteral("MAV"));
        if (!caption) {
            // A temperature input: the converter counts as they are.
            p.value = raw;
            return p;
        }
        const QString text = caption->value.toString();
        // The caption can hold a word for a broken or shorted loop instead of a reading. These
        // words must be caught before splitReading, which would pass them on as the value.
        if (text == QString::fromUtf8("开路"))
            return invalid(QStringLiteral("open current loop (%1)").arg(raw));
        if (text == QString::fromUtf8("短路"))
            return invalid(QStringLiteral("shorted current loop (%1)").arg(raw));
        // A caption of "12.345mA" gives the value 12.345 and the unit mA, with the converter
        // counts kept in raw.
        const auto [number, unit] = splitReading(text);
        p.value = number;
        p.unit = unit;
        p.raw = raw;
        return p;
    }
    }
    return p;
}

} // namespace cli
