/*
 * Turns the client's typed item names and values into register requests for the module, and the
 * module's replies into text with units. A fixed table ties an item name to its device item, its
 * channel use, the way its reply is shown and the way a typed value is read; the functions below
 * switch on those columns. A write runs through a range check on the text, then the conversion to
 * a register number, then the device layer, whose errors are put into the client's words. A read
 * goes out through the same error wording, and its reply is decoded and then either shown or
 * turned into an invalid-reading error. Apart from tables built once on first use, nothing is kept
 * between calls.
 */
#include "items.h"

#include "codec.h"
#include "modbus.h"

#include <QRegularExpression>

#include <cmath>

namespace cli
{

namespace
{

using P = Presentation;
using S = Setter;
using D = device::Item;

/// The name of entry `entry` of code item `item`: "NONE", "1.5", "300HZ", "K";
/// the protocol number for the auto-send protocol.
QString entryName(device::Item item, int entry)
{
    // Entry 0 is shown as 1 and entry 1 as 2; writeRequest takes the same 1 off again. This branch
    // does no range check, unlike the one below.
    if (item == device::Item::AutoSendProtocol)
        return QString::number(entry + 1); // the window's lists say "协议1", "协议2"
    const QStringList names = device::entryNames(item);
    // An entry outside the list, such as the -1 used for an unknown code, gives an empty string
    // instead of reading past the end.
    return entry >= 0 && entry < names.size() ? names[entry] : QString();
}

/// The shortest text that reads back as `value`: 25.3, -0.5, 12.
QString shortestFixed(double value)
{
    return device::numberText(value);
}

using device::fixedText;

/// Index of `value` in `names`, ignoring case.
std::optional<int> indexIn(const QStringList& names, const QString& value)
{
    // The position found is used by callers as a register code or table index, so the order of the
    // names matters. The first match wins, and nullopt means no match.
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

// NaN gives false because it equals nothing, itself included. Infinity gives true, so callers need
// a range check beside this one.
bool isWhole(double v)
{
    return std::floor(v) == v;
}

/// The request of `built`, or the reason there is none in the client's words.
PreparedRequest prepared(const device::Built& built, const Item* item = nullptr)
{
    PreparedRequest out;
    out.request = built.request;
    using K = device::RequestError::Kind;
    // On success the error text stays empty; callers tell the two outcomes apart by it and by the
    // optional request.
    switch (built.error.kind) {
    case K::None:
        break;
    case K::NoChannel:
        out.error = QStringLiteral("choose a channel with --channel 1..4");
        break;
    case K::NotReadable:
        out.error = QStringLiteral("%1 can only be written").arg(QLatin1String(item->name));
        break;
    case K::NotWritable:
        out.error = QStringLiteral("%1 can only be read").arg(QLatin1String(item->name));
        break;
    case K::BelowMinimum:
    case K::AboveMaximum:
    case K::NoSuchCode: {
        // Only the limits reach here: the other values are checked against
        // the module's ranges before. A limit is one signed register of tenths.
        const device::ItemInfo& info = device::info(item->dev);
        // The table's bounds are in tenths, so they are divided by 10 to be shown in the unit the
        // user types.
        const QString what = item->dev == D::UpperLimit ? QStringLiteral("the upper limit")
                                                        : QStringLiteral("the lower limit");
        out.error = QStringLiteral("%1 must be a number from %2 to %3")
                        .arg(what, shortestFixed(info.min / 10.0), shortestFixed(info.max / 10.0));
        break;
    }
    }
    return out;
}

} // namespace

// The columns are name, device item, whether a channel is needed, presentation, setter, unit and
// help text. The table is built on the first call and lives until the program ends, so pointers to
// its entries stay valid. Names are read as Latin-1 and units as UTF-8, so a name must stay plain
// ASCII while a unit may hold a degree sign.
const std::vector<Item>& items()
{
    // clang-format off
    static const std::vector<Item> all = {
        {"station", D::Station, false, P::Text, S::Number, "",
         "station address 1..247 (a write takes effect after a restart)"},
        {"baud", D::BaudCode, false, P::Baud, S::Baud, "",
         "the module's baud rate: 1200 2400 4800 9600 19200 38400 43000 56000 57600 115200"},
        {"parity", D::Parity, false, P::Selection, S::Parity, "",
         "the module's parity: none, odd, even"},
        {"stop-bits", D::StopBits, false, P::Selection, S::StopBits, "",
         "the module's stop bits: 1, 1.5, 2"},
        {"id", D::RandomId, false, P::Text, S::None, "", "hardware number"},
        {"module-temperature", D::ModuleTemperature, false, P::Temperature, S::None, "°C",
         "the module's own temperature (asked at station 0)"},
        {"temperature-hundredths", D::Temperature100, false, P::Temperature, S::None, "°C",
         "temperature in hundredths of a degree"},
        {"auto-send", D::AutoSendState, false, P::OnOff, S::OnOff, "", "auto-send: on, off"},
        {"auto-send-protocol", D::AutoSendProtocol, false, P::Selection, S::Protocol, "",
         "auto-send protocol: 1, 2"},
        {"auto-send-interval", D::AutoSendInterval, false, P::Text, S::Number, "0.1 s",
         "auto-send interval in tenths of a second: 1..65535"},

        {"input-type", D::InputType, true, P::Selection, S::InputType, "",
         "input type by name (see 'tk40m types')"},
        {"temperature", D::Temperature, true, P::Temperature, S::None, "°C",
         "channel temperature"},
        {"offset", D::Offset, true, P::Text, S::Number, "",
         "zero offset in the channel's unit: -12.8..12.7"},
        {"upper-limit", D::UpperLimit, true, P::Text, S::Number, "",
         "upper range limit in the channel's unit"},
        {"lower-limit", D::LowerLimit, true, P::Text, S::Number, "",
         "lower range limit in the channel's unit"},
        {"rate", D::Rate, true, P::Selection, S::Rate, "",
         "sampling rate: 20HZ 40HZ 90HZ 160HZ 300HZ 600HZ 1000HZ"},
        {"ad", D::Converter, true, P::Converter, S::None, "",
         "converter value, 16-bit form, converted for a signal input"},
        {"ad32", D::Converter32, true, P::Converter, S::None, "",
         "converter value, 32-bit form, converted for a signal input"},
        {"ad16-1", D::Protocol1, true, P::Converter, S::None, "",
         "converter value as in auto-send protocol 1 (function 3)"},
        {"ad16-2", D::Protocol2, true, P::Converter, S::None, "",
         "converter value as in auto-send protocol 2 (function 4)"},
    };
    // clang-format on
    return all;
}

// Returns a pointer into the static table, which the caller doesn't own, or null for an unknown
// name. Case is ignored, but spaces around the name are not removed.
const Item* findItem(const QString& name)
{
    for (const Item& item : items()) {
        if (name.compare(QLatin1String(item.name), Qt::CaseInsensitive) == 0)
            return &item;
    }
    return nullptr;
}

std::optional<int> inputTypeByName(const QString& name)
{
    const QStringList names = device::inputTypeNames();
    // The text as typed is tried first, so a name that matches exactly is never altered by the
    // rewriting below.
    if (const auto i = indexIn(names, name))
        return i;
    // Keyboards have no "±" or "~": "+-15mV" and "4-20mA" name the same types.
    QString s = name.trimmed();
    s.replace(QStringLiteral("+/-"), QStringLiteral("±"));
    s.replace(QStringLiteral("+-"), QStringLiteral("±"));
    // The pattern is anchored at the start and needs digits on both sides of the hyphen, so only a
    // leading range is rewritten: "4-20mA" becomes "4~20mA", and "0-2.5V" becomes "0~2.5V" because
    // the match ends at the 2 and the rest is kept.
    static const QRegularExpression range(QStringLiteral("^(\\d+)-(\\d+)"));
    s.replace(range, QStringLiteral("\\1~\\2"));
    return indexIn(names, s);
}

QString unitOfType(int typeIndex)
{
    // An index outside the table, such as -1 for a type not known, gives an empty unit.
    if (typeIndex < 0 || typeIndex >= device::InputTypeCount)
        return QString();
    return QString::fromUtf8(device::unitSymbol(device::InputTypes[typeIndex].unit));
}

// Differs from unitOfType in asking the device layer for the unit of the type's range, which it
// may choose differently from the type's own unit.
QString rangeUnitOfType(int typeIndex)
{
    if (typeIndex < 0 || typeIndex >= device::InputTypeCount)
        return QString();
    return QString::fromUtf8(device::unitSymbol(device::rangeUnit(&device::InputTypes[typeIndex])));
}

PreparedRequest readRequest(const Item& item, quint8 station, int channel)
{
    // An item without channels passes -1, so a channel given by the user has no effect on it.
    return prepared(device::readRequest(item.dev, station, item.perChannel ? channel : -1), &item);
}

// Commands take no channel and pass no table item, so the error wording has no item name to use
// here.
PreparedRequest commandRequest(device::Item command, quint8 station)
{
    return prepared(device::commandRequest(command, station));
}

// Gives a request or an error text. The order matters: the range check comes first because the
// last step asks the device layer only for the register's own limits, so a value out of the
// module's range has to be stopped before it.
PreparedRequest writeRequest(const Item& item, const QString& value, quint8 station, int channel)
{
    PreparedRequest out;
    if (const QString e = checkWriteValue(item, value); !e.isEmpty()) {
        out.error = e;
        return out;
    }
    const QString v = value.trimmed();
    // The message quotes the value as it was typed, before trimming, and returns the same result
    // object with no request in it.
    auto refuse = [&](const QString& valid) {
        out.error = QStringLiteral("%1 can't be %2; one of: %3")
                        .arg(QLatin1String(item.name), codec::quoted(value), valid);
        return out;
    };
    // Each case either fills this or returns, as the final call dereferences it without a test.
    std::optional<qint64> raw;
    switch (item.setter) {
    case Setter::None:
        out.error = QStringLiteral("%1 can only be read").arg(QLatin1String(item.name));
        return out;
    case Setter::Number: {
        const auto number = device::parseDecimal(v);
        // For a tenths item 25.3 becomes 253 and -0.5 becomes -5; a station of 12 stays 12. The
        // plain cast can't drop a fraction, since checkWriteValue has already required whole
        // numbers for those items.
        if (number) {
            // Station and interval are typed as the module holds them; the
            // tenths items in their unit.
            raw = device::info(item.dev).kind == device::ValueKind::Tenths
                      ? device::rawOf(item.dev, *number)
                      : std::optional<qint64>(qint64(*number));
        }
        // Station, interval and offset were already refused if they had no usable number, so this
        // is a limit that didn't parse or convert. An error is built by hand so that prepared
        // words it like the device layer's own limit errors.
        if (!raw)
            return prepared({std::nullopt, {device::RequestError::Kind::NoSuchCode, 0}}, &item);
        break;
    }
    case Setter::Baud: {
        bool ok = false;
        const int rate = v.toInt(&ok);
        // A zero in the rate table stands for no rate, so a typed 0 must not be looked up, and the
        // list of valid rates below leaves zeros out.
        if (ok && rate != 0)
            raw = device::rawOf(item.dev, rate);
        if (!raw) {
            QStringList rates;
            for (const qint32 r : device::ModuleBaudRates) {
                if (r != 0)
                    rates << QString::number(r);
            }
            return refuse(joined(rates));
        }
        break;
    }
    case Setter::Parity:
        // The position in the name list is the register code, and a missing match carries over as
        // an empty raw.
        raw = indexIn(device::parityNames(), v);
        if (!raw)
            return refuse(QStringLiteral("none, odd, even"));
        break;
    case Setter::StopBits: {
        QString s = v;
        // The name list is matched by text, so the short forms are completed first: "1" is looked
        // up as "1.0", while "1.5" goes through unchanged.
        if (s == QLatin1String("1") || s == QLatin1String("2"))
            s += QLatin1String(".0");
        raw = indexIn(device::stopBitNames(), s);
        if (!raw)
            return refuse(QStringLiteral("1, 1.5, 2"));
        break;
    }
    case Setter::Rate: {
        QString s = v;
        // The suffix may be left out: "300" is looked up as "300HZ", and "300hz" already has it
        // and matches without regard to case.
        if (!s.endsWith(QLatin1String("hz"), Qt::CaseInsensitive))
            s += QLatin1String("HZ");
        raw = indexIn(device::rateNames(), s);
        if (!raw)
            return refuse(joined(device::rateNames()));
        break;
    }
    case Setter::InputType:
        // The register takes the type's code from the table, not its index, so the two must not be
        // swapped.
        if (const auto i = inputTypeByName(v))
            raw = device::InputTypes[*i].code;
        else
            return refuse(joined(device::inputTypeNames()));
        break;
    case Setter::Protocol:
        // Compared as text, so "01" or "1.0" is refused; after this the conversion can't fail, and
        // 1 is sent as 0, 2 as 1.
        if (v != QLatin1String("1") && v != QLatin1String("2"))
            return refuse(QStringLiteral("1, 2"));
        raw = v.toInt() - 1;
        break;
    case Setter::OnOff:
        if (v.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0)
            raw = 1;
        else if (v.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0)
            raw = 0;
        else
            return refuse(QStringLiteral("on, off"));
        break;
    }
    // The module's ranges were checked above; what is left is what the
    // register holds.
    return prepared(device::writeRequest(item.dev, station, item.perChannel ? channel : -1, *raw,
                                         device::Limits::Register),
                    &item);
}

// The reverse of writeRequest: it reads the word back out of the request, so the text shows what
// is sent after rounding, not what was typed.
QString writtenValue(const Item& item, const device::Request& request)
{
    const device::ItemInfo& info = device::info(item.dev);
    // The word is unsigned, so a signed item is reinterpreted first: 0xFFFB is 65531 as it stands
    // but -5 as signed, which a tenths item shows as -0.5.
    const qint64 raw = info.isSigned ? qint64(qint16(request.word)) : qint64(request.word);
    switch (item.setter) {
    case Setter::None:
        return QString();
    case Setter::Number:
        // The default six significant digits are enough, as a 16-bit value in tenths has at most
        // five, for example -3276.8.
        if (info.kind == device::ValueKind::Tenths)
            return QString::number(double(raw) / 10.0);
        return QString::number(raw);
    case Setter::Baud:
        // A code outside the rate table is shown as the bare number, which also keeps the index
        // within bounds.
        return raw >= 0 && raw < device::BaudCount ? QString::number(device::ModuleBaudRates[raw])
                                                   : QString::number(raw);
    case Setter::InputType:
        // The register holds a code, so it is mapped back to an index first; an unknown code
        // becomes -1 and so an empty text.
        return entryName(item.dev, device::inputTypeIndex(int(raw)).value_or(-1));
    case Setter::Parity:
    case Setter::StopBits:
    case Setter::Rate:
    case Setter::Protocol:
        return entryName(item.dev, int(raw));
    case Setter::OnOff:
        return raw ? QStringLiteral("on") : QStringLiteral("off");
    }
    return QString();
}

// Returns an empty string if the value passes or if this check doesn't apply, otherwise the
// message. Items chosen by name are left to writeRequest, which compares them with their lists.
QString checkWriteValue(const Item& item, const QString& value)
{
    if (item.setter != Setter::Number)
        return QString();
    const device::ItemInfo& info = device::info(item.dev);
    const auto v = device::parseDecimal(value);
    auto refuse = [&](const QString& range) {
        return QStringLiteral("%1 must be %2, not %3")
            .arg(QLatin1String(item.name), range, codec::quoted(value));
    };
    switch (item.dev) {
    case D::Station:
    case D::AutoSendInterval:
        // The test for a missing number has to come first, as the others dereference it. Text that
        // isn't a number, a fraction and a number out of range share one message.
        if (!v || !isWhole(*v) || *v < info.min || *v > info.max)
            return refuse(QStringLiteral("a whole number %1..%2 (%3)")
                              .arg(info.min)
                              .arg(info.max)
                              .arg(item.dev == D::Station
                                       ? QStringLiteral("the module's station addresses")
                                       : QStringLiteral("tenths of a second")));
        break;
    case D::Offset: {
        // The value as rounded to tenths (half to even) is what is checked,
        // as that is what would be sent.
        const auto raw = v ? device::rawOf(item.dev, *v) : std::nullopt;
        // With the range -12.8..12.7, 12.74 rounds to 127 tenths and passes, while 12.76 rounds to
        // 128 and is refused.
        if (!raw || *raw < info.min || *raw > info.max)
            return refuse(QStringLiteral("a number from %1 to %2")
                              .arg(shortestFixed(info.min / 10.0), shortestFixed(info.max / 10.0)));
        break;
    }
    // The limits land here, unparsable text included; writeRequest reports those while converting
    // them.
    default:
        break;
    }
    return QString();
}

// Station 0 is accepted here, unlike in a station list, which starts at 1. The error text is
// written only on failure, and its pointer must not be null.
std::optional<int> parseStation(const QString& text, QString* error)
{
    const auto v = device::parseDecimal(text);
    if (!v || !isWhole(*v) || *v < 0 || *v > 247) {
        *error = QStringLiteral("station must be a whole number 0..247, not %1")
                     .arg(codec::quoted(text));
        return std::nullopt;
    }
    return int(*v);
}

// Ranges are expanded and repeats dropped, in the order of first mention: "1-4,7,3" gives 1, 2, 3,
// 4, 7. One bad part refuses the whole list.
std::optional<QList<int>> parseStationList(const QString& text, QString* error)
{
    QList<int> out;
    auto bad = [&]() -> std::optional<QList<int>> {
        *error = QStringLiteral("--station must list stations 1..247 (5, 1,2,5 or 1-4,7), not %1")
                     .arg(codec::quoted(text));
        return std::nullopt;
    };
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QStringList ends = part.split(QLatin1Char('-'));
        // "1-2-3" splits into three pieces and is no range.
        if (ends.size() > 2)
            return bad();
        bool ok1 = false;
        // Starts as true because a single number has no second end to convert.
        bool ok2 = true;
        const int from = ends[0].trimmed().toInt(&ok1);
        const int to = ends.size() == 2 ? ends[1].trimmed().toInt(&ok2) : from;
        // An empty part, as in "1,,2", and a leading minus, as in "-5", fail here because their
        // first piece is empty. Checking both ends before the loop also keeps it to 247 steps at
        // most.
        if (!ok1 || !ok2 || from < 1 || to > 247 || from > to)
            return bad();
        for (int s = from; s <= to; ++s) {
            if (!out.contains(s))
                out << s;
        }
    }
    if (out.isEmpty())
        return bad();
    return out;
}

// Code 3 ends in "(exception 03)" and code 11 in "(exception 11 (0x0B))".
QString exceptionText(quint8 code)
{
    const QString name = modbus::exceptionName(code);
    // Codes 1..9 read the same in decimal and hex ("exception 03"); above
    // that, decimal with the hex beside it.
    const QString number =
        code <= 9
            ? QStringLiteral("exception %1").arg(code, 2, 10, QLatin1Char('0'))
            : QStringLiteral("exception %1 (0x%2)")
                  .arg(code)
                  .arg(QString::number(code, 16).toUpper().rightJustified(2, QLatin1Char('0')));
    // Both texts are filled in by one call, so a percent sign followed by a digit inside the name
    // isn't taken for a placeholder.
    return QStringLiteral("%1 (%2)").arg(name, number);
}

// Decodes one reply and words it by the item's presentation. A type index outside the table means
// the input type is unknown, and the decoder then gets a context without a type code.
Presented present(const Item& item, const QByteArray& reply, int typeIndex)
{
    Presented p;
    p.unit = QString::fromUtf8(item.unit);
    device::Context context;
    if (typeIndex >= 0 && typeIndex < device::InputTypeCount)
        context.inputTypeCode = device::InputTypes[typeIndex].code;
    const device::ItemInfo* info = &device::info(item.dev);
    const auto v = device::decode(item.dev, reply, context);
    // Sets the exit code and reason and empties the value, so a failed reading can't be printed as
    // a number; the unit already set is left in place.
    auto invalid = [&](const QString& why) {
        p.code = ExitInvalidReading;
        p.error = why;
        p.value.clear();
        return p;
    };
    // Must come before anything reads the decoded value.
    if (!v)
        return invalid(QStringLiteral("reply too short"));
    const QString raw = QString::number(v->raw);
    const device::Reading& r = v->reading;

    switch (item.presentation) {
    case Presentation::Text:
        // The interval counts its steps of 0.1 s (its unit says so); every
        // other number is the typed value's one text, a signal channel's
        // offset and limits included.
        p.value = info->kind == device::ValueKind::Interval ? raw : device::valueText(*v);
        return p;
    case Presentation::Temperature:
        if (r.validity == device::Validity::SensorOpen)
            return invalid(QStringLiteral("open sensor / invalid temperature (%1)").arg(raw));
        p.value = device::valueText(*v);
        return p;
    case Presentation::Selection:
        // A negative entry means the code matches no name. The message gives it both ways: code 18
        // reads as 18 (0x0012).
        if (v->entry < 0)
            return invalid(QStringLiteral("the module sent code %1 (0x%2), which names no %3")
                               .arg(v->raw)
                               .arg(v->raw, 4, 16, QLatin1Char('0'))
                               .arg(QLatin1String(item.name)));
        // The name is for reading, and the register's number goes beside it in raw.
        p.value = entryName(info->item, v->entry);
        p.raw = raw;
        return p;
    case Presentation::Baud:
        // The window shows 9600 in place of 43000, which a PC can't use; the
        // client tells what the module holds.
        if (!r.ok())
            return invalid(
                QStringLiteral("the module sent baud code %1, which names no rate").arg(raw));
        p.value = QString::number(qint64(r.number));
        p.raw = raw;
        return p;
    case Presentation::OnOff:
        // Only 0 and 1 have a word here, so a larger code is reported instead of being shown as
        // on.
        if (v->raw > 1)
            return invalid(QStringLiteral("the module sent auto-send state %1").arg(raw));
        p.value = v->raw ? QStringLiteral("on") : QStringLiteral("off");
        return p;
    case Presentation::Converter:
        // The converter's own reading is judged first; only then does the converted signal get its
        // separate check below.
        if (r.validity == device::Validity::OutOfRange)
            return invalid(QStringLiteral("converter value out of range (%1)").arg(raw));
        if (!v->signal) {
            // A temperature input: the converter counts as they are.
            p.value = raw;
            return p;
        }
        // A broken or shorted loop gets its own message, and any other state but Ok is treated as
        // out of range, so the conversion below uses only a valid number.
        switch (v->signal->validity) {
        case device::Validity::LoopOpen:
            return invalid(QStringLiteral("open current loop (%1)").arg(raw));
        case device::Validity::LoopShorted:
            return invalid(QStringLiteral("shorted current loop (%1)").arg(raw));
        case device::Validity::Ok:
            break;
        default:
            return invalid(QStringLiteral("converter value out of range (%1)").arg(raw));
        }
        p.value = fixedText(v->signal->number, v->signal->decimals);
        // The table gives converter items no unit, so a converted value takes the signal's unit
        // here, while plain counts stay without one.
        p.unit = QString::fromUtf8(device::unitSymbol(v->signal->unit));
        p.raw = raw;
        return p;
    }
    return p;
}

} // namespace cli
