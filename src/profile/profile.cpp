/*
 * Turns a profile's JSON text into a Settings object and back, and compares two Settings. Reading
 * goes through readStrictObject, which settles size, encoding, syntax and keys, then parse, which
 * hands the module's object and each channel's to readSettings, where convert makes register
 * values of file values. Writing runs the other way, from Settings::keys through jsonValue to text
 * laid out by hand. Between the two, values are held as raw register numbers, so diff compares
 * integers and never decimals. Reading stops at the first problem and reports it as a text that
 * names the key where there is one.
 */
#include "profile.h"

#include "codec.h"
#include "request.h"

#include <QIODevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QSet>
#include <QStringDecoder>

#include <cmath>
#include <iterator>

using namespace device;

namespace profile
{

namespace
{

const char* const ModuleKey = "module";
const char* const ChannelsKey = "channels";
const char* const ModuleIdKey = "module-id";
const char* const ReadAtKey = "read-at";
/// "read-at" as it is written and read: UTC to the second.
const char* const ReadAtForm = "yyyy-MM-dd'T'HH:mm:ss'Z'";

/// Items of the module as a whole, in the order of a file.
QList<Item> moduleItems()
{
    QList<Item> out;
    for (int k = 0; k < ItemCount; ++k) {
        if (isSetting(Item(k)) && !info(Item(k)).perChannel)
            out << Item(k);
    }
    return out;
}

// The per-channel counterpart of moduleItems. Both walk the items in numeric order, and that order
// carries over to allKeys, to written files and to the known keys listed in messages.
QList<Item> channelItems()
{
    QList<Item> out;
    for (int k = 0; k < ItemCount; ++k) {
        if (isSetting(Item(k)) && info(Item(k)).perChannel)
            out << Item(k);
    }
    return out;
}

QString nameOf(Item item)
{
    return QString::fromLatin1(info(item).name);
}

// The auto-send interval counts as tenths too, because it has the same factor of ten. It takes no
// unit from an input type, though, so diff and valueText treat it apart.
bool isTenths(Item item)
{
    const ValueKind k = info(item).kind;
    return k == ValueKind::Tenths || k == ValueKind::Interval;
}

/// A number as the file may have written it: tenths items with one decimal
/// ("13.0"), others in their shortest form ("0.25", "9601").
QString numberText(double v, bool tenths)
{
    // One decimal is used only when it loses nothing. 13 gives "13.0", but 0.25 times ten is 2.5,
    // half a unit from a whole number, so it falls through and the message shows "0.25" as the
    // user wrote it.
    if (tenths && std::isfinite(v) && std::fabs(v) < 1e12 &&
        std::fabs(v * 10 - std::round(v * 10)) < 1e-9)
        return QString::number(v, 'f', 1);
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

/// Register value `raw` of a tenths item as its number: "-12.8", "0.1".
QString tenthsText(qint64 raw)
{
    return QString::number(double(raw) / 10.0, 'f', 1);
}

/// The names a code item's file value is one of, with their codes.
struct Named {
    // The two lists run in parallel: codes[i] is the register code of names[i], and both convert
    // and jsonValue look up in one and read from the other.
    QStringList names;
    QList<qint64> codes;
};

Named namedCodes(Item item)
{
    Named n;
    n.names = entryNames(item);
    // An input type's code comes from the InputTypes table and need not equal its position, while
    // a parity's code is its position. This needs entryNames to list the input types in the order
    // of InputTypes.
    for (int i = 0; i < n.names.size(); ++i)
        n.codes << (item == Item::InputType ? InputTypes[i].code : i);
    return n;
}

/// Items written in the file by name: the input type and the parity.
bool byName(Item item)
{
    return item == Item::InputType || item == Item::Parity;
}

/// The numbers a table item takes, for a message: "1200, 2400, … 115200".
QString tableNumbers(Item item)
{
    QStringList out;
    const ItemInfo& i = info(item);
    // Tries each code from min to max and keeps those checkValue accepts, so a code inside the
    // range that the module refuses does not show up in the message as a choice.
    for (qint64 raw = i.min; raw <= i.max; ++raw) {
        if (checkValue(item, raw, Limits::Module).kind == RequestError::Kind::None)
            out << QString::fromUtf8(jsonValue(item, raw));
    }
    return out.join(QStringLiteral(", "));
}

/// The range of a numeric item in its file unit: "-12.8..12.7", "1..247".
QString rangeText(Item item)
{
    const ItemInfo& i = info(item);
    if (isTenths(item))
        return tenthsText(i.min) + QStringLiteral("..") + tenthsText(i.max);
    return QString::number(i.min) + QStringLiteral("..") + QString::number(i.max);
}

// Describes a file value for an error message: scalars by their value, arrays and objects only by
// kind, so that a large nested value doesn't flood the text.
QString typeName(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        return numberText(v.toDouble(), false);
    case QJsonValue::String:
        return codec::quoted(v.toString(), QLatin1Char('"'));
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

/// The register value of one setting's file value, or the error (without
/// the key's path).
struct Converted {
    // Empty means the conversion failed, and only then does `error` hold a text. Callers test this
    // field, not the text.
    std::optional<qint64> raw;
    QString error;
};

Converted fail(QString error)
{
    return {std::nullopt, std::move(error)};
}

// Picks the check by the kind of item: names first, then true or false, then numbers. Numbers
// split again into table items, whose message lists the choices, and ranges, whose message gives
// the bounds. A returned raw value has a code from the name table, is 0 or 1, or has passed
// checkValue with the module's limits.
Converted convert(Item item, const QJsonValue& v)
{
    if (byName(item)) {
        const Named n = namedCodes(item);
        if (!v.isString())
            return fail(QStringLiteral("%1 is not a name: one of %2")
                            .arg(typeName(v), n.names.join(QStringLiteral(", "))));
        const int i = n.names.indexOf(v.toString());
        if (i < 0)
            return fail(QStringLiteral("%1 is not one of %2")
                            .arg(codec::quoted(v.toString(), QLatin1Char('"')),
                                 n.names.join(QStringLiteral(", "))));
        return {n.codes[i], {}};
    }
    // Only a JSON boolean will do; 0 and 1 are refused even though they are the register's values.
    if (item == Item::AutoSendState) {
        if (!v.isBool())
            return fail(QStringLiteral("%1 is not true or false").arg(typeName(v)));
        return {v.toBool() ? 1 : 0, {}};
    }
    if (!v.isDouble())
        return fail(QStringLiteral("%1 is not a number").arg(typeName(v)));
    const double number = v.toDouble();
    const bool tenths = isTenths(item);
    const QString shown = numberText(number, tenths);
    const std::optional<qint64> raw = rawOf(item, number);
    switch (item) {
    case Item::BaudCode:
    case Item::Rate:
    case Item::StopBits:
        if (!raw || checkValue(item, *raw, Limits::Module).kind != RequestError::Kind::None)
            return fail(QStringLiteral("%1 is not one of %2").arg(shown, tableNumbers(item)));
        return {raw, {}};
    case Item::AutoSendProtocol:
        // The file counts protocols from 1 and the register from 0, so file value 1 is raw 0.
        // Adding one back and comparing with the number refuses a fraction: 1.4 equals no raw
        // value plus one.
        if (!raw || double(*raw + 1) != number ||
            checkValue(item, *raw, Limits::Module).kind != RequestError::Kind::None)
            return fail(QStringLiteral("%1 is not one of %2").arg(shown, tableNumbers(item)));
        return {raw, {}};
    default:
        break;
    }
    // The range is tested before exactness, so a number far outside is told its bounds rather than
    // that it has too many decimals.
    if (!raw || checkValue(item, *raw, Limits::Module).kind != RequestError::Kind::None)
        return fail(QStringLiteral("%1 is outside %2").arg(shown, rangeText(item)));
    // A value the register can't hold exactly is refused rather than rounded;
    // the margin only absorbs the binary error of tenths times ten.
    const double scaled = tenths ? number * 10.0 : number;
    // For a tenths item 12.7 scales to 127 within the margin and passes. 0.25 scales to 2.5, which
    // is at least 0.5 away from any register value, and is refused.
    if (std::fabs(scaled - double(*raw)) > 1e-9)
        return fail(tenths ? QStringLiteral("%1 has more than one decimal").arg(shown)
                           : QStringLiteral("%1 is not a whole number").arg(shown));
    return {raw, {}};
}

QString knownKeys(const QList<Item>& items)
{
    QStringList out;
    for (Item i : items)
        out << nameOf(i);
    return out.join(QStringLiteral(", "));
}

/// Reads one object of settings (the module's, or a channel's) into `out`.
bool readSettings(const QJsonObject& object, const QList<Item>& items, int channel,
                  const QString& where, Settings& out, QString& error)
{
    // Stops at the first bad key, leaving in `out` the settings taken before it. parse therefore
    // collects into a local object and gives it out only once everything has been read.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString key = where + QLatin1Char('.') + codec::quoted(it.key(), QChar());
        Item item = Item::Station;
        bool known = false;
        for (Item i : items) {
            if (nameOf(i) == it.key()) {
                item = i;
                known = true;
            }
        }
        if (!known) {
            error = QStringLiteral("%1: unknown key (known: %2)").arg(key, knownKeys(items));
            return false;
        }
        const Converted c = convert(item, it.value());
        if (!c.raw) {
            error = key + QStringLiteral(": ") + c.error;
            return false;
        }
        // The result of set() can be ignored here: convert has checked the value, and the caller
        // pairs the module's items with channel -1 and the channel items with a real channel, so a
        // slot exists.
        out.set(item, channel, *c.raw);
    }
    return true;
}

} // namespace

namespace
{

/// The path of the first key under `value` that doesn't read as it was
/// written: Qt reads a key's leading byte-order mark (U+FEFF) away, so that
/// "\uFEFFCH4" is listed as "CH4" and yet not found under that name; a
/// reader that checks the names it is listed under and then looks them up
/// would drop what it holds without a word.
std::optional<QString> unreadableKey(const QJsonValue& value, const QString& path)
{
    // Arrays are searched as well, since an object may sit inside one. Its elements appear in the
    // path as "name[0]".
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (auto key = unreadableKey(array.at(i), QStringLiteral("%1[%2]").arg(path).arg(i)))
                return key;
        }
        return std::nullopt;
    }
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString at = path.isEmpty() ? it.key() : path + QLatin1Char('.') + it.key();
        if (!object.contains(it.key()))
            return at;
        if (auto key = unreadableKey(it.value(), at))
            return key;
    }
    return std::nullopt;
}

} // namespace

// Finds a key given twice in one object and returns its path. It scans the text itself because a
// parsed QJsonObject holds a single value per key, so the repetition is gone by then. It checks no
// grammar and relies on the caller having parsed the text successfully first. The same key in two
// different objects is no repetition, as each nesting level has its own set.
std::optional<QString> repeatedKey(const QByteArray& json)
{
    struct Level {
        bool object = false;
        // Tells a key from a string value: set after '{' and after a comma in an object, cleared
        // once the key is read, so the string after the colon is not taken for a key.
        bool expectKey = false;
        QString path;
        QString lastKey;
        QSet<QString> keys;
    };
    QList<Level> stack;
    auto readString = [&](qsizetype& i) {
        // i is at the opening quote; leaves i at the closing one.
        QByteArray bytes;
        QString out;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] != '\\') {
                bytes += json[i];
                continue;
            }
            out += QString::fromUtf8(bytes);
            bytes.clear();
            const char e = ++i < json.size() ? json[i] : 0;
            switch (e) {
            case 'b':
                out += QLatin1Char('\b');
                break;
            case 'f':
                out += QLatin1Char('\f');
                break;
            case 'n':
                out += QLatin1Char('\n');
                break;
            case 'r':
                out += QLatin1Char('\r');
                break;
            case 't':
                out += QLatin1Char('\t');
                break;
            case 'u':
                // Each escape adds one UTF-16 unit, so a surrogate pair written as two escapes
                // joins into one character in `out`. Skipping 4 leaves i on the last hex digit,
                // and the loop's own increment moves past it.
                out += QChar(char16_t(json.mid(i + 1, 4).toUInt(nullptr, 16)));
                i += 4;
                break;
            // Covers the escapes that stand for themselves: the quote, the backslash and the
            // slash.
            default:
                out += QLatin1Char(e);
                break;
            }
        }
        return out + QString::fromUtf8(bytes);
    };
    for (qsizetype i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (c == '{' || c == '[') {
            Level l;
            l.object = c == '{';
            l.expectKey = l.object;
            if (!stack.isEmpty()) {
                // `up` refers into the stack, so the path is built before the push below, which
                // may move the elements. In {"a":[{"b":1,"b":2}]} the array gets the path "a", the
                // inner object "a.[]", and the repeated key is reported as "a.[].b".
                const Level& up = stack.last();
                const QString name = up.object ? up.lastKey : QStringLiteral("[]");
                l.path = up.path.isEmpty() ? name : up.path + QLatin1Char('.') + name;
            }
            stack << l;
        } else if (c == '}' || c == ']') {
            if (!stack.isEmpty())
                stack.removeLast();
        } else if (c == ',') {
            if (!stack.isEmpty() && stack.last().object)
                stack.last().expectKey = true;
        } else if (c == '"') {
            // Moves i to the closing quote, so braces, brackets and commas inside a string are not
            // taken for structure.
            const QString s = readString(i);
            if (!stack.isEmpty() && stack.last().expectKey) {
                Level& l = stack.last();
                const QString where = l.path.isEmpty() ? s : l.path + QLatin1Char('.') + s;
                if (l.keys.contains(s))
                    return where;
                l.keys.insert(s);
                l.lastKey = s;
                l.expectKey = false;
            }
        }
    }
    return std::nullopt;
}

// Built once, on first use: the module's items with channel -1, then the channel items for each
// channel in turn. Settings::keys follows this order, and so do written files and differences.
const QList<Key>& allKeys()
{
    static const QList<Key> keys = [] {
        QList<Key> out;
        for (Item i : moduleItems())
            out << Key{i, -1};
        for (int ch = 0; ch < ChannelCount; ++ch) {
            for (Item i : channelItems())
                out << Key{i, ch};
        }
        return out;
    }();
    return keys;
}

bool isLineSetting(Item item)
{
    return item == Item::Station || item == Item::BaudCode || item == Item::Parity ||
           item == Item::StopBits;
}

QString path(const Key& key)
{
    if (key.channel < 0)
        return QStringLiteral("%1.%2").arg(QLatin1String(ModuleKey), nameOf(key.item));
    // An index outside the channel names gives an empty name here, since value() falls back to a
    // default where operator[] would require a valid index.
    return QStringLiteral("%1.%2.%3")
        .arg(QLatin1String(ChannelsKey), channelNames().value(key.channel), nameOf(key.item));
}

// Maps a key to its place in m_values, laid out as rows of ItemCount: row 0 for the module, row 1
// + channel for each channel. Item 3 of channel index 2 is at ItemCount * 3 + 3. A key that
// doesn't fit its item, such as a module item with a channel or a channel item with -1, gets -1,
// which value, set and unset all test before indexing.
int Settings::slot(const Key& key)
{
    if (!isSetting(key.item))
        return -1;
    if (info(key.item).perChannel) {
        if (key.channel < 0 || key.channel >= ChannelCount)
            return -1;
        return ItemCount * (1 + key.channel) + int(key.item);
    }
    return key.channel == -1 ? int(key.item) : -1;
}

std::optional<qint64> Settings::value(const Key& key) const
{
    const int s = slot(key);
    return s < 0 ? std::nullopt : m_values[s];
}

// Refuses a key without a slot and a value outside the module's limits, and leaves the old value
// in place then. Stored values have thus passed checkValue, which the writing side can build on.
bool Settings::set(const Key& key, qint64 raw)
{
    const int s = slot(key);
    if (s < 0 || checkValue(key.item, raw, Limits::Module).kind != RequestError::Kind::None)
        return false;
    m_values[s] = raw;
    return true;
}

void Settings::unset(const Key& key)
{
    const int s = slot(key);
    if (s >= 0)
        m_values[s].reset();
}

// Filters allKeys, so the order doesn't depend on the order in which the values were set.
QList<Key> Settings::keys() const
{
    QList<Key> out;
    for (const Key& k : allKeys()) {
        if (value(k))
            out << k;
    }
    return out;
}

// Gives nothing when the channel's input type is not set or its code is not in the table; a caller
// has to choose its own fallback, as diff does.
std::optional<Unit> Settings::channelUnit(int channel) const
{
    const auto code = value(Item::InputType, channel);
    if (!code)
        return std::nullopt;
    const InputType* t = inputTypeOfCode(int(*code));
    if (!t)
        return std::nullopt;
    // The thermometers' offset and limits are tenths of a degree.
    return t->unit;
}

// A negative size means that the size isn't known, and the text then names only the limit.
QString tooLargeText(qint64 size, qsizetype maxBytes, const QString& what)
{
    if (size < 0)
        return QStringLiteral("the file has more than the %1 bytes %2 may have")
            .arg(maxBytes)
            .arg(what);
    return QStringLiteral("the file has %1 bytes, more than the %2 %3 may have")
        .arg(size)
        .arg(maxBytes)
        .arg(what);
}

// Asks for one byte more than allowed: with a limit of 100, getting 101 proves the file too large
// without loading the rest. On that error `text` holds the cut-off beginning and must not be
// parsed.
QString readLimited(QIODevice& file, qsizetype maxBytes, const QString& what, QByteArray* text)
{
    *text = file.read(maxBytes + 1);
    if (text->size() <= maxBytes)
        return {};
    // A sequential device such as a pipe can't tell its total size, hence the -1.
    return tooLargeText(file.isSequential() ? -1 : file.size(), maxBytes, what);
}

// The checks build on one another: size first, so that oversized input is never decoded, then
// UTF-8, then syntax, then the keys. `error` is written only when nothing is returned.
std::optional<QJsonObject> readStrictObject(const QByteArray& file, qsizetype maxBytes,
                                            const QString& what, QString* error)
{
    if (file.size() > maxBytes) {
        *error = tooLargeText(file.size(), maxBytes, what);
        return std::nullopt;
    }
    QByteArray text = file;
    // A leading byte-order mark is tolerated and dropped from the copy, so the byte position in a
    // syntax error counts from after it.
    if (text.startsWith("\xEF\xBB\xBF"))
        text.remove(0, 3);
    {
        // Stateless makes a character cut off at the end of the text an error; otherwise the
        // decoder would hold it back, waiting for more input.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(text);
        if (utf8.hasError()) {
            *error = QStringLiteral("the file is not UTF-8 text");
            return std::nullopt;
        }
    }
    QJsonParseError jsonError;
    const QJsonDocument doc = QJsonDocument::fromJson(text, &jsonError);
    if (jsonError.error != QJsonParseError::NoError) {
        *error = QStringLiteral("the file is not JSON: %1 at byte %2")
                     .arg(jsonError.errorString())
                     .arg(jsonError.offset);
        return std::nullopt;
    }
    // Has to follow the successful parse, because repeatedKey expects well-formed JSON.
    if (const auto key = repeatedKey(text)) {
        *error = QStringLiteral("%1: given twice").arg(codec::quoted(*key, QChar(), 80));
        return std::nullopt;
    }
    if (!doc.isObject()) {
        *error = QStringLiteral("the file is not a JSON object");
        return std::nullopt;
    }
    if (const auto key = unreadableKey(doc.object(), QString())) {
        *error = QStringLiteral("%1: the key begins with an invisible byte-order mark (U+FEFF)")
                     .arg(codec::quoted(*key, QChar(), 80));
        return std::nullopt;
    }
    return doc.object();
}

// Returns at the first problem with p.error set. p.settings is assigned only at the very end and
// so stays as constructed on an error, but p.origin may already be filled by then: test the error
// before using either.
Parsed parse(const QByteArray& file)
{
    Parsed p;
    const std::optional<QJsonObject> object =
        readStrictObject(file, MaxFileSize, QStringLiteral("a profile"), &p.error);
    if (!object)
        return p;
    const QJsonObject top = *object;
    const QString format = QLatin1String(FormatName);
    if (!top.contains(QLatin1String("format"))) {
        p.error = QStringLiteral("format: missing (a profile begins with \"format\": \"%1\")")
                      .arg(format);
        return p;
    }
    if (top.value(QLatin1String("format")) != QJsonValue(format)) {
        p.error = QStringLiteral("format: %1 is not \"%2\"")
                      .arg(typeName(top.value(QLatin1String("format"))), format);
        return p;
    }
    if (!top.contains(QLatin1String("version"))) {
        p.error = QStringLiteral("version: missing");
        return p;
    }
    const QJsonValue version = top.value(QLatin1String("version"));
    // Compared as a double, so 2.0 passes as 2 and 1.5 is refused, and a huge whole number reaches
    // the test for newer versions without overflowing an integer.
    if (!version.isDouble() || version.toDouble() != std::floor(version.toDouble())) {
        p.error = QStringLiteral("version: %1 is not a whole number").arg(typeName(version));
        return p;
    }
    if (version.toDouble() > FormatVersion) {
        p.error = QStringLiteral("version: %1 is newer than this program reads (%2)")
                      .arg(typeName(version))
                      .arg(FormatVersion);
        return p;
    }
    if (version.toDouble() < 1) {
        p.error = QStringLiteral("version: %1 is not a version of the format (1..%2)")
                      .arg(typeName(version))
                      .arg(FormatVersion);
        return p;
    }

    Settings settings;
    QStringList topKeys{QStringLiteral("format"), QStringLiteral("version"),
                        QLatin1String(ModuleKey), QLatin1String(ChannelsKey)};
    // The origin keys are known only from version 2 on; in a version 1 file they are reported as
    // unknown. write() matches this by raising the version as soon as there is an origin.
    if (version.toDouble() >= 2)
        topKeys << QLatin1String(ModuleIdKey) << QLatin1String(ReadAtKey);
    // Unknown keys are refused, not skipped, so a misspelt section can't leave its settings out
    // unnoticed.
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (!topKeys.contains(it.key())) {
            p.error =
                QStringLiteral("%1: unknown key (known: %2)")
                    .arg(codec::quoted(it.key(), QChar()), topKeys.join(QStringLiteral(", ")));
            return p;
        }
    }
    if (top.contains(QLatin1String(ModuleIdKey))) {
        const QJsonValue id = top.value(QLatin1String(ModuleIdKey));
        if (!id.isDouble() || id.toDouble() != std::floor(id.toDouble())) {
            p.error = QStringLiteral("%1: %2 is not a whole number").arg(ModuleIdKey, typeName(id));
            return p;
        }
        // Must come before the narrowing to quint16, which would turn 65536 into 0.
        if (id.toDouble() < 0 || id.toDouble() > 65535) {
            p.error = QStringLiteral("%1: %2 is outside 0..65535").arg(ModuleIdKey, typeName(id));
            return p;
        }
        p.origin.moduleId = quint16(id.toInt());
    }
    if (top.contains(QLatin1String(ReadAtKey))) {
        const QJsonValue at = top.value(QLatin1String(ReadAtKey));
        QDateTime when;
        if (at.isString()) {
            // The Z in the form is quoted, so it is matched as plain text and sets no zone.
            // setTimeSpec then declares the time read to be UTC without shifting it.
            when = QDateTime::fromString(at.toString(), QLatin1String(ReadAtForm));
            when.setTimeSpec(Qt::UTC);
        }
        // Formatting the time again and comparing it with the input admits only the exact form
        // that write() produces. A value that is no string leaves `when` invalid and ends here
        // too.
        if (!when.isValid() || when.toString(QLatin1String(ReadAtForm)) != at.toString()) {
            p.error = QStringLiteral("%1: %2 is not a time in UTC (%3)")
                          .arg(ReadAtKey, typeName(at), QLatin1String("2027-01-03T05:40:11Z"));
            return p;
        }
        p.origin.readAt = when;
    }
    if (top.contains(QLatin1String(ModuleKey))) {
        const QJsonValue m = top.value(QLatin1String(ModuleKey));
        if (!m.isObject()) {
            p.error = QStringLiteral("%1: %2 is not an object").arg(ModuleKey, typeName(m));
            return p;
        }
        if (!readSettings(m.toObject(), moduleItems(), -1, QLatin1String(ModuleKey), settings,
                          p.error))
            return p;
    }
    if (top.contains(QLatin1String(ChannelsKey))) {
        const QJsonValue c = top.value(QLatin1String(ChannelsKey));
        if (!c.isObject()) {
            p.error = QStringLiteral("%1: %2 is not an object").arg(ChannelsKey, typeName(c));
            return p;
        }
        const QJsonObject channels = c.toObject();
        const QStringList names = channelNames();
        for (auto it = channels.begin(); it != channels.end(); ++it) {
            const QString where =
                QLatin1String(ChannelsKey) + QLatin1Char('.') + codec::quoted(it.key(), QChar());
            // The position in channelNames() is the channel index that the keys use.
            const int ch = names.indexOf(it.key());
            if (ch < 0) {
                p.error = QStringLiteral("%1: unknown channel (known: %2)")
                              .arg(where, names.join(QStringLiteral(", ")));
                return p;
            }
            if (!it.value().isObject()) {
                p.error = QStringLiteral("%1: %2 is not an object").arg(where, typeName(*it));
                return p;
            }
            if (!readSettings(it.value().toObject(), channelItems(), ch, where, settings, p.error))
                return p;
        }
    }
    // A channel's range upside down: the module would take it, and scale
    // every reading backwards.
    for (int ch = 0; ch < ChannelCount; ++ch) {
        // Checked once all channels are read, as either limit may come first. It needs both limits
        // in the file; equal limits pass. A lower limit of 5.0 with an upper of -1.0 compares 50
        // with -10 and is refused.
        const auto lower = settings.value({Item::LowerLimit, ch});
        const auto upper = settings.value({Item::UpperLimit, ch});
        if (lower && upper && *lower > *upper) {
            p.error = QStringLiteral("%1: %2 is above %3 %4")
                          .arg(path({Item::LowerLimit, ch}), tenthsText(*lower),
                               path({Item::UpperLimit, ch}), tenthsText(*upper));
            return p;
        }
    }
    p.settings = settings;
    return p;
}

QByteArray jsonString(const QString& text)
{
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\')
            out += QByteArray("\\") + c;
        else if (uchar(c) < 0x20)
            out += QStringLiteral("\\u%1").arg(int(uchar(c)), 4, 16, QLatin1Char('0')).toLatin1();
        else
            out += c;
    }
    return out + '"';
}

// The reverse of convert: what it gives for a valid raw value reads back as the same value. A code
// outside its table is written as the bare number, so no table is indexed beyond its end.
QByteArray jsonValue(Item item, qint64 raw)
{
    if (byName(item)) {
        const Named n = namedCodes(item);
        const int i = int(n.codes.indexOf(raw));
        return i < 0 ? QByteArray::number(raw) : jsonString(n.names[i]);
    }
    switch (item) {
    case Item::AutoSendState:
        return raw ? "true" : "false";
    case Item::BaudCode:
        return raw >= 0 && raw < BaudCount ? QByteArray::number(ModuleBaudRates[raw])
                                           : QByteArray::number(raw);
    case Item::Rate:
        return raw >= 0 && raw < RateCount ? QByteArray::number(RatesHz[raw])
                                           : QByteArray::number(raw);
    case Item::StopBits:
        // Codes 0, 1 and 2 give 1, 1.5 and 2.
        return QByteArray::number(1.0 + 0.5 * double(raw));
    case Item::AutoSendProtocol:
        return QByteArray::number(raw + 1);
    default:
        break;
    }
    if (isTenths(item))
        return tenthsText(raw).toLatin1();
    return QByteArray::number(raw);
}

QByteArray write(const Settings& settings)
{
    return write(settings, Origin{});
}

// Puts the text together by hand because a QJsonObject would sort the keys and drop the decimal of
// "13.0". Settings without a value are left out, and a section with none is omitted altogether.
QByteArray write(const Settings& settings, const Origin& origin)
{
    QByteArray out = "{\n";
    out += "  \"format\": " + jsonString(QLatin1String(FormatName)) + ",\n";
    // A file without origin stays at version 1, so readers that know only that version can still
    // take it.
    out += "  \"version\": " + QByteArray::number(origin.isEmpty() ? 1 : FormatVersion);
    if (origin.moduleId)
        out += ",\n  \"" + QByteArray(ModuleIdKey) + "\": " + QByteArray::number(*origin.moduleId);
    if (origin.readAt.isValid())
        out += ",\n  \"" + QByteArray(ReadAtKey) +
               "\": " + jsonString(origin.readAt.toUTC().toString(QLatin1String(ReadAtForm)));
    // Dereferences the value unchecked, which holds because the keys passed in come from
    // settings.keys(), which lists only keys with a value.
    auto line = [](const Key& k, int indent, const Settings& s) {
        return QByteArray(indent, ' ') + jsonString(nameOf(k.item)) + ": " +
               jsonValue(k.item, *s.value(k));
    };
    QList<QByteArray> module;
    QList<QList<QByteArray>> channels(ChannelCount);
    for (const Key& k : settings.keys()) {
        if (k.channel < 0)
            module << line(k, 4, settings);
        else
            channels[k.channel] << line(k, 6, settings);
    }
    // Each optional section brings its own leading comma, so a missing one leaves no stray comma
    // behind.
    if (!module.isEmpty())
        out += ",\n  \"" + QByteArray(ModuleKey) + "\": {\n" + module.join(",\n") + "\n  }";
    QList<QByteArray> chs;
    for (int ch = 0; ch < ChannelCount; ++ch) {
        if (!channels[ch].isEmpty())
            chs << "    " + jsonString(channelNames().value(ch)) + ": {\n" +
                       channels[ch].join(",\n") + "\n    }";
    }
    if (!chs.isEmpty())
        out += ",\n  \"" + QByteArray(ChannelsKey) + "\": {\n" + chs.join(",\n") + "\n  }";
    out += "\n}\n";
    return out;
}

// The text for people, where jsonValue gives the one for files. `unit` matters only to offsets and
// limits; the interval is also in tenths but has returned with seconds before the unit is used.
QString valueText(Item item, qint64 raw, Unit unit)
{
    switch (item) {
    case Item::AutoSendState:
        return raw ? QStringLiteral("on") : QStringLiteral("off");
    case Item::BaudCode:
        return QString::fromUtf8(jsonValue(item, raw)) + QStringLiteral(" baud");
    case Item::Rate:
        return QString::fromUtf8(jsonValue(item, raw)) + QStringLiteral(" Hz");
    case Item::AutoSendInterval:
        return tenthsText(raw) + QStringLiteral(" s");
    default:
        break;
    }
    if (isTenths(item))
        return tenthsText(raw) + QLatin1Char(' ') + QString::fromUtf8(unitSymbol(unit));
    QString text = QString::fromUtf8(jsonValue(item, raw));
    // Names arrive as JSON strings, so their quotes are taken off: "NONE" with quotes becomes
    // NONE.
    if (text.startsWith(QLatin1Char('"')))
        text = text.mid(1, text.size() - 2);
    return text;
}

// Goes by the profile's keys: a setting that only the module has is no difference, while one the
// profile names and the module lacks is, with an empty moduleValue.
QList<Difference> diff(const Settings& profile, const Settings& module)
{
    QList<Difference> out;
    for (const Key& k : profile.keys()) {
        const qint64 want = *profile.value(k);
        const std::optional<qint64> have = module.value(k);
        if (have == want)
            continue;
        Difference d;
        d.key = k;
        d.fileValue = want;
        d.moduleValue = have;
        // Each side is shown in the unit of its own input type, as the profile may change that
        // type. A profile that names none takes over the module's unit, and a module whose type is
        // unknown is shown in Celsius.
        if (info(k.item).kind == ValueKind::Tenths) {
            d.moduleUnit = module.channelUnit(k.channel).value_or(Unit::Celsius);
            d.fileUnit = profile.channelUnit(k.channel).value_or(d.moduleUnit);
        }
        out << d;
    }
    return out;
}

QString describe(const Difference& d)
{
    return QStringLiteral("%1: file %2, module %3")
        .arg(path(d.key), valueText(d.key.item, d.fileValue, d.fileUnit),
             d.moduleValue ? valueText(d.key.item, *d.moduleValue, d.moduleUnit)
                           : QStringLiteral("not read"));
}

} // namespace profile
