#include "codec.h"
#include "modbus.h"

#include <QtTest>

using namespace codec;

namespace
{
// QByteArray::fromHex skips characters that are not hex digits, so a slip in a literal is not
// reported: it shortens or shifts the bytes the test works on.
QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}
} // namespace

class tst_codec : public QObject
{
    Q_OBJECT
private slots:
    void quoted_data();
    void quoted();
    void crc_data();
    void crc();
    void crcCheckValue();
    void checkCrc_data();
    void checkCrc();
    void hexString_data();
    void hexString();
    void parseHex_data();
    void parseHex();
    void hexRoundTripAllBytes();
    void numberList_data();
    void numberList();
    void exceptionNames();
};

void tst_codec::crc_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("nums");
    QTest::addColumn<int>("crcL");
    QTest::addColumn<int>("crcH");
    QTest::newRow("01 03 00 00 00 01") << bytes("010300000001") << 6 << 0x84 << 0x0A;
    QTest::newRow("00 03 00 00 00 05") << bytes("000300000005") << 6 << 0x84 << 0x18;
    QTest::newRow("01 03 00 05 00 01") << bytes("010300050001") << 6 << 0x94 << 0x0B;
    QTest::newRow("01 03 00 1F 00 01") << bytes("0103001F0001") << 6 << 0xB5 << 0xCC;
    QTest::newRow("01 03 02 00 05") << bytes("0103020005") << 5 << 0x78 << 0x47;
    QTest::newRow("Nums 0") << bytes("010300000001") << 0 << 0xFF << 0xFF;
    QTest::newRow("Nums negative") << bytes("0103") << -3 << 0xFF << 0xFF;
    QTest::newRow("Nums beyond end covers the array")
        << bytes("010300000001") << 99 << 0x84 << 0x0A;
}

void tst_codec::crc()
{
    QFETCH(QByteArray, body);
    QFETCH(int, nums);
    QFETCH(int, crcL);
    QFETCH(int, crcH);
    // Both start at 0 so that the rows expecting FF FF also prove that GetCRC sets its outputs
    // when it covers no byte.
    quint8 lo = 0, hi = 0;
    GetCRC(body, nums, lo, hi);
    QCOMPARE(int(lo), crcL);
    QCOMPARE(int(hi), crcH);
}

void tst_codec::crcCheckValue()
{
    // 4B37 is the well-known check value of CRC-16/MODBUS for the digits 1 to 9, which ties the
    // algorithm to the standard and not just to sample frames.
    QCOMPARE(crc16(QByteArray("123456789"), 9), quint16(0x4B37));
}

void tst_codec::checkCrc_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<int>("nums");
    QTest::addColumn<bool>("ok");
    QTest::newRow("good") << bytes("010300000001840A") << 8 << true;
    // The low byte comes first on the line, so 84 0A is right and 0A 84 has to fail.
    QTest::newRow("CRC bytes swapped") << bytes("0103000000010A84") << 8 << false;
    QTest::newRow("Nums 2") << bytes("0103") << 2 << false;
    QTest::newRow("Nums 2 of a good frame") << bytes("010300000001840A") << 2 << false;
    QTest::newRow("reply 01 03 02 00 05 78 47") << bytes("01030200057847") << 7 << true;
    QTest::newRow("last byte wrong") << bytes("01030200057848") << 7 << false;
    // Here a count past the end fails, unlike in GetCRC: with 9 for an 8-byte frame the CRC is not
    // looked for at the array's real end.
    QTest::newRow("Nums beyond end") << bytes("010300000001840A") << 9 << false;
    QTest::newRow("exception reply 01 83 02") << codec::appendCrc(bytes("018302")) << 5 << true;
}

void tst_codec::checkCrc()
{
    QFETCH(QByteArray, frame);
    QFETCH(int, nums);
    QFETCH(bool, ok);
    QCOMPARE(CheckCRC(frame, nums), ok);
}

void tst_codec::hexString_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("text");
    QTest::newRow("01 AB 0F") << bytes("01AB0F") << "01 AB 0F";
    QTest::newRow("00") << bytes("00") << "00";
    QTest::newRow("empty") << QByteArray() << "";
    QTest::newRow("frame") << bytes("0103001F0001B5CC") << "01 03 00 1F 00 01 B5 CC";
}

void tst_codec::hexString()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, text);
    QCOMPARE(GetHEXString(data), text);
}

void tst_codec::parseHex_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("delimiter");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QByteArray>("data");
    QTest::newRow("blanks around, mixed case") << "  01 ab 0F  "
                                               << " " << true << bytes("01AB0F");
    QTest::newRow("single token 7") << "7"
                                    << " " << true << bytes("07");
    QTest::newRow("leading zeros 007") << "007 07"
                                       << " " << true << bytes("0707");
    QTest::newRow("two blanks between") << "01  02"
                                        << " " << false << QByteArray();
    QTest::newRow("1FF above 255") << "1FF"
                                   << " " << false << QByteArray();
    QTest::newRow("empty text") << ""
                                << " " << false << QByteArray();
    QTest::newRow("all blanks") << "    "
                                << " " << false << QByteArray();
    QTest::newRow("0x prefix") << "0x10"
                               << " " << false << QByteArray();
    QTest::newRow("tab is not trimmed") << "\t01"
                                        << " " << false << QByteArray();
    QTest::newRow("other delimiter") << "01,02,FF"
                                     << "," << true << bytes("0102FF");
    QTest::newRow("request text") << "01 03 00 1F 00 01"
                                  << " " << true << bytes("0103001F0001");
    QTest::newRow("sign") << "-1"
                          << " " << false << QByteArray();
}

void tst_codec::parseHex()
{
    QFETCH(QString, text);
    QFETCH(QString, delimiter);
    QFETCH(bool, ok);
    QFETCH(QByteArray, data);
    const auto result = GetByteArrForHexString(text, delimiter);
    // This also guards the dereference below: QCOMPARE leaves the function when it fails, so the
    // result is read only if it holds a value.
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, data);
}

void tst_codec::hexRoundTripAllBytes()
{
    QByteArray all;
    for (int i = 0; i < 256; ++i)
        all.append(char(i));
    const QString text = GetHEXString(all);
    // Two digits for each of the 256 bytes and a blank between neighbours, with none at the end:
    // 767 characters.
    QCOMPARE(text.size(), 256 * 3 - 1);
    const auto back = GetByteArrForHexString(text, QStringLiteral(" "));
    QVERIFY(back.has_value());
    QCOMPARE(*back, all);
    QCOMPARE(GetHEXString(*back), text);
}

void tst_codec::numberList_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QVector<qint32>>("values");
    QTest::newRow("300,600,1200") << "300,600,1200" << true << QVector<qint32>{300, 600, 1200};
    QTest::newRow("detection rates")
        << "300,600,1200,2400,4800,9600,19200,38400,56000,57600,115200" << true
        << QVector<qint32>{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
    QTest::newRow("not a number") << "300,abc" << false << QVector<qint32>{};
    QTest::newRow("empty token") << "300,,600" << false << QVector<qint32>{};
    // The list parser sets no lower bound, so a caller that needs positive numbers has to check
    // for them itself.
    QTest::newRow("negative") << "-5" << true << QVector<qint32>{-5};
}

void tst_codec::numberList()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QVector<qint32>, values);
    const auto result = initArr_Long(text);
    QCOMPARE(result.has_value(), ok);
    if (ok)
        QCOMPARE(*result, values);
}

void tst_codec::exceptionNames()
{
    QCOMPARE(modbus::exceptionName(2), QStringLiteral("illegal data address"));
    QCOMPARE(modbus::exceptionName(1), QStringLiteral("illegal function"));
    QCOMPARE(modbus::exceptionName(0x7F), QStringLiteral("unknown exception"));
    // The function byte 83 is 03 with its top bit set, which marks an exception. The two zero
    // bytes are not this frame's CRC, so the helper judges the function byte without checking the
    // CRC.
    QVERIFY(modbus::isExceptionReply(bytes("0183020000")));
    QVERIFY(!modbus::isExceptionReply(bytes("01030200057847")));
}

void tst_codec::quoted_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << "PT100"
                           << "'PT100'";
    QTest::newRow("unicode that shows")
        << QString::fromUtf8("±100mV 温度") << QString::fromUtf8("'±100mV 温度'");
    QTest::newRow("line end and tab") << "a\nb\tc\r"
                                      << "'a\\nb\\tc\\r'";
    QTest::newRow("terminal escape") << "\x1b[2J1"
                                     << "'\\e[2J1'";
    QTest::newRow("other controls") << QString::fromUtf8("a\x01\x7f\u0085") << "'a\\x01\\x7F\\x85'";
    QTest::newRow("zero-width space") << QString::fromUtf8("1\u200b2") << "'1\\u{200B}2'";
    QTest::newRow("right-to-left override") << QString::fromUtf8("ab\u202ecd") << "'ab\\u{202E}cd'";
    QTest::newRow("no-break space") << QString::fromUtf8("1\u00a02") << "'1\\u{00A0}2'";
    QTest::newRow("the quote and the backslash") << "it's \\"
                                                 << "'it\\'s \\\\'";
    QTest::newRow("unpaired surrogate") << QString(QChar(0xD800)) << "'\\u{D800}'";
    QTest::newRow("long, cut with its length")
        << QString(300, QLatin1Char('9'))
        << QLatin1Char('\'') + QString(40, QLatin1Char('9')) +
               QString::fromUtf8("'… (300 characters)");
}

void tst_codec::quoted()
{
    QFETCH(QString, value);
    QFETCH(QString, shown);
    QCOMPARE(codec::quoted(value), shown);
}

QTEST_GUILESS_MAIN(tst_codec)
#include "tst_codec.moc"
