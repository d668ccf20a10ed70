/*
 * Checks how a button name and the values of the form's controls become a request for a device.
 * Table rows build a RequestInputs with In, prepareRequest turns it into an action, and the test
 * compares the action's four results: pending code, cleared fields, message and request text.
 * Further tests carry the text on through requestFrame to the eight-byte frame with its checksum.
 * The rest cover what this path relies on: decimal parsing, rounding, hex output, the input type
 * table, list names, and the lookup from a pending code back to its command row. The tests share
 * no fixture state, since each one builds its own inputs.
 */
#include "codec.h"
#include "fieldchangetext.h"
#include "requests.h"

#include <QRegularExpression>
#include <QtTest>

#include <climits>

using namespace protocol;

// Lets RequestInputs travel through QVariant, which addColumn and QFETCH use for test data. It
// must stand at global scope, outside the anonymous namespace, because the macro specializes a Qt
// template.
Q_DECLARE_METATYPE(protocol::RequestInputs)

namespace
{

/// PendingCmd left as it was.
constexpr int Unchanged = INT_MIN;

/// Control values for a row, set fluently: In().addr("1").ch(3).
struct In : RequestInputs {
    // Text exactly as typed, so rows can pass blanks, signs or letters. Left unset, the default
    // gives station byte 00 in the rows below, whereas an explicit empty string is refused.
    In& addr(const QString& s)
    {
        Slaveaddr = s;
        return *this;
    }
    // Zero-based: ch(1) means CH2. Left unset, no channel counts as chosen and channel commands
    // answer with ChooseChannel.
    In& ch(int i)
    {
        CHx = i;
        return *this;
    }
    // Position in the input type list, not the code that goes to the device: type(2) is sent as
    // 0x10.
    In& type(int i)
    {
        IN_Type = i;
        return *this;
    }
    // Position in rateNames(), sent unchanged: rate(6) is 1000HZ and goes out as 00 06.
    In& rate(int i)
    {
        UP_speed1 = i;
        return *this;
    }
    // Position in baudNames(), sent unchanged. Entry 8, 43000, is refused for writing.
    In& baud(int i)
    {
        bt = i;
        return *this;
    }
    In& parity(int i)
    {
        usart_PS = i;
        return *this;
    }
    In& stop(int i)
    {
        usart_stop = i;
        return *this;
    }
    // Inside this struct the name protocol means the inherited field and hides the namespace of
    // the same name.
    In& proto(int i)
    {
        protocol = i;
        return *this;
    }
    // The new address to write into the device, as opposed to addr(), which selects the device
    // being spoken to.
    In& station(const QString& s)
    {
        fhGPRSaddr = s;
        return *this;
    }
    // Left unset, the default interval is sent as 10, which the Command27 default row relies on.
    In& interval(const QString& s)
    {
        SNEDTIME = s;
        return *this;
    }
    // Offset in units, with tenths allowed; the request carries ten times this value.
    In& offset(const QString& s)
    {
        tadjust = s;
        return *this;
    }
    // Like lower(), a limit in units that is sent as tenths: "1300" becomes 13000.
    In& upper(const QString& s)
    {
        Conversion_H = s;
        return *this;
    }
    In& lower(const QString& s)
    {
        Conversion_L = s;
        return *this;
    }
    // Switches Command18 to its 32-bit form, which reads two registers at another address.
    In& wide()
    {
        AD_High = true;
        return *this;
    }
};

/// Clears as one line: text `c=""`, caption `c^"---"`, selection `c#-1`.
QString render(const QVector<FieldChange>& changes)
{
    // Several changes are joined by "; " in the order they were made, so the expected strings fix
    // the order of the clears as well as their content. No changes give an empty text.
    return fieldChangeText(changes);
}

/// The last two bytes of a request text that writes `v` (a 16-bit two's
/// complement for negative values), high byte first.
QString valueBytes(qint64 v)
{
    // Station and register keep their defaults because right(5) below cuts them off.
    device::Request r;
    r.function = 6;
    // The cast wraps modulo 65536, which is what yields two's complement: -10 becomes 65526, or FF
    // F6. As a result 65535 and -1 give the same bytes.
    r.word = quint16(v);
    // Two bytes print as two digits, a blank and two digits, hence five characters.
    return requestText(r).right(5);
}

// Expected messages, compared character for character with what prepareRequest returns.
const QString ChooseChannel = QString::fromUtf8("请先选择通道");
// The trailing line break is part of the message; without it the "no entry" rows would fail.
const QString ChooseEntry = QString::fromUtf8("请先选择\r\n");

} // namespace

// Qt Test runs each private slot as a test, and a slot whose name ends in _data supplies the rows
// for the slot named before that suffix. Renaming one of a pair without the other would leave the
// test without its columns.
class tst_requests : public QObject
{
    Q_OBJECT
private slots:
    void oneRowPerRead();
    void button_data();
    void button();
    void everyButtonSendsSixBytes();
    void frame_data();
    void frame();
    void unknownButtonDoesNothing();
    void hexHelpers_data();
    void hexHelpers();
    void decimal_data();
    void decimal();
    void halfToEven_data();
    void halfToEven();
    void inputTypeTableIsItsOwnInverse();
    void unknownTypeCodeLeavesOutput();
    void listNames();
};

// One row per case: button and inputs, then the expected pending code, clears, message and request
// text. The values must follow the order and the types of the columns. That is why each In is
// converted to RequestInputs explicitly; In adds no fields of its own, so nothing is lost by
// copying only the base part.
void tst_requests::button_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<RequestInputs>("in");
    QTest::addColumn<int>("pending");
    QTest::addColumn<QString>("clears");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");

    // Stands for "nothing expected" in the clears, message and text columns alike.
    const QString none;
    // Message for a bad Slaveaddr. A bad new station in Command21 has a message of its own,
    // msgBadNewStation(), so the rows can tell which of the two fields was rejected.
    const QString badStation = msgBadStation();

    // Station address, line settings.
    QTest::newRow("Command21 station 5") << "Command21" << RequestInputs(In().station("5")) << 0
                                         << none << none << "00 06 00 1E 00 05";
    // The new station fills the whole 16-bit word, 300 = 0x012C, and so may go up to 65535. The
    // station prefix is a single byte and stops at 255.
    QTest::newRow("Command21 station 300") << "Command21" << RequestInputs(In().station("300")) << 0
                                           << none << none << "00 06 00 1E 01 2C";
    QTest::newRow("Command21 station 65535") << "Command21" << RequestInputs(In().station("65535"))
                                             << 0 << none << none << "00 06 00 1E FF FF";
    QTest::newRow("Command21 station 2.5 refused, not rounded")
        << "Command21" << RequestInputs(In().station("2.5")) << 0 << none << msgBadNewStation()
        << none;
    QTest::newRow("Command21 station 2.0 is station 2")
        << "Command21" << RequestInputs(In().station("2.0")) << 0 << none << none
        << "00 06 00 1E 00 02";
    // 65536 is one above the largest 16-bit value; cut to 16 bits it would be written as station
    // 0. The refusal still sets pending code 0, because this command sets its code before it
    // checks the text.
    QTest::newRow("Command21 station 65536 refused")
        << "Command21" << RequestInputs(In().station("65536")) << 0 << none << msgBadNewStation()
        << none;
    QTest::newRow("Command21 station -1 refused")
        << "Command21" << RequestInputs(In().station("-1")) << 0 << none << msgBadNewStation()
        << none;
    QTest::newRow("Command21 station empty refused")
        << "Command21" << RequestInputs(In().station("")) << 0 << none << msgBadNewStation()
        << none;
    // Both fields are bad here, so the message shows which check runs first.
    QTest::newRow("Command21 new station checked before Slaveaddr")
        << "Command21" << RequestInputs(In().addr("x").station("x")) << 0 << none
        << msgBadNewStation() << none;
    QTest::newRow("Command20") << "Command20" << RequestInputs(In()) << 9 << "fhGPRSaddr=\" \""
                               << none << "00 03 00 1E 00 01";
    QTest::newRow("Command6 9600")
        << "Command6" << RequestInputs(In().baud(5)) << 0 << none << none << "00 06 00 1F 00 05";
    // Entry 0 is named as unsupported in baudNames() but is still sent as index 0. Only entry 8 is
    // turned down, in the next row.
    QTest::newRow("Command6 first unsupported entry")
        << "Command6" << RequestInputs(In().baud(0)) << 0 << none << none << "00 06 00 1F 00 00";
    QTest::newRow("Command6 43000 (read from a module) refused")
        << "Command6" << RequestInputs(In().baud(8)) << Unchanged << none << msgBaud43000() << none;
    // A write from a list returns before it touches the pending code when nothing is selected, so
    // whatever was pending stays pending. Writes that take typed text differ: they set code 0
    // first and report the error afterwards.
    QTest::newRow("Command6 no entry")
        << "Command6" << RequestInputs(In()) << Unchanged << none << ChooseEntry << none;
    QTest::newRow("Command7") << "Command7" << RequestInputs(In()) << 10 << "bt#-1" << none
                              << "00 03 00 1F 00 01";
    QTest::newRow("Command60 EVEN")
        << "Command60" << RequestInputs(In().parity(2)) << 0 << none << none << "00 06 00 23 00 02";
    QTest::newRow("Command60 no entry")
        << "Command60" << RequestInputs(In()) << Unchanged << none << ChooseEntry << none;
    QTest::newRow("Command55") << "Command55" << RequestInputs(In()) << 51 << "usart_PS#-1" << none
                               << "00 03 00 23 00 01";
    QTest::newRow("Command64 2.0")
        << "Command64" << RequestInputs(In().stop(2)) << 0 << none << none << "00 06 00 22 00 02";
    QTest::newRow("Command64 no entry")
        << "Command64" << RequestInputs(In()) << Unchanged << none << ChooseEntry << none;
    QTest::newRow("Command65") << "Command65" << RequestInputs(In()) << 50 << "usart_stop#-1"
                               << none << "00 03 00 22 00 01";

    // Module control and readings.
    QTest::newRow("Command28 reset at station 1")
        << "Command28" << RequestInputs(In().addr("1")) << 4 << none << none << "01 06 01 09 5A A5";
    // Pending code 0, unlike the reset above with its code 4: the reset has a row that decodes its
    // echo, as oneRowPerRead checks.
    QTest::newRow("Command38 restart at station 1")
        << "Command38" << RequestInputs(In().addr("1")) << 0 << none << none << "01 06 00 25 A5 5A";
    QTest::newRow("Command36") << "Command36" << RequestInputs(In()) << 8 << "random_ID=\" \""
                               << none << "00 03 00 21 00 01";
    // This read goes to station 00 whatever Slaveaddr holds. The next row shows that the field is
    // not even parsed, since "abc" raises no message.
    QTest::newRow("Command25 ignores Slaveaddr 7")
        << "Command25" << RequestInputs(In().addr("7")) << 11 << "NtcTemp=\"\"" << none
        << "00 03 00 20 00 01";
    QTest::newRow("Command25 ignores a bad Slaveaddr")
        << "Command25" << RequestInputs(In().addr("abc")) << 11 << "NtcTemp=\"\"" << none
        << "00 03 00 20 00 01";
    // The last word is the register count: this reading spans two registers.
    QTest::newRow("Command11") << "Command11" << RequestInputs(In()) << 12 << "tempdata=\"\""
                               << none << "00 03 02 A8 00 02";

    // Auto-send group.
    QTest::newRow("Command19 on") << "Command19" << RequestInputs(In()) << 0 << none << none
                                  << "00 06 00 05 00 01";
    QTest::newRow("Command22 off")
        << "Command22" << RequestInputs(In()) << 0 << none << none << "00 06 00 05 00 00";
    // The % form in the expected text is a third kind of change besides text and selection;
    // fieldChangeText writes the number after it in decimal.
    QTest::newRow("Command2") << "Command2" << RequestInputs(In()) << 5 << "autosenden%4210752"
                              << none << "00 03 00 05 00 01";
    QTest::newRow("Command3 protocol 2")
        << "Command3" << RequestInputs(In().proto(1)) << 0 << none << none << "00 06 00 07 00 01";
    QTest::newRow("Command3 no entry")
        << "Command3" << RequestInputs(In()) << Unchanged << none << ChooseEntry << none;
    QTest::newRow("Command24") << "Command24" << RequestInputs(In()) << 6 << "protocol#-1" << none
                               << "00 03 00 07 00 01";
    // No interval is set, so this also fixes the default of SNEDTIME: 10 is 0x0A.
    QTest::newRow("Command27 default interval 10")
        << "Command27" << RequestInputs(In()) << 0 << none << none << "00 06 00 06 00 0A";
    QTest::newRow("Command27 interval 65535")
        << "Command27" << RequestInputs(In().interval("65535")) << 0 << none << none
        << "00 06 00 06 FF FF";
    QTest::newRow("Command27 interval 65536 refused")
        << "Command27" << RequestInputs(In().interval("65536")) << 0 << none << msgBadInterval()
        << none;
    QTest::newRow("Command27 interval abc refused")
        << "Command27" << RequestInputs(In().interval("abc")) << 0 << none << msgBadInterval()
        << none;
    // The interval has to be whole, like a station. A fraction is refused, not rounded as an
    // offset would be.
    QTest::newRow("Command27 interval 1.5 refused")
        << "Command27" << RequestInputs(In().interval("1.5")) << 0 << none << msgBadInterval()
        << none;
    QTest::newRow("Command26") << "Command26" << RequestInputs(In()) << 13 << "SNEDTIME=\" \""
                               << none << "00 03 00 06 00 01";

    // Station prefix.
    QTest::newRow("Slaveaddr 1") << "Command7" << RequestInputs(In().addr("1")) << 10 << "bt#-1"
                                 << none << "01 03 00 1F 00 01";
    QTest::newRow("Slaveaddr 247") << "Command7" << RequestInputs(In().addr("247")) << 10 << "bt#-1"
                                   << none << "F7 03 00 1F 00 01";
    // The largest station that fits the single prefix byte.
    QTest::newRow("Slaveaddr 255") << "Command7" << RequestInputs(In().addr("255")) << 10 << "bt#-1"
                                   << none << "FF 03 00 1F 00 01";
    // A fraction names no station: refused, never rounded to a neighbour.
    QTest::newRow("Slaveaddr 1.5 refused, not station 2")
        << "Command7" << RequestInputs(In().addr("1.5")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr 2.5 refused")
        << "Command7" << RequestInputs(In().addr("2.5")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr 3.5 refused")
        << "Command7" << RequestInputs(In().addr("3.5")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr 0.5 refused, not station 00")
        << "Command19" << RequestInputs(In().addr("0.5")) << 0 << none << badStation << none;
    // The rule concerns the value, not the spelling: a decimal point is fine as long as nothing
    // but zero follows it.
    QTest::newRow("Slaveaddr 4.0 is station 4") << "Command7" << RequestInputs(In().addr("4.0"))
                                                << 10 << "bt#-1" << none << "04 03 00 1F 00 01";
    // Surrounding blanks and a plus sign are accepted: " +12 " is station 12, or 0C.
    QTest::newRow("Slaveaddr blanks and sign") << "Command7" << RequestInputs(In().addr(" +12 "))
                                               << 10 << "bt#-1" << none << "0C 03 00 1F 00 01";
    QTest::newRow("Slaveaddr full-width digits")
        << "Command7" << RequestInputs(In().addr(QString::fromUtf8("１２"))) << 10 << "bt#-1"
        << none << "0C 03 00 1F 00 01";
    // The low byte of 256 is 00, so cutting it to a byte would address station 0 instead of
    // reporting an error.
    QTest::newRow("Slaveaddr 256 refused, not station 00")
        << "Command7" << RequestInputs(In().addr("256")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr 255.5 refused")
        << "Command7" << RequestInputs(In().addr("255.5")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr -1 refused")
        << "Command7" << RequestInputs(In().addr("-1")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr empty refused")
        << "Command7" << RequestInputs(In().addr("")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr 0x10 refused")
        << "Command7" << RequestInputs(In().addr("0x10")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr 1e1 refused")
        << "Command7" << RequestInputs(In().addr("1e1")) << 10 << "bt#-1" << badStation << none;
    QTest::newRow("Slaveaddr refused on a write")
        << "Command19" << RequestInputs(In().addr("abc")) << 0 << none << badStation << none;
    // A read sets its code and clears its field before the station is checked, so both happen even
    // though no request follows.
    QTest::newRow("Slaveaddr refused after the read cleared")
        << "Command8" << RequestInputs(In().addr("300").ch(0)) << 2 << "TC=\"\"" << badStation
        << none;
    // Slaveaddr is bad and no entry is selected; the message about the entry wins, and the pending
    // code is left alone.
    QTest::newRow("list write checks its entry before Slaveaddr")
        << "Command6" << RequestInputs(In().addr("abc")) << Unchanged << none << ChooseEntry
        << none;

    // Channel reads without a channel: code set and fields cleared first.
    QTest::newRow("Command8 no channel")
        << "Command8" << RequestInputs(In()) << 2 << "TC=\"\"" << ChooseChannel << none;
    // Two fields are cleared, and the order in the expected string is the order of the changes.
    QTest::newRow("Command18 no channel") << "Command18" << RequestInputs(In()) << 37
                                          << "ADCH1=\" \"; MAV^\"---\"" << ChooseChannel << none;
    QTest::newRow("Command47 no channel")
        << "Command47" << RequestInputs(In()) << 60 << "CH_data16Bit=\" \"; MAV^\"---\""
        << ChooseChannel << none;
    QTest::newRow("Command46 no channel")
        << "Command46" << RequestInputs(In()) << 61 << "CH_data16BitX2=\" \"; MAV^\"---\""
        << ChooseChannel << none;
    QTest::newRow("Command12 no channel")
        << "Command12" << RequestInputs(In()) << 7 << "IN_Type#-1" << ChooseChannel << none;
    QTest::newRow("Command10 no channel")
        << "Command10" << RequestInputs(In()) << 31 << "tadjust=\"\"" << ChooseChannel << none;
    QTest::newRow("Command14 no channel") << "Command14" << RequestInputs(In()) << 14
                                          << "Conversion_H=\" \"" << ChooseChannel << none;
    QTest::newRow("Command16 no channel") << "Command16" << RequestInputs(In()) << 15
                                          << "Conversion_L=\" \"" << ChooseChannel << none;
    QTest::newRow("Command35 no channel")
        << "Command35" << RequestInputs(In()) << 36 << "UP_speed1#-1" << ChooseChannel << none;

    // Channel writes without a channel, or without an entry.
    QTest::newRow("Command13 no channel")
        << "Command13" << RequestInputs(In().type(2)) << Unchanged << none << ChooseChannel << none;
    // With a channel but no type selected the message changes to ChooseEntry. As in the row
    // before, the pending code stays as it was.
    QTest::newRow("Command13 no entry")
        << "Command13" << RequestInputs(In().ch(0)) << Unchanged << none << ChooseEntry << none;
    QTest::newRow("Command34 no channel")
        << "Command34" << RequestInputs(In().rate(1)) << Unchanged << none << ChooseChannel << none;
    QTest::newRow("Command34 no entry")
        << "Command34" << RequestInputs(In().ch(0)) << Unchanged << none << ChooseEntry << none;
    // Channel and offset are both invalid, so the message reveals the order of the checks. The
    // limits in Command15 and Command17 are checked the other way round.
    QTest::newRow("Command9 channel checked before the offset")
        << "Command9" << RequestInputs(In().offset("abc")) << 0 << none << ChooseChannel << none;
    QTest::newRow("Command9 offset not a number")
        << "Command9" << RequestInputs(In().ch(0).offset("abc")) << 0 << none << msgBadOffset()
        << none;
    // The text is converted first here, so a bad limit is reported even though the channel is
    // missing too. The next row has a valid limit and then gets the channel message.
    QTest::newRow("Command15 limit converted before the channel")
        << "Command15" << RequestInputs(In().upper("abc")) << 0 << none << msgBadUpperLimit()
        << none;
    QTest::newRow("Command15 no channel")
        << "Command15" << RequestInputs(In().upper("5")) << 0 << none << ChooseChannel << none;
    QTest::newRow("Command17 limit converted before the channel")
        << "Command17" << RequestInputs(In().lower("")) << 0 << none << msgBadLowerLimit() << none;
    QTest::newRow("Command17 no channel")
        << "Command17" << RequestInputs(In().lower("5")) << 0 << none << ChooseChannel << none;

    // Channel registers.
    QTest::newRow("Command8 CH2 station 1") << "Command8" << RequestInputs(In().addr("1").ch(1))
                                            << 2 << "TC=\"\"" << none << "01 03 00 29 00 01";
    // A channel's register is the command's base plus the zero-based channel: 0x00DC + 3 = 0x00DF.
    // Command13 writes the same registers.
    QTest::newRow("Command12 CH4 station 1") << "Command12" << RequestInputs(In().addr("1").ch(3))
                                             << 7 << "IN_Type#-1" << none << "01 03 00 DF 00 01";
    QTest::newRow("Command10 CH4 station 1") << "Command10" << RequestInputs(In().addr("1").ch(3))
                                             << 31 << "tadjust=\"\"" << none << "01 03 02 FB 00 01";
    QTest::newRow("Command18 CH3") << "Command18" << RequestInputs(In().ch(2)) << 37
                                   << "ADCH1=\" \"; MAV^\"---\"" << none << "00 03 01 92 00 01";
    // The 32-bit form uses a different register and asks for two of them, while the pending code
    // and the cleared fields stay the same as in the 16-bit row.
    QTest::newRow("Command18 CH3 32-bit")
        << "Command18" << RequestInputs(In().ch(2).wide()) << 37 << "ADCH1=\" \"; MAV^\"---\""
        << none << "00 03 03 36 00 02";
    // The zero-based channel is itself the register here: CH2 reads register 1.
    QTest::newRow("Command47 CH2")
        << "Command47" << RequestInputs(In().ch(1)) << 60 << "CH_data16Bit=\" \"; MAV^\"---\""
        << none << "00 03 00 01 00 01";
    // The one read in this table with function 04 instead of 03.
    QTest::newRow("Command46 CH4")
        << "Command46" << RequestInputs(In().ch(3)) << 61 << "CH_data16BitX2=\" \"; MAV^\"---\""
        << none << "00 04 00 03 00 01";
    QTest::newRow("Command14 CH1") << "Command14" << RequestInputs(In().ch(0)) << 14
                                   << "Conversion_H=\" \"" << none << "00 03 00 3C 00 01";
    QTest::newRow("Command16 CH4") << "Command16" << RequestInputs(In().ch(3)) << 15
                                   << "Conversion_L=\" \"" << none << "00 03 00 53 00 01";
    QTest::newRow("Command35 CH1") << "Command35" << RequestInputs(In().ch(0)) << 36
                                   << "UP_speed1#-1" << none << "00 03 02 58 00 01";

    // Channel writes.
    QTest::newRow("Command13 K on CH1") << "Command13" << RequestInputs(In().ch(0).type(2)) << 0
                                        << none << none << "00 06 00 DC 00 10";
    // The list index is translated to a type code before sending: entry 20 goes out as 0x42, not
    // as 0x14.
    QTest::newRow("Command13 4~20mA on CH1") << "Command13" << RequestInputs(In().ch(0).type(20))
                                             << 0 << none << none << "00 06 00 DC 00 42";
    // Unlike the input type, the rate index goes out as it is; only the register moves with the
    // channel, 0x0258 + 1.
    QTest::newRow("Command34 1000HZ on CH2") << "Command34" << RequestInputs(In().ch(1).rate(6))
                                             << 0 << none << none << "00 06 02 59 00 06";
    // The offset is sent in tenths: -1 * 10 = -10, which is FF F6 as a 16-bit two's complement.
    QTest::newRow("Command9 offset -1") << "Command9" << RequestInputs(In().ch(0).offset("-1")) << 0
                                        << none << none << "00 06 02 F8 FF F6";
    QTest::newRow("Command9 offset 12.7") << "Command9" << RequestInputs(In().ch(0).offset("12.7"))
                                          << 0 << none << none << "00 06 02 F8 00 7F";
    QTest::newRow("Command9 offset -12.8")
        << "Command9" << RequestInputs(In().ch(0).offset("-12.8")) << 0 << none << none
        << "00 06 02 F8 FF 80";
    // 13 * 10 = 130 = 0x82. The value no longer fits a signed byte, yet it is accepted, since the
    // range that counts is that of a signed 16-bit word.
    QTest::newRow("Command9 offset 13 is sent")
        << "Command9" << RequestInputs(In().ch(0).offset("13")) << 0 << none << none
        << "00 06 02 F8 00 82";
    // 0.25 * 10 = 2.5 lies halfway and goes to the even neighbour 2. Rounding halves upwards would
    // send 3.
    QTest::newRow("Command9 offset 0.25 to even")
        << "Command9" << RequestInputs(In().ch(3).offset("0.25")) << 0 << none << none
        << "00 06 02 FB 00 02";
    // 3.5 goes to 4, so together with the row above this tells rounding to even apart from cutting
    // off and from always rounding up.
    QTest::newRow("Command9 offset 0.35 to even")
        << "Command9" << RequestInputs(In().ch(0).offset("0.35")) << 0 << none << none
        << "00 06 02 F8 00 04";
    QTest::newRow("Command9 offset 3276.7 largest")
        << "Command9" << RequestInputs(In().ch(0).offset("3276.7")) << 0 << none << none
        << "00 06 02 F8 7F FF";
    // -3276.8 * 10 = -32768, the lowest signed 16-bit value. The negative side reaches one step
    // further than the positive side.
    QTest::newRow("Command9 offset -3276.8 smallest")
        << "Command9" << RequestInputs(In().ch(0).offset("-3276.8")) << 0 << none << none
        << "00 06 02 F8 80 00";
    QTest::newRow("Command9 offset 3276.8 refused")
        << "Command9" << RequestInputs(In().ch(0).offset("3276.8")) << 0 << none << msgBadOffset()
        << none;
    // The range is checked after rounding: 3276.75 * 10 = 32767.5 becomes 32768, one too many. A
    // check before rounding against a limit of 32768 would let it through and wrap to -32768.
    QTest::newRow("Command9 offset 3276.75 rounds to 32768, refused")
        << "Command9" << RequestInputs(In().ch(0).offset("3276.75")) << 0 << none << msgBadOffset()
        << none;
    QTest::newRow("Command9 offset -3276.9 refused")
        << "Command9" << RequestInputs(In().ch(0).offset("-3276.9")) << 0 << none << msgBadOffset()
        << none;
    // Limits are sent in tenths as well: 1300 * 10 = 13000 = 0x32C8.
    QTest::newRow("Command15 upper 1300") << "Command15" << RequestInputs(In().ch(0).upper("1300"))
                                          << 0 << none << none << "00 06 00 3C 32 C8";
    // Exponents are not accepted in typed numbers, although 1000 itself would fit.
    QTest::newRow("Command15 upper 1e3 refused")
        << "Command15" << RequestInputs(In().ch(0).upper("1e3")) << 0 << none << msgBadUpperLimit()
        << none;
    // -200 * 10 = -2000 = F8 30, written to CH2 at 0x0050 + 1.
    QTest::newRow("Command17 lower -200") << "Command17" << RequestInputs(In().ch(1).lower("-200"))
                                          << 0 << none << none << "00 06 00 51 F8 30";
    QTest::newRow("Command17 lower 12.5") << "Command17" << RequestInputs(In().ch(0).lower("12.5"))
                                          << 0 << none << none << "00 06 00 50 00 7D";
    // 5000 * 10 = 50000 exceeds 32767, so it is refused instead of wrapping to a negative limit.
    QTest::newRow("Command17 lower 5000 refused")
        << "Command17" << RequestInputs(In().ch(0).lower("5000")) << 0 << none << msgBadLowerLimit()
        << none;
}

// Runs one row through prepareRequest and compares the whole action, so a field that a row expects
// to stay empty is checked just like one that is set.
void tst_requests::button()
{
    QFETCH(QString, button);
    QFETCH(RequestInputs, in);
    QFETCH(int, pending);
    QFETCH(QString, clears);
    QFETCH(QString, message);
    QFETCH(QString, text);

    const RequestAction a = prepareRequest(button, in);
    // An action without a pending code becomes Unchanged, a value the rows use for exactly that
    // case. This keeps "left alone" apart from "set to 0".
    QCOMPARE(a.pendingCmd.value_or(Unchanged), pending);
    QCOMPARE(render(a.clears), clears);
    QCOMPARE(a.message.value_or(QString()), message);
    QCOMPARE(a.requestText.value_or(QString()), text);
    // A button either tells the user or sends, never both.
    QVERIFY(!(a.message && a.requestText));
}

// Sends every button of the command table once with valid inputs, so a command added to the table
// is covered without a new row. If such a command needs another control, that control has to be
// set in the inputs here.
void tst_requests::everyButtonSendsSixBytes()
{
    // Each value must be acceptable to the command that uses it: baud(5) is 9600, because entry 8
    // would be refused. The interval is left at its valid default.
    const RequestInputs full = In().addr("1")
                                   .ch(0)
                                   .type(0)
                                   .rate(0)
                                   .baud(5)
                                   .parity(0)
                                   .stop(0)
                                   .proto(0)
                                   .station("1")
                                   .offset("0")
                                   .upper("0")
                                   .lower("0");
    // Six upper-case hex pairs with single blanks between them and none at the ends.
    const QRegularExpression sixBytes(QStringLiteral("^([0-9A-F]{2} ){5}[0-9A-F]{2}$"));
    // The command table's buttons, each once (the form's buttons are checked
    // against it with the window's layout).
    const QStringList buttons = requestButtons();
    // Without this, an empty table would let the loop below pass with nothing tested.
    QVERIFY(!buttons.isEmpty());
    // Turning the list into a set drops repeats, so equal sizes mean that no button is listed
    // twice.
    QCOMPARE(QSet<QString>(buttons.begin(), buttons.end()).size(), buttons.size());
    for (const QString& b : buttons) {
        const RequestAction a = prepareRequest(b, full);
        // The optional is tested before it is dereferenced, and the failure text names the button
        // and what it produced.
        QVERIFY2(a.requestText && sixBytes.match(*a.requestText).hasMatch(),
                 qPrintable(b + ": " + a.requestText.value_or(QStringLiteral("<nothing>"))));
        QVERIFY2(!a.message, qPrintable(b + ": " + a.message.value_or(QString())));
        // With valid inputs a write must set a code too, so that the code of an earlier read does
        // not stay pending.
        QVERIFY2(a.pendingCmd, qPrintable(b));
        const QByteArray frame = requestFrame(*a.requestText);
        // Six request bytes and two checksum bytes.
        QCOMPARE(frame.size(), 8);
        QVERIFY(codec::CheckCRC(frame, 8));
    }
}

// Expected frames written out in full, which fixes the value of the checksum and the order of its
// two bytes. The CheckCRC call in the test above shows only that the project's own functions agree
// with each other.
void tst_requests::frame_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<RequestInputs>("in");
    QTest::addColumn<QString>("frame");
    QTest::newRow("Command8 CH2 station 1")
        << "Command8" << RequestInputs(In().addr("1").ch(1)) << "01 03 00 29 00 01 55 C2";
    // Station 9 is entered, yet the frame starts with 00: this command ignores Slaveaddr, and the
    // checksum is taken over the 00.
    QTest::newRow("Command25") << "Command25" << RequestInputs(In().addr("9"))
                               << "00 03 00 20 00 01 84 11";
    QTest::newRow("Command28 station 1")
        << "Command28" << RequestInputs(In().addr("1")) << "01 06 01 09 5A A5 A2 EF";
    QTest::newRow("Command38 station 1")
        << "Command38" << RequestInputs(In().addr("1")) << "01 06 00 25 A5 5A 63 6A";
    QTest::newRow("Command34 1000HZ CH2")
        << "Command34" << RequestInputs(In().ch(1).rate(6)) << "00 06 02 59 00 06 D9 B2";
    QTest::newRow("Command18 CH3 32-bit")
        << "Command18" << RequestInputs(In().ch(2).wide()) << "00 03 03 36 00 02 25 90";
}

void tst_requests::frame()
{
    QFETCH(QString, button);
    QFETCH(RequestInputs, in);
    QFETCH(QString, frame);
    const RequestAction a = prepareRequest(button, in);
    QVERIFY(a.requestText);
    // Formats the bytes back to text, so a failure prints readable hex.
    QCOMPARE(codec::GetHEXString(requestFrame(*a.requestText)), frame);
}

// A name outside the command table gives an empty action: no code, no clears, no message and no
// request.
void tst_requests::unknownButtonDoesNothing()
{
    const RequestAction a = prepareRequest(QStringLiteral("Command23"), In().ch(0));
    QVERIFY(!a.pendingCmd);
    QVERIFY(a.clears.isEmpty());
    QVERIFY(!a.message);
    QVERIFY(!a.requestText);
}

// The helpers run while the rows are being built; the test itself just compares two strings.
void tst_requests::hexHelpers_data()
{
    QTest::addColumn<QString>("actual");
    QTest::addColumn<QString>("expected");
    QTest::newRow("H(5)") << H(5) << "05";
    QTest::newRow("H(30)") << H(30) << "1E";
    QTest::newRow("H(255)") << H(255) << "FF";
    // H prints the low byte alone: 256 wraps to 00, and -1 below gives FF.
    QTest::newRow("H(256)") << H(256) << "00";
    QTest::newRow("H(-1)") << H(-1) << "FF";
    QTest::newRow("value 10") << valueBytes(10) << "00 0A";
    QTest::newRow("value 300") << valueBytes(300) << "01 2C";
    QTest::newRow("value 65535") << valueBytes(65535) << "FF FF";
    QTest::newRow("value 125") << valueBytes(125) << "00 7D";
    QTest::newRow("value -10") << valueBytes(-10) << "FF F6";
    QTest::newRow("value 127") << valueBytes(127) << "00 7F";
    QTest::newRow("value -128") << valueBytes(-128) << "FF 80";
    QTest::newRow("value -2000") << valueBytes(-2000) << "F8 30";
    QTest::newRow("value -32768") << valueBytes(-32768) << "80 00";
    // Distinct values in each field, so that swapped fields or swapped bytes would show up in the
    // text.
    device::Request r;
    r.station = 0xF7;
    r.function = 6;
    r.reg = 0x02F8;
    r.word = 0xFFF6;
    QTest::newRow("requestText") << requestText(r) << "F7 06 02 F8 FF F6";
}

void tst_requests::hexHelpers()
{
    QFETCH(QString, actual);
    QFETCH(QString, expected);
    QCOMPARE(actual, expected);
}

// Defines which typed text counts as a number. Stations, intervals, offsets and limits depend on
// these rules. In rows with isNumber false the value is a filler that is not compared.
void tst_requests::decimal_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isNumber");
    QTest::addColumn<double>("value");
    QTest::newRow("5") << "5" << true << 5.0;
    QTest::newRow("-12.8") << "-12.8" << true << -12.8;
    QTest::newRow("+3") << "+3" << true << 3.0;
    QTest::newRow(".5") << ".5" << true << 0.5;
    QTest::newRow("5.") << "5." << true << 5.0;
    QTest::newRow("blanks around") << "  7\t" << true << 7.0;
    QTest::newRow("leading zeros") << "007" << true << 7.0;
    // Full-width digits, sign and point, as an East Asian input method may produce them, count
    // like their ASCII forms.
    QTest::newRow("full-width -１２.５") << QString::fromUtf8("－１２．５") << true << -12.5;
    QTest::newRow("ideographic blank") << QString::fromUtf8("\u30008") << true << 8.0;
    QTest::newRow("empty") << "" << false << 0.0;
    QTest::newRow("blanks only") << "   " << false << 0.0;
    QTest::newRow("sign only") << "-" << false << 0.0;
    QTest::newRow("point only") << "." << false << 0.0;
    QTest::newRow("0x10") << "0x10" << false << 0.0;
    QTest::newRow("1e3") << "1e3" << false << 0.0;
    // The comma is rejected, so the result does not follow the user's locale.
    QTest::newRow("comma decimal") << "1,5" << false << 0.0;
    QTest::newRow("blank inside") << "1 000" << false << 0.0;
    QTest::newRow("trailing letters") << "12abc" << false << 0.0;
    QTest::newRow("two points") << "1.2.3" << false << 0.0;
    QTest::newRow("two signs") << "--1" << false << 0.0;
    QTest::newRow("sign after blank inside") << "- 1" << false << 0.0;
    // Words that common number parsers accept as floating-point values are refused here, which
    // keeps infinities and NaN out of the scaling and range checks.
    QTest::newRow("inf") << "inf" << false << 0.0;
    QTest::newRow("nan") << "nan" << false << 0.0;
}

void tst_requests::decimal()
{
    QFETCH(QString, text);
    QFETCH(bool, isNumber);
    QFETCH(double, value);
    const auto v = parseDecimal(text);
    QCOMPARE(bool(v), isNumber);
    // Dereferenced only when parsing succeeded; the comparison above has already matched success
    // against the row.
    if (v)
        QCOMPARE(*v, value);
}

void tst_requests::halfToEven_data()
{
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("rounded");
    // An exact half goes to the even neighbour, so 0.5 and 2.5 go down while 1.5 goes up.
    QTest::newRow("0.5") << 0.5 << 0.0;
    QTest::newRow("1.5") << 1.5 << 2.0;
    QTest::newRow("2.5") << 2.5 << 2.0;
    QTest::newRow("2.4") << 2.4 << 2.0;
    QTest::newRow("2.6") << 2.6 << 3.0;
    // The result may be -0.0; it compares equal to 0.0, so the sign of zero does not matter here.
    QTest::newRow("-0.5") << -0.5 << 0.0;
    QTest::newRow("-1.5") << -1.5 << -2.0;
    QTest::newRow("-2.5") << -2.5 << -2.0;
    QTest::newRow("-2.6") << -2.6 << -3.0;
    // The result lies outside the signed 16-bit range, which is why callers have to check the
    // range after rounding.
    QTest::newRow("32767.5") << 32767.5 << 32768.0;
}

void tst_requests::halfToEven()
{
    QFETCH(double, x);
    QFETCH(double, rounded);
    QCOMPARE(roundHalfEven(x), rounded);
}

// Takes each possible type code to its list index and back. Getting the same code again also
// proves that no two codes share an index.
void tst_requests::inputTypeTableIsItsOwnInverse()
{
    int known = 0;
    for (int code = 0; code < 256; ++code) {
        // A marker that shows whether the function wrote anything: an unknown code leaves the
        // output untouched, so it still reads 0xEE afterwards.
        quint8 index = 0xEE;
        type_to_ListIndex(quint8(code), index);
        if (index == 0xEE)
            continue;
        ++known;
        quint8 back = 0xEE;
        ListIndex_to_type(index, back);
        QCOMPARE(int(back), code);
    }
    // The number of codes found must match the size of the list, so no list entry is left without
    // a code.
    QCOMPARE(known, InputTypeCount);
    quint8 out = 0xEE;
    // An index past the end of the list must leave the output alone as well.
    ListIndex_to_type(21, out);
    QCOMPARE(int(out), 0xEE);
}

void tst_requests::unknownTypeCodeLeavesOutput()
{
    // Codes from gaps between and beyond the known ones.
    for (const int code : {0x02, 0x0F, 0x18, 0x24, 0x25, 0x2A, 0x43, 0xFF}) {
        // 7 is also a valid list index, so the inputTypeIndex check below is needed to tell "left
        // alone" from "mapped to 7".
        quint8 out = 7;
        type_to_ListIndex(quint8(code), out);
        QCOMPARE(int(out), 7);
        QVERIFY(!inputTypeIndex(code));
    }
}

// The position of a name matters as much as its wording, because these lists are addressed by
// index. Inserting or reordering an entry would change what a selection sends.
void tst_requests::listNames()
{
    QCOMPARE(inputTypeNames().size(), InputTypeCount);
    // Spot checks in the middle and near the end catch shifted entries; entry 20 is the one the
    // Command13 row sends as 0x42.
    QCOMPARE(inputTypeNames().at(11), QString::fromUtf8("±15mV"));
    QCOMPARE(inputTypeNames().at(20), QString::fromUtf8("4~20mA"));
    QCOMPARE(rateNames(),
             QStringList({"20HZ", "40HZ", "90HZ", "160HZ", "300HZ", "600HZ", "1000HZ"}));
    QCOMPARE(parityNames(), QStringList({"NONE", "ODD", "EVEN"}));
    QCOMPARE(stopNames(), QStringList({"1.0", "1.5", "2.0"}));
    const QString no = QString::fromUtf8("不支持");
    // The two unsupported names keep places 0 and 1 occupied, so that 9600 stays at index 5. 43000
    // stays in the list because a device may report it, although writing it is refused.
    QCOMPARE(baudNames(), QStringList({no, no, "1200", "2400", "4800", "9600", "19200", "38400",
                                       "43000", "56000", "57600", "115200"}));
    QCOMPARE(protocolNames(),
             QStringList({QString::fromUtf8("协议1"), QString::fromUtf8("协议2")}));
    QCOMPARE(channelNames(), QStringList({"CH1", "CH2", "CH3", "CH4"}));
}

// Follows each read from its button to its pending code and back to its table row. Two reads
// sharing a code would break this, since the lookup could return just one of them.
void tst_requests::oneRowPerRead()
{
    // Each read is one row: its pending code finds it, with the item the
    // button asks for and the field the button clears; 读取全部 asks the rows
    // marked for it, a channel's reads only for a channel's items.
    RequestInputs in;
    in.Slaveaddr = QStringLiteral("1");
    // A channel must be set, otherwise the channel reads would produce no request and drop out of
    // the list.
    in.CHx = 1;
    QStringList reads;
    for (const QString& b : requestButtons()) {
        const RequestAction a = prepareRequest(b, in);
        // Keeps the reads: buttons that built a request, whose request does not write, and that
        // set a code.
        if (!a.request || a.request->isWrite() || !a.pendingCmd)
            continue;
        reads << b;
        const auto row = readRowOf(*a.pendingCmd);
        QVERIFY2(row, qPrintable(b));
        QCOMPARE(QString::fromLatin1(row->button), b);
        QCOMPARE(row->item, a.request->item);
        // A read whose row shows nothing would fetch a value that never reaches the form.
        QVERIFY2(row->shows != Shows::Nothing, qPrintable(b));
        // The field the reply fills must be the first one cleared. The test for an empty list
        // comes first because first() needs at least one element.
        QVERIFY2(!a.clears.isEmpty() && a.clears.first().control == QLatin1String(row->field),
                 qPrintable(b));
    }
    // The form's reads are rows, each once; a read added to the table is one
    // more row.
    const QStringList formReads{"Command20", "Command7",  "Command55", "Command65", "Command36",
                                "Command25", "Command11", "Command2",  "Command24", "Command26",
                                "Command8",  "Command18", "Command47", "Command46", "Command12",
                                "Command10", "Command14", "Command16", "Command35"};
    QCOMPARE(formReads.size(), 19);
    // Counting instead of just looking up also catches a read listed twice. Reads beyond these
    // names are allowed.
    for (const QString& b : formReads)
        QVERIFY2(reads.count(b) == 1, qPrintable(b));
    const QStringList module = sweepButtons(Sweep::Module);
    const QStringList channel = sweepButtons(Sweep::Channel);
    QVERIFY(!module.isEmpty() && !channel.isEmpty());
    for (const QString& b : module + channel) {
        // Must come before the next line: buttons in reads are known to set a pending code, so the
        // dereference there is valid.
        QVERIFY2(reads.contains(b), qPrintable(b));
        const auto row = readRowOf(*prepareRequest(b, in).pendingCmd);
        // An item is per channel exactly when its button belongs to the channel sweep, which keeps
        // the two sweeps from mixing.
        QCOMPARE(device::info(row->item).perChannel, channel.contains(b));
    }
    // The order of the channel sweep matters: the input type is read first.
    QCOMPARE(readRowOf(*prepareRequest(channel.first(), in).pendingCmd)->shows, Shows::InputType);
    // Writes have no read row.
    QVERIFY(!readRowOf(pending::None));
    // 4 is the code of the reset, Command28. It is a write, so the read lookup finds nothing,
    // while decodedRowOf below does find it.
    QVERIFY(!readRowOf(4));
    // The reset's echo is decoded by its row; a write's reply is only logged.
    QCOMPARE(QString::fromLatin1(decodedRowOf(4)->button), QStringLiteral("Command28"));
    QCOMPARE(decodedRowOf(4)->shows, Shows::ResetEcho);
    QVERIFY(!decodedRowOf(pending::None));
    QVERIFY(!decodedRowOf(pending::Detection));
    // Each read's row is the one its code finds, and its item's field is its own.
    for (const QString& b : reads) {
        // For reads, decodedRowOf must agree with readRowOf; it differs by also covering the
        // reset.
        const auto row = decodedRowOf(*prepareRequest(b, in).pendingCmd);
        QVERIFY2(row && QString::fromLatin1(row->button) == b, qPrintable(b));
        // Looks the row up by item instead of by code and must arrive at the same button, so no
        // two reads share an item.
        QCOMPARE(QString::fromLatin1(readRowOf(row->item)->button), b);
    }
    // Items that no read row asks for give no result instead of some neighbouring row.
    QVERIFY(!readRowOf(device::Item::Restart));
    QVERIFY(!readRowOf(device::Item::Converter32));
}

// Supplies a main() without an application object, so code under test must not depend on
// QCoreApplication. The moc include after it is needed because the Q_OBJECT class is declared in a
// source file rather than a header.
QTEST_APPLESS_MAIN(tst_requests)
#include "tst_requests.moc"
