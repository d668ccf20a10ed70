/*
 * Checks the text form of a device profile in both directions: JSON that parse() must refuse or
 * accept, text that write() must produce, and the lines that diff() and describe() make from two
 * sets of settings. Small builders wrap a fragment of JSON in a file header, so a table row shows
 * little more than the part under test. A _data method fills a table, and the slot of the same
 * name without the suffix runs once per row. Settings hold raw register numbers while files and
 * messages hold values in units, so many expectations pair the two, such as raw 25 with 2.5. Tests
 * share no state; full() builds a fresh filled example on each call.
 */
#include "profile.h"

#include "request.h"

#include <QTimeZone>
#include <QtTest>

using namespace device;
using namespace profile;

// QtTest stores table columns as meta types, so a type used with addColumn() or QFETCH has to be
// declared here first. The macro specialises a Qt template and therefore stands at global scope,
// outside the namespaces.
Q_DECLARE_METATYPE(profile::Settings)
Q_DECLARE_METATYPE(profile::Key)
Q_DECLARE_METATYPE(device::Item)
Q_DECLARE_METATYPE(device::Unit)

namespace
{

/// A file with the format name and version 1 around `body` (JSON members
/// without the outer braces; may be empty).
QByteArray file(const QByteArray& body = {})
{
    // The closing brace is left off on purpose until the return, so that members can still be
    // appended.
    QByteArray f = R"({"format": "tk40m-config", "version": 1)";
    // The comma is added only together with a body. A comma before the closing brace would make
    // the text invalid JSON, and rows would then fail for that reason instead of the one they
    // name.
    if (!body.isEmpty())
        f += ", " + body;
    return f + "}";
}

// Members are pasted in verbatim, without escaping or checking, so a row can pass duplicate keys,
// odd escapes or raw bytes. For example, "station": 0 becomes a version 1 file whose module object
// holds just that member.
QByteArray module(const QByteArray& members)
{
    return file(R"("module": {)" + members + "}");
}

// The channel name is pasted verbatim too, which lets rows use names such as CH5 or ch1. One call
// makes one channel; rows that need several write the channels object themselves through file().
QByteArray channel(const QByteArray& ch, const QByteArray& members)
{
    return file(R"("channels": {")" + ch + R"(": {)" + members + "}}");
}

/// Every setting at a value of its own: station 5, 19200 baud, even parity,
/// 2 stop bits, auto-send on, protocol 2, 2.5 s; CH1 PT100, CH2 "±100mV",
/// CH3 "4~20mA", CH4 "K", with offsets, limits and rates all different.
Settings full()
{
    // Channel -1 marks a setting of the whole module; channels 0 to 3 are CH1 to CH4 in the file.
    // set() leaves out a value it refuses and its result is not looked at here, so a new value
    // must be one the module takes.
    Settings s;
    s.set(Item::Station, -1, 5);
    s.set(Item::BaudCode, -1, 6);
    s.set(Item::Parity, -1, 2);
    s.set(Item::StopBits, -1, 2);
    s.set(Item::AutoSendState, -1, 1);
    s.set(Item::AutoSendProtocol, -1, 1);
    s.set(Item::AutoSendInterval, -1, 25);
    // Input type codes in channel order. They give the channels different units, which the
    // difference texts rely on: CH1 shows its limits in °C and CH2 its offset in mV.
    const qint64 types[] = {0x00, 0x23, 0x42, 0x10};
    for (int ch = 0; ch < ChannelCount; ++ch) {
        s.set(Item::InputType, ch, types[ch]);
        // Gives -128, -43, 42 and 127, so the first and last channels sit on the two ends of the
        // offset range, -12.8 and 12.7.
        s.set(Item::Offset, ch, -128 + 85 * ch);
        // Starts at the top of the 16-bit range and steps down: 32767, 31766, 30765, 29764. The
        // lower limits start at -32768 and step up by 7, so each stays far below the upper limit
        // of its channel, as a file that names both requires.
        s.set(Item::UpperLimit, ch, 32767 - 1001 * ch);
        s.set(Item::LowerLimit, ch, -32768 + 7 * ch);
        // Gives rate codes 0, 2, 4 and 6, which the file shows as 20, 90, 300 and 1000.
        s.set(Item::Rate, ch, 2 * ch);
    }
    return s;
}

// Joins the paths into one string, so a failed comparison prints both orders in full instead of
// just a list index.
QString text(const QList<Key>& keys)
{
    QStringList out;
    for (const Key& k : keys)
        out << path(k);
    return out.join(QLatin1Char(' '));
}

} // namespace

// QtTest finds the private slots through the meta-object and runs them in the order declared. A
// slot ending in _data is not a test itself; it is called before its partner to fill the table, so
// the two names have to match.
class tst_profile_format : public QObject
{
    Q_OBJECT
private slots:
    void keysInFileOrder();
    void badFileRefused_data();
    void badFileRefused();
    void goodFileRead_data();
    void goodFileRead();
    void writtenText();
    void roundTrip_data();
    void roundTrip();
    void everyValueRoundTrips_data();
    void everyValueRoundTrips();
    void onlyValuesTheModuleTakes_data();
    void onlyValuesTheModuleTakes();
    void differences_data();
    void differences();
    void valueTexts_data();
    void valueTexts();
    void documentedExampleReads();
    void originWrittenAndRead();
};

void tst_profile_format::keysInFileOrder()
{
    // Seven module settings, then five for each of the four channels; readings
    // and commands are not settings.
    QCOMPARE(allKeys().size(), 7 + 4 * 5);
    // Twelve keys are the seven module settings and the five of CH1, which fixes the order within
    // both groups. The last key, checked below, shows that the channels run on to CH4.
    QCOMPARE(text(allKeys().mid(0, 12)),
             QStringLiteral("module.station module.baud module.parity module.stop-bits "
                            "module.auto-send module.auto-send-protocol module.auto-send-interval "
                            "channels.CH1.input-type channels.CH1.offset channels.CH1.upper-limit "
                            "channels.CH1.lower-limit channels.CH1.rate"));
    QCOMPARE(path(allKeys().last()), QStringLiteral("channels.CH4.rate"));
}

// Each row holds a whole file and the beginning of the expected message. The message is compared
// as a prefix, so some rows stop before the list of known keys or allowed values.
void tst_profile_format::badFileRefused_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");

    // The file is 66 bytes long. With MaxFileSize spaces added it has 65536 + 66 = 65602 bytes,
    // the number in the message.
    QByteArray big = file(R"("module": {"station": 1})");
    // The spaces go in just after the opening brace, where JSON allows white space, so the size is
    // the one thing wrong with this file.
    big.insert(1, QByteArray(MaxFileSize, ' '));
    QTest::newRow("too large") << big << "the file has 65602 bytes, more than the 65536";
    // The byte 0xFF cannot occur in UTF-8. It stands inside a string value, so the encoding has to
    // be reported ahead of the bad parity name.
    QTest::newRow("not UTF-8") << module("\"parity\": \"N\xFF\"") << "the file is not UTF-8 text";
    // The length is given because the text contains zero bytes; without it the array would end at
    // the first of them.
    QTest::newRow("UTF-16") << QByteArray("\xFF\xFE{\0}\0", 6) << "the file is not UTF-8 text";
    QTest::newRow("empty") << QByteArray() << "the file is not JSON";
    QTest::newRow("cut short") << QByteArray(R"({"format": "tk40m-config", "version": 1)")
                               << "the file is not JSON";
    QTest::newRow("trailing comma")
        << QByteArray(R"({"format": "tk40m-config", "version": 1,})") << "the file is not JSON";
    QTest::newRow("array") << QByteArray("[1]") << "the file is not a JSON object";
    QTest::newRow("format missing")
        << QByteArray(R"({"version": 1})")
        << R"(format: missing (a profile begins with "format": "tk40m-config"))";
    // Versions are checked against 1..2, but the format name comes first as the mark of a profile,
    // so these rows keep the version valid while the name is wrong or missing.
    QTest::newRow("format other") << QByteArray(R"({"format": "tk40m", "version": 1})")
                                  << R"(format: "tk40m" is not "tk40m-config")";
    QTest::newRow("version missing")
        << QByteArray(R"({"format": "tk40m-config"})") << "version: missing";
    QTest::newRow("version newer") << QByteArray(R"({"format": "tk40m-config", "version": 3})")
                                   << "version: 3 is newer than this program reads (2)";
    QTest::newRow("version 0") << QByteArray(R"({"format": "tk40m-config", "version": 0})")
                               << "version: 0 is not a version of the format (1..2)";
    // Where the settings were read: version 2 only, and only as written.
    QTest::newRow("module id in version 1")
        << QByteArray(R"({"format": "tk40m-config", "version": 1, "module-id": 5})")
        << "module-id: unknown key (known: format, version, module, channels)";
    // The id is a 16-bit number, and 65536 is the first value beyond it.
    QTest::newRow("module id too large")
        << QByteArray(R"({"format": "tk40m-config", "version": 2, "module-id": 65536})")
        << "module-id: 65536 is outside 0..65535";
    QTest::newRow("module id as text")
        << QByteArray(R"({"format": "tk40m-config", "version": 2, "module-id": "5"})")
        << R"(module-id: "5" is not a whole number)";
    // This is a well-formed time, yet it is refused because it carries an offset. Only the form
    // with a final Z is read, although write() converts a time from another zone itself.
    QTest::newRow("read-at not UTC")
        << QByteArray(
               R"({"format": "tk40m-config", "version": 2, "read-at": "2027-01-03T05:40:11+08:00"})")
        << R"(read-at: "2027-01-03T05:40:11+08:00" is not a time in UTC (2027-01-03T05:40:11Z))";
    QTest::newRow("read-at no date")
        << QByteArray(R"({"format": "tk40m-config", "version": 2, "read-at": "yesterday"})")
        << R"(read-at: "yesterday" is not a time in UTC (2027-01-03T05:40:11Z))";
    QTest::newRow("version fraction") << QByteArray(R"({"format": "tk40m-config", "version": 1.5})")
                                      << "version: 1.5 is not a whole number";
    QTest::newRow("version text") << QByteArray(R"({"format": "tk40m-config", "version": "1"})")
                                  << R"(version: "1" is not a whole number)";
    QTest::newRow("unknown top key")
        << file(R"("modules": {})")
        << "modules: unknown key (known: format, version, module, channels)";
    QTest::newRow("module array") << file(R"("module": [])") << "module: an array is not an object";
    QTest::newRow("unknown module key")
        << module(R"("baudrate": 9600)")
        << "module.baudrate: unknown key (known: station, baud, parity, stop-bits, auto-send, "
           "auto-send-protocol, auto-send-interval)";
    // Item ids and temperatures can be read from the module and a restart can be sent to it, but
    // they are not settings, so their names are as unknown here as a misspelt one.
    QTest::newRow("a reading: id") << module(R"("id": 14972)") << "module.id: unknown key";
    QTest::newRow("a command: restart")
        << module(R"("restart": 1)") << "module.restart: unknown key";
    // Both values would be good alone. Refusing the second mention avoids a silent choice between
    // station 3 and station 4.
    QTest::newRow("key twice") << module(R"("station": 3, "baud": 9600, "station": 4)")
                               << "module.station: given twice";
    QTest::newRow("key twice, escaped")
        << channel("CH1", R"("rate": 20, "r\u0061te": 40)") << "channels.CH1.rate: given twice";
    QTest::newRow("channel twice")
        << file(R"("channels": {"CH1": {}, "CH2": {}, "CH1": {}})") << "channels.CH1: given twice";
    // Qt lists a key with a leading byte-order mark under the name without
    // it, and finds nothing under that name: the module's settings would be
    // dropped without a word.
    QTest::newRow("module key with a byte-order mark")
        << file("\"\xEF\xBB\xBFmodule\": {\"station\": 3}")
        << "module: the key begins with an invisible byte-order mark (U+FEFF)";
    // The literal is split before CH2 because a C++ hex escape takes in as many hex digits as
    // follow, and C is one. The module row above needs no split, as m is not a hex digit.
    QTest::newRow("channel key with a byte-order mark")
        << file("\"channels\": {\"CH1\": {}, \"\xEF\xBB\xBF"
                "CH2\": {\"rate\": 20}}")
        << "channels.CH2: the key begins with an invisible byte-order mark (U+FEFF)";
    // Written as an escape it stays in the name, and the name is unknown.
    QTest::newRow("channel key with an escaped byte-order mark")
        << file(R"("channels": {"\uFEFFCH2": {"rate": 20}})")
        << "channels.\\u{FEFF}CH2: unknown channel";
    // Written out in full because file() adds a version of its own. Both versions are readable
    // ones, so the repetition is the sole reason to refuse.
    QTest::newRow("version twice")
        << QByteArray(R"({"format": "tk40m-config", "version": 1, "version": 2})")
        << "version: given twice";
    // Both numbers are within the range of a limit; it is the pair that is wrong, raw 201 above
    // raw 200. The error is reported under the lower limit and names the upper one by its full
    // path.
    QTest::newRow("lower limit above the upper")
        << channel("CH3", R"("upper-limit": 20.0, "lower-limit": 20.1)")
        << "channels.CH3.lower-limit: 20.1 is above channels.CH3.upper-limit 20.0";
    // The JSON escape yields a real escape character in the key. The message must show it as \e,
    // so that printing the error does not send a control sequence to the terminal.
    QTest::newRow("a control character in a key, shown escaped")
        << channel("CH2", "\"ra\\u001b[2Jte\": 20") << "channels.CH2.ra\\e[2Jte: unknown key";
    // A long value is cut in the message and its full length is added, which keeps the error
    // readable whatever the file contains.
    QTest::newRow("a long name, shown cut")
        << module(QByteArray("\"parity\": \"") + QByteArray(200, 'E') + "\"")
        << "module.parity: \"EEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEEE\"… (200 characters) is not "
           "one of";
    // The key contains an escaped quote. Code that took this quote for the end of the name could
    // see a second rate and report it as given twice; the expected answer is an unknown key.
    QTest::newRow("quote in a key")
        << channel("CH2", R"("rate": 20, "x\"rate": 1)") << R"(channels.CH2.x"rate: unknown key)";
    QTest::newRow("station 0") << module(R"("station": 0)")
                               << "module.station: 0 is outside 1..247";
    QTest::newRow("station 248") << module(R"("station": 248)")
                                 << "module.station: 248 is outside 1..247";
    QTest::newRow("station fraction")
        << module(R"("station": 1.5)") << "module.station: 1.5 is not a whole number";
    QTest::newRow("station text") << module(R"("station": "5")")
                                  << R"(module.station: "5" is not a number)";
    // A whole number far beyond any 64-bit integer. It has to be compared with the range before
    // being converted, and the message shows it in exponent form.
    QTest::newRow("station huge") << module(R"("station": 1e300)")
                                  << "module.station: 1e+300 is outside 1..247";
    QTest::newRow("baud not a rate")
        << module(R"("baud": 9601)")
        << "module.baud: 9601 is not one of 1200, 2400, 4800, 9600, 19200, 38400, 43000, 56000, "
           "57600, 115200";
    QTest::newRow("baud 0") << module(R"("baud": 0)") << "module.baud: 0 is not one of 1200";
    QTest::newRow("baud as text") << module(R"("baud": "9600")")
                                  << R"(module.baud: "9600" is not a number)";
    QTest::newRow("parity lower case") << module(R"("parity": "even")")
                                       << R"(module.parity: "even" is not one of NONE, ODD, EVEN)";
    // The raw register code is refused even though 2 stands for EVEN in the register. Files use
    // names for parity and input type, never codes.
    QTest::newRow("parity as code")
        << module(R"("parity": 2)") << "module.parity: 2 is not a name: one of NONE, ODD, EVEN";
    QTest::newRow("stop bits 3") << module(R"("stop-bits": 3)")
                                 << "module.stop-bits: 3 is not one of 1, 1.5, 2";
    QTest::newRow("stop bits as text")
        << module(R"("stop-bits": "1.0")") << R"(module.stop-bits: "1.0" is not a number)";
    QTest::newRow("auto-send 1") << module(R"("auto-send": 1)")
                                 << "module.auto-send: 1 is not true or false";
    QTest::newRow("protocol 3") << module(R"("auto-send-protocol": 3)")
                                << "module.auto-send-protocol: 3 is not one of 1, 2";
    QTest::newRow("protocol 1.5") << module(R"("auto-send-protocol": 1.5)")
                                  << "module.auto-send-protocol: 1.5 is not one of 1, 2";
    // Numbers for items kept in tenths are shown with a decimal, so the 0 in the file appears as
    // 0.0 in the message.
    QTest::newRow("interval 0") << module(R"("auto-send-interval": 0)")
                                << "module.auto-send-interval: 0.0 is outside 0.1..6553.5";
    // In tenths this is 65536, one more than a 16-bit register holds.
    QTest::newRow("interval 6553.6") << module(R"("auto-send-interval": 6553.6)")
                                     << "module.auto-send-interval: 6553.6 is outside 0.1..6553.5";
    // The register counts tenths, and 1.25 would be 12.5 of them. It is refused instead of
    // rounded, because a rounded value would differ from what the file says.
    QTest::newRow("interval hundredths")
        << module(R"("auto-send-interval": 1.25)")
        << "module.auto-send-interval: 1.25 has more than one decimal";
    QTest::newRow("offset 13") << channel("CH2", R"("offset": 13)")
                               << "channels.CH2.offset: 13.0 is outside -12.8..12.7";
    QTest::newRow("offset -12.9") << channel("CH1", R"("offset": -12.9)")
                                  << "channels.CH1.offset: -12.9 is outside -12.8..12.7";
    // This value breaks two rules: it has two decimals, and at 127.5 tenths it is above 127. The
    // expected message shows that the range is checked first.
    QTest::newRow("offset 12.75") << channel("CH1", R"("offset": 12.75)")
                                  << "channels.CH1.offset: 12.75 is outside -12.8..12.7";
    QTest::newRow("offset hundredths") << channel("CH4", R"("offset": 0.25)")
                                       << "channels.CH4.offset: 0.25 has more than one decimal";
    // So close to zero that a comparison with a loose tolerance would take it as 0.0. It must
    // still count as having more than one decimal.
    QTest::newRow("offset of 1e-8") << channel("CH4", R"("offset": 1e-8)")
                                    << "channels.CH4.offset: 1e-08 has more than one decimal";
    QTest::newRow("upper limit 3276.8")
        << channel("CH3", R"("upper-limit": 3276.8)")
        << "channels.CH3.upper-limit: 3276.8 is outside -3276.8..3276.7";
    // Neither null nor a bool may turn into a number. Read as 0 or 1, they would set a limit that
    // nobody wrote.
    QTest::newRow("lower limit null") << channel("CH3", R"("lower-limit": null)")
                                      << "channels.CH3.lower-limit: null is not a number";
    QTest::newRow("lower limit bool") << channel("CH3", R"("lower-limit": true)")
                                      << "channels.CH3.lower-limit: true is not a number";
    QTest::newRow("input type case")
        << channel("CH1", R"("input-type": "pt100")")
        << R"(channels.CH1.input-type: "pt100" is not one of PT100, PT1000, K)";
    QTest::newRow("input type code") << channel("CH1", R"("input-type": 0)")
                                     << "channels.CH1.input-type: 0 is not a name: one of PT100";
    QTest::newRow("rate 25")
        << channel("CH1", R"("rate": 25)")
        << "channels.CH1.rate: 25 is not one of 20, 40, 90, 160, 300, 600, 1000";
    QTest::newRow("rate as name") << channel("CH1", R"("rate": "20HZ")")
                                  << R"(channels.CH1.rate: "20HZ" is not a number)";
    QTest::newRow("a reading: temperature")
        << channel("CH1", R"("temperature": 21.5)")
        << "channels.CH1.temperature: unknown key (known: input-type, offset, upper-limit, "
           "lower-limit, rate)";
    QTest::newRow("channel 5") << channel("CH5", R"("rate": 20)")
                               << "channels.CH5: unknown channel (known: CH1, CH2, CH3, CH4)";
    QTest::newRow("channel lower case")
        << channel("ch1", R"("rate": 20)") << "channels.ch1: unknown channel";
    QTest::newRow("channels array")
        << file(R"("channels": [{}])") << "channels: an array is not an object";
    // The type of the channel value is checked before any member is looked up, and the message
    // gives the path of the channel itself.
    QTest::newRow("channel a number")
        << file(R"("channels": {"CH1": 5})") << "channels.CH1: 5 is not an object";
    // One bad value among good ones: nothing of the file is taken.
    QTest::newRow("last of many") << file(R"("module": {"station": 7, "baud": 19200},
                                           "channels": {"CH1": {"rate": 20}, "CH2": {"offset": 99}})")
                                  << "channels.CH2.offset: 99.0 is outside -12.8..12.7";
}

// A refused file must give no settings at all and an error that begins as the row says. If
// settings do come back, they are printed as text; value_or() keeps that expression valid in the
// normal case, where there are none to dereference.
void tst_profile_format::badFileRefused()
{
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    const Parsed p = parse(file);
    QVERIFY2(!p.settings, qPrintable(QString::fromUtf8(write(p.settings.value_or(Settings())))));
    QVERIFY2(p.error.startsWith(message), qPrintable(p.error));
}

// Each row pairs a file with the raw values it must produce. Settings missing from the file must
// stay unset and not take on a default.
void tst_profile_format::goodFileRead_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<Settings>("settings");

    // The header alone is a good file. It names no settings, which is a result of its own and
    // differs from a failed parse, where the optional is empty.
    QTest::newRow("nothing named") << file() << Settings();
    QTest::newRow("empty objects")
        << file(R"("module": {}, "channels": {"CH2": {}})") << Settings();
    // Raw codes differ from the numbers in the file: stop-bit code 1 is 1.5, and auto-send 0 is
    // false.
    Settings s;
    s.set(Item::Station, -1, 12);
    s.set(Item::StopBits, -1, 1);
    s.set(Item::AutoSendState, -1, 0);
    QTest::newRow("module part") << module(R"("station": 12, "stop-bits": 1.5, "auto-send": false)")
                                 << s;
    // A byte-order mark at the very start of the file is skipped, unlike one at the start of a
    // key, which is refused.
    QTest::newRow("byte-order mark")
        << "\xEF\xBB\xBF" + module(R"("station": 12, "stop-bits": 1.5, "auto-send": false)") << s;
    // Channel indexes count from 0, so index 2 is CH3 and index 3 is CH4. The file lists CH4 first
    // and mixes the keys of CH3, which must not matter when reading.
    Settings c;
    c.set(Item::InputType, 2, 0x21);
    c.set(Item::Offset, 2, -128);
    c.set(Item::UpperLimit, 2, 150);
    c.set(Item::Rate, 3, 6);
    QTest::newRow("channel parts, keys in any order") << file(R"("channels": {"CH4": {"rate": 1000},
                 "CH3": {"upper-limit": 15.0, "offset": -12.8, "input-type": "±15mV"}})")
                                                      << c;
    // 0.1, 0.2 and 0.3 have no exact binary form, yet they must arrive as exactly 1, 2 and -3
    // tenths. A conversion that cut off the fraction could end one tenth too low.
    Settings t;
    t.set(Item::UpperLimit, 0, 2);
    t.set(Item::LowerLimit, 0, -3);
    t.set(Item::AutoSendInterval, -1, 1);
    t.set(Item::AutoSendProtocol, -1, 0);
    t.set(Item::BaudCode, -1, 11);
    Settings r;
    r.set(Item::Rate, 0, 0);
    r.set(Item::Rate, 1, 1);
    // The duplicate check applies within one object, so rate may appear once in each channel.
    QTest::newRow("same key in two channels")
        << file(R"("channels": {"CH1": {"rate": 20}, "CH2": {"rate": 40}})") << r;
    QTest::newRow("tenths as written")
        << file(R"("module": {"auto-send-interval": 0.1, "auto-send-protocol": 1, "baud": 115200},
                 "channels": {"CH1": {"upper-limit": 0.2, "lower-limit": -0.3}})")
        << t;
    // JSON allows exponents: 2e-1 is 0.2, or raw 2, and -3E-1 is raw -3. The lambda is called on
    // the spot to build the expected settings within the row.
    QTest::newRow("exponent form")
        << channel("CH1", R"("upper-limit": 2e-1, "lower-limit": -3E-1)") << [] {
               Settings u;
               u.set(Item::UpperLimit, 0, 2);
               u.set(Item::LowerLimit, 0, -3);
               return u;
           }();
}

void tst_profile_format::goodFileRead()
{
    QFETCH(QByteArray, file);
    QFETCH(Settings, settings);
    const Parsed p = parse(file);
    QVERIFY2(p.settings, qPrintable(p.error));
    QVERIFY(p.error.isEmpty());
    // The written texts are compared first because a mismatch then prints both sides in readable
    // form. The equality check after it also catches a difference that the text would not show.
    QCOMPARE(QString::fromUtf8(write(*p.settings)), QString::fromUtf8(write(settings)));
    QVERIFY(*p.settings == settings);
}

void tst_profile_format::writtenText()
{
    // The order is fixed and every value in the unit a technician reads.
    Settings s;
    // Set in scrambled order, so the expected text can only come from the writer's own order.
    // Several raw values are 0 (rate, stop bits, parity) and must still be written, as 0 is a real
    // code and does not mean unset.
    s.set(Item::Rate, 1, 0);
    s.set(Item::InputType, 1, 0x42);
    s.set(Item::LowerLimit, 1, -5);
    s.set(Item::BaudCode, -1, 5);
    s.set(Item::Station, -1, 1);
    s.set(Item::StopBits, -1, 0);
    s.set(Item::AutoSendState, -1, 1);
    s.set(Item::AutoSendInterval, -1, 10);
    s.set(Item::Parity, -1, 0);
    s.set(Item::Offset, 3, 127);
    // Spaces, line breaks and the final newline all count in the comparison. Unset settings leave
    // no trace: there is no auto-send-protocol, and CH1 and CH3 are missing entirely. Tenths keep
    // their decimal, so raw 10 is 1.0.
    const QByteArray expected = R"({
  "format": "tk40m-config",
  "version": 1,
  "module": {
    "station": 1,
    "baud": 9600,
    "parity": "NONE",
    "stop-bits": 1,
    "auto-send": true,
    "auto-send-interval": 1.0
  },
  "channels": {
    "CH2": {
      "input-type": "4~20mA",
      "lower-limit": -0.5,
      "rate": 20
    },
    "CH4": {
      "offset": 12.7
    }
  }
}
)";
    QCOMPARE(QString::fromUtf8(write(s)), QString::fromUtf8(expected));
    QCOMPARE(QString::fromUtf8(write(Settings())),
             QStringLiteral("{\n  \"format\": \"tk40m-config\",\n  \"version\": 1\n}\n"));
}

void tst_profile_format::roundTrip_data()
{
    QTest::addColumn<Settings>("settings");
    QTest::newRow("every setting") << full();
    QTest::newRow("nothing") << Settings();
    // Covers each input type name, including those with characters outside ASCII. The remainder
    // spreads the types over the channels: entry 5 goes to index 1, which is CH2, with raw limit
    // 1005, or 100.5.
    for (int i = 0; i < InputTypeCount; ++i) {
        Settings s;
        s.set(Item::InputType, i % ChannelCount, InputTypes[i].code);
        s.set(Item::UpperLimit, i % ChannelCount, 1000 + i);
        QTest::newRow(InputTypes[i].name) << s;
    }
    // Values that are easy to lose: a fractional stop-bit setting, a less common baud rate, and
    // offsets of -0.1 and 0.1, where the sign cannot be carried by the whole part because that is
    // 0.
    Settings odd;
    odd.set(Item::StopBits, -1, 1);
    odd.set(Item::BaudCode, -1, BaudCode43000);
    odd.set(Item::Offset, 0, -1);
    odd.set(Item::Offset, 1, 1);
    QTest::newRow("1.5 stop bits, 43000 baud, offsets of one tenth") << odd;
}

// Going from settings to text and back must give equal settings, and writing those again must give
// the same bytes. Saving a loaded profile unchanged thus leaves the file as it was.
void tst_profile_format::roundTrip()
{
    QFETCH(Settings, settings);
    const QByteArray text = write(settings);
    const Parsed p = parse(text);
    QVERIFY2(p.settings, qPrintable(p.error + QLatin1Char('\n') + QString::fromUtf8(text)));
    QVERIFY(*p.settings == settings);
    QCOMPARE(write(*p.settings), text);
}

void tst_profile_format::everyValueRoundTrips_data()
{
    QTest::addColumn<Key>("key");
    for (const Key& k : allKeys()) {
        // Keeps the seven module settings at channel -1 and the five of CH1 at channel 0, twelve
        // rows in all. The other channels have the same items, and the sweep over a 16-bit limit
        // is long enough once.
        if (k.channel <= 0)
            QTest::newRow(qPrintable(path(k))) << k;
    }
}

void tst_profile_format::everyValueRoundTrips()
{
    // Every register value the module takes, tenths included, comes back
    // from its file exactly; every other one is refused when set.
    QFETCH(Key, key);
    const ItemInfo& i = info(key.item);
    int taken = 0;
    // Starts one below the item's minimum and ends one above its maximum, so both edges are
    // crossed. The 64-bit counter leaves room for the extra steps.
    for (qint64 raw = i.min - 1; raw <= i.max + 1; ++raw) {
        Settings s;
        // checkValue() with the module's limits is the reference here, and set() has to agree with
        // it for each number, including gaps between valid codes.
        const bool takes =
            checkValue(key.item, raw, Limits::Module).kind == RequestError::Kind::None;
        QCOMPARE(s.set(key, raw), takes);
        if (!takes) {
            QVERIFY(s.isEmpty());
            continue;
        }
        ++taken;
        // The file holds this one setting alone. A lower limit without an upper one therefore has
        // to be read over its whole range, with nothing to compare it to.
        const Parsed p = parse(write(s));
        QVERIFY2(p.settings,
                 qPrintable(QStringLiteral("%1 = %2: %3").arg(path(key)).arg(raw).arg(p.error)));
        QCOMPARE(p.settings->value(key), std::optional<qint64>(raw));
    }
    // Without this, an item whose values were all refused would pass without a single file being
    // written or read.
    QVERIFY(taken > 0);
}

void tst_profile_format::onlyValuesTheModuleTakes_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<qint64>("raw");
    // The first rows use a wrong value in a valid place, the last ones a valid value in a wrong
    // place. Rate code 0 and station 1 are both good, so there it is the channel that must cause
    // the refusal; index 4 is one past CH4.
    QTest::newRow("baud code 1 names no rate") << Key{Item::BaudCode, -1} << qint64(1);
    QTest::newRow("input type 0x24") << Key{Item::InputType, 0} << qint64(0x24);
    QTest::newRow("rate code 7") << Key{Item::Rate, 3} << qint64(7);
    QTest::newRow("station 0") << Key{Item::Station, -1} << qint64(0);
    QTest::newRow("offset 128") << Key{Item::Offset, 1} << qint64(128);
    QTest::newRow("a reading") << Key{Item::Temperature, 1} << qint64(0);
    QTest::newRow("a command") << Key{Item::Restart, -1} << qint64(RestartWord);
    QTest::newRow("channel item without a channel") << Key{Item::Rate, -1} << qint64(0);
    QTest::newRow("module item on a channel") << Key{Item::Station, 0} << qint64(1);
    QTest::newRow("channel 4") << Key{Item::Rate, 4} << qint64(0);
}

void tst_profile_format::onlyValuesTheModuleTakes()
{
    QFETCH(Key, key);
    QFETCH(qint64, raw);
    Settings s;
    // A refused set() must leave no trace, neither an entry in the settings nor a value that can
    // be looked up under the key.
    QVERIFY(!s.set(key, raw));
    QVERIFY(s.isEmpty());
    QVERIFY(!s.value(key));
}

// The first column is the profile from the file and the second is the state of the module. Only
// what the profile names is compared, so an empty profile differs from nothing.
void tst_profile_format::differences_data()
{
    QTest::addColumn<Settings>("profile");
    QTest::addColumn<Settings>("module");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("equal") << full() << full() << QStringList();
    QTest::newRow("empty profile") << Settings() << full() << QStringList();

    // Both values equal those in full(): -128 + 85 is -43 for CH2, and the station is 5. The
    // settings that only the module has must not be listed.
    Settings part;
    part.set(Item::Offset, 1, -43);
    part.set(Item::Station, -1, 5);
    QTest::newRow("a partial profile names only its own") << part << full() << QStringList();

    // Changed in a different order from the one expected, since the lines must follow the order of
    // the file. Raw 12 against -43 reads 1.2 mV against -4.3 mV, as both sides have CH2 as a
    // millivolt input.
    Settings changed = full();
    changed.set(Item::Rate, 3, 0);
    changed.set(Item::BaudCode, -1, 5);
    changed.set(Item::Offset, 1, 12);
    QTest::newRow("in file order, units of each side")
        << changed << full()
        << QStringList{QStringLiteral("module.baud: file 9600 baud, module 19200 baud"),
                       QStringLiteral("channels.CH2.offset: file 1.2 mV, module -4.3 mV"),
                       QStringLiteral("channels.CH4.rate: file 20 Hz, module 1000 Hz")};

    // Each side is shown in the unit of its own input type: raw 20 is 2.0 V for the file, and raw
    // 32767 is 3276.7 °C for the module's PT100.
    Settings retype;
    retype.set(Item::InputType, 0, 0x28); // "0~2V"
    retype.set(Item::UpperLimit, 0, 20);
    QTest::newRow("new input type: limits in its unit")
        << retype << full()
        << QStringList{QStringLiteral("channels.CH1.input-type: file 0~2V, module PT100"),
                       QStringLiteral("channels.CH1.upper-limit: file 2.0 V, module 3276.7 °C")};

    // A setting missing on the module side is reported as not read, not as equal. The limits of
    // CH3 have the same raw values on both sides and stay out of the list, even though the
    // module's input type is unknown.
    Settings notRead = full();
    notRead.unset({Item::Parity, -1});
    notRead.unset({Item::InputType, 2});
    QTest::newRow("not read on the module")
        << full() << notRead
        << QStringList{QStringLiteral("module.parity: file EVEN, module not read"),
                       QStringLiteral("channels.CH3.input-type: file 4~20mA, module not read")};
}

void tst_profile_format::differences()
{
    QFETCH(Settings, profile);
    QFETCH(Settings, module);
    QFETCH(QStringList, expected);
    QStringList got;
    for (const Difference& d : diff(profile, module))
        got << describe(d);
    QCOMPARE(got, expected);
}

// Puts the text for people beside the JSON text for the same raw value. The unit appears only in
// the first, so jsonValue() takes no unit.
void tst_profile_format::valueTexts_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<Unit>("unit");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("station") << Item::Station << qint64(247) << Unit::None << "247"
                             << QByteArray("247");
    QTest::newRow("baud") << Item::BaudCode << qint64(11) << Unit::None << "115200 baud"
                          << QByteArray("115200");
    QTest::newRow("parity") << Item::Parity << qint64(1) << Unit::None << "ODD"
                            << QByteArray("\"ODD\"");
    QTest::newRow("stop bits") << Item::StopBits << qint64(1) << Unit::None << "1.5"
                               << QByteArray("1.5");
    // The two forms differ in the word as well: people read off, while the file has the JSON
    // literal false.
    QTest::newRow("auto-send off")
        << Item::AutoSendState << qint64(0) << Unit::None << "off" << QByteArray("false");
    QTest::newRow("protocol") << Item::AutoSendProtocol << qint64(0) << Unit::None << "1"
                              << QByteArray("1");
    QTest::newRow("interval") << Item::AutoSendInterval << qint64(65535) << Unit::None << "6553.5 s"
                              << QByteArray("6553.5");
    // The JSON bytes are the UTF-8 form of the plus-minus sign. The literal is split after them,
    // because the digits 15 would otherwise be read as part of the hex escape.
    QTest::newRow("input type") << Item::InputType << qint64(0x21) << Unit::None << "±15mV"
                                << QByteArray("\"\xC2\xB1"
                                              "15mV\"");
    QTest::newRow("offset °C") << Item::Offset << qint64(-1) << Unit::Celsius << "-0.1 °C"
                               << QByteArray("-0.1");
    QTest::newRow("limit mA") << Item::UpperLimit << qint64(200) << Unit::Milliampere << "20.0 mA"
                              << QByteArray("20.0");
    QTest::newRow("rate") << Item::Rate << qint64(6) << Unit::None << "1000 Hz"
                          << QByteArray("1000");
}

void tst_profile_format::valueTexts()
{
    QFETCH(Item, item);
    QFETCH(qint64, raw);
    QFETCH(Unit, unit);
    QFETCH(QString, text);
    QFETCH(QByteArray, json);
    QCOMPARE(valueText(item, raw, unit), text);
    QCOMPARE(jsonValue(item, raw), json);
}

// Ties the format document to the code: its first JSON block must parse and be exactly what
// write() produces. A change to the layout therefore has to be made in the document too.
void tst_profile_format::documentedExampleReads()
{
    // The build supplies the path of the document as a string macro. The file is opened without
    // text mode, so line endings reach the search below unchanged.
    QFile f(QStringLiteral(TK40M_FORMAT_MD));
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray doc = f.readAll();
    const qsizetype begin = doc.indexOf("```json\n");
    QVERIFY(begin >= 0);
    // The opening marker with its newline is 8 characters long, so the example starts at begin +
    // 8. It runs up to the closing fence and keeps its last newline, which write() also ends with.
    const qsizetype end = doc.indexOf("```", begin + 8);
    const QByteArray example = doc.mid(begin + 8, end - begin - 8);
    const Parsed p = parse(example);
    QVERIFY2(p.settings, qPrintable(p.error));
    // The example has to name all seven module settings and ten channel settings, as many as two
    // full channels. It carries no origin, because the text compared below is written without one.
    QCOMPARE(p.settings->keys().size(), 7 + 2 * 5);
    // Written as a program writes it, the example is the same text.
    QCOMPARE(QString::fromUtf8(write(*p.settings)), QString::fromUtf8(example));
}

void tst_profile_format::originWrittenAndRead()
{
    // A file saved from a module names it and the time it was read: version 2.
    profile::Origin origin;
    origin.moduleId = 24709;
    origin.readAt = QDateTime(QDate(2027, 1, 3), QTime(5, 40, 11), Qt::UTC);
    const QByteArray text = write(full(), origin);
    // Giving an origin raises the version to 2 and puts its two members ahead of the settings.
    QVERIFY2(text.startsWith("{\n  \"format\": \"tk40m-config\",\n  \"version\": 2,\n"
                             "  \"module-id\": 24709,\n  \"read-at\": \"2027-01-03T05:40:11Z\",\n"),
             text.constData());
    const Parsed p = parse(text);
    QVERIFY2(p, qPrintable(p.error));
    QVERIFY(*p.settings == full());
    QCOMPARE(p.origin.moduleId, std::optional<quint16>(24709));
    QCOMPARE(p.origin.readAt, origin.readAt);
    QCOMPARE(write(*p.settings, p.origin), text);
    // A time given in another zone is written in UTC.
    profile::Origin local;
    // The zone is 8 hours, or 28800 seconds, ahead of UTC, so 13:40:11 there is 05:40:11 in UTC.
    // The origin has no module id, and that member must then be left out.
    local.readAt = QDateTime(QDate(2027, 1, 3), QTime(13, 40, 11), QTimeZone(8 * 3600));
    QVERIFY(write(Settings{}, local).contains("\"read-at\": \"2027-01-03T05:40:11Z\""));
    QVERIFY(!write(Settings{}, local).contains("module-id"));

    // Without an origin: the version-1 text as before, read as before.
    QCOMPARE(write(full(), profile::Origin{}), write(full()));
    QVERIFY(write(full()).contains("\"version\": 1,"));
    const Parsed v1 = parse(write(full()));
    QVERIFY2(v1, qPrintable(v1.error));
    QVERIFY(*v1.settings == full());
    QVERIFY(v1.origin.isEmpty());
    // A version-2 file may leave its origin out.
    const Parsed bare =
        parse(R"({"format": "tk40m-config", "version": 2, "module": {"station": 3}})");
    QVERIFY2(bare, qPrintable(bare.error));
    QCOMPARE(bare.settings->value(Item::Station), std::optional<qint64>(3));
    QVERIFY(bare.origin.isEmpty());
}

// The tests need no event loop, so this main() creates no application object. The include after it
// brings in the meta-object code, which is needed there because the class with Q_OBJECT is defined
// in a source file and not in a header.
QTEST_APPLESS_MAIN(tst_profile_format)
#include "tst_profile_format.moc"
