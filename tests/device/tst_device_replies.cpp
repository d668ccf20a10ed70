/*
 * Holds reply checking and decoding to hand-written frames and to the console's own decoder,
 * protocol::decodeReply. Table rows give frames as hex, crc() completes them, and render() turns a
 * decoded value into one line, so that number, unit, decimals, list entry and signal are all
 * compared at once. The comparison tests build the same reply bytes for both decoders, write the
 * typed value as the window would with asWindow() and the console's changes with consoleText(),
 * and demand equal strings. The helpers keep no state, so the tests can run in any order.
 */
#include "reply.h"

#include "codec.h"
#include "decoding.h"
#include "requests.h"

#include <QtTest>

#include <charconv>
#include <cmath>
#include <random>

using namespace device;

// Lets these types travel as QVariant through the columns of the data tables and back out through
// QFETCH.
Q_DECLARE_METATYPE(device::Item)
Q_DECLARE_METATYPE(device::Request)
Q_DECLARE_METATYPE(device::ReplyCheck)

namespace
{

/// A frame with its CRC appended: crc("01 03 02 00 FD").
QByteArray crc(const char* hex)
{
    // fromHex skips the blanks between byte pairs, so frames can be written the way they are read.
    return codec::appendCrc(QByteArray::fromHex(hex));
}
// Bytes exactly as given, for frames that must be cut short or carry a wrong CRC, and as the head
// of frames that get their CRC later.
QByteArray raw(const char* hex)
{
    return QByteArray::fromHex(hex);
}
QString u(const char* s)
{
    return QString::fromUtf8(s);
}

// For requests that are expected to build. Q_ASSERT stops a debug build when one does not.
Request req(const Built& b)
{
    Q_ASSERT(b.request);
    return *b.request;
}

// The switch has no default, so a compiler with switch warnings on points out a Validity that is
// missing here.
const char* validityName(Validity v)
{
    switch (v) {
    case Validity::Ok:
        return "Ok";
    case Validity::SensorOpen:
        return "SensorOpen";
    case Validity::LoopOpen:
        return "LoopOpen";
    case Validity::LoopShorted:
        return "LoopShorted";
    case Validity::OutOfRange:
        return "OutOfRange";
    case Validity::UnknownCode:
        return "UnknownCode";
    }
    return "?";
}

// Appends the number of decimals after a slash so that it is compared too: 25.3 with one decimal
// in °C becomes "25.3°C/1". A reading that isn't ok shows the name of its validity in place of the
// number.
QString reading(const Reading& r)
{
    const QString unit = QString::fromUtf8(unitSymbol(r.unit));
    if (!r.ok()) {
        // A reading that isn't ok must carry NaN, so that nobody can take its number for a
        // measurement. This text matches no expected row and makes the test fail.
        if (!std::isnan(r.number))
            return QStringLiteral("NOT NaN");
        return QLatin1String(validityName(r.validity)) + unit;
    }
    return QString::number(r.number, 'f', r.decimals) + unit + '/' + QString::number(r.decimals);
}

/// A value as one line: "raw=253 25.3°C/1", "raw=5 9600baud/0 entry=5",
/// "raw=20000 20000/0 signal=20.000mA/3".
QString render(const std::optional<Value>& v)
{
    if (!v)
        return QStringLiteral("none");
    QString s = QStringLiteral("raw=%1 ").arg(v->raw) + reading(v->reading);
    // A negative entry means that the value names no entry of a list, so the part is left out and
    // the rows show none.
    if (v->entry >= 0)
        s += QStringLiteral(" entry=%1").arg(v->entry);
    if (v->signal)
        s += QStringLiteral(" signal=") + reading(*v->signal);
    return s;
}

// Without a precision, to_chars writes the fewest digits that read back as the same F, and the
// fixed format keeps exponents out: 25.3 gives "25.3" and 25.0 gives "25".
template <typename F> QString shortest(F value)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
    // to_chars writes no terminating zero, so the length has to come from the returned end
    // pointer.
    return QString::fromLatin1(buf, int(res.ptr - buf));
}

/// The MAV caption the window makes of a signal.
QString caption(const Reading& r)
{
    // The two loop states are put into words before any formatting, because their number is NaN.
    // What is left is formatted with at most three decimals, so a volt reading with four loses its
    // last one here.
    if (r.validity == Validity::LoopOpen)
        return u("开路");
    if (r.validity == Validity::LoopShorted)
        return u("短路");
    // The form's "0.000" or "0.00": three digits at most.
    return protocol::readingText(r.number, std::min(r.decimals, 3),
                                 QString::fromUtf8(unitSymbol(r.unit)));
}

/// The window's fields as the window makes them of a typed value, written as
/// the console's field changes are: `c="…"`, caption `MAV^"…"`.
QString asWindow(Item item, const QString& field, const std::optional<Value>& v)
{
    // No value means no field changes, and consoleText() of no changes is an empty string as well.
    if (!v)
        return QString();
    const QString error = u("错误");
    QString text;
    // The items differ in what counts as an error. An open sensor turns a temperature into the
    // error text, while offset and limits are always written as numbers, since -2048 is an
    // ordinary value there. Converter counts show the error text whenever the reading isn't ok,
    // and otherwise the raw count.
    switch (item) {
    case Item::Temperature:
    case Item::ModuleTemperature:
        text = v->reading.validity == Validity::SensorOpen ? error : shortest(v->reading.number);
        break;
    case Item::Offset:
    case Item::UpperLimit:
    case Item::LowerLimit:
        text = shortest(v->reading.number);
        break;
    case Item::Temperature100:
        text = v->reading.validity == Validity::SensorOpen ? error : shortest(v->reading.number);
        break;
    case Item::Converter:
    case Item::Converter32:
        text = v->reading.ok() ? QString::number(v->raw) : error;
        break;
    default:
        text = QString::number(v->raw);
        break;
    }
    QString out = field + "=\"" + text + '"';
    // The caption is added even when the field shows the error text. Bytes 7F F0 under 4~20mA give
    // the error text in the field and the open-loop word in the caption.
    if (v->signal)
        out += QStringLiteral("; MAV^\"") + caption(*v->signal) + '"';
    return out;
}

/// The console's field changes as one line.
QString consoleText(const protocol::ReplyEffects& fx)
{
    QStringList parts;
    // The changes keep the order in which the console made them, so a match also requires the
    // field first and its caption second, as asWindow() writes them.
    for (const auto& c : fx.changes) {
        if (c.kind == protocol::FieldChange::Caption)
            parts << c.control + "^\"" + c.value.toString() + '"';
        else
            parts << c.control + "=\"" + c.value.toString() + '"';
    }
    return parts.join(QStringLiteral("; "));
}

// A reply of station 1 to a one-register read with function 03, high byte first: 253 becomes 01 03
// 02 00 FD and its CRC.
QByteArray reply16(quint16 n)
{
    QByteArray b = raw("010302");
    b.append(char(n >> 8));
    b.append(char(n & 0xFF));
    return codec::appendCrc(b);
}

// The two-register counterpart of reply16(), highest byte first: 2537 becomes 01 03 04 00 00 09 E9
// and its CRC.
QByteArray reply32(qint32 l)
{
    // Shifting an unsigned copy gives the two's complement bytes of a negative number: -20480 goes
    // out as FF FF B0 00.
    const quint32 v = quint32(l);
    QByteArray b = raw("010304");
    for (int shift = 24; shift >= 0; shift -= 8)
        b.append(char((v >> shift) & 0xFF));
    return codec::appendCrc(b);
}

} // namespace

// QtTest runs each slot once per row of the slot with the same name and _data at its end, and once
// where there is none. A failed QCOMPARE or QVERIFY leaves the slot at once, so later lines may
// rely on what earlier ones established.
class tst_device_replies : public QObject
{
    Q_OBJECT
private slots:
    void check_data();
    void check();
    void exceptionAndEcho();
    void decode_data();
    void decode();
    void decodeNothing_data();
    void decodeNothing();
    void settingsRoundTrip_data();
    void settingsRoundTrip();
    void tenthsEqualTheConsoleText();
    void asTheConsoleShowsIt_data();
    void asTheConsoleShowsIt();
    void codesAsTheConsoleSelects();
    void fixedTextOneRounding_data();
    void fixedTextOneRounding();
};

void tst_device_replies::check_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<ReplyCheck>("check");

    const Request read = req(readRequest(Item::Temperature, 1, 1));   // 01 03 00 29 00 01
    const Request read2 = req(readRequest(Item::Converter32, 1, 0));  // 01 03 03 34 00 02
    // Given station 7, yet the frame goes to station 00. The answer may therefore carry the
    // module's own number, and the two station 00 read rows below accept 01 as well as 00.
    const Request at0 = req(readRequest(Item::ModuleTemperature, 7)); // 00 03 00 20 00 01
    const Request input = req(readRequest(Item::Protocol2, 1, 0));    // 01 04 00 00 00 01
    // -10 travels as its 16-bit two's complement, FF F6.
    const Request write = req(writeRequest(Item::Offset, 1, 0, -10)); // 01 06 02 F8 FF F6
    using C = ReplyCheck;

    QTest::newRow("read reply") << read << crc("01 03 02 00 FD") << C::Data;
    QTest::newRow("two-register reply") << read2 << crc("01 03 04 00 00 01 2C") << C::Data;
    QTest::newRow("input register reply") << input << crc("01 04 02 7F FF") << C::Data;
    QTest::newRow("station 00 answered by 01") << at0 << crc("01 03 02 01 1D") << C::Data;
    QTest::newRow("station 00 answered by 00") << at0 << crc("00 03 02 01 1D") << C::Data;
    QTest::newRow("write echo") << write << write.frame() << C::Data;
    // A write is confirmed only by its exact echo, at station 00 too.
    const Request write0 = req(writeRequest(Item::Offset, 0, 0, -10)); // 00 06 02 F8 FF F6
    QTest::newRow("write at station 00 echoed") << write0 << write0.frame() << C::Data;
    QTest::newRow("write at station 00 echoed by 01")
        << write0 << crc("01 06 02 F8 FF F6") << C::WrongStation;
    QTest::newRow("exception of a write at station 00")
        << write0 << crc("00 86 02") << C::Exception;
    // An exception repeats the function with its top bit set, 03 as 83, followed by a single code
    // byte.
    QTest::newRow("exception 02") << read << crc("01 83 02") << C::Exception;
    QTest::newRow("exception of a write") << write << crc("01 86 03") << C::Exception;
    QTest::newRow("exception of function 4") << input << crc("01 84 02") << C::Exception;

    // The shortest whole frame is an exception of five bytes: station, function, code and two of
    // CRC. Anything below that is judged by its length alone.
    QTest::newRow("too short: 4 bytes") << read << raw("01 03 02 00") << C::TooShort;
    QTest::newRow("too short: empty") << read << QByteArray() << C::TooShort;
    QTest::newRow("bad CRC") << read << raw("01 03 02 00 FD 00 00") << C::BadCrc;
    // The CRC is computed for FD and the data byte changed afterwards, so the frame keeps its
    // shape and only the CRC gives it away.
    QByteArray flipped = crc("01 03 02 00 FD");
    flipped[4] = char(0xFC);
    QTest::newRow("one bit off") << read << flipped << C::BadCrc;
    QTest::newRow("station 02 for 01") << read << crc("02 03 02 00 FD") << C::WrongStation;
    // The station is judged before the exception bit: a refusal from station 02 says nothing about
    // a request sent to 01.
    QTest::newRow("exception of another station") << read << crc("02 83 02") << C::WrongStation;
    QTest::newRow("function 04 for 03") << read << crc("01 04 02 00 FD") << C::WrongFunction;
    QTest::newRow("function 03 for 04") << input << crc("01 03 02 7F FF") << C::WrongFunction;
    // The function is compared without its top bit, so 84 is a refusal of function 04 and no
    // answer to a read with 03.
    QTest::newRow("exception of another function") << read << crc("01 84 02") << C::WrongFunction;
    QTest::newRow("exception one byte long") << read << crc("01 83 02 00") << C::WrongLength;
    // Here the frame is whole in itself but holds two registers where one was asked for. Its
    // length is wrong too, nine bytes instead of seven, so the verdict shows that the byte count
    // is judged before the length.
    QTest::newRow("byte count 04 for one register")
        << read << crc("01 03 04 00 FD 00 00") << C::WrongByteCount;
    QTest::newRow("byte count 02 for two") << read2 << crc("01 03 02 00 00") << C::WrongByteCount;
    // The byte count is the one asked for, but the frame is longer than that count allows.
    QTest::newRow("a byte too many") << read << crc("01 03 02 00 FD 00") << C::WrongLength;
    QTest::newRow("a byte too few") << read2 << crc("01 03 04 00 00 01") << C::WrongLength;
    // The length is right in this row and the next, so only comparing register and value with the
    // request finds the difference.
    QTest::newRow("echo of another value") << write << crc("01 06 02 F8 FF F7") << C::WrongEcho;
    QTest::newRow("echo of another register") << write << crc("01 06 02 F9 FF F6") << C::WrongEcho;
    QTest::newRow("echo cut short") << write << crc("01 06 02 F8 FF") << C::WrongLength;
    // Function and CRC fit, but an echo has eight bytes and this frame has seven. The length
    // settles it before any content is compared.
    QTest::newRow("read reply to a write") << write << crc("01 06 02 00 FD") << C::WrongLength;
}

void tst_device_replies::check()
{
    QFETCH(Request, request);
    QFETCH(QByteArray, reply);
    QFETCH(ReplyCheck, check);
    QCOMPARE(checkReply(request, reply), check);
    // An exception counts as a match: it is a refusal, but still the answer to this very request.
    // Every other verdict means the bytes belong to something else or are damaged.
    QCOMPARE(replyMatches(request, reply),
             check == ReplyCheck::Data || check == ReplyCheck::Exception);
}

void tst_device_replies::exceptionAndEcho()
{
    QCOMPARE(exceptionCode(crc("01 83 02")), std::optional<quint8>(2));
    QCOMPARE(exceptionCode(crc("01 86 04")), std::optional<quint8>(4));
    QCOMPARE(exceptionCode(crc("01 03 02 00 FD")), std::nullopt);
    QCOMPARE(exceptionCode(raw("01 83")), std::nullopt);
    const Request reset = req(commandRequest(Item::ResetLine, 1));
    QCOMPARE(echoedValue(reset.frame()), std::optional<quint16>(ResetWord));
    QCOMPARE(echoedValue(crc("01 86 02")), std::nullopt);
    QCOMPARE(echoedValue(raw("01 06 01 09 5A")), std::nullopt);
    // The window's confirmation of a reset is this echo; it agrees with the console's.
    for (const QByteArray& r :
         {reset.frame(), crc("01 06 01 09 5A A4"), crc("01 86 02"), raw("01 06 01 09 5A A5")}) {
        // An empty optional compares unequal to any word, so a reply that has no echoed value
        // leaves the reset unconfirmed.
        const bool confirmed = echoedValue(r) == ResetWord;
        QCOMPARE(confirmed,
                 protocol::decodeReply(4, r, -1, false).messageBox.has_value()); // the reset's code
    }
}

void tst_device_replies::decode_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<int>("type"); // input type code, -1 for none given
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("value");

    // Rows give the frame without its CRC and the expected value in the one-line form that
    // render() writes.
    auto row = [](const char* name, Item item, int type, const char* hex, const char* value) {
        QTest::newRow(name) << item << type << crc(hex) << QString::fromUtf8(value);
    };
    // Temperatures: -2048 is an open sensor for the temperatures only.
    row("temperature F8 00", Item::Temperature, -1, "01 03 02 F8 00", "raw=-2048 SensorOpen°C");
    row("temperature 00 FD", Item::Temperature, -1, "01 03 02 00 FD", "raw=253 25.3°C/1");
    row("temperature 00 FA", Item::Temperature, -1, "01 03 02 00 FA", "raw=250 25.0°C/1");
    row("temperature FF FB", Item::Temperature, -1, "01 03 02 FF FB", "raw=-5 -0.5°C/1");
    row("temperature 7F FF", Item::Temperature, -1, "01 03 02 7F FF", "raw=32767 3276.7°C/1");
    // A type given for a temperature sensor leaves the unit in place; compare the 4~20mA row
    // below, where it goes.
    row("temperature of a K channel", Item::Temperature, 0x10, "01 03 02 00 FD",
        "raw=253 25.3°C/1");
    // A signal channel's temperature register, offset and limits hold values
    // of its scaled range: no unit, not the signal's.
    row("temperature of a 4~20mA channel", Item::Temperature, 0x42, "01 03 02 00 FD",
        "raw=253 25.3/1");
    row("module temperature F8 00", Item::ModuleTemperature, -1, "01 03 02 F8 00",
        "raw=-2048 SensorOpen°C");
    row("module temperature 01 1D", Item::ModuleTemperature, -1, "01 03 02 01 1D",
        "raw=285 28.5°C/1");
    row("module temperature ignores the type", Item::ModuleTemperature, 0x42, "01 03 02 01 1D",
        "raw=285 28.5°C/1");
    // The open-sensor mark of the hundredths is ten times that of the tenths: FF FF B0 00 is
    // -20480.
    row("hundredths -20480", Item::Temperature100, -1, "01 03 04 FF FF B0 00",
        "raw=-20480 SensorOpen°C");
    row("hundredths 2537", Item::Temperature100, -1, "01 03 04 00 00 09 E9", "raw=2537 25.37°C/2");
    row("hundredths -1", Item::Temperature100, -1, "01 03 04 FF FF FF FF", "raw=-1 -0.01°C/2");
    row("upper F8 00 is a number", Item::UpperLimit, -1, "01 03 02 F8 00", "raw=-2048 -204.8°C/1");
    row("lower 80 00", Item::LowerLimit, -1, "01 03 02 80 00", "raw=-32768 -3276.8°C/1");
    row("offset 00 7F", Item::Offset, -1, "01 03 02 00 7F", "raw=127 12.7°C/1");
    row("offset of a mV channel", Item::Offset, 0x22, "01 03 02 FF 80", "raw=-128 -12.8/1");
    row("upper of a V channel", Item::UpperLimit, 0x27, "01 03 02 00 0A", "raw=10 1.0/1");
    // Numbers.
    row("id FF FF", Item::RandomId, -1, "01 03 02 FF FF", "raw=65535 65535/0");
    row("station 00 05", Item::Station, -1, "01 03 02 00 05", "raw=5 5/0");
    row("interval 00 0A", Item::AutoSendInterval, -1, "01 03 02 00 0A", "raw=10 1.0s/1");
    // The interval is unsigned: FF FF is 65535 tenths of a second, 6553.5 s, not a negative time.
    row("interval FF FF", Item::AutoSendInterval, -1, "01 03 02 FF FF", "raw=65535 6553.5s/1");
    // Codes.
    row("baud 9600", Item::BaudCode, -1, "01 03 02 00 05", "raw=5 9600baud/0 entry=5");
    row("baud 43000", Item::BaudCode, -1, "01 03 02 00 08", "raw=8 43000baud/0 entry=8");
    row("baud 1200", Item::BaudCode, -1, "01 03 02 00 02", "raw=2 1200baud/0 entry=2");
    row("baud 115200", Item::BaudCode, -1, "01 03 02 00 0B", "raw=11 115200baud/0 entry=11");
    row("baud code 1 names no rate", Item::BaudCode, -1, "01 03 02 00 01", "raw=1 UnknownCodebaud");
    row("baud code 12", Item::BaudCode, -1, "01 03 02 00 0C", "raw=12 UnknownCodebaud");
    // 01 05 has the low byte of 9600 baud but must not be taken for it: the whole register is the
    // code, 261.
    row("baud code 01 05", Item::BaudCode, -1, "01 03 02 01 05", "raw=261 UnknownCodebaud");
    row("parity even", Item::Parity, -1, "01 03 02 00 02", "raw=2 2/0 entry=2");
    row("parity 3", Item::Parity, -1, "01 03 02 00 03", "raw=3 UnknownCode");
    row("stop bits 1.5", Item::StopBits, -1, "01 03 02 00 01", "raw=1 1.5/1 entry=1");
    row("stop bits 2.0", Item::StopBits, -1, "01 03 02 00 02", "raw=2 2.0/1 entry=2");
    row("stop bits 3", Item::StopBits, -1, "01 03 02 00 03", "raw=3 UnknownCode");
    row("auto-send on", Item::AutoSendState, -1, "01 03 02 00 01", "raw=1 1/0 entry=1");
    row("auto-send off", Item::AutoSendState, -1, "01 03 02 00 00", "raw=0 0/0 entry=0");
    row("auto-send 2", Item::AutoSendState, -1, "01 03 02 00 02", "raw=2 UnknownCode");
    // The number is the protocol's, the raw value its code, one lower: code 1 reads as protocol 2.
    row("protocol 2", Item::AutoSendProtocol, -1, "01 03 02 00 01", "raw=1 2/0 entry=1");
    row("protocol code 2", Item::AutoSendProtocol, -1, "01 03 02 00 02", "raw=2 UnknownCode");
    // The entry is a position in the list of input types, not the code: 0x42 stands at position 20
    // and 0x10 at position 2.
    row("input type 4~20mA", Item::InputType, -1, "01 03 02 00 42", "raw=66 66/0 entry=20");
    row("input type K", Item::InputType, -1, "01 03 02 00 10", "raw=16 16/0 entry=2");
    row("input type PT100", Item::InputType, -1, "01 03 02 00 00", "raw=0 0/0 entry=0");
    row("input type 0x24", Item::InputType, -1, "01 03 02 00 24", "raw=36 UnknownCode");
    row("input type 01 10", Item::InputType, -1, "01 03 02 01 10", "raw=272 UnknownCode");
    row("rate 1000HZ", Item::Rate, -1, "01 03 02 00 06", "raw=6 1000Hz/0 entry=6");
    row("rate 20HZ", Item::Rate, -1, "01 03 02 00 00", "raw=0 20Hz/0 entry=0");
    row("rate 7", Item::Rate, -1, "01 03 02 00 07", "raw=7 UnknownCodeHz");
    // Converter value, 16-bit form.
    row("ad 7F F0 4~20mA", Item::Converter, 0x42, "01 03 02 7F F0",
        "raw=32752 OutOfRange signal=LoopOpenmA");
    row("ad 7F FF 4~20mA", Item::Converter, 0x42, "01 03 02 7F FF",
        "raw=32767 OutOfRange signal=LoopShortedmA");
    row("ad 4E 20 4~20mA", Item::Converter, 0x42, "01 03 02 4E 20",
        "raw=20000 20000/0 signal=20.000mA/3");
    // With 0 at 4 mA and 20000 at 20 mA, a count is worth 16 / 20000 = 0.0008 mA. A count of -1 is
    // therefore 3.9992 mA, shown as 3.999 in the next row.
    row("ad 00 00 4~20mA", Item::Converter, 0x42, "01 03 02 00 00", "raw=0 0/0 signal=4.000mA/3");
    row("ad FF FF 4~20mA", Item::Converter, 0x42, "01 03 02 FF FF", "raw=-1 -1/0 signal=3.999mA/3");
    // 30000 is the last count that is still ok. One more makes the reading OutOfRange, while the
    // signal is worked out all the same, as the next row shows.
    row("ad 75 30 edge", Item::Converter, 0x20, "01 03 02 75 30",
        "raw=30000 30000/0 signal=30.000mV/3");
    row("ad 75 31 beyond", Item::Converter, 0x20, "01 03 02 75 31",
        "raw=30001 OutOfRange signal=30.001mV/3");
    // 7F F0 means an open loop for 4~20mA only. For a millivolt range it is an ordinary count
    // beyond the limit.
    row("ad 7F F0 0~15mV is no loop", Item::Converter, 0x20, "01 03 02 7F F0",
        "raw=32752 OutOfRange signal=32.752mV/3");
    // The worth of a count depends on the range: 0.01 mV here, so 10000 counts are 100.00 mV,
    // against 0.001 mV in the 0~15mV rows.
    row("ad 27 10 0~100mV", Item::Converter, 0x22, "01 03 02 27 10",
        "raw=10000 10000/0 signal=100.00mV/2");
    // A volt range counts 0.1 mV: every digit of the count is kept (0.1234 V
    // for 1234 counts, not 0.123 V).
    row("ad 27 10 ±1V", Item::Converter, 0x27, "01 03 02 27 10",
        "raw=10000 10000/0 signal=1.0000V/4");
    row("ad 04 D2 0~1V", Item::Converter, 0x26, "01 03 02 04 D2",
        "raw=1234 1234/0 signal=0.1234V/4");
    row("ad FB 2E ±2V", Item::Converter, 0x29, "01 03 02 FB 2E",
        "raw=-1234 -1234/0 signal=-0.1234V/4");
    row("ad 27 10 ±20mA", Item::Converter, 0x41, "01 03 02 27 10",
        "raw=10000 10000/0 signal=10.000mA/3");
    // A thermocouple has no electrical range to scale to, so the value comes without a signal. The
    // next two rows expect the same when the type is not given or its code is unknown.
    row("ad of a thermocouple", Item::Converter, 0x13, "01 03 02 27 10", "raw=10000 10000/0");
    row("ad, type not given", Item::Converter, -1, "01 03 02 27 10", "raw=10000 10000/0");
    row("ad, type 0x24 unknown", Item::Converter, 0x24, "01 03 02 27 10", "raw=10000 10000/0");
    // Converter value, 32-bit form: R = L / 10 rounded half to even.
    row("ad32 25 0~15mV", Item::Converter32, 0x20, "01 03 04 00 00 00 19",
        "raw=25 25/0 signal=0.002mV/3");
    // 35 / 10 is 3.5 and goes to the even 4, as 2.5 went to 2 in the row above. Rounding halves
    // upward would give 3 there.
    row("ad32 35 0~15mV", Item::Converter32, 0x20, "01 03 04 00 00 00 23",
        "raw=35 35/0 signal=0.004mV/3");
    row("ad32 300000", Item::Converter32, 0x20, "01 03 04 00 04 93 E0",
        "raw=300000 300000/0 signal=30.000mV/3");
    // The limit is applied to L before the division: 300001 is out of range although it rounds to
    // 30000 and shows the same 30.000mV as the row above.
    row("ad32 300001", Item::Converter32, 0x20, "01 03 04 00 04 93 E1",
        "raw=300001 OutOfRange signal=30.000mV/3");
    // The loop codes apply to the rounded R: 327520 / 10 is 32752, which is 7F F0, and 327670 / 10
    // is 32767, which is 7F FF.
    row("ad32 327520 4~20mA", Item::Converter32, 0x42, "01 03 04 00 04 FF 60",
        "raw=327520 OutOfRange signal=LoopOpenmA");
    row("ad32 327670 4~20mA", Item::Converter32, 0x42, "01 03 04 00 04 FF F6",
        "raw=327670 OutOfRange signal=LoopShortedmA");
    row("ad32 -1", Item::Converter32, -1, "01 03 04 FF FF FF FF", "raw=-1 -1/0");
    // Protocol 1: 32767 stands for zero.
    row("p1 7F FF ±15mV", Item::Protocol1, 0x21, "01 03 02 7F FF",
        "raw=32767 32767/0 signal=0.000mV/3");
    row("p1 00 00 ±15mV", Item::Protocol1, 0x21, "01 03 02 00 00", "raw=0 0/0 signal=-15.000mV/3");
    row("p1 FF FF ±15mV", Item::Protocol1, 0x21, "01 03 02 FF FF",
        "raw=65535 65535/0 signal=15.000mV/3");
    // 65535 lies 32768 steps above zero while -20 mA lies only 32767 below it. 20 × 32768 / 32767
    // is 20.0006 mA and would show as 20.001, so the signal is held at the end of its range.
    row("p1 FF FF ±20mA limited", Item::Protocol1, 0x41, "01 03 02 FF FF",
        "raw=65535 65535/0 signal=20.000mA/3");
    row("p1 FF FF 0~20mA limited", Item::Protocol1, 0x40, "01 03 02 FF FF",
        "raw=65535 65535/0 signal=20.000mA/3");
    row("p1 00 00 ±20mA", Item::Protocol1, 0x41, "01 03 02 00 00", "raw=0 0/0 signal=-20.000mA/3");
    row("p1 FF FF 0~15mV over 32768", Item::Protocol1, 0x20, "01 03 02 FF FF",
        "raw=65535 65535/0 signal=15.000mV/3");
    row("p1 FF FF 0~100mV", Item::Protocol1, 0x22, "01 03 02 FF FF",
        "raw=65535 65535/0 signal=100.00mV/2");
    // For 4~20mA the whole register spans the range, with 4 mA at 0 and 20 mA at 65535, instead of
    // having its zero at 32767.
    row("p1 FF FF 4~20mA", Item::Protocol1, 0x42, "01 03 02 FF FF",
        "raw=65535 65535/0 signal=20.000mA/3");
    row("p1 00 00 4~20mA", Item::Protocol1, 0x42, "01 03 02 00 00", "raw=0 0/0 signal=4.000mA/3");
    row("p1 of a PT100", Item::Protocol1, 0x00, "01 03 02 FF FF", "raw=65535 65535/0");
    // Protocol 2: unipolar N over 65535, bipolar S over 32767.
    row("p2 80 00 ±20mA limited", Item::Protocol2, 0x41, "01 04 02 80 00",
        "raw=32768 32768/0 signal=-20.000mA/3");
    // raw stays unsigned in this item even where the signal is worked out from the signed value,
    // as the row above shows with 32768 for -20.000mA.
    row("p2 7F FF ±20mA", Item::Protocol2, 0x41, "01 04 02 7F FF",
        "raw=32767 32767/0 signal=20.000mA/3");
    row("p2 80 00 ±100mV", Item::Protocol2, 0x23, "01 04 02 80 00",
        "raw=32768 32768/0 signal=-100.00mV/2");
    row("p2 FF FF 0~100mV", Item::Protocol2, 0x22, "01 04 02 FF FF",
        "raw=65535 65535/0 signal=100.00mV/2");
    row("p2 FF FF 0~20mA", Item::Protocol2, 0x40, "01 04 02 FF FF",
        "raw=65535 65535/0 signal=20.000mA/3");
    // FF FF is -1 here, so 2 V × -1 / 32767 is about -0.00006 V. It rounds to zero but keeps its
    // sign, because reading() formats with QString::number.
    row("p2 FF FF ±2V", Item::Protocol2, 0x29, "01 04 02 FF FF",
        "raw=65535 65535/0 signal=-0.000V/3");
    // 32768 / 65535 of the 16 mA span, added to 4 mA, is 12.0001 mA.
    row("p2 80 00 4~20mA", Item::Protocol2, 0x42, "01 04 02 80 00",
        "raw=32768 32768/0 signal=12.000mA/3");
}

void tst_device_replies::decode()
{
    QFETCH(Item, item);
    QFETCH(int, type);
    QFETCH(QByteArray, reply);
    QFETCH(QString, value);
    Context context;
    // No type is told apart by -1, because 0x00 is a real code, that of a PT100.
    if (type >= 0)
        context.inputTypeCode = quint8(type);
    const auto v = device::decode(item, reply, context);
    QCOMPARE(render(v), value);
    // v can be read here: had nothing been decoded, the comparison of the rendered text would have
    // ended the test already.
    QCOMPARE(v->item, item);
    // Through the request, the same.
    const Built b = readRequest(item, 1, 0);
    QCOMPARE(render(device::decode(*b.request, reply, context)), value);
}

void tst_device_replies::decodeNothing_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("exception") << Item::Temperature << crc("01 83 02");
    // Long enough to hold a register's worth of data, so the top bit of the function has to rule
    // it out, not the length.
    QTest::newRow("exception, long") << Item::Temperature << crc("01 83 02 00 00");
    QTest::newRow("one data byte") << Item::Temperature << raw("01 03 02 00");
    QTest::newRow("empty") << Item::Station << QByteArray();
    // Three of the four data bytes have arrived; half a 32-bit number must not pass for a value.
    QTest::newRow("32-bit cut short") << Item::Converter32 << raw("01 03 04 00 00 00");
    QTest::newRow("hundredths cut short") << Item::Temperature100 << raw("01 03 04 00 00 09");
    QTest::newRow("restart is written only") << Item::Restart << crc("01 06 00 25 A5 5A");
    QTest::newRow("reset is written only") << Item::ResetLine << crc("01 06 01 09 5A A5");
}

void tst_device_replies::decodeNothing()
{
    QFETCH(Item, item);
    QFETCH(QByteArray, reply);
    QCOMPARE(render(device::decode(item, reply)), QStringLiteral("none"));
}

void tst_device_replies::settingsRoundTrip_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<int>("type");
    for (int k = 0; k < ItemCount; ++k) {
        if (isSetting(Item(k)))
            QTest::newRow(info(Item(k)).name) << Item(k) << -1;
    }
    // Such a channel's readings lose their unit. These two rows see to it that the numbers still
    // lead back to the same register values.
    QTest::newRow("offset of a mV channel") << Item::Offset << 0x22;
    QTest::newRow("upper limit of a mA channel") << Item::UpperLimit << 0x42;
}

void tst_device_replies::settingsRoundTrip()
{
    // A configuration reads a setting as a number in its unit and writes that
    // number back: every value the module takes comes back as the same register
    // value, and a write of it passes the module's limits.
    QFETCH(Item, item);
    QFETCH(int, type);
    Context context;
    if (type >= 0)
        context.inputTypeCode = quint8(type);
    const ItemInfo& i = info(item);
    int checked = 0;
    // Ranges wider than 2000 are walked in steps of 7, narrower ones value by value, so that short
    // code lists are covered in full.
    for (qint64 raw = i.min; raw <= i.max; raw += (i.max - i.min > 2000 ? 7 : 1)) {
        if (checkValue(item, raw, Limits::Module).kind != RequestError::Kind::None)
            continue; // codes the module doesn't have
        const auto v = device::decode(item, reply16(quint16(raw)), context);
        QVERIFY(v);
        QVERIFY2(v->reading.ok(), qPrintable(QString::number(raw)));
        QCOMPARE(v->raw, raw);
        // rawOf() gets the item and the number but no input type, so the number alone has to be
        // enough to find the register value again.
        QCOMPARE(rawOf(item, v->reading.number), std::optional<qint64>(raw));
        ++checked;
    }
    // Fails the row if every value was skipped, since the loop by itself would then pass without
    // having tested anything.
    QVERIFY(checked > 0);
    // A write request is not decoded as a read.
    const Built w = writeRequest(item, 1, 0, i.min);
    QVERIFY(w);
    QCOMPARE(render(device::decode(*w.request, w.request->frame(), context)),
             QStringLiteral("none"));
}

void tst_device_replies::tenthsEqualTheConsoleText()
{
    // The console computes tenths in single precision; the value's double
    // number written in its shortest form gives the same text for every S.
    for (int n = 0; n <= 0xFFFF; ++n) {
        const auto v = device::decode(Item::UpperLimit, reply16(quint16(n)));
        QVERIFY(v);
        const QString console = protocol::tenthsText(qint16(n));
        // The cast makes the upper half of the loop negative: n = 65531 is -5 and has to read
        // -0.5.
        if (shortest(v->reading.number) != console)
            QFAIL(qPrintable(QStringLiteral("%1: %2, console %3")
                                 .arg(n)
                                 .arg(shortest(v->reading.number), console)));
    }
}

// The code picks the console's decoding, the field is the control it fills. Only the converter and
// protocol values depend on the input type, and are therefore marked for a pass under each one.
void tst_device_replies::asTheConsoleShowsIt_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("typed"); // decoded under every input type

    QTest::newRow("temperature") << Item::Temperature << 2 << "TC" << false;
    QTest::newRow("module temperature") << Item::ModuleTemperature << 11 << "NtcTemp" << false;
    QTest::newRow("hundredths") << Item::Temperature100 << 12 << "tempdata" << false;
    QTest::newRow("upper limit") << Item::UpperLimit << 14 << "Conversion_H" << false;
    QTest::newRow("lower limit") << Item::LowerLimit << 15 << "Conversion_L" << false;
    QTest::newRow("offset") << Item::Offset << 31 << "tadjust" << false;
    QTest::newRow("id") << Item::RandomId << 8 << "random_ID" << false;
    QTest::newRow("station") << Item::Station << 9 << "fhGPRSaddr" << false;
    QTest::newRow("interval") << Item::AutoSendInterval << 13 << "SNEDTIME" << false;
    QTest::newRow("ad") << Item::Converter << 37 << "ADCH1" << true;
    // Shares code 37 and the field with the 16-bit form. The width passed to decodeReply tells the
    // console which of the two the bytes are.
    QTest::newRow("ad32") << Item::Converter32 << 37 << "ADCH1" << true;
    QTest::newRow("ad16-1") << Item::Protocol1 << 60 << "CH_data16Bit" << true;
    QTest::newRow("ad16-2") << Item::Protocol2 << 61 << "CH_data16BitX2" << true;
}

void tst_device_replies::asTheConsoleShowsIt()
{
    // Every field the window fills from a read, made from the typed value the
    // way the window will make it, equals what the console's decoding gives
    // today for the same bytes and input type.
    QFETCH(Item, item);
    QFETCH(int, code);
    QFETCH(QString, field);
    QFETCH(bool, typed);
    const bool wide = info(item).count == 2;

    QVector<QByteArray> replies;
    if (wide) {
        // The fixed seed repeats the same replies from run to run, so a failure can be reproduced.
        std::mt19937 rng(13);
        std::uniform_int_distribution<qint32> any(INT32_MIN, INT32_MAX);
        // Draws over all 32 bits hardly ever land near the limit of 300000 or the loop codes
        // around 327520 and 327670, so a second distribution stays in that region.
        std::uniform_int_distribution<qint32> near(-400000, 400000);
        // Picked for the edges of the rounding to even: 327525 / 10 goes down to 32752, still the
        // open loop, while 327526 goes to 32753. Likewise 327674 gives 32767, and 327675 goes up
        // to 32768. -20480 is the open sensor and -20479 is not.
        for (qint32 l : {0,      1,      -1,     5,      15,     25,     35,        -25,
                         -35,    300000, 300001, 327520, 327524, 327525, 327526,    327670,
                         327674, 327675, 327676, -20480, -20479, 2537,   INT32_MIN, INT32_MAX})
            replies << reply32(l);
        for (int i = 0; i < 3000; ++i)
            replies << reply32(any(rng)) << reply32(near(rng));
    } else {
        // Every value without a type; with one, every value near the edges and
        // a stride through the rest.
        for (int n = 0; n <= 0xFFFF; ++n) {
            // The dense stretches are both ends of the register and the middle, where the loop
            // codes lie and the sign changes at 32768. Elsewhere every seventh value is enough,
            // since this set is repeated for each input type.
            if (!typed || n < 600 || (n > 32400 && n < 33200) || n > 64935 || n % 7 == 0)
                replies << reply16(quint16(n));
        }
    }

    int compared = 0;
    // A typed item runs from -1, no type given, through the whole list. An untyped one starts at
    // the last index and so makes a single pass, with an empty Context.
    for (int index = typed ? -1 : InputTypeCount - 1; index < InputTypeCount; ++index) {
        Context context;
        // The console takes the position in the list, the decoder the code found there; both must
        // name the same type.
        if (typed && index >= 0)
            context.inputTypeCode = InputTypes[index].code;
        for (const QByteArray& r : replies) {
            const QString console = consoleText(protocol::decodeReply(code, r, index, wide));
            const QString ours = asWindow(item, field, device::decode(item, r, context));
            if (console != ours)
                QFAIL(qPrintable(QStringLiteral("%1 under type %2: console %3, typed %4")
                                     .arg(codec::GetHEXString(r))
                                     .arg(index)
                                     .arg(console, ours)));
            ++compared;
        }
    }
    qInfo("%d replies compared", compared);
    // The shortest run is an untyped 32-bit item: 24 chosen values and 2 × 3000 random ones make
    // 6024. Fewer would mean that part of the set was lost.
    QVERIFY(compared >= 6000);
}

void tst_device_replies::codesAsTheConsoleSelects()
{
    // The window selects the list entry of the reply's low byte; the typed
    // value names the same entry wherever the register holds a code the module
    // has (the high byte 0).
    struct Row {
        Item item;
        int code;
        const char* list;
    };
    const Row rows[] = {
        {Item::Parity, 51, "usart_PS"},  {Item::StopBits, 50, "usart_stop"},
        {Item::Rate, 36, "UP_speed1"},   {Item::AutoSendProtocol, 6, "protocol"},
        {Item::InputType, 7, "IN_Type"}, {Item::BaudCode, 10, "bt"},
    };
    for (const Row& row : rows) {
        for (int b4 = 0; b4 <= 0xFF; ++b4) {
            const QByteArray r = reply16(quint16(b4));
            const auto fx = protocol::decodeReply(row.code, r, -1, false);
            // -1 can't stand for no change, because it is itself a selection: the console sets it
            // for an input type code it doesn't know.
            int selected = -2; // no change
            for (const auto& c : fx.changes) {
                if (c.control == QLatin1String(row.list))
                    selected = c.value.toInt();
            }
            const auto v = device::decode(row.item, r);
            QVERIFY(v);
            const QString where = QStringLiteral("%1 %2").arg(QLatin1String(row.list)).arg(b4);
            if (row.item == Item::BaudCode) {
                // The window shows the module's rate, 43000 too (with a note
                // that a PC can't open it), and keeps the entries of codes 0
                // and 1, which name no rate.
                if (b4 <= 1) {
                    // The typed value and the console part ways for these two codes: one calls
                    // them unknown, the other still selects entry 0 or 1.
                    QVERIFY2(v->reading.validity == Validity::UnknownCode, qPrintable(where));
                    QVERIFY2(selected == b4, qPrintable(where));
                    continue;
                }
                // A code with no entry leaves the console's list as it was, hence -2. The note
                // that follows must appear for the 43000 code and for no other code checked here.
                QVERIFY2(selected == (v->entry < 0 ? -2 : v->entry), qPrintable(where));
                QVERIFY2(fx.monitorNotes.isEmpty() == (v->entry != BaudCode43000),
                         qPrintable(where));
                continue;
            }
            // For a code outside the list, the input type's selection is cleared to -1 while the
            // other lists stay untouched at -2.
            const int expected = v->entry >= 0 ? v->entry : (row.item == Item::InputType ? -1 : -2);
            QVERIFY2(
                selected == expected,
                qPrintable(where +
                           QStringLiteral(": console %1, typed %2").arg(selected).arg(v->entry)));
            // For these items a reading is ok exactly when its code was found in the list.
            QCOMPARE(v->reading.ok(), v->entry >= 0);
        }
    }
    // The auto-send state: the window fills its shape with B4 × 255.
    for (int b4 = 0; b4 <= 1; ++b4) {
        const auto v = device::decode(Item::AutoSendState, reply16(quint16(b4)));
        const auto fx =
            protocol::decodeReply(5, reply16(quint16(b4)), -1, false); // Command2's code
        QCOMPARE(fx.changes.value(0).value.toInt(), int(v->reading.number) * 255);
    }
}

void tst_device_replies::fixedTextOneRounding_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("text");
    // The same number shows the same, however it was computed: 1.875 % of
    // span as 0.15 / 8 × 100 or as 1.8749999999999998.
    QTest::newRow("1.875") << 1.875 << 2 << "1.88";
    // The nearest doubles on either side of a half must round as the half does, although plain
    // formatting would turn this one into 1.87.
    QTest::newRow("1.875 a hair below") << 1.8749999999999998 << 2 << "1.88";
    QTest::newRow("1.875 a hair above") << 1.8750000000000002 << 2 << "1.88";
    // Halves go away from zero, so a negative number mirrors the positive one. This differs from
    // the rounding to even of the 32-bit converter value.
    QTest::newRow("-1.875") << -1.875 << 2 << "-1.88";
    // The double nearest to 0.145 is slightly smaller than 0.145, so printing it directly with two
    // decimals gives 0.14.
    QTest::newRow("0.145, below in binary") << 0.145 << 2 << "0.15";
    QTest::newRow("0.1 + 0.2") << 0.1 + 0.2 << 1 << "0.3";
    // The allowance around a half has to stay small: 0.0001 below it is already a different number
    // and rounds down.
    QTest::newRow("1.8749 stays below") << 1.8749 << 2 << "1.87";
    QTest::newRow("a half to no digits") << 2.5 << 0 << "3";
    // A result that rounds to zero loses its minus sign, unlike the text that QString::number
    // makes.
    QTest::newRow("a small negative is zero") << -0.0004 << 3 << "0.000";
    QTest::newRow("zero") << 0.0 << 2 << "0.00";
    QTest::newRow("a volt range's count") << 1234 / 10000.0 << 4 << "0.1234";
    QTest::newRow("under one, digits kept") << 0.05 << 3 << "0.050";
    QTest::newRow("large") << 123456.789 << 1 << "123456.8";
}

void tst_device_replies::fixedTextOneRounding()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, text);
    QCOMPARE(device::fixedText(value, decimals), text);
}

// Runs without an application object: the tests call plain functions and need no event loop.
QTEST_APPLESS_MAIN(tst_device_replies)
#include "tst_device_replies.moc"
