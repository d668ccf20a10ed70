// Configuration profiles of the module: the settings a module carries (line,
// auto-send, and per channel input type, offset, limits and rate), held as the
// register values the module reads and writes; the JSON file that holds them
// (see FORMAT.md), read strictly and written in a fixed order; and what
// differs between a profile and a module.
#pragma once

#include "item.h"
#include "registers.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>
#include <optional>

namespace profile
{

/// The value of "format" in every profile.
constexpr const char* FormatName = "tk40m-config";
/// The version this code reads and writes; a file of a newer one is refused.
/// Version 2 may say which module the settings were read from and when
/// (Origin); a file without them is written as version 1, as before.
constexpr int FormatVersion = 2;
/// A file larger than this is refused before it is read (a full profile is
/// about 1.5 KiB).
constexpr qsizetype MaxFileSize = 64 * 1024;

/// One setting: a module item (channel -1) or a channel item (channel 0..3).
struct Key {
    device::Item item = device::Item::Station;
    int channel = -1;
    bool operator==(const Key& o) const { return item == o.item && channel == o.channel; }
};

/// The settings in the order of a file, a diff and a record: the module's
/// (station, baud, parity, stop bits, auto-send state, protocol, interval),
/// then CH1 to CH4 each with input type, offset, upper and lower limit, rate.
const QList<Key>& allKeys();
/// The module settings that take effect only at a restart: station address,
/// baud rate, parity and stop bits.
bool isLineSetting(device::Item item);
/// The key's path in a file: "module.baud", "channels.CH2.offset".
QString path(const Key& key);

/// Settings of one module, each present or not: a profile names some or all;
/// settings read from a module hold those whose read was answered. Values are
/// register values as a write carries them and a read gives them back
/// (device::Value::raw): codes, the station number, the interval in tenths of
/// a second, offset and limits in signed tenths of the channel's unit.
class Settings
{
public:
    std::optional<qint64> value(const Key& key) const;
    std::optional<qint64> value(device::Item item, int channel = -1) const
    {
        return value(Key{item, channel});
    }
    /// Sets a setting to a value the module takes (device::checkValue() with
    /// device::Limits::Module); false, and nothing set, for a key that is not
    /// one of allKeys() or a value the module would refuse (a code read back
    /// that names nothing, for example). So settings always write as a file.
    bool set(const Key& key, qint64 raw);
    bool set(device::Item item, int channel, qint64 raw) { return set(Key{item, channel}, raw); }
    void unset(const Key& key);
    /// The keys present, in the order of allKeys().
    QList<Key> keys() const;
    bool isEmpty() const { return keys().isEmpty(); }

    /// The unit of channel `channel`'s offset and limits under the input type
    /// these settings give it; nothing when they name no input type.
    std::optional<device::Unit> channelUnit(int channel) const;

    bool operator==(const Settings& o) const { return m_values == o.m_values; }
    bool operator!=(const Settings& o) const { return !(*this == o); }

private:
    static int slot(const Key& key);
    std::array<std::optional<qint64>, device::ItemCount*(1 + device::ChannelCount)> m_values{};
};

/// Where a file's settings were read: the module's ID ("module-id", 0 to
/// 65535) and the time ("read-at", UTC to the second: "2027-01-03T05:40:11Z"),
/// either or both; only in files of version 2.
struct Origin {
    std::optional<quint16> moduleId;
    QDateTime readAt; ///< invalid when not given
    bool isEmpty() const { return !moduleId && !readAt.isValid(); }
};

/// The result of reading a file: the settings, or one error that names the
/// key ("channels.CH2.offset: 13.0 is outside -12.8..12.7"); never both.
struct Parsed {
    std::optional<Settings> settings;
    /// Which module and when, as the file says (empty in a version-1 file).
    Origin origin;
    QString error;
    explicit operator bool() const { return settings.has_value(); }
};

/// Reads a profile. Strict: the file must be at most MaxFileSize bytes of
/// UTF-8 (a leading byte-order mark is skipped) holding one JSON object with
/// "format" FormatName and a whole-number "version" from 1 to FormatVersion;
/// every key must be known and every value of its type and within what the
/// module takes (device::Limits::Module). Anything else gives an error and no
/// settings.
Parsed parse(const QByteArray& file);

/// The path of the first key given twice in one object of `json` (well-formed
/// JSON: "channels.CH2.offset"), or nothing. The JSON reader keeps the last of
/// them silently; a strict file must say each key once.
std::optional<QString> repeatedKey(const QByteArray& json);

/// Why a file of `size` bytes (-1: not known, a pipe) is refused as larger
/// than the `maxBytes` that `what` ("a profile", "a plan") may have: the one
/// text of it, with the file's own size.
QString tooLargeText(qint64 size, qsizetype maxBytes, const QString& what);

/// Reads the open `file` for a strict reader into `text`: at most `maxBytes`
/// + 1 bytes, enough to tell a file too large. Returns the refusal
/// (tooLargeText() with the file's own size, not the length read to find it
/// out), or an empty text when `text` holds the whole file.
QString readLimited(QIODevice& file, qsizetype maxBytes, const QString& what, QByteArray* text);

/// The top object of a strictly read JSON file (a profile, a verification
/// plan): at most `maxBytes`, UTF-8 (a byte-order mark is skipped), JSON with
/// no key given twice, an object. `what` names the file in the size message
/// ("a profile"). On a refusal returns nothing and says why in `error`.
std::optional<QJsonObject> readStrictObject(const QByteArray& file, qsizetype maxBytes,
                                            const QString& what, QString* error);

/// The profile text of `settings`: the keys present, in the order of
/// allKeys(), indented with two blanks, UTF-8, ending with a line break. The
/// same settings give the same bytes, and parse() gives them back exactly.
QByteArray write(const Settings& settings);
/// The same with where they were read: version 2, "module-id" and "read-at"
/// after "version"; exactly write(settings) when `origin` is empty.
QByteArray write(const Settings& settings, const Origin& origin);

/// A setting's value as the file writes it, in its JSON form: 9600, "EVEN",
/// 1.5, true, "4~20mA", -12.8.
QByteArray jsonValue(device::Item item, qint64 raw);

/// `text` as a JSON string in UTF-8, quotes, backslashes and control
/// characters escaped.
QByteArray jsonString(const QString& text);

/// A setting's value for people, with its unit where it has one: "9600 baud",
/// "EVEN", "1.5", "on", "4~20mA", "-12.8 mV", "1.0 s", "20 Hz". `unit` is the
/// unit of a channel's offset and limits (°C when not known).
QString valueText(device::Item item, qint64 raw, device::Unit unit = device::Unit::Celsius);

/// One setting that differs between a profile and a module.
struct Difference {
    Key key;
    qint64 fileValue = 0;
    /// Nothing when the module's value was not read.
    std::optional<qint64> moduleValue;
    /// Units of offset and limits: the file's value is in the unit of the
    /// profile's input type for the channel (the module's when the profile
    /// names none), the module's in that of the module's input type.
    device::Unit fileUnit = device::Unit::None;
    device::Unit moduleUnit = device::Unit::None;
    bool operator==(const Difference& o) const
    {
        return key == o.key && fileValue == o.fileValue && moduleValue == o.moduleValue &&
               fileUnit == o.fileUnit && moduleUnit == o.moduleUnit;
    }
};

/// The settings `profile` names whose value `module` does not have (or not
/// at all), in the order of allKeys(). Empty when the module carries the
/// profile.
QList<Difference> diff(const Settings& profile, const Settings& module);

/// "channels.CH2.offset: file 1.5 °C, module 0.0 °C" (module "not read").
QString describe(const Difference& difference);

} // namespace profile
