/*
 * Checks, with Qt Test, the typed request builders and item tables of namespace device against the
 * console's text-based protocol::prepareRequest and against request bytes written out by hand. A
 * request starts as an item, a station, a channel and, for a write, a raw register value;
 * readRequest, writeRequest or commandRequest then returns a Built that holds either a request or
 * an error. A number becomes a raw value through parseDecimal and rawOf, and the limits are
 * applied afterwards by checkValue. The tests keep no state between them, so they don't depend on
 * the order in which they run.
 */
#include "request.h"

#include "codec.h"
#include "registers.h"
#include "requests.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace device;

// QFETCH and addColumn pass values through Qt's meta-type system, which knows these types only
// once they are declared. The macro specialises a Qt template, so it stands at global scope,
// outside any namespace and ahead of the tests that use the types.
Q_DECLARE_METATYPE(device::Item)
Q_DECLARE_METATYPE(device::Built)
Q_DECLARE_METATYPE(device::Limits)
Q_DECLARE_METATYPE(device::RequestError::Kind)

namespace
{

// The hand-written rows rely on this format: two upper-case digits per byte, separated by single
// spaces, as in "01 03 00 1E 00 01".
QString hex(const QByteArray& b)
{
    return codec::GetHEXString(b);
}

/// The request's six bytes as hex text, or the error: "error 4 limit 247".
QString built(const Built& b)
{
    // The error is read only when there is no request, so one string column can hold the expected
    // result of a success or of a refusal.
    if (b.request)
        return hex(b.request->body());
    // The kind is printed as its enum number. Reordering RequestError::Kind therefore breaks the
    // "error N" rows of request_data even if the behaviour stays the same.
    return QStringLiteral("error %1 limit %2").arg(int(b.error.kind)).arg(b.error.limit);
}

/// The form's button for the read of each readable item.
const char* formReadButton(Item item)
{
    // These names are written out here instead of being looked up, so that
    // everyReadAsTheConsoleSendsIt compares the command table with an independent list and not
    // with itself.
    switch (item) {
    case Item::Station:
        return "Command20";
    case Item::BaudCode:
        return "Command7";
    case Item::Parity:
        return "Command55";
    case Item::StopBits:
        return "Command65";
    case Item::AutoSendState:
        return "Command2";
    case Item::AutoSendProtocol:
        return "Command24";
    case Item::AutoSendInterval:
        return "Command26";
    case Item::ModuleTemperature:
        return "Command25";
    case Item::RandomId:
        return "Command36";
    case Item::Temperature100:
        return "Command11";
    case Item::InputType:
        return "Command12";
    case Item::Temperature:
        return "Command8";
    case Item::Offset:
        return "Command10";
    case Item::UpperLimit:
        return "Command14";
    case Item::LowerLimit:
        return "Command16";
    case Item::Rate:
        return "Command35";
    // Both widths of the converter value share one button; the AD_High input of the console
    // request tells them apart.
    case Item::Converter:
    case Item::Converter32:
        return "Command18";
    case Item::Protocol1:
        return "Command47";
    case Item::Protocol2:
        return "Command46";
    // Items with no read button on the form end here. The caller takes null as "nothing to
    // compare", so a new readable item without a case goes unnoticed by the form check, though its
    // table row is still tested.
    default:
        return nullptr;
    }
}

/// The button of the command table that reads `item`: the form's, and any
/// read added to the table.
const char* readButton(Item item)
{
    // The table is searched with Converter for Converter32 too, since the two differ by AD_High
    // and not by button. An item with no read row gives null.
    const auto row = protocol::readRowOf(item == Item::Converter32 ? Item::Converter : item);
    return row ? row->button : nullptr;
}

} // namespace

// Qt Test runs the private slots in the order declared. A slot whose name ends in _data isn't a
// test: it fills the table for the slot of the same name without the suffix, which then runs once
// per row. Column names and types in addColumn must match those in QFETCH; a mismatch shows up
// when the test runs, not when it compiles.
class tst_device_requests : public QObject
{
    Q_OBJECT
private slots:
    void itemTable();
    void namesAsTheWindowLists();
    void registerMapAsBefore();
    void request_data();
    void request();
    void everyReadAsTheConsoleSendsIt();
    void valueWritesAsTheConsoleSendsThem_data();
    void valueWritesAsTheConsoleSendsThem();
    void limits_data();
    void limits();
    void rawOfNumbers_data();
    void rawOfNumbers();
    void parsingAsTheConsoleParses_data();
    void parsingAsTheConsoleParses();
    void replyLength_data();
    void replyLength();
};

// Walks the item table by enum value, so it relies on the values of Item running from 0 to
// ItemCount - 1 without gaps.
void tst_device_requests::itemTable()
{
    QSet<QString> names;
    for (int k = 0; k < ItemCount; ++k) {
        const Item item = Item(k);
        const ItemInfo& i = info(item);
        // The table is indexed by the enum value, so a row inserted out of enum order would make
        // info() describe the wrong item. The next check compares addresses: info() must return
        // the table's own entry, not a copy.
        QCOMPARE(int(i.item), k);
        QCOMPARE(&allItems()[k], &i);
        QVERIFY2(!names.contains(QLatin1String(i.name)), i.name);
        names << QLatin1String(i.name);
        // The name is looked up in upper case to show that findItem ignores case and still returns
        // the same entry.
        QCOMPARE(findItem(QString::fromLatin1(i.name).toUpper()), &i);
        QVERIFY(i.min <= i.max);
        // An item that can be neither read nor written would have no use; a readFunction of 0
        // marks one that can't be read.
        QVERIFY2(i.readFunction != 0 || i.writable, i.name);
        // Two items span two registers. This count goes into the read request and also sets the
        // length of the reply.
        QCOMPARE(i.count == 2, item == Item::Temperature100 || item == Item::Converter32);
        // Restart and ResetLine are writable but are commands, so they must not count as settings.
        QCOMPARE(isSetting(item), i.writable && item != Item::Restart && item != Item::ResetLine);
    }
    QCOMPARE(findItem(QStringLiteral("no-such-item")), nullptr);
    QCOMPARE(findItem(QStringLiteral("ad16-1"))->item, Item::Protocol1);
}

// Compares the typed lists with the ones in protocol, then checks the lookups that go from a code
// to an entry.
void tst_device_requests::namesAsTheWindowLists()
{
    // The window takes its list entries from these lists: byte for byte.
    QCOMPARE(inputTypeNames(), protocol::inputTypeNames());
    QCOMPARE(rateNames(), protocol::rateNames());
    QCOMPARE(parityNames(), protocol::parityNames());
    QCOMPARE(stopBitNames(), protocol::stopNames());
    QCOMPARE(channelNames(), protocol::channelNames());
    QCOMPARE(entryNames(Item::InputType), inputTypeNames());
    QCOMPARE(entryNames(Item::Rate), rateNames());
    QCOMPARE(entryNames(Item::Parity), parityNames());
    QCOMPARE(entryNames(Item::StopBits), stopBitNames());
    // An item that takes a plain number has no list of choices, and gets an empty list instead of
    // an error.
    QVERIFY(entryNames(Item::Temperature).isEmpty());
    // Each code must lead back to its own index and to the same table entry, which also fails if
    // two types share a code.
    for (int i = 0; i < InputTypeCount; ++i) {
        QCOMPARE(InputTypes[i].code, protocol::InputTypes[i].code);
        QCOMPARE(inputTypeIndex(InputTypes[i].code), std::optional<int>(i));
        QCOMPARE(inputTypeOfCode(InputTypes[i].code), &InputTypes[i]);
        // The signal types form one block at the end of the table, starting at FirstSignalType. A
        // new type has to go in on its own side of that index, and a signal type also needs a
        // converter divisor above zero.
        QCOMPARE(InputTypes[i].isSignal(), i >= FirstSignalType);
        QCOMPARE(InputTypes[i].isSignal(), InputTypes[i].converter.divisor > 0);
    }
    // 0x24 fits in the code range but belongs to no type, while 0x100 lies past the one-byte
    // codes. Both lookups report a miss through their return value: nullopt or a null pointer.
    QCOMPARE(inputTypeIndex(0x24), std::nullopt);
    QCOMPARE(inputTypeOfCode(0x100), nullptr);
    QCOMPARE(QString::fromUtf8(InputTypes[Loop4to20mA].name), QString::fromUtf8("4~20mA"));
    QCOMPARE(QString::fromUtf8(unitSymbol(Unit::Celsius)), QString::fromUtf8("°C"));
    QCOMPARE(QString::fromUtf8(unitSymbol(Unit::Millivolt)), QStringLiteral("mV"));
    QCOMPARE(QString::fromUtf8(unitSymbol(Unit::None)), QString());
}

void tst_device_requests::registerMapAsBefore()
{
    // The map the console, the client and the simulator use today.
    QCOMPARE(ChannelCount, device::ChannelCount);
    const quint16 ours[] = {RegAutoSendState, RegAutoSendInterval, RegAutoSendProtocol,
                            RegStation,       RegBaudCode,         RegModuleTemp,
                            RegRandomId,      RegStopCode,         RegParityCode,
                            RegRestart,       RegResetComm,        RegTemp100,
                            BaseAd16,         BaseTemperature,     BaseUpperLimit,
                            BaseLowerLimit,   BaseInputType,       BaseAdTenths,
                            BaseRate,         BaseOffset,          BaseAd32,
                            ResetWord,        RestartWord};
    const quint16 theirs[] = {
        device::RegAutoSendState, device::RegAutoSendInterval, device::RegAutoSendProtocol,
        device::RegStation,       device::RegBaudCode,         device::RegModuleTemp,
        device::RegRandomId,      device::RegStopCode,         device::RegParityCode,
        device::RegRestart,       device::RegResetComm,        device::RegTemp100,
        device::BaseAd16,         device::BaseTemperature,     device::BaseUpperLimit,
        device::BaseLowerLimit,   device::BaseInputType,       device::BaseAdTenths,
        device::BaseRate,         device::BaseOffset,          device::BaseAd32,
        device::ResetWord,        device::RestartWord};
    for (std::size_t i = 0; i < std::size(ours); ++i)
        QCOMPARE(ours[i], theirs[i]);
    QCOMPARE(InvalidTemperature, device::InvalidTemperature);
    for (int c = 0; c < BaudCount; ++c)
        QCOMPARE(ModuleBaudRates[c], device::ModuleBaudRates[c]);
}

// Each expected body is six bytes: station, function, two address bytes and two bytes holding the
// register count of a read or the value of a write, high byte first. Function 03 or 04 reads and
// 06 writes. The errors are written as built() prints them.
void tst_device_requests::request_data()
{
    QTest::addColumn<Built>("request");
    QTest::addColumn<QString>("body");

    // Module reads.
    QTest::newRow("station @1") << readRequest(Item::Station, 1) << "01 03 00 1E 00 01";
    QTest::newRow("baud @247") << readRequest(Item::BaudCode, 247) << "F7 03 00 1F 00 01";
    QTest::newRow("parity @0") << readRequest(Item::Parity, 0) << "00 03 00 23 00 01";
    QTest::newRow("stop bits @1") << readRequest(Item::StopBits, 1) << "01 03 00 22 00 01";
    QTest::newRow("auto-send @1") << readRequest(Item::AutoSendState, 1) << "01 03 00 05 00 01";
    QTest::newRow("protocol @1") << readRequest(Item::AutoSendProtocol, 1) << "01 03 00 07 00 01";
    QTest::newRow("interval @1") << readRequest(Item::AutoSendInterval, 1) << "01 03 00 06 00 01";
    // This read goes to station 00 whatever station was asked for, so the 5 does not appear in the
    // bytes.
    QTest::newRow("module temperature @5 goes to 00")
        << readRequest(Item::ModuleTemperature, 5) << "00 03 00 20 00 01";
    QTest::newRow("id @1") << readRequest(Item::RandomId, 1) << "01 03 00 21 00 01";
    QTest::newRow("hundredths @1") << readRequest(Item::Temperature100, 1) << "01 03 02 A8 00 02";
    QTest::newRow("channel ignored for a module item")
        << readRequest(Item::Station, 1, 3) << "01 03 00 1E 00 01";

    // Channel reads.
    QTest::newRow("input type CH4 @1") << readRequest(Item::InputType, 1, 3) << "01 03 00 DF 00 01";
    // The channel index counts from 0 and is added to the item's base address: CH4 is index 3, so
    // 0x02F8 + 3 gives 0x02FB.
    QTest::newRow("offset CH4 @1") << readRequest(Item::Offset, 1, 3) << "01 03 02 FB 00 01";
    QTest::newRow("temperature CH2 @1")
        << readRequest(Item::Temperature, 1, 1) << "01 03 00 29 00 01";
    QTest::newRow("upper CH1 @2") << readRequest(Item::UpperLimit, 2, 0) << "02 03 00 3C 00 01";
    QTest::newRow("lower CH3 @2") << readRequest(Item::LowerLimit, 2, 2) << "02 03 00 52 00 01";
    QTest::newRow("rate CH1 @1") << readRequest(Item::Rate, 1, 0) << "01 03 02 58 00 01";
    QTest::newRow("ad CH3 @1") << readRequest(Item::Converter, 1, 2) << "01 03 01 92 00 01";
    QTest::newRow("ad32 CH1 @1") << readRequest(Item::Converter32, 1, 0) << "01 03 03 34 00 02";
    // The channel moves the address by one register even though the read covers two: 0x0334 + 3 is
    // 0x0337, with a count of 2.
    QTest::newRow("ad32 CH4 @1") << readRequest(Item::Converter32, 1, 3) << "01 03 03 37 00 02";
    QTest::newRow("protocol 1 CH2 @1") << readRequest(Item::Protocol1, 1, 1) << "01 03 00 01 00 01";
    // The two protocol values share address 0x0001 for CH2; the function byte, 03 or 04, is what
    // separates them.
    QTest::newRow("protocol 2 CH2 @1") << readRequest(Item::Protocol2, 1, 1) << "01 04 00 01 00 01";

    // Writes.
    QTest::newRow("station 5 @1") << writeRequest(Item::Station, 1, -1, 5) << "01 06 00 1E 00 05";
    // 300 is above the module's highest station, 247, yet is built under the register's limits.
    // 300 is 0x012C, hence the bytes 01 2C.
    QTest::newRow("station 300, register limits")
        << writeRequest(Item::Station, 1, -1, 300, Limits::Register) << "01 06 00 1E 01 2C";
    QTest::newRow("baud 9600 @0") << writeRequest(Item::BaudCode, 0, -1, 5) << "00 06 00 1F 00 05";
    QTest::newRow("baud code 0, register limits")
        << writeRequest(Item::BaudCode, 0, -1, 0, Limits::Register) << "00 06 00 1F 00 00";
    QTest::newRow("parity even") << writeRequest(Item::Parity, 1, -1, 2) << "01 06 00 23 00 02";
    QTest::newRow("stop bits 2.0") << writeRequest(Item::StopBits, 1, -1, 2) << "01 06 00 22 00 02";
    QTest::newRow("auto-send on") << writeRequest(Item::AutoSendState, 1, -1, 1)
                                  << "01 06 00 05 00 01";
    QTest::newRow("auto-send off")
        << writeRequest(Item::AutoSendState, 1, -1, 0) << "01 06 00 05 00 00";
    QTest::newRow("protocol 2") << writeRequest(Item::AutoSendProtocol, 1, -1, 1)
                                << "01 06 00 07 00 01";
    QTest::newRow("interval 10") << writeRequest(Item::AutoSendInterval, 1, -1, 10)
                                 << "01 06 00 06 00 0A";
    QTest::newRow("input type K CH1 @0")
        << writeRequest(Item::InputType, 0, 0, 0x10) << "00 06 00 DC 00 10";
    QTest::newRow("input type 4~20mA CH1 @0")
        << writeRequest(Item::InputType, 0, 0, 0x42) << "00 06 00 DC 00 42";
    QTest::newRow("rate 1000HZ CH2 @0") << writeRequest(Item::Rate, 0, 1, 6) << "00 06 02 59 00 06";
    // Offsets and limits are signed tenths sent as two's complement. -1.0 is raw -10, and 65536 -
    // 10 is 0xFFF6.
    QTest::newRow("offset -1.0 CH1")
        << writeRequest(Item::Offset, 1, 0, -10) << "01 06 02 F8 FF F6";
    QTest::newRow("offset 12.7 CH4")
        << writeRequest(Item::Offset, 1, 3, 127) << "01 06 02 FB 00 7F";
    QTest::newRow("offset -12.8 CH1")
        << writeRequest(Item::Offset, 1, 0, -128) << "01 06 02 F8 FF 80";
    QTest::newRow("offset 13, register limits")
        << writeRequest(Item::Offset, 1, 0, 130, Limits::Register) << "01 06 02 F8 00 82";
    // 1300 degrees is 13000 tenths, or 0x32C8, which still fits a signed 16-bit register.
    QTest::newRow("upper 1300 CH1")
        << writeRequest(Item::UpperLimit, 1, 0, 13000) << "01 06 00 3C 32 C8";
    QTest::newRow("lower -200 CH2")
        << writeRequest(Item::LowerLimit, 1, 1, -2000) << "01 06 00 51 F8 30";
    // A command takes no value from the caller: the fixed word of the item is sent, RestartWord or
    // ResetWord.
    QTest::newRow("restart @1") << commandRequest(Item::Restart, 1) << "01 06 00 25 A5 5A";
    QTest::newRow("reset @1") << commandRequest(Item::ResetLine, 1) << "01 06 01 09 5A A5";

    // Refusals.
    QTest::newRow("no channel") << readRequest(Item::Temperature, 1) << "error 3 limit 0";
    // An index just past the last channel is refused like a missing one, so it can't reach a
    // neighbouring register.
    QTest::newRow("channel 4") << readRequest(Item::Temperature, 1, 4) << "error 3 limit 0";
    QTest::newRow("write no channel") << writeRequest(Item::Rate, 1, -1, 0) << "error 3 limit 0";
    QTest::newRow("restart can't be read") << readRequest(Item::Restart, 1) << "error 1 limit 0";
    QTest::newRow("temperature can't be written")
        << writeRequest(Item::Temperature, 1, 0, 1) << "error 2 limit 0";
    QTest::newRow("not a command") << commandRequest(Item::Station, 1) << "error 6 limit 0";
}

// Runs one row, whether it expects bytes or an error, and looks at the frame only when a request
// was built.
void tst_device_requests::request()
{
    QFETCH(Built, request);
    QFETCH(QString, body);
    QCOMPARE(built(request), body);
    if (request.request) {
        QCOMPARE(request.error.kind, RequestError::Kind::None);
        // The frame is the body and its CRC, low byte first.
        const QByteArray frame = request.request->frame();
        // Six body bytes plus two of CRC. The frame is checked twice: against a CRC appended here,
        // and by the receiving side's own CheckCRC.
        QCOMPARE(frame.size(), 8);
        QCOMPARE(frame, codec::appendCrc(request.request->body()));
        QVERIFY(codec::CheckCRC(frame, 8));
    }
}

// Uses the console as the reference: for each item with a read button, both paths must agree on
// whether a request exists and, if so, on its bytes.
void tst_device_requests::everyReadAsTheConsoleSendsIt()
{
    // Every read of every station and channel, as the window's buttons send it.
    int compared = 0;
    for (int k = 0; k < ItemCount; ++k) {
        const Item item = Item(k);
        const char* button = readButton(item);
        // The form's reads are the table's; a read added to the table is checked too.
        if (const char* form = formReadButton(item))
            QCOMPARE(QString::fromLatin1(button), QString::fromLatin1(form));
        // If the form had a button and the table had none, the comparison above would already have
        // failed, so null means that neither has one. Station 1 and channel 0 are both valid, so
        // the refusal must come from the item itself.
        if (!button) {
            QVERIFY(!readRequest(item, 1, 0));
            continue;
        }
        // The list includes addresses outside the module's own range of 1 to 247, namely 0 and
        // 255, to see that both paths treat them alike.
        for (const int station : {0, 1, 2, 127, 247, 255}) {
            // Runs from one below the first channel to one past the last, so refusals are compared
            // as well as requests.
            for (int ch = -1; ch <= ChannelCount; ++ch) {
                protocol::RequestInputs in;
                in.Slaveaddr = QString::number(station);
                in.CHx = ch;
                in.AD_High = item == Item::Converter32;
                const auto action = protocol::prepareRequest(QLatin1String(button), in);
                const Built b = readRequest(item, quint8(station), ch);
                QVERIFY2(
                    bool(action.requestText) == bool(b),
                    qPrintable(QStringLiteral("%1 @%2 ch %3").arg(button).arg(station).arg(ch)));
                if (b) {
                    QCOMPARE(hex(b.request->body()), *action.requestText);
                    QCOMPARE(b.request->frame(), protocol::requestFrame(*action.requestText));
                    // For a module item the request records -1 and not the channel passed in,
                    // which had no effect on the bytes.
                    QCOMPARE(b.request->channel, info(item).perChannel ? ch : -1);
                    ++compared;
                }
            }
        }
    }
    // Guards against a pass that compared next to nothing. The count rises only where a request
    // was built and matched, so if both paths began to refuse broadly, the loop alone would still
    // succeed.
    QVERIFY(compared > 300);
}

// Rows hold text as typed in the window, with no expected bytes, because the console's own request
// serves as the expectation.
void tst_device_requests::valueWritesAsTheConsoleSendsThem_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<QString>("text");

    // 0, 248 and 300 lie outside the module's station range but inside the register's, and 2.5 and
    // 3.5 are there to be refused.
    for (const char* t : {"0", "1", "5", "247", "248", "300", "65535", "2.5", "3.5"})
        QTest::addRow("station %s", t) << Item::Station << QString::fromLatin1(t);
    for (const char* t : {"0", "10", "65535", "0.5"})
        QTest::addRow("interval %s", t) << Item::AutoSendInterval << QString::fromLatin1(t);
    for (Item item : {Item::Offset, Item::UpperLimit, Item::LowerLimit}) {
        // 3276.7 and -3276.8 are the ends of a signed register in tenths. 0.25, 0.35 and -0.05
        // fall halfway between two raw values: 2.5 becomes 2, 3.5 becomes 4 and -0.5 becomes 0, as
        // halves go to the even number.
        for (const char* t : {"0", "-1", "12.7", "-12.8", "13", "0.25", "0.35", "-0.05", "1300",
                              "-200", "3276.7", "-3276.8", "-204.8", "12.5"})
            QTest::addRow("%s %s", info(item).name, t) << item << QString::fromLatin1(t);
    }
}

// Sends the same text down both paths and compares the bodies.
void tst_device_requests::valueWritesAsTheConsoleSendsThem()
{
    // The window reads a number from its box and writes it within the
    // register's limits; the typed path must send the same bytes.
    QFETCH(Item, item);
    QFETCH(QString, text);
    protocol::RequestInputs in;
    in.Slaveaddr = QStringLiteral("1");
    in.CHx = 1;
    QString button;
    // Each item has its own input field and write button on the console side, so both must be set
    // together.
    switch (item) {
    case Item::Station:
        in.fhGPRSaddr = text;
        button = QStringLiteral("Command21");
        break;
    case Item::AutoSendInterval:
        in.SNEDTIME = text;
        button = QStringLiteral("Command27");
        break;
    case Item::Offset:
        in.tadjust = text;
        button = QStringLiteral("Command9");
        break;
    case Item::UpperLimit:
        in.Conversion_H = text;
        button = QStringLiteral("Command15");
        break;
    // Stands for LowerLimit, the one item left in the rows. Another item added to the data needs
    // its own case, or its text would land in the lower limit's box.
    default:
        in.Conversion_L = text;
        button = QStringLiteral("Command17");
        break;
    }
    const auto action = protocol::prepareRequest(button, in);
    const auto number = parseDecimal(text);
    QVERIFY(number);
    if ((item == Item::Station || item == Item::AutoSendInterval) &&
        std::trunc(*number) != *number) {
        // The window's station and interval boxes take whole numbers only: a
        // fraction is refused, never rounded to another station.
        QVERIFY(!action.requestText);
        QVERIFY(action.message);
        return;
    }
    QVERIFY(action.requestText);

    // The window's station and interval boxes hold register units.
    const auto raw = item == Item::Station || item == Item::AutoSendInterval
                         ? std::optional<qint64>(qint64(roundHalfEven(*number)))
                         : rawOf(item, *number);
    // The interval box holds tenths of a second already, so 10 stays 10. rawOf takes seconds and
    // turns 1.0 into 10, which would make the two paths differ by a factor of ten.
    QVERIFY(raw);
    // Station 1 and channel 1 repeat the inputs given to the console above and must change with
    // them.
    const Built b = writeRequest(item, 1, 1, *raw, Limits::Register);
    QVERIFY(b);
    QCOMPARE(hex(b.request->body()), *action.requestText);
}

// The limit column holds the bound that was crossed, the refused code for NoSuchCode, and 0 where
// there is no error or the item can't be written.
void tst_device_requests::limits_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<Limits>("limits");
    QTest::addColumn<qint64>("raw");
    QTest::addColumn<RequestError::Kind>("kind");
    QTest::addColumn<qint64>("limit");

    using K = RequestError::Kind;
    const auto M = Limits::Module;
    const auto R = Limits::Register;
    // Smallest and largest raw value the module accepts for an item, both included.
    struct Edge {
        Item item;
        qint64 min, max;
    };
    // The module's own ranges, at each edge.
    const Edge module[] = {
        {Item::Station, 1, 247},
        {Item::BaudCode, 2, 11},
        {Item::Parity, 0, 2},
        {Item::StopBits, 0, 2},
        {Item::AutoSendState, 0, 1},
        {Item::AutoSendProtocol, 0, 1},
        {Item::AutoSendInterval, 1, 65535},
        {Item::Rate, 0, 6},
        {Item::Offset, -128, 127},
        {Item::UpperLimit, -32768, 32767},
        {Item::LowerLimit, -32768, 32767},
        {Item::Restart, RestartWord, RestartWord},
        {Item::ResetLine, ResetWord, ResetWord},
    };
    // Four rows per item put a value on each side of both edges. For Station these are 0, refused
    // with limit 1; 1 and 247, accepted; and 248, refused with limit 247. For the two commands min
    // equals max, so only the exact word passes.
    for (const Edge& e : module) {
        const char* n = info(e.item).name;
        QTest::addRow("%s min-1", n) << e.item << M << e.min - 1 << K::BelowMinimum << e.min;
        QTest::addRow("%s min", n) << e.item << M << e.min << K::None << qint64(0);
        QTest::addRow("%s max", n) << e.item << M << e.max << K::None << qint64(0);
        QTest::addRow("%s max+1", n) << e.item << M << e.max + 1 << K::AboveMaximum << e.max;
    }
    // The range test alone is not enough for input types: 0x24 lies between 0 and 0xFF but no type
    // has that code.
    QTest::newRow("input type 0x24 names no type")
        << Item::InputType << M << qint64(0x24) << K::NoSuchCode << qint64(0x24);
    QTest::newRow("input type 0x42")
        << Item::InputType << M << qint64(0x42) << K::None << qint64(0);
    // This code names no type either, but the range error takes precedence and reports 0xFF.
    QTest::newRow("input type 0x100")
        << Item::InputType << M << qint64(0x100) << K::AboveMaximum << qint64(0xFF);
    QTest::newRow("input type -1")
        << Item::InputType << M << qint64(-1) << K::BelowMinimum << qint64(0);
    QTest::newRow("baud 43000") << Item::BaudCode << M << qint64(8) << K::None << qint64(0);

    // The register's limits: what the window sends and lets the module judge.
    for (Item item :
         {Item::Station, Item::AutoSendInterval, Item::BaudCode, Item::InputType, Item::Restart}) {
        // These are unsigned registers, 0 to 65535, for each item here, including Restart, which
        // the module's limits hold to one word.
        const char* n = info(item).name;
        QTest::addRow("%s reg -1", n) << item << R << qint64(-1) << K::BelowMinimum << qint64(0);
        QTest::addRow("%s reg 0", n) << item << R << qint64(0) << K::None << qint64(0);
        QTest::addRow("%s reg 65535", n) << item << R << qint64(65535) << K::None << qint64(0);
        QTest::addRow("%s reg 65536", n)
            << item << R << qint64(65536) << K::AboveMaximum << qint64(65535);
    }
    // These registers are signed, so the same 16 bits cover -32768 to 32767.
    for (Item item : {Item::Offset, Item::UpperLimit, Item::LowerLimit}) {
        const char* n = info(item).name;
        QTest::addRow("%s reg -32769", n)
            << item << R << qint64(-32769) << K::BelowMinimum << qint64(-32768);
        QTest::addRow("%s reg -32768", n) << item << R << qint64(-32768) << K::None << qint64(0);
        QTest::addRow("%s reg 32767", n) << item << R << qint64(32767) << K::None << qint64(0);
        QTest::addRow("%s reg 32768", n)
            << item << R << qint64(32768) << K::AboveMaximum << qint64(32767);
    }
    // 0 would fit in either range; the refusal comes from the item being read-only, under both
    // kinds of limits.
    QTest::newRow("read-only") << Item::Temperature << M << qint64(0) << K::NotWritable
                               << qint64(0);
    QTest::newRow("read-only, register")
        << Item::Converter << R << qint64(0) << K::NotWritable << qint64(0);
}

// Tests checkValue by itself, then the same value through writeRequest.
void tst_device_requests::limits()
{
    QFETCH(Item, item);
    QFETCH(Limits, limits);
    QFETCH(qint64, raw);
    QFETCH(RequestError::Kind, kind);
    QFETCH(qint64, limit);
    const RequestError e = checkValue(item, raw, limits);
    QCOMPARE(e.kind, kind);
    QCOMPARE(e.limit, limit);
    // writeRequest refuses exactly as checkValue does, and a refusal builds nothing.
    const Built b = writeRequest(item, 1, 0, raw, limits);
    // The write was given channel 0 so that a per-channel item can't fail for want of a channel,
    // which would hide the value error being compared. For an accepted value both errors are the
    // empty one.
    QCOMPARE(b.error, e);
    QCOMPARE(bool(b), kind == RequestError::Kind::None);
    // The word is the raw value modulo 65536: -128 becomes 0xFF80, and 65535 stays as it is.
    if (b)
        QCOMPARE(b.request->word, quint16(raw));
}

// rawOf turns a number in the user's units into a register value or finds no value at all. It
// doesn't apply limits: 0.05 s gives 0, though the module's shortest interval is 1.
void tst_device_requests::rawOfNumbers_data()
{
    QTest::addColumn<Item>("item");
    QTest::addColumn<double>("number");
    QTest::addColumn<qint64>("raw"); // -99999 for none

    // Lies outside both 16-bit ranges, so no valid register value can be mistaken for it.
    // rawOfNumbers uses the same number when rawOf returns nothing.
    const qint64 none = -99999;
    QTest::newRow("offset 12.5") << Item::Offset << 12.5 << qint64(125);
    QTest::newRow("offset -1") << Item::Offset << -1.0 << qint64(-10);
    QTest::newRow("offset 0.25 to even") << Item::Offset << 0.25 << qint64(2);
    QTest::newRow("offset 0.35 to even") << Item::Offset << 0.35 << qint64(4);
    QTest::newRow("upper 1300") << Item::UpperLimit << 1300.0 << qint64(13000);
    QTest::newRow("interval 1 s") << Item::AutoSendInterval << 1.0 << qint64(10);
    QTest::newRow("interval 0.05 s") << Item::AutoSendInterval << 0.05 << qint64(0);
    QTest::newRow("station 2.5 to even") << Item::Station << 2.5 << qint64(2);
    QTest::newRow("station 3.5 to even") << Item::Station << 3.5 << qint64(4);
    // For baud, sampling rate, stop bits and protocol the number is looked up and its code
    // returned, so it must match an entry exactly: 9600 gives 5, while 9601 gives nothing.
    QTest::newRow("baud 9600") << Item::BaudCode << 9600.0 << qint64(5);
    QTest::newRow("baud 43000") << Item::BaudCode << 43000.0 << qint64(8);
    QTest::newRow("baud 115200") << Item::BaudCode << 115200.0 << qint64(11);
    QTest::newRow("baud 0 names no rate") << Item::BaudCode << 0.0 << none;
    QTest::newRow("baud 9601") << Item::BaudCode << 9601.0 << none;
    QTest::newRow("rate 20 Hz") << Item::Rate << 20.0 << qint64(0);
    QTest::newRow("rate 1000 Hz") << Item::Rate << 1000.0 << qint64(6);
    QTest::newRow("rate 25 Hz") << Item::Rate << 25.0 << none;
    QTest::newRow("stop bits 1") << Item::StopBits << 1.0 << qint64(0);
    QTest::newRow("stop bits 1.5") << Item::StopBits << 1.5 << qint64(1);
    QTest::newRow("stop bits 2") << Item::StopBits << 2.0 << qint64(2);
    QTest::newRow("stop bits 3") << Item::StopBits << 3.0 << none;
    QTest::newRow("protocol 1") << Item::AutoSendProtocol << 1.0 << qint64(0);
    QTest::newRow("protocol 2") << Item::AutoSendProtocol << 2.0 << qint64(1);
    // Here the number is the code itself, 66 being 0x42, and is not looked up by what it stands
    // for.
    QTest::newRow("input type code 0x42") << Item::InputType << 66.0 << qint64(0x42);
    QTest::newRow("parity 2") << Item::Parity << 2.0 << qint64(2);
    QTest::newRow("NaN") << Item::Offset << std::numeric_limits<double>::quiet_NaN() << none;
    QTest::newRow("infinity") << Item::Station << std::numeric_limits<double>::infinity() << none;
    // A huge finite number is cut to 1e15 and still returned, because converting 1e300 to qint64
    // would overflow. The result stays far outside a register, so checkValue can refuse it as too
    // large.
    QTest::newRow("1e300 kept far out") << Item::Offset << 1e300 << qint64(1e15);
}

void tst_device_requests::rawOfNumbers()
{
    QFETCH(Item, item);
    QFETCH(double, number);
    QFETCH(qint64, raw);
    const auto got = rawOf(item, number);
    QCOMPARE(got.value_or(-99999), raw);
}

// Rows carry text alone; whether it is a number, and which, is decided by comparing the two
// parsers. The escaped entries are UTF-8 bytes, hence fromUtf8, since fromLatin1 would make one
// character of each byte.
void tst_device_requests::parsingAsTheConsoleParses_data()
{
    QTest::addColumn<QString>("text");
    for (const char* t : {"5",
                          "-12.8",
                          "+3",
                          ".5",
                          "5.",
                          " 7 ",
                          "",
                          " ",
                          "-",
                          ".",
                          "0x10",
                          "1e3",
                          "1,5",
                          "1 000",
                          "12abc",
                          "1..2",
                          "--1",
                          "99999999999999999999",
                          "\xef\xbc\x91\xef\xbc\x92",
                          "\xef\xbc\x8d\xef\xbc\x93\xef\xbc\x8e\xef\xbc\x95",
                          "\xd9\xa3",
                          "0.35",
                          "-0.25"})
        QTest::newRow(t) << QString::fromUtf8(t);
}

// Three outcomes have to agree: text that is no number, a number too large for the register, and a
// number that fits.
void tst_device_requests::parsingAsTheConsoleParses()
{
    QFETCH(QString, text);
    // Tenths as the console's offset write gives them.
    protocol::RequestInputs in;
    in.Slaveaddr = QStringLiteral("1");
    in.CHx = 0;
    in.tadjust = text;
    const auto console = protocol::prepareRequest(QStringLiteral("Command9"), in).request;
    const auto n = parseDecimal(text);
    // Text that parseDecimal rejects must also yield no console request, and there is then nothing
    // further to compare.
    if (!n) {
        QVERIFY(!console);
        return;
    }
    const auto raw = rawOf(Item::Offset, *n);
    QVERIFY(raw);
    // The console applies the register's limits, so these are used here too; the module's narrower
    // offset range would refuse values that the console sends.
    const bool fits =
        checkValue(Item::Offset, *raw, Limits::Register).kind == RequestError::Kind::None;
    QCOMPARE(fits, console.has_value());
    // For "-0.25" the tenths are -2.5, which round to -2, so both words must be 0xFFFE.
    if (fits)
        QCOMPARE(console->word, quint16(*raw));
}

// A read reply has station, function and byte count, two bytes per register and two of CRC: 3 + 2
// + 2 = 7 for one register and 3 + 4 + 2 = 9 for two. A write reply is as long as the request, 8
// bytes.
void tst_device_requests::replyLength_data()
{
    QTest::addColumn<Built>("request");
    QTest::addColumn<int>("length");
    QTest::newRow("read one") << readRequest(Item::Station, 1) << 7;
    QTest::newRow("read two") << readRequest(Item::Converter32, 1, 0) << 9;
    QTest::newRow("write") << writeRequest(Item::Station, 1, -1, 2) << 8;
}

void tst_device_requests::replyLength()
{
    QFETCH(Built, request);
    QFETCH(int, length);
    // The request is confirmed before it is used, as dereferencing an empty optional is undefined.
    QVERIFY(request);
    QCOMPARE(request.request->replyLength(), length);
}

// Supplies a main without a QCoreApplication, so a test added here can't count on an application
// object. The moc include that follows is needed because the Q_OBJECT class is declared in this
// source file and not in a header.
QTEST_APPLESS_MAIN(tst_device_requests)
#include "tst_device_requests.moc"
