/*
 * Checks, row by row, what decodeReply makes of a module's reply: the reply bytes, a command code,
 * an input type and a width flag go in, and the resulting field changes, message box and notes
 * come out. The helpers build the bytes and flatten the effects into one line of text, so an
 * expectation is a plain string and an empty string means that nothing changed. The tests share no
 * state and can run in any order. Beside the tables there are sweeps over cut-off replies and over
 * whole number ranges, and checks of the rounding, list size and colour helpers that the decoding
 * relies on.
 */
#include "codec.h"
#include "decoding.h"
#include "fieldchangetext.h"

#include <QtTest>

#include <cmath>

using namespace protocol;

namespace
{

/// A reply with its CRC appended: rd("01 03 02 00 FD").
QByteArray rd(const char* hex)
{
    // Two CRC bytes follow the given ones, so a two-byte read such as 01 03 02 00 FD is 7 bytes
    // long when it is decoded.
    return codec::appendCrc(QByteArray::fromHex(hex));
}
/// Bytes as given, no CRC: a cut-off reply.
QByteArray raw(const char* hex)
{
    return QByteArray::fromHex(hex);
}

/// The effects as one line: text `c="…"`, caption `c^"…"`, selection `c#n`,
/// fill colour `c%n`, then `box=…` and `note=…`.
QString render(const ReplyEffects& fx)
{
    // Effects that hold nothing leave this list empty and the join gives an empty string, which is
    // what the rows for refused replies compare with.
    QStringList parts;
    // All field changes become one part, already separated by "; " inside fieldChangeText, so the
    // order of the changes counts in the comparison as well.
    if (!fx.changes.isEmpty())
        parts << fieldChangeText(fx.changes);
    // The box is optional and may be read only after this test. A reset echo gives "box=复位成功" and
    // no field part.
    if (fx.messageBox)
        parts << "box=" + *fx.messageBox;
    for (const QString& n : fx.monitorNotes)
        parts << "note=" + n;
    return parts.join(QStringLiteral("; "));
}

// Reads a literal with Chinese text as UTF-8, so that the comparison does not depend on the
// platform's local 8-bit encoding.
QString u(const char* s)
{
    return QString::fromUtf8(s);
}

} // namespace

class tst_decoding : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data: that one fills the
    // table, then the test runs once per row. Renaming one of the two breaks the pair.
    void reply_data();
    void reply();
    void shortReplyChangesNothing_data();
    void shortReplyChangesNothing();
    void noLeftoversFromAnEarlierReply();
    void anyBytesAreSafe();
    void tenthsTextOfEveryValue();
    void tenthsRoundingOfL();
    void listSizesRefuse();
    void colourNumberToRgb();
};

// An inType of -1 stands for no input type selected; other values are indexes into the IN_Type
// list, the same numbers that the code 7 rows expect after "#". adHigh picks the 32-bit layout of
// code 37. An empty "shown" means that the reply must leave the window as it is.
void tst_decoding::reply_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("inType");
    QTest::addColumn<bool>("adHigh");
    QTest::addColumn<QString>("shown");

    // Temperatures: "错误" only for codes 2 and 11.
    QTest::newRow("2: F8 00 error") << 2 << rd("01 03 02 F8 00") << -1 << false << u("TC=\"错误\"");
    // The value is a signed 16-bit number of tenths in the two bytes after the byte count: 00 FD
    // is 253, shown as 25.3.
    QTest::newRow("2: 00 FD") << 2 << rd("01 03 02 00 FD") << -1 << false << "TC=\"25.3\"";
    // 250 tenths is shown as 25, without a trailing ".0".
    QTest::newRow("2: 00 FA whole") << 2 << rd("01 03 02 00 FA") << -1 << false << "TC=\"25\"";
    // FF FB is -5. The whole part is 0 and has no sign of its own, so the minus must be put in
    // front separately to get -0.5.
    QTest::newRow("2: FF FB") << 2 << rd("01 03 02 FF FB") << -1 << false << "TC=\"-0.5\"";
    QTest::newRow("2: 00 01") << 2 << rd("01 03 02 00 01") << -1 << false << "TC=\"0.1\"";
    QTest::newRow("2: 00 00") << 2 << rd("01 03 02 00 00") << -1 << false << "TC=\"0\"";
    QTest::newRow("2: 7F FF") << 2 << rd("01 03 02 7F FF") << -1 << false << "TC=\"3276.7\"";
    // The lowest 16-bit value has no positive counterpart in 16 bits, so taking its magnitude
    // needs a wider type.
    QTest::newRow("2: 80 00") << 2 << rd("01 03 02 80 00") << -1 << false << "TC=\"-3276.8\"";
    QTest::newRow("11: F8 00 error")
        << 11 << rd("00 03 02 F8 00") << -1 << false << u("NtcTemp=\"错误\"");
    // 01 2C is 300 tenths. The station byte is 00 here and 01 in the rows above; both are decoded.
    QTest::newRow("11: 01 2C") << 11 << rd("00 03 02 01 2C") << -1 << false << "NtcTemp=\"30\"";
    // F8 00 is -2048, the error mark for codes 2 and 11. For codes 14 and 31 the same bytes are an
    // ordinary -204.8, so the mark must not move into the shared tenths conversion.
    QTest::newRow("14: F8 00 is a number")
        << 14 << rd("01 03 02 F8 00") << -1 << false << "Conversion_H=\"-204.8\"";
    QTest::newRow("15: FF 38") << 15 << rd("01 03 02 FF 38") << -1 << false
                               << "Conversion_L=\"-20\"";
    QTest::newRow("31: 00 7F") << 31 << rd("01 03 02 00 7F") << -1 << false << "tadjust=\"12.7\"";
    QTest::newRow("31: F8 00 is a number")
        << 31 << rd("01 03 02 F8 00") << -1 << false << "tadjust=\"-204.8\"";

    // Hundredths.
    QTest::newRow("12: 2537") << 12 << rd("01 03 04 00 00 09 E9") << -1 << false
                              << "tempdata=\"25.37\"";
    // Code 12 carries four data bytes, a signed 32-bit number of hundredths. 100 loses its zero
    // decimals and reads 1.
    QTest::newRow("12: 100") << 12 << rd("01 03 04 00 00 00 64") << -1 << false << "tempdata=\"1\"";
    QTest::newRow("12: -1") << 12 << rd("01 03 04 FF FF FF FF") << -1 << false
                            << "tempdata=\"-0.01\"";
    // FF FF B0 00 is -20480 hundredths, that is -204.8, the same temperature that marks an error
    // in the 16-bit reads.
    QTest::newRow("12: -20480 error")
        << 12 << rd("01 03 04 FF FF B0 00") << -1 << false << u("tempdata=\"错误\"");
    QTest::newRow("12: largest") << 12 << rd("01 03 04 7F FF FF FF") << -1 << false
                                 << "tempdata=\"21474836.47\"";

    // Unsigned decimals.
    QTest::newRow("8: FF FF unsigned")
        << 8 << rd("01 03 02 FF FF") << -1 << false << "random_ID=\"65535\"";
    // The same two data bytes are read without a sign for codes 8, 9 and 13, so FF FF is 65535 and
    // not -1.
    QTest::newRow("9: station 5") << 9 << rd("01 03 02 00 05") << -1 << false << "fhGPRSaddr=\"5\"";
    QTest::newRow("13: interval 10")
        << 13 << rd("01 03 02 00 0A") << -1 << false << "SNEDTIME=\"10\"";
    QTest::newRow("13: interval FF FF")
        << 13 << rd("01 03 02 FF FF") << -1 << false << "SNEDTIME=\"65535\"";

    // Selections.
    QTest::newRow("7: 0x42 4~20mA") << 7 << rd("01 03 02 00 42") << -1 << false << "IN_Type#20";
    // The type code is not the list index: 0x10 selects entry 2 and 0x42 entry 20, so a lookup
    // stands between them.
    QTest::newRow("7: 0x10 K") << 7 << rd("01 03 02 00 10") << -1 << false << "IN_Type#2";
    QTest::newRow("7: 0x00 PT100") << 7 << rd("01 03 02 00 00") << -1 << false << "IN_Type#0";
    // An unknown type code clears the selection with -1 and leaves a note with the code in hex.
    // This differs from the refused values of the other lists below, which change nothing at all.
    QTest::newRow("7: 0x05 unknown") << 7 << rd("01 03 02 00 05") << -1 << false
                                     << u("IN_Type#-1; note=未知的输入类型代码: 0x05");
    QTest::newRow("7: 0x24 unknown") << 7 << rd("01 03 02 00 24") << -1 << false
                                     << u("IN_Type#-1; note=未知的输入类型代码: 0x24");
    QTest::newRow("7: 0xFF unknown") << 7 << rd("01 03 02 00 FF") << -1 << false
                                     << u("IN_Type#-1; note=未知的输入类型代码: 0xFF");
    // The module's real rate, 43000 too, with the note that a PC can't open it.
    QTest::newRow("10: 8 shows 43000")
        << 10 << rd("01 03 02 00 08") << -1 << false
        << u("bt#8; note=模块的波特率为 43000：PC 串口不能以此波特率打开");
    // For the rate the value itself is the list index, and 5 is 9600. The note belongs to 43000
    // alone among the rates tested here.
    QTest::newRow("10: 5 shows 9600, no note")
        << 10 << rd("01 03 02 00 05") << -1 << false << "bt#5";
    QTest::newRow("10: 11") << 10 << rd("01 03 02 00 0B") << -1 << false << "bt#11";
    QTest::newRow("10: 0") << 10 << rd("01 03 02 00 00") << -1 << false << "bt#0";
    // The rate list ends at index 11, so 12 is the first value refused. The pairs for codes 6, 36,
    // 50 and 51 test their lists in the same way, with the last valid index and a value beyond it.
    QTest::newRow("10: 12 refused") << 10 << rd("01 03 02 00 0C") << -1 << false << "";
    QTest::newRow("6: 1") << 6 << rd("01 03 02 00 01") << -1 << false << "protocol#1";
    QTest::newRow("6: 2 refused") << 6 << rd("01 03 02 00 02") << -1 << false << "";
    QTest::newRow("36: 6") << 36 << rd("01 03 02 00 06") << -1 << false << "UP_speed1#6";
    QTest::newRow("36: 7 refused") << 36 << rd("01 03 02 00 07") << -1 << false << "";
    QTest::newRow("50: 2") << 50 << rd("01 03 02 00 02") << -1 << false << "usart_stop#2";
    QTest::newRow("50: 3 refused") << 50 << rd("01 03 02 00 03") << -1 << false << "";
    QTest::newRow("51: 1") << 51 << rd("01 03 02 00 01") << -1 << false << "usart_PS#1";
    QTest::newRow("51: 3 refused") << 51 << rd("01 03 02 00 03") << -1 << false << "";

    // Reset echo and auto-send colour.
    QTest::newRow("4: reset word echoed")
        << 4 << rd("01 06 01 09 5A A5") << -1 << false << u("box=复位成功");
    // The echo counts as a reset only when bytes 4 and 5, counted from 0, are 5A A5. Any other
    // written value must not report success.
    QTest::newRow("4: other value") << 4 << rd("01 06 01 09 00 00") << -1 << false << "";
    QTest::newRow("4: exception reply") << 4 << rd("01 86 02") << -1 << false << "";
    QTest::newRow("5: on is red") << 5 << rd("01 03 02 00 01") << -1 << false << "autosenden%255";
    QTest::newRow("5: off is black") << 5 << rd("01 03 02 00 00") << -1 << false << "autosenden%0";
    // The colour is the value times 255, so 2 gives 510. colourNumberToRgb shows how such a number
    // becomes red, green and blue.
    QTest::newRow("5: 2") << 5 << rd("01 03 02 00 02") << -1 << false << "autosenden%510";

    // Converter value, 16-bit.
    QTest::newRow("37: 7F F0 open loop")
        << 37 << rd("01 03 02 7F F0") << 20 << false << u("ADCH1=\"错误\"; MAV^\"开路\"");
    // 7F F0 and 7F FF replace the caption with a word for the loop's state, while the value field
    // shows the error text.
    QTest::newRow("37: 7F FF shorted loop")
        << 37 << rd("01 03 02 7F FF") << 20 << false << u("ADCH1=\"错误\"; MAV^\"短路\"");
    // Under 4~20mA, 20000 counts span 16 mA above an offset of 4 mA: 4 + 20000 x 16 / 20000 =
    // 20.000.
    QTest::newRow("37: 4E 20 under 4~20mA")
        << 37 << rd("01 03 02 4E 20") << 20 << false << "ADCH1=\"20000\"; MAV^\"20.000mA\"";
    QTest::newRow("37: 00 00 under 4~20mA")
        << 37 << rd("01 03 02 00 00") << 20 << false << "ADCH1=\"0\"; MAV^\"4.000mA\"";
    // Code 37 is signed, so FF FF is -1 and reads 4 - 0.0008 = 3.9992, shown as 3.999. Values
    // under the range are not cut off at 4 mA.
    QTest::newRow("37: FF FF under 4~20mA")
        << 37 << rd("01 03 02 FF FF") << 20 << false << "ADCH1=\"-1\"; MAV^\"3.999mA\"";
    QTest::newRow("37: 30000 is a reading")
        << 37 << rd("01 03 02 75 30") << 20 << false << "ADCH1=\"30000\"; MAV^\"28.000mA\"";
    // Above 30000 the value field turns to the error text, but the caption is still computed: 4 +
    // 30001 x 0.0008 = 28.0008, shown as 28.001.
    QTest::newRow("37: 30001 is an error")
        << 37 << rd("01 03 02 75 31") << 20 << false << u("ADCH1=\"错误\"; MAV^\"28.001mA\"");
    // Each input type has its own divisor and number of decimals. 10000 is 100.00mV here, divided
    // by 100, and 1.000V under ±2V, divided by 10000.
    QTest::newRow("37: 27 10 under 0~100mV")
        << 37 << rd("01 03 02 27 10") << 12 << false << "ADCH1=\"10000\"; MAV^\"100.00mV\"";
    QTest::newRow("37: FF CE under ±100mV")
        << 37 << rd("01 03 02 FF CE") << 13 << false << "ADCH1=\"-50\"; MAV^\"-0.50mV\"";
    QTest::newRow("37: 04 E2 under 0~15mV")
        << 37 << rd("01 03 02 04 E2") << 10 << false << "ADCH1=\"1250\"; MAV^\"1.250mV\"";
    QTest::newRow("37: 27 10 under ±2V")
        << 37 << rd("01 03 02 27 10") << 17 << false << "ADCH1=\"10000\"; MAV^\"1.000V\"";
    QTest::newRow("37: 4E 20 under 0~20mA")
        << 37 << rd("01 03 02 4E 20") << 18 << false << "ADCH1=\"20000\"; MAV^\"20.000mA\"";
    // Thermocouple types and an unselected type have no electrical caption, so the reply must
    // produce no MAV change, not even an empty text.
    QTest::newRow("37: thermocouple leaves MAV")
        << 37 << rd("01 03 02 27 10") << 5 << false << "ADCH1=\"10000\"";
    QTest::newRow("37: no type leaves MAV")
        << 37 << rd("01 03 02 27 10") << -1 << false << "ADCH1=\"10000\"";

    // Converter value, 32-bit.
    QTest::newRow("37 wide: 300001 is an error")
        << 37 << rd("01 03 04 00 04 93 E1") << 10 << true << u("ADCH1=\"错误\"; MAV^\"30.000mV\"");
    // The 32-bit value has ten times the resolution, so the error limit is 300000 instead of
    // 30000, and the value is divided by ten before the 16-bit scaling is applied: 30000 gives
    // 28.000mA.
    QTest::newRow("37 wide: 300000 is a reading")
        << 37 << rd("01 03 04 00 04 93 E0") << 20 << true << "ADCH1=\"300000\"; MAV^\"28.000mA\"";
    // A tie goes to the even neighbour: 25 is 2.5 and becomes 2, while 35 is 3.5 and becomes 4.
    // Rounding ties away from zero would show 0.003mV here.
    QTest::newRow("37 wide: L 25 rounds to 2")
        << 37 << rd("01 03 04 00 00 00 19") << 10 << true << "ADCH1=\"25\"; MAV^\"0.002mV\"";
    QTest::newRow("37 wide: L 35 rounds to 4")
        << 37 << rd("01 03 04 00 00 00 23") << 10 << true << "ADCH1=\"35\"; MAV^\"0.004mV\"";
    QTest::newRow("37 wide: L -25 rounds to -2")
        << 37 << rd("01 03 04 FF FF FF E7") << 10 << true << "ADCH1=\"-25\"; MAV^\"-0.002mV\"";
    // 00 04 FF 60 is 327520, ten times the 16-bit mark 7F F0 (32752), so the mark is recognised
    // after the division by ten.
    QTest::newRow("37 wide: open loop")
        << 37 << rd("01 03 04 00 04 FF 60") << 20 << true << u("ADCH1=\"错误\"; MAV^\"开路\"");
    // The value rounds to 214748365 tenths, and times 16 that exceeds a signed 32-bit integer.
    // With wide enough arithmetic the caption is 214748365 x 0.0008 + 4 = 171802.692.
    QTest::newRow("37 wide: large R does not overflow")
        << 37 << rd("01 03 04 7F FF FF FF") << 20 << true
        << u("ADCH1=\"错误\"; MAV^\"171802.692mA\"");

    // Protocol 1: 32767 is zero.
    QTest::newRow("60: 7F FF under ±15mV")
        << 60 << rd("01 03 02 7F FF") << 11 << false << "CH_data16Bit=\"32767\"; MAV^\"0.000mV\"";
    // Code 60 subtracts 32767 first, so 0 becomes -32767, the full negative scale. The value field
    // keeps the raw unsigned number.
    QTest::newRow("60: 00 00 under ±15mV")
        << 60 << rd("01 03 02 00 00") << 11 << false << "CH_data16Bit=\"0\"; MAV^\"-15.000mV\"";
    QTest::newRow("60: FF FF under ±15mV")
        << 60 << rd("01 03 02 FF FF") << 11 << false << "CH_data16Bit=\"65535\"; MAV^\"15.000mV\"";
    // 65535 - 32767 is 32768, one count more than the 32767 of full scale. 20 x 32768 / 32767 is
    // 20.0006, which would print as 20.001, so the result is held at 20.000.
    QTest::newRow("60: FF FF under ±20mA is the limit")
        << 60 << rd("01 03 02 FF FF") << 19 << false << "CH_data16Bit=\"65535\"; MAV^\"20.000mA\"";
    QTest::newRow("60: 00 00 under ±20mA")
        << 60 << rd("01 03 02 00 00") << 19 << false << "CH_data16Bit=\"0\"; MAV^\"-20.000mA\"";
    QTest::newRow("60: FF FF under 0~20mA is the limit")
        << 60 << rd("01 03 02 FF FF") << 18 << false << "CH_data16Bit=\"65535\"; MAV^\"20.000mA\"";
    // The same extra count gives 100.003 here, which two decimals already print as 100.00.
    QTest::newRow("60: FF FF under ±100mV within the limit")
        << 60 << rd("01 03 02 FF FF") << 13 << false << "CH_data16Bit=\"65535\"; MAV^\"100.00mV\"";
    QTest::newRow("60: FF FF under 0~15mV")
        << 60 << rd("01 03 02 FF FF") << 10 << false << "CH_data16Bit=\"65535\"; MAV^\"15.000mV\"";
    // 32766 lies one count below zero, about -0.0005 mV. Rounded to three decimals that is zero,
    // and the sign has to go with it.
    QTest::newRow("60: 7F FE under 0~15mV shows no minus zero")
        << 60 << rd("01 03 02 7F FE") << 10 << false << "CH_data16Bit=\"32766\"; MAV^\"0.000mV\"";
    QTest::newRow("60: 80 00 under 0~100mV")
        << 60 << rd("01 03 02 80 00") << 12 << false << "CH_data16Bit=\"32768\"; MAV^\"0.00mV\"";
    QTest::newRow("60: FF FF under 0~1V")
        << 60 << rd("01 03 02 FF FF") << 14 << false << "CH_data16Bit=\"65535\"; MAV^\"1.000V\"";
    QTest::newRow("60: 00 00 under ±2V")
        << 60 << rd("01 03 02 00 00") << 17 << false << "CH_data16Bit=\"0\"; MAV^\"-2.000V\"";
    QTest::newRow("60: FF FF under 4~20mA")
        << 60 << rd("01 03 02 FF FF") << 20 << false << "CH_data16Bit=\"65535\"; MAV^\"20.000mA\"";
    // 4~20mA starts at the bottom of the counts: 0 is 4.000 and 65535 is 20.000. The zero at 32767
    // does not apply to this type.
    QTest::newRow("60: 00 00 under 4~20mA")
        << 60 << rd("01 03 02 00 00") << 20 << false << "CH_data16Bit=\"0\"; MAV^\"4.000mA\"";
    QTest::newRow("60: temperature type leaves MAV")
        << 60 << rd("01 03 02 12 34") << 0 << false << "CH_data16Bit=\"4660\"";

    // Protocol 2: unipolar N, bipolar S.
    QTest::newRow("61: 80 00 under ±20mA is the limit")
        << 61 << rd("01 04 02 80 00") << 19 << false
        << "CH_data16BitX2=\"32768\"; MAV^\"-20.000mA\"";
    // Code 61 takes bipolar types as signed, without an offset: 7F FF is +32767, full scale, and
    // 80 00 is -32768, one count beyond it and held at -20.000.
    QTest::newRow("61: 7F FF under ±20mA") << 61 << rd("01 04 02 7F FF") << 19 << false
                                           << "CH_data16BitX2=\"32767\"; MAV^\"20.000mA\"";
    QTest::newRow("61: 80 00 under ±100mV not below the limit")
        << 61 << rd("01 04 02 80 00") << 13 << false
        << "CH_data16BitX2=\"32768\"; MAV^\"-100.00mV\"";
    // Unipolar types use the whole unsigned range, so FF FF is full scale here. Under ±1V below,
    // the same bytes are -1 and show 0.000V without a minus.
    QTest::newRow("61: FF FF under 0~100mV") << 61 << rd("01 04 02 FF FF") << 12 << false
                                             << "CH_data16BitX2=\"65535\"; MAV^\"100.00mV\"";
    QTest::newRow("61: FF FF under 0~20mA") << 61 << rd("01 04 02 FF FF") << 18 << false
                                            << "CH_data16BitX2=\"65535\"; MAV^\"20.000mA\"";
    QTest::newRow("61: 80 00 under ±15mV") << 61 << rd("01 04 02 80 00") << 11 << false
                                           << "CH_data16BitX2=\"32768\"; MAV^\"-15.000mV\"";
    QTest::newRow("61: FF FF under ±1V")
        << 61 << rd("01 04 02 FF FF") << 15 << false << "CH_data16BitX2=\"65535\"; MAV^\"0.000V\"";
    QTest::newRow("61: 00 00 under 4~20mA")
        << 61 << rd("01 04 02 00 00") << 20 << false << "CH_data16BitX2=\"0\"; MAV^\"4.000mA\"";

    // Codes without a decoding.
    QTest::newRow("0: a write echo") << 0 << rd("01 06 00 1E 00 05") << 20 << false << "";
    // The input type is a valid 20 in these rows, so it is the code alone that keeps the reply
    // from changing anything.
    QTest::newRow("-1: detection") << -1 << rd("01 03 02 00 05") << 20 << false << "";
    QTest::newRow("3: no such code") << 3 << rd("01 03 02 00 05") << 20 << false << "";
    QTest::newRow("99: no such code") << 99 << rd("01 03 02 00 05") << 20 << false << "";

    // Exception replies are not data.
    QTest::newRow("2: exception") << 2 << rd("01 83 02") << -1 << false << "";
    QTest::newRow("8: exception") << 8 << rd("01 83 02") << -1 << false << "";
    QTest::newRow("61: exception") << 61 << rd("01 84 02") << 19 << false << "";
}

void tst_decoding::reply()
{
    QFETCH(int, code);
    QFETCH(QByteArray, bytes);
    QFETCH(int, inType);
    QFETCH(bool, adHigh);
    QFETCH(QString, shown);
    QCOMPARE(render(decodeReply(code, bytes, inType, adHigh)), shown);
}

// These replies use raw, since two CRC bytes would fill the places of the missing data. Most rows
// stop one byte before the last byte that their code reads.
void tst_decoding::shortReplyChangesNothing_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("adHigh");
    QTest::newRow("2 without B4") << 2 << raw("01 03 02 00") << false;
    QTest::newRow("2 empty") << 2 << QByteArray() << false;
    // Five bytes are enough for a two-byte read, but the reset echo also needs byte 5.
    QTest::newRow("4 without B5") << 4 << raw("01 06 01 09 5A") << false;
    QTest::newRow("7 without B4") << 7 << raw("01 03 02 00") << false;
    QTest::newRow("8 without B4") << 8 << raw("01 03 02 FF") << false;
    QTest::newRow("10 without B4") << 10 << raw("01 03 02") << false;
    QTest::newRow("12 without B6") << 12 << raw("01 03 04 00 00 09") << false;
    QTest::newRow("37 without B4") << 37 << raw("01 03 02 7F") << false;
    // The wide layout reads bytes 3 to 6, so a reply that would do for the 16-bit layout is too
    // short here.
    QTest::newRow("37 wide without B6") << 37 << raw("01 03 04 00 00 00") << true;
    QTest::newRow("60 one byte") << 60 << raw("01") << false;
    QTest::newRow("61 without B4") << 61 << raw("01 04 02 80") << false;
}

void tst_decoding::shortReplyChangesNothing()
{
    QFETCH(int, code);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, adHigh);
    // Input type 20 has a caption, so a decoding that ran on missing bytes would show up in MAV as
    // well as in the value field.
    QCOMPARE(render(decodeReply(code, bytes, 20, adHigh)), QString());
}

void tst_decoding::noLeftoversFromAnEarlierReply()
{
    // 20000 in the wide layout is 2000 after the division by ten, and 4 + 2000 x 0.0008 = 5.6 mA.
    const ReplyEffects first = decodeReply(37, rd("01 03 04 00 00 4E 20"), 20, true);
    QCOMPARE(render(first), QString("ADCH1=\"20000\"; MAV^\"5.600mA\""));
    // The same code again with a cut-off reply: the earlier value is not reused.
    QCOMPARE(render(decodeReply(37, raw("01 03 04 00 00 4E"), 20, true)), QString());
    // The cut-off reply is tried in the 16-bit layout too, where byte 4 is the missing one.
    QCOMPARE(render(decodeReply(37, raw("01 03 02 12"), 20, false)), QString());
}

// The codes from -2 to 70 include numbers that have no decoding, and both widths are tried for
// each code.
void tst_decoding::anyBytesAreSafe()
{
    // Every code over every length of a few byte patterns: no read beyond the
    // end, and a change only when the reply holds the code's bytes.
    const QByteArray patterns[] = {QByteArray(12, '\xFF'), QByteArray(12, '\0'),
                                   QByteArray::fromHex("010302F8007FF07FFF5AA5")};
    for (const QByteArray& p : patterns) {
        for (int len = 0; len <= p.size(); ++len) {
            const QByteArray bytes = p.left(len);
            for (int code = -2; code <= 70; ++code) {
                for (const bool adHigh : {false, true}) {
                    const ReplyEffects fx = decodeReply(code, bytes, 20, adHigh);
                    const bool any = !fx.changes.isEmpty() || fx.messageBox;
                    // Five bytes, three of header and two of data, are the least that can cause a
                    // change. This is a common lower bound; the exact length of the codes that
                    // need more is tested in shortReplyChangesNothing.
                    if (any)
                        QVERIFY2(len >= 5, qPrintable(QString("code %1 length %2: %3")
                                                          .arg(code)
                                                          .arg(len)
                                                          .arg(render(fx))));
                }
            }
        }
    }
}

void tst_decoding::tenthsTextOfEveryValue()
{
    // The counter is an int: a 16-bit one could not pass 32767 to end the loop, and
    // std::abs(-32768) needs the wider type as well.
    for (int s = -32768; s <= 32767; ++s) {
        const int a = std::abs(s);
        // The expected text is built from digits alone, without floating point: -5 gives "0", then
        // ".5", then the minus in front, while 250 stays "25".
        QString expected = QString::number(a / 10);
        if (a % 10)
            expected += '.' + QString::number(a % 10);
        if (s < 0)
            expected.prepend('-');
        const QString text = tenthsText(qint16(s));
        // The comparison is written out so that a failure names the value, which a plain QCOMPARE
        // inside the loop would not show.
        if (text != expected)
            QFAIL(qPrintable(QString("S %1 gave %2, not %3").arg(s).arg(text, expected)));
    }
}

void tst_decoding::tenthsRoundingOfL()
{
    // The integer rounding is compared with half-even rounding of the quotient as a double. The
    // range covers ties on both sides of zero, such as 25, 35 and -25.
    for (qint32 l = -1000; l <= 1000; ++l)
        QCOMPARE(double(tenthsRounded(l)), roundHalfEven(double(l) / 10));
    // At the ends of the 32-bit range, adding a rounding offset before the division would
    // overflow. 2147483645 ends in 5 and is a tie, which goes to the even 214748364.
    QCOMPARE(tenthsRounded(2147483647), 214748365);
    QCOMPARE(tenthsRounded(-2147483647 - 1), -214748365);
    QCOMPARE(tenthsRounded(2147483645), 214748364);
}

void tst_decoding::listSizesRefuse()
{
    ListSizes small;
    // With two entries only the indexes 0 and 1 exist. Type code 0x01 selects entry 1, while 0x10
    // means entry 2 and is refused.
    small.IN_Type = 2;
    QCOMPARE(render(decodeReply(7, rd("01 03 02 00 01"), -1, false, small)), QString("IN_Type#1"));
    // A known type beyond the end of the list changes nothing, unlike an unknown type code, which
    // selects -1 and adds a note.
    QCOMPARE(render(decodeReply(7, rd("01 03 02 00 10"), -1, false, small)), QString());
    // A list of a read added to the command table has its item's codes as
    // entries: parity 0..2.
    const ReadRow added{"Command99", device::Item::Parity, 99,
                        "parity2",   Shows::Entry,         Sweep::None};
    // The number 99 decodes to nothing when passed as a bare code. Here the row supplies the item
    // and the field name, so the value 2 reaches parity2.
    QCOMPARE(render(decodeReply(added, rd("01 03 02 00 02"), -1, false)), QString("parity2#2"));
    QCOMPARE(render(decodeReply(added, rd("01 03 02 00 03"), -1, false)), QString());
    // Decoded by the row, whatever code it carries: the same as the form's parity read.
    QCOMPARE(render(decodeReply(51, rd("01 03 02 00 02"), -1, false)), QString("usart_PS#2"));
}

void tst_decoding::colourNumberToRgb()
{
    QCOMPARE(colourToRgb(255), 0xFF0000u);
    // The low byte is red and the next one green: 510 is 0x01FE, so red is FE and green 01. The
    // result has red in its highest byte, the reverse order.
    QCOMPARE(colourToRgb(510), 0xFE0100u);
    QCOMPARE(colourToRgb(0), 0u);
    QCOMPARE(colourToRgb(0xFF0000), 0x0000FFu);
}

// No application object is created, so code tested here must not need an event loop or widgets.
QTEST_APPLESS_MAIN(tst_decoding)
#include "tst_decoding.moc"
