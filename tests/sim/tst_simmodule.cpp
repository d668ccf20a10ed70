// The simulated module's answers: registers, functions, value checks,
// restart and reset rules, converter-value forms and drift.
#include "inputtypes.h"
#include "module.h"

#include "codec.h"
#include "registers.h"

#include <QtTest>

#include <cmath>

using namespace sim;
using std::chrono::milliseconds;

namespace
{

// Turns spaced hex text into raw bytes without a CRC, which the silence tests need for a frame
// that is too short to be valid. Text that does not parse gives an empty array.
QByteArray bytes(const QString& hex)
{
    return codec::GetByteArrForHexString(hex, QStringLiteral(" ")).value_or(QByteArray());
}

/// A request or reply body as hex text, CRC appended.
QByteArray frame(const QString& hex)
{
    return codec::appendCrc(bytes(hex));
}

// Gives a missing reply a text of its own, so that a comparison with an expected frame fails with
// a readable message instead of dereferencing an empty optional.
QString hexOf(const std::optional<QByteArray>& reply)
{
    return reply ? codec::GetHEXString(*reply) : QStringLiteral("(silent)");
}

// Writes the high byte first and pads each byte to two digits, as a Modbus body needs: 0x0005
// becomes "00 05". The result is pasted into request text before frame() parses it.
QString hex16(quint16 v)
{
    return QStringLiteral("%1 %2")
        .arg(v >> 8, 2, 16, QLatin1Char('0'))
        .arg(v & 0xFF, 2, 16, QLatin1Char('0'))
        .toUpper();
}

// The common starting point of these tests. Drift is off so that readings can be compared exactly,
// and the hardware number is the 12 34 that the answer rows expect. Fields not set here keep the
// defaults of ModuleConfig, which the expected replies also depend on.
ModuleConfig quietConfig()
{
    ModuleConfig c;
    c.drift = false;
    c.hardwareId = 0x1234;
    c.seed = 7;
    return c;
}

/// The data words of a function 3/4 reply.
QVector<quint16> words(const QByteArray& reply)
{
    QVector<quint16> out;
    // Data starts after station, function and byte count, and the last two bytes are the CRC. For
    // 01 03 02 00 05 78 47 the size is 7, so i = 3 passes (4 < 5) and i = 5 does not (6 < 5),
    // which leaves one word, 5. The quint8 casts keep bytes above 0x7F from being sign-extended.
    // An empty reply gives no words.
    for (int i = 3; i + 1 < reply.size() - 2; i += 2)
        out << quint16(quint8(reply[i]) << 8 | quint8(reply[i + 1]));
    return out;
}

} // namespace

// Each test builds its own Module, so no setting carries over from one test or data row to the
// next. Time is passed in as milliseconds with the calls, which lets the tests cover seconds or
// minutes of module time without waiting.
class TestSimModule : public QObject
{
    Q_OBJECT

private slots:
    void blockReadsCarryThe32BitValues();
    void answers_data();
    void answers();
    void silentFor_data();
    void silentFor();
    void writes_data();
    void writes();
    void measuredRegistersMatchTheirForms_data();
    void measuredRegistersMatchTheirForms();
    void lineSettingsTakeEffectAfterRestart();
    void resetWordOnlySoonAfterStart_data();
    void resetWordOnlySoonAfterStart();
    void converterFormsReadAsTheConsoleDecodes_data();
    void converterFormsReadAsTheConsoleDecodes();
    void openSensor_data();
    void openSensor();
    void temperatureRegisters();
    void readingsDriftPlausibly();
};

// Rows hold request and reply bodies without CRC; answers() appends it to both. The expected
// values are those of an untouched module, so a changed default in ModuleConfig shows up here.
void TestSimModule::answers_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    QTest::newRow("baud code") << "01 03 00 1F 00 01"
                               << "01 03 02 00 05";
    QTest::newRow("baud code at station 00") << "00 03 00 1F 00 01"
                                             << "00 03 02 00 05";
    QTest::newRow("station") << "01 03 00 1E 00 01"
                             << "01 03 02 00 01";
    QTest::newRow("stop code") << "01 03 00 22 00 01"
                               << "01 03 02 00 00";
    QTest::newRow("parity code") << "01 03 00 23 00 01"
                                 << "01 03 02 00 00";
    QTest::newRow("hardware number") << "01 03 00 21 00 01"
                                     << "01 03 02 12 34";
    // 01 1D is 285, the module temperature of 28.5 in tenths.
    QTest::newRow("module temperature") << "00 03 00 20 00 01"
                                        << "00 03 02 01 1D";
    QTest::newRow("auto-send state") << "01 03 00 05 00 01"
                                     << "01 03 02 00 00";
    QTest::newRow("auto-send interval") << "01 03 00 06 00 01"
                                        << "01 03 02 00 0A";
    QTest::newRow("auto-send protocol") << "01 03 00 07 00 01"
                                        << "01 03 02 00 00";
    // Four words, hence byte count 08. The types are 00 (PT100), 10 (K), 42 (4~20mA) and 23, one
    // for each channel; other tests rely on CH1 being PT100 and CH3 being 4~20mA.
    QTest::newRow("input types CH1..CH4") << "01 03 00 DC 00 04"
                                          << "01 03 08 00 00 00 10 00 42 00 23";
    // 03 E8 is 1000, which is 100.0 in tenths. Together with a lower limit of 0 it sets the
    // default scale of analog channels.
    QTest::newRow("upper limit") << "01 03 00 3C 00 01"
                                 << "01 03 02 03 E8";
    QTest::newRow("lower limit") << "01 03 00 53 00 01"
                                 << "01 03 02 00 00";
    QTest::newRow("rate") << "01 03 02 58 00 01"
                          << "01 03 02 00 00";
    QTest::newRow("offset CH4") << "01 03 02 FB 00 01"
                                << "01 03 02 00 00";
    // Six words, hence byte count 0C: station 1, baud code 5, temperature, hardware number, stop
    // code and parity code in register order.
    QTest::newRow("block 1E..23") << "01 03 00 1E 00 06"
                                  << "01 03 0C 00 01 00 05 01 1D 12 34 00 00 00 00";
    // Registers without a readable value give 0 inside a block that starts at a readable one. The
    // rows below show that the same registers are refused when the read starts at them.
    QTest::newRow("block over unused 24 and write-only 25") << "01 03 00 22 00 04"
                                                            << "01 03 08 00 00 00 00 00 00 00 00";

    // From here on the rows expect refusals: the function code comes back with its top bit set (03
    // becomes 83), followed by the exception code. 01 stands for the function, 02 for the address
    // and 03 for the value or count.
    QTest::newRow("unused register") << "01 03 00 04 00 01"
                                     << "01 83 02";
    QTest::newRow("restart register is write-only") << "01 03 00 25 00 01"
                                                    << "01 83 02";
    QTest::newRow("reset register is write-only") << "01 03 01 09 00 01"
                                                  << "01 83 02";
    QTest::newRow("input register beyond CH4") << "01 04 00 04 00 01"
                                               << "01 84 02";
    QTest::newRow("holding register as input register") << "01 04 00 1F 00 01"
                                                        << "01 84 02";
    QTest::newRow("count 0") << "01 03 00 1F 00 00"
                             << "01 83 03";
    // 0x7E is 126, one more than the 125 registers that a Modbus read may ask for.
    QTest::newRow("count 126") << "01 03 00 1F 00 7E"
                               << "01 83 03";
    // The hundredths form is a 32-bit value, so a read starting at it has to ask for two
    // registers. One word alone is refused as a bad count, not as a bad address.
    QTest::newRow("hundredths read alone") << "01 03 02 A8 00 01"
                                           << "01 83 03";
    QTest::newRow("32-bit form with count 3") << "01 03 03 34 00 03"
                                              << "01 83 03";
    // The low word has no address of its own to start from, so even count 2 is refused here, this
    // time with 02.
    QTest::newRow("low word of the hundredths") << "01 03 02 A9 00 02"
                                                << "01 83 02";
    QTest::newRow("function 2") << "01 02 00 00 00 01"
                                << "01 82 01";
    // The body has neither the byte count nor the data that function 16 normally carries, yet the
    // expected answer is 01 for the function and not silence.
    QTest::newRow("function 16") << "01 10 00 1E 00 01"
                                 << "01 90 01";
    QTest::newRow("function 1 at station 00") << "00 01 00 00 00 01"
                                              << "00 81 01";
}

// Both sides go through GetHEXString, so a failure prints two readable frames. The whole frame is
// compared, which covers the reply's CRC as well.
void TestSimModule::answers()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    Module m(quietConfig());
    const Outcome o = m.handle(frame(request), milliseconds(10));
    QCOMPARE(hexOf(o.reply), codec::GetHEXString(frame(reply)));
}

void TestSimModule::silentFor_data()
{
    QTest::addColumn<QByteArray>("request");
    QByteArray bad = frame(QStringLiteral("01 03 00 1F 00 01"));
    // The frame is 8 bytes long, six of body and two of CRC. Flipping the lowest bit of the last
    // byte spoils the CRC and leaves the request itself intact.
    bad[7] = char(quint8(bad[7]) ^ 0x01);
    QTest::newRow("wrong CRC") << bad;
    QTest::newRow("other station") << frame(QStringLiteral("02 03 00 1F 00 01"));
    QTest::newRow("station F7") << frame(QStringLiteral("F7 06 00 1E 00 05"));
    // This row and the next have a correct CRC, so the wrong length alone has to keep the module
    // quiet.
    QTest::newRow("request cut short") << frame(QStringLiteral("01 03 00 1F"));
    QTest::newRow("request too long") << frame(QStringLiteral("01 03 00 1F 00 01 00"));
    // Uses bytes() because frame() would append a CRC. Input this short and the empty input below
    // must be turned down before station, function or CRC bytes are looked up.
    QTest::newRow("two bytes") << bytes(QStringLiteral("01 03"));
    QTest::newRow("nothing") << QByteArray();
}

// The module must give no reply at all here, not even an exception, because on a shared line that
// could collide with another station's answer.
void TestSimModule::silentFor()
{
    QFETCH(QByteArray, request);
    Module m(quietConfig());
    const Outcome o = m.handle(request, milliseconds(10));
    QVERIFY2(!o.reply, qPrintable(QStringLiteral("answered %1 with %2")
                                      .arg(codec::GetHEXString(request), hexOf(o.reply))));
}

// Each row writes once and then reads back on the same module. Accepted writes must be echoed and
// show the new value; refused ones must leave the old value in place, so the last column of those
// rows holds a default.
void TestSimModule::writes_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply"); // "echo" or the reply body
    QTest::addColumn<QString>("readBack");
    QTest::addColumn<QString>("readReply");

    const QString echo = QStringLiteral("echo");
    QTest::newRow("input type 4~20mA") << "01 06 00 DC 00 42" << echo << "01 03 00 DC 00 01"
                                       << "01 03 02 00 42";
    QTest::newRow("input type 24 is not in the table") << "01 06 00 DD 00 24"
                                                       << "01 86 03"
                                                       << "01 03 00 DD 00 01"
                                                       << "01 03 02 00 10";
    QTest::newRow("input type 02 is not in the table") << "01 06 00 DD 00 02"
                                                       << "01 86 03"
                                                       << "01 03 00 DD 00 01"
                                                       << "01 03 02 00 10";
    // The low byte 10 is a valid type on its own. The row makes sure that the whole word is
    // checked and not just its low half.
    QTest::newRow("input type 0110") << "01 06 00 DD 01 10"
                                     << "01 86 03"
                                     << "01 03 00 DD 00 01"
                                     << "01 03 02 00 10";
    QTest::newRow("rate 6") << "01 06 02 58 00 06" << echo << "01 03 02 58 00 01"
                            << "01 03 02 00 06";
    QTest::newRow("rate 7") << "01 06 02 58 00 07"
                            << "01 86 03"
                            << "01 03 02 58 00 01"
                            << "01 03 02 00 00";
    // Offsets are signed tenths in the range of one signed byte, -128 to 127, held in a 16-bit
    // word. 00 7F is 12.7 and FF 80 is -12.8; the rows with 00 80 (128) and FF 7F (-129) lie one
    // step outside and are refused.
    QTest::newRow("offset 12.7") << "01 06 02 F8 00 7F" << echo << "01 03 02 F8 00 01"
                                 << "01 03 02 00 7F";
    QTest::newRow("offset -12.8") << "01 06 02 F9 FF 80" << echo << "01 03 02 F9 00 01"
                                  << "01 03 02 FF 80";
    QTest::newRow("offset 12.8") << "01 06 02 F8 00 80"
                                 << "01 86 03"
                                 << "01 03 02 F8 00 01"
                                 << "01 03 02 00 00";
    QTest::newRow("offset -12.9") << "01 06 02 F8 FF 7F"
                                  << "01 86 03"
                                  << "01 03 02 F8 00 01"
                                  << "01 03 02 00 00";
    // F8 30 is 63536 unsigned, or -2000 as a signed word, which is -200.0 in tenths.
    QTest::newRow("upper limit -200.0") << "01 06 00 3C F8 30" << echo << "01 03 00 3C 00 01"
                                        << "01 03 02 F8 30";
    // Written at station 00 and read back at station 01, which shows that both reach the same
    // registers. FF F6 is -10, or -1.0.
    QTest::newRow("lower limit -1.0 at station 00")
        << "00 06 00 51 FF F6" << echo << "01 03 00 51 00 01"
        << "01 03 02 FF F6";
    // 11 is the highest baud code accepted; the rows below refuse 12 at the top and 0 and 1 at the
    // bottom, leaving code 5 in place.
    QTest::newRow("baud code 11") << "01 06 00 1F 00 0B" << echo << "01 03 00 1F 00 01"
                                  << "01 03 02 00 0B";
    QTest::newRow("baud code 8 (43000)") << "01 06 00 1F 00 08" << echo << "01 03 00 1F 00 01"
                                         << "01 03 02 00 08";
    QTest::newRow("baud code 12") << "01 06 00 1F 00 0C"
                                  << "01 86 03"
                                  << "01 03 00 1F 00 01"
                                  << "01 03 02 00 05";
    QTest::newRow("baud code 0 is not supported") << "01 06 00 1F 00 00"
                                                  << "01 86 03"
                                                  << "01 03 00 1F 00 01"
                                                  << "01 03 02 00 05";
    QTest::newRow("baud code 1 is not supported") << "01 06 00 1F 00 01"
                                                  << "01 86 03"
                                                  << "01 03 00 1F 00 01"
                                                  << "01 03 02 00 05";
    QTest::newRow("parity even") << "01 06 00 23 00 02" << echo << "01 03 00 23 00 01"
                                 << "01 03 02 00 02";
    QTest::newRow("parity code 3") << "01 06 00 23 00 03"
                                   << "01 86 03"
                                   << "01 03 00 23 00 01"
                                   << "01 03 02 00 00";
    // The stop code is not the number of stop bits: 0 means one, 1 means one and a half and 2
    // means two.
    QTest::newRow("stop 1.5") << "01 06 00 22 00 01" << echo << "01 03 00 22 00 01"
                              << "01 03 02 00 01";
    QTest::newRow("stop code 3") << "01 06 00 22 00 03"
                                 << "01 86 03"
                                 << "01 03 00 22 00 01"
                                 << "01 03 02 00 00";
    // The read back still goes to station 01: the register shows the new number at once, but the
    // module answers to it only after a restart.
    QTest::newRow("station 5 (stored until restart)")
        << "01 06 00 1E 00 05" << echo << "01 03 00 1E 00 01"
        << "01 03 02 00 05";
    QTest::newRow("station 0") << "01 06 00 1E 00 00"
                               << "01 86 03"
                               << "01 03 00 1E 00 01"
                               << "01 03 02 00 01";
    // 0xF8 is 248, one above 247, the highest station number Modbus allows. With station 0 also
    // refused, the module cannot be given a number that it could not be addressed by.
    QTest::newRow("station 248") << "01 06 00 1E 00 F8"
                                 << "01 86 03"
                                 << "01 03 00 1E 00 01"
                                 << "01 03 02 00 01";
    QTest::newRow("auto-send on") << "01 06 00 05 00 01" << echo << "01 03 00 05 00 01"
                                  << "01 03 02 00 01";
    QTest::newRow("auto-send state 2") << "01 06 00 05 00 02"
                                       << "01 86 03"
                                       << "01 03 00 05 00 01"
                                       << "01 03 02 00 00";
    // 01 2C is 300. The refused 0 in the next row leaves the default of 0A, which is 10.
    QTest::newRow("interval 300") << "01 06 00 06 01 2C" << echo << "01 03 00 06 00 01"
                                  << "01 03 02 01 2C";
    QTest::newRow("interval 0") << "01 06 00 06 00 00"
                                << "01 86 03"
                                << "01 03 00 06 00 01"
                                << "01 03 02 00 0A";
    QTest::newRow("protocol 2") << "01 06 00 07 00 01" << echo << "01 03 00 07 00 01"
                                << "01 03 02 00 01";
    QTest::newRow("protocol code 2") << "01 06 00 07 00 02"
                                     << "01 86 03"
                                     << "01 03 00 07 00 01"
                                     << "01 03 02 00 00";
    // A read-only register refuses a write with 02, as if the address did not exist, and not with
    // 03 for a bad value.
    QTest::newRow("module temperature is read-only") << "01 06 00 20 00 01"
                                                     << "01 86 02"
                                                     << "01 03 00 20 00 01"
                                                     << "01 03 02 01 1D";
    // This row and the following ones read back the station register, because the register written
    // to is either a measured value or cannot be read alone. The answer shows that the module
    // still listens at station 1.
    QTest::newRow("channel temperature is read-only") << "01 06 00 28 00 01"
                                                      << "01 86 02"
                                                      << "01 03 00 1E 00 01"
                                                      << "01 03 02 00 01";
    QTest::newRow("unused register") << "01 06 00 04 00 01"
                                     << "01 86 02"
                                     << "01 03 00 1E 00 01"
                                     << "01 03 02 00 01";
    // The address is valid for writing, so a wrong word is refused with 03. An unwanted restart
    // would not show in the read back, but an echo instead of the exception would.
    QTest::newRow("restart register, wrong word") << "01 06 00 25 12 34"
                                                  << "01 86 03"
                                                  << "01 03 00 1E 00 01"
                                                  << "01 03 02 00 01";
    QTest::newRow("reset register, wrong word") << "01 06 01 09 12 34"
                                                << "01 86 03"
                                                << "01 03 00 1E 00 01"
                                                << "01 03 02 00 01";
}

void TestSimModule::writes()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);
    QFETCH(QString, readBack);
    QFETCH(QString, readReply);
    Module m(quietConfig());
    const Outcome o = m.handle(frame(request), milliseconds(10));
    // An accepted write is answered with the request itself, CRC included, so "echo" stands for
    // the request frame.
    const QString expected = reply == QLatin1String("echo") ? codec::GetHEXString(frame(request))
                                                            : codec::GetHEXString(frame(reply));
    QCOMPARE(hexOf(o.reply), expected);
    QCOMPARE(hexOf(m.handle(frame(readBack), milliseconds(20)).reply),
             codec::GetHEXString(frame(readReply)));
}

// The form names are labels used by the test below to pick the expected words from the Module's
// own converter and temperature values. A new name needs a branch there, or the list of expected
// words stays empty.
void TestSimModule::measuredRegistersMatchTheirForms_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("form");
    QTest::newRow("protocol 1, CH1..CH4") << "01 03 00 00 00 04"
                                          << "p1";
    QTest::newRow("protocol 2, CH1..CH4") << "01 04 00 00 00 04"
                                          << "p2";
    // Asks for five registers although there are four channels, so the block runs into the unused
    // register 4.
    QTest::newRow("detection probe") << "00 03 00 00 00 05"
                                     << "probe";
    QTest::newRow("temperatures") << "01 03 00 28 00 04"
                                  << "temp";
    QTest::newRow("tenths forms") << "01 03 01 90 00 04"
                                  << "tenths";
    QTest::newRow("32-bit form CH1") << "01 03 03 34 00 02"
                                     << "wide0";
    // The 32-bit registers of neighbouring channels lie one apart while each value takes two
    // words. A count-2 read at 0x0337 therefore has to give CH4's high and low word.
    QTest::newRow("32-bit form CH4") << "01 03 03 37 00 02"
                                     << "wide3";
    QTest::newRow("hundredths") << "01 03 02 A8 00 02"
                                << "hundredths";
}

// Compares what goes over the line with what the Module reports directly. Since drift is off,
// asking the module after the reply gives the same values that went into it.
void TestSimModule::measuredRegistersMatchTheirForms()
{
    QFETCH(QString, request);
    QFETCH(QString, form);
    Module m(quietConfig());
    // A positive and a negative signal, so that the signed forms are tried on both sides of zero.
    // The other two channels keep their default signals.
    m.setSignal(0, 25.37);
    m.setSignal(3, -42.5);
    const auto reply = m.handle(frame(request), milliseconds(10)).reply;
    QVERIFY(reply);
    QVERIFY2(codec::CheckCRC(*reply, int(reply->size())), qPrintable(hexOf(reply)));
    const QVector<quint16> got = words(*reply);
    QVector<quint16> want;
    for (int ch = 0; ch < device::ChannelCount; ++ch) {
        const Module::Converter c = m.converter(ch);
        if (form == QLatin1String("p1") || form == QLatin1String("probe"))
            want << c.protocol1;
        else if (form == QLatin1String("p2"))
            want << c.protocol2;
        else if (form == QLatin1String("temp"))
            want << quint16(m.temperatureTenths(ch));
        else if (form == QLatin1String("tenths"))
            want << quint16(c.tenths);
    }
    if (form == QLatin1String("probe"))
        want << 0; // register 4 is not used and reads 0
    if (form.startsWith(QLatin1String("wide")) || form == QLatin1String("hundredths")) {
        // The last character of "wide0" or "wide3" is the channel index. The hundredths row uses a
        // fixed number instead: 25.37 on CH1 gives 2537, independent of the Module's own
        // calculation.
        const qint32 v =
            form == QLatin1String("hundredths") ? 2537 : m.converter(form.right(1).toInt()).wide;
        // The cast to quint32 comes before the shift, so a negative value is split by its bit
        // pattern. 2537 is 0x09E9 and gives the words 0000 and 09E9.
        want << quint16(quint32(v) >> 16) << quint16(quint32(v) & 0xFFFF);
    }
    QCOMPARE(got, want);
    // Byte 2 of the reply is the count of data bytes, two for each register.
    QCOMPARE(int(quint8(reply->at(2))), want.size() * 2);
}

// Checks that written line settings and station are stored first and take effect together at the
// restart, so that a master can change several of them without losing contact halfway.
void TestSimModule::lineSettingsTakeEffectAfterRestart()
{
    Module m(quietConfig());
    for (const char* w :
         {"01 06 00 1F 00 03", "01 06 00 23 00 02", "01 06 00 22 00 02", "01 06 00 1E 00 07"})
        QVERIFY(m.handle(frame(QLatin1String(w)), milliseconds(3000)).reply);
    // line() is the format in use and storedLine() the one waiting for the restart. Codes 3, 2 and
    // 2 for baud, parity and stop bits make 2400 8E2.
    QCOMPARE(m.line().text(), QStringLiteral("9600 8N1"));
    QCOMPARE(m.storedLine().text(), QStringLiteral("2400 8E2"));
    QVERIFY2(m.handle(frame(QStringLiteral("01 03 00 1E 00 01")), milliseconds(3000)).reply,
             "the old station must answer until the restart");

    // Still addressed to station 1, because the stored 7 does not count yet.
    const QByteArray restart = frame(QStringLiteral("01 06 00 25 ") + hex16(device::RestartWord));
    const Outcome o = m.handle(restart, milliseconds(3100));
    QCOMPARE(hexOf(o.reply), codec::GetHEXString(restart));
    QVERIFY(o.restarted);
    // The reply to the restart has to go out in the format the master is listening with. replyLine
    // carries that old format, since line() has already moved on when handle() returns.
    QCOMPARE(o.replyLine.text(), QStringLiteral("9600 8N1"));
    QCOMPARE(m.line().text(), QStringLiteral("2400 8E2"));
    QCOMPARE(m.station(), quint8(7));
    // Station 1 is silent now, 7 answers, and station 00 reaches the module whatever its number
    // is.
    QVERIFY(!m.handle(frame(QStringLiteral("01 03 00 1E 00 01")), milliseconds(3200)).reply);
    QCOMPARE(hexOf(m.handle(frame(QStringLiteral("07 03 00 1E 00 01")), milliseconds(3200)).reply),
             codec::GetHEXString(frame(QStringLiteral("07 03 02 00 07"))));
    QVERIFY(m.handle(frame(QStringLiteral("00 03 00 1F 00 01")), milliseconds(3200)).reply);
}

// The reset word is taken up to and including 2000 ms after a start. In the last two rows the time
// counts from the restart at 5000 ms: 6000 is 1000 ms later and accepted, 8000 is 3000 ms later
// and refused.
void TestSimModule::resetWordOnlySoonAfterStart_data()
{
    QTest::addColumn<int>("restartAt"); // -1: no restart
    QTest::addColumn<int>("resetAt");
    QTest::addColumn<QString>("station");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("at once") << -1 << 0 << "03" << true;
    QTest::newRow("at 1999 ms") << -1 << 1999 << "03" << true;
    QTest::newRow("at 2000 ms") << -1 << 2000 << "03" << true;
    QTest::newRow("at 2001 ms") << -1 << 2001 << "03" << false;
    QTest::newRow("at 1 s, station 00") << -1 << 1000 << "00" << true;
    QTest::newRow("1 s after a restart") << 5000 << 6000 << "03" << true;
    QTest::newRow("3 s after a restart") << 5000 << 8000 << "03" << false;
}

void TestSimModule::resetWordOnlySoonAfterStart()
{
    QFETCH(int, restartAt);
    QFETCH(int, resetAt);
    QFETCH(QString, station);
    QFETCH(bool, accepted);
    // Baud rate, parity and station all differ from the factory values, so a reset that forgets
    // one of them is noticed.
    ModuleConfig c = quietConfig();
    c.line.baud = 19200;
    c.line.parity = Parity::Odd;
    c.station = 3;
    Module m(c);
    if (restartAt >= 0)
        m.restart(milliseconds(restartAt));
    const QByteArray reset =
        frame(station + QStringLiteral(" 06 01 09 ") + hex16(device::ResetWord));
    const Outcome o = m.handle(reset, milliseconds(resetAt));
    if (accepted) {
        // As with a restart, the echo belongs to the old format while line() already shows 9600
        // 8N1. The stored format must change too, or the next restart would bring the old one
        // back.
        QCOMPARE(hexOf(o.reply), codec::GetHEXString(reset));
        QCOMPARE(o.replyLine.text(), QStringLiteral("19200 8O1"));
        QCOMPARE(m.line().text(), QStringLiteral("9600 8N1"));
        QCOMPARE(m.storedLine().text(), QStringLiteral("9600 8N1"));
        QCOMPARE(m.station(), quint8(1));
    } else {
        // The word is right but comes too late, which gives exception 04; a wrong word gives 03.
        // The settings must be untouched.
        QCOMPARE(hexOf(o.reply), codec::GetHEXString(frame(station + QStringLiteral(" 86 04"))));
        QCOMPARE(m.line().text(), QStringLiteral("19200 8O1"));
        QCOMPARE(m.station(), quint8(3));
    }
}

// Makes rows from the type table itself, so a voltage or current type added there is tested
// without a change here. Other kinds are left out, as their signal is not read through the scales
// used below.
void TestSimModule::converterFormsReadAsTheConsoleDecodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<double>("signal");
    int count = 0;
    const InputType* types = inputTypes(&count);
    for (int i = 0; i < count; ++i) {
        const InputType& t = types[i];
        if (t.kind != InputKind::Voltage && t.kind != InputKind::Current)
            continue;
        // Takes both ends of the range, its middle, which is zero for a symmetric range, and an
        // uneven point. For 4~20mA the 0.37 row is 4 + 0.37 * 16 = 9.92.
        for (double f : {0.0, 0.37, 0.5, 1.0}) {
            const double s = t.low + f * (t.high - t.low);
            QTest::addRow("%s at %g", t.name, s) << int(t.code) << s;
        }
    }
}

// Decodes each converter form with its own formulas, written out here and not shared with the
// Module, and checks that the signal comes back within the resolution of that form.
void TestSimModule::converterFormsReadAsTheConsoleDecodes()
{
    QFETCH(int, code);
    QFETCH(double, signal);
    ModuleConfig c = quietConfig();
    c.inputTypes = {{quint8(code), 0x00, 0x00, 0x00}};
    Module m(c);
    m.setSignal(0, signal);
    // The codes come from the same table, so the lookup finds an entry and can be dereferenced.
    const InputType& t = *inputType(quint8(code));
    const Module::Converter conv = m.converter(0);
    // Full scale is the larger magnitude of the two limits, so a range that reaches below zero is
    // scaled by the size of its wider side.
    const double fs = std::max(std::abs(t.low), std::abs(t.high));
    const double n1 = conv.protocol1;
    const double n2 = conv.protocol2;
    // Bipolar ranges use protocol 2 as a signed word; the other types read the same 16 bits
    // unsigned.
    const double s2 = qint16(conv.protocol2);

    // The console's readings of each form for this input type.
    double p1, p2, tenths, wide;
    double perCount; // resolution of the tenths form in the type's unit
    switch (code) {
    case 0x20:
    case 0x22:
    case 0x26:
    case 0x28:
        // Zero sits at 32767. These unipolar ranges divide by 32768, so that the top count 65535
        // reads exactly full scale; type 0x40 and the bipolar ranges divide by 32767 and reach it
        // at 65534.
        p1 = (n1 - 32767) * fs / 32768;
        p2 = n2 * fs / 65535;
        break;
    case 0x40:
        p1 = (n1 - 32767) * fs / 32767;
        p2 = n2 * fs / 65535;
        break;
    case 0x42:
        // The count covers the span of 16 from 4 to 20: 0 reads as 4 and 65535 as 20.
        p1 = n1 * 16 / 65535 + 4;
        p2 = n2 * 16 / 65535 + 4;
        break;
    default: // bipolar ranges
        p1 = (n1 - 32767) * fs / 32767;
        p2 = s2 * fs / 32767;
        break;
    }
    switch (code) {
    case 0x20:
    case 0x21:
    case 0x40:
    case 0x41:
        perCount = 1.0 / 1000;
        break;
    case 0x22:
    case 0x23:
        perCount = 1.0 / 100;
        break;
    case 0x42:
        // 20000 counts cover the span of 16, so one count is 0.0008.
        perCount = 16.0 / 20000;
        break;
    default:
        perCount = 1.0 / 10000;
        break;
    }
    const double r16 = conv.tenths;
    // The 32-bit form is ten times finer than the tenths form. Rounding it to whole tenths counts
    // first lets both be judged with the same scale and tolerance.
    const double r32 = std::nearbyint(conv.wide / 10.0);
    // For type 0x42 the count starts at the bottom of the range, so 4 is added: 10000 counts give
    // 10000 * 16 / 20000 + 4 = 12.
    tenths = code == 0x42 ? r16 * 16 / 20000 + 4 : r16 * perCount;
    wide = code == 0x42 ? r32 * 16 / 20000 + 4 : r32 * perCount;

    // The allowed error for protocols 1 and 2 is the range divided by 32767, plus 1 % for
    // rounding. In protocol 1 a unipolar range has just the upper half of the 16 bits, which makes
    // this about one count; for 4~20mA it is roughly 0.0005.
    const double step = (t.high - t.low) / 32767.0 * 1.01;
    // QVERIFY2 returns from the lambda and not from the test, so after one form fails the others
    // are still checked and reported.
    auto check = [&](const char* form, double got, double tolerance) {
        QVERIFY2(std::abs(got - signal) <= tolerance,
                 qPrintable(QStringLiteral("%1 form reads %2, signal %3 (p1 %4, p2 %5, tenths %6, "
                                           "wide %7)")
                                .arg(QLatin1String(form))
                                .arg(got)
                                .arg(signal)
                                .arg(conv.protocol1)
                                .arg(conv.protocol2)
                                .arg(conv.tenths)
                                .arg(conv.wide)));
    };
    check("protocol-1", p1, step);
    check("protocol-2", p2, step);
    // Rounding to the nearest count is off by half a count at most; the extra 0.01 leaves room for
    // floating-point error.
    check("tenths", tenths, perCount * 0.51);
    check("32-bit", wide, perCount * 0.51);
}

// An open input reads as a fixed marker in the tenths form: 7FFF for three of these types, 7FF0
// for an open current loop. Keep the two apart, since a common value would hide the difference.
void TestSimModule::openSensor_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("tenths");
    QTest::newRow("PT100") << 0x00 << 0x7FFF;
    QTest::newRow("K") << 0x10 << 0x7FFF;
    QTest::newRow("0~2V") << 0x28 << 0x7FFF;
    QTest::newRow("4~20mA, open loop") << 0x42 << 0x7FF0;
}

void TestSimModule::openSensor()
{
    QFETCH(int, code);
    QFETCH(int, tenths);
    ModuleConfig c = quietConfig();
    c.inputTypes = {{quint8(code), 0x00, 0x00, 0x00}};
    Module m(c);
    m.setOpenSensor(0, true);
    // F8 00 is -2048 as a signed word. The hundredths form below gives ten times that, -20480,
    // just as a valid reading would be scaled.
    QCOMPARE(hexOf(m.handle(frame(QStringLiteral("01 03 00 28 00 01")), milliseconds(1)).reply),
             codec::GetHEXString(frame(QStringLiteral("01 03 02 F8 00"))));
    QCOMPARE(int(m.converter(0).tenths), tenths);
    // The marker is carried over by the same factor of ten: 7FFF is 32767 and becomes 327670.
    QCOMPARE(m.converter(0).wide, tenths * 10);
    QCOMPARE(*m.value32(device::RegTemp100), qint32(-20480));
    // The other channels keep measuring.
    QVERIFY(m.temperatureTenths(1) != device::InvalidTemperature);
    // The open state must not stick: once the sensor is back, the channel measures again without a
    // restart.
    m.setOpenSensor(0, false);
    QVERIFY(m.temperatureTenths(0) != device::InvalidTemperature);
}

void TestSimModule::temperatureRegisters()
{
    Module m(quietConfig()); // CH1 PT100, CH3 4~20mA
    m.setSignal(0, 25.34);
    // 25.34 is 253 in tenths, with the last digit lost, and 2534 in hundredths.
    QCOMPARE(m.temperatureTenths(0), qint16(253));
    QCOMPARE(*m.value32(device::RegTemp100), qint32(2534));
    // Writes an offset of 5 tenths to CH1. It adds 0.5 to both forms: 253 becomes 258 and 2534
    // becomes 2584.
    QVERIFY(m.handle(frame(QStringLiteral("01 06 02 F8 00 05")), milliseconds(1)).reply);
    QCOMPARE(m.temperatureTenths(0), qint16(258));
    QCOMPARE(*m.value32(device::RegTemp100), qint32(2584));

    // An analog range reads as the engineering value between its limits.
    m.setSignal(2, 12.0); // mid-range of 4~20 mA
    // Halfway between the default limits 0 and 100.0 is 50.0, or 500 in tenths.
    QCOMPARE(m.temperatureTenths(2), qint16(500));
    // Sets CH3's limits: 07 D0 is 2000, or 200.0, for the upper one, and FE 0C is -500, or -50.0,
    // for the lower one. The signal stays at 12.0, so only the scale changes.
    QVERIFY(m.handle(frame(QStringLiteral("01 06 00 3E 07 D0")), milliseconds(1)).reply);
    QVERIFY(m.handle(frame(QStringLiteral("01 06 00 52 FE 0C")), milliseconds(1)).reply);
    QCOMPARE(m.temperatureTenths(2), qint16(750)); // -50.0 + 0.5 * 250.0
}

void TestSimModule::readingsDriftPlausibly()
{
    ModuleConfig c = quietConfig();
    c.drift = true;
    Module m(c);
    QVector<qint16> temps;
    QVector<quint16> currents;
    double moduleMin = 1e9, moduleMax = -1e9;
    // Ten minutes of module time in steps of 250 ms, which makes 2401 samples including the one at
    // 0. Time must go forward in small steps, because the jump check below compares neighbouring
    // samples.
    for (int t = 0; t <= 600000; t += 250) {
        m.advance(milliseconds(t));
        temps << m.temperatureTenths(0);
        currents << m.converter(2).protocol2;
        moduleMin = std::min(moduleMin, m.moduleTemperature());
        moduleMax = std::max(moduleMax, m.moduleTemperature());
    }
    int changes = 0;
    for (int i = 1; i < temps.size(); ++i) {
        // Neighbouring samples may differ by one tenth at most, so the drift looks like a slow
        // change and not like noise.
        QVERIFY2(std::abs(temps[i] - temps[i - 1]) <= 1,
                 qPrintable(QStringLiteral("temperature jumped from %1 to %2 in 250 ms")
                                .arg(temps[i - 1])
                                .arg(temps[i])));
        changes += temps[i] != temps[i - 1];
    }
    // A reading that stands still would pass the jump check, so a minimum number of changes is
    // required as well.
    QVERIFY2(changes > 50, qPrintable(QStringLiteral("only %1 changes in 10 min").arg(changes)));
    const auto [tmin, tmax] = std::minmax_element(temps.begin(), temps.end());
    // The limits are in tenths: the PT100 has to stay between 10.0 and 40.0 during the whole run.
    QVERIFY2(*tmin > 100 && *tmax < 400,
             qPrintable(QStringLiteral("PT100 wandered to %1..%2").arg(*tmin).arg(*tmax)));
    // The current channel is held to a weaker rule: its protocol-2 count must have changed at
    // least once.
    QVERIFY(*std::min_element(currents.begin(), currents.end()) !=
            *std::max_element(currents.begin(), currents.end()));
    QVERIFY2(moduleMin > 20 && moduleMax < 40,
             qPrintable(QStringLiteral("module temperature %1..%2").arg(moduleMin).arg(moduleMax)));
}

void TestSimModule::blockReadsCarryThe32BitValues()
{
    // A block read covering 0x02A8 or 0x0334..0x0337 gives there what the
    // count-2 reads give, not 0.
    Module m(quietConfig());
    // This lambda hides the file's words() function. It sends the read itself and returns the data
    // words, or an empty list if the reply is shorter than 5 + 2 * count bytes, as an exception
    // is. The high byte of the count is fixed at 00 in the request.
    auto words = [&](quint16 start, int count) {
        const QByteArray req = frame(QStringLiteral("01 03 %1 %2 00 %3")
                                         .arg(start >> 8, 2, 16, QLatin1Char('0'))
                                         .arg(start & 0xFF, 2, 16, QLatin1Char('0'))
                                         .arg(count, 2, 16, QLatin1Char('0')));
        const QByteArray reply = m.handle(req, milliseconds(10)).reply.value_or(QByteArray());
        QList<quint16> out;
        for (int i = 0; i < count && reply.size() >= 5 + 2 * count; ++i)
            out << quint16(quint8(reply[3 + 2 * i]) << 8 | quint8(reply[4 + 2 * i]));
        return out;
    };
    const QList<quint16> pair = words(device::RegTemp100, 2);
    QCOMPARE(pair.size(), 2);
    // Two zeros would make the comparison with the block meaningless, since 0 is also what unused
    // registers give.
    QVERIFY(pair != (QList<quint16>{0, 0}));
    // Blocks start at a register of the module: CH4's rate, CH4's offset.
    const quint16 from1 = device::BaseRate + 3;
    // The block runs from CH4's rate through both words of the hundredths form. With 0x025B and
    // 0x02A8 that is 680 - 603 + 2 = 79 registers, within the limit of 125, and the pair is its
    // last two words.
    const int n1 = device::RegTemp100 - from1 + 2;
    const QList<quint16> block = words(from1, n1);
    QCOMPARE(block.size(), n1);
    QCOMPARE(block.mid(n1 - 2, 2), pair);
    const quint16 from2 = device::BaseOffset + 3;
    // at is the position of CH1's 32-bit register within the block. at + 5 registers take in the
    // four channel registers and one more for CH4's low word.
    const int at = device::BaseAd32 - from2;
    const QList<quint16> wide = words(from2, at + 5);
    QCOMPARE(wide.size(), at + 5);
    // The values overlap: the register after CH1's own would hold CH1's low word in a count-2
    // read, but in a block it is CH2's register and gives CH2's high word.
    for (int ch = 0; ch < device::ChannelCount; ++ch) {
        const QList<quint16> own = words(quint16(device::BaseAd32 + ch), 2);
        QCOMPARE(own.size(), 2);
        QCOMPARE(wide[at + ch], own[0]); // the high word at the channel's own register
    }
    // CH4's low word after it.
    QCOMPARE(wide[at + 4], words(quint16(device::BaseAd32 + 3), 2)[1]);
}

// No application object is created: the Module is driven by direct calls with given times, and
// these tests use no event loop.
QTEST_APPLESS_MAIN(TestSimModule)
#include "tst_simmodule.moc"
