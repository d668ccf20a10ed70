// Network addresses of gateway ports and the Modbus TCP framing: addresses
// taken and refused, RTU frames to ADUs and back, and the MBAP reader on
// split, joined, wrong and hostile input.
#include "codec.h"
#include "mbap.h"

#include <QtTest>

using codec::MbapAdu;
using codec::MbapReader;
using codec::MbapSession;
using codec::NetworkAddress;

namespace
{

// The tables write bytes with blanks between them. Characters that are not hex digits are skipped
// by fromHex and not reported, so a mistyped row yields other bytes than it shows.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

// Frames are compared as text in the same form as the tables, upper case with blanks between, so a
// failure prints both frames readably.
QString hexText(const QByteArray& b)
{
    return QString::fromLatin1(b.toHex(' ').toUpper());
}

} // namespace

// Qt Test runs each private slot as a test, and one with a _data partner once for each row of that
// table. The readers and sessions are local to the tests, so drop counts, held bytes and
// transaction numbers start afresh in each.
class TestMbap : public QObject
{
    Q_OBJECT
private slots:
    void addressTaken_data();
    void addressTaken();
    void addressRefused_data();
    void addressRefused();
    void looksLikeNetwork_data();
    void looksLikeNetwork();
    void rtuToAdu_data();
    void rtuToAdu();
    void rtuRefused_data();
    void rtuRefused();
    void aduToRtu_data();
    void aduToRtu();
    void roundTripEveryPduSize();
    void reader_data();
    void reader();
    void readerAnyChunking();
    void readerBoundedUnderFlood();
    void readerSecondAnswerDropped();
    void sessionNumbersAndMatches();
};

void TestMbap::addressTaken_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("modbusTcp");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("tcp://192.168.1.50:4001") << "tcp://192.168.1.50:4001" << false << "192.168.1.50"
                                             << 4001 << "tcp://192.168.1.50:4001";
    QTest::newRow("modbus-tcp://192.168.1.60:502")
        << "modbus-tcp://192.168.1.60:502" << true << "192.168.1.60" << 502
        << "modbus-tcp://192.168.1.60:502";
    QTest::newRow("host name") << "tcp://gw-panel3.plant.example:4001" << false
                               << "gw-panel3.plant.example" << 4001
                               << "tcp://gw-panel3.plant.example:4001";
    QTest::newRow("localhost") << "modbus-tcp://localhost:1502" << true << "localhost" << 1502
                               << "modbus-tcp://localhost:1502";
    // The brackets belong to the written address and not to the host: the host is kept as ::1, and
    // toString puts the brackets back.
    QTest::newRow("IPv6 loopback")
        << "modbus-tcp://[::1]:502" << true << "::1" << 502 << "modbus-tcp://[::1]:502";
    // Hex digits are folded to lower case, but the run of zero groups is kept as written and not
    // shortened to ::, so two spellings of one IPv6 address can still differ as canonical text.
    QTest::newRow("IPv6 full") << "tcp://[FE80:0:0:0:0:0:0:1]:65535" << false
                               << "fe80:0:0:0:0:0:0:1" << 65535
                               << "tcp://[fe80:0:0:0:0:0:0:1]:65535";
    QTest::newRow("port 1") << "tcp://10.0.0.1:1" << false << "10.0.0.1" << 1 << "tcp://10.0.0.1:1";
    QTest::newRow("0.0.0.0") << "tcp://0.0.0.0:502" << false << "0.0.0.0" << 502
                             << "tcp://0.0.0.0:502";
    // A leading digit alone does not make a host an IPv4 address: this one also has letters, so it
    // is judged as a name and not held to four numeric parts.
    QTest::newRow("digit-led label")
        << "tcp://3com.example:502" << false << "3com.example" << 502 << "tcp://3com.example:502";
}

void TestMbap::addressTaken()
{
    QFETCH(QString, text);
    QFETCH(bool, modbusTcp);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, canonical);
    const auto r = codec::parseNetworkAddress(text);
    // On a refusal this prints the parser's reason and leaves the test, so the address is not
    // dereferenced below when there is none.
    QVERIFY2(r.address.has_value(), qPrintable(r.error));
    QCOMPARE(r.address->mode == NetworkAddress::Mode::ModbusTcp, modbusTcp);
    QCOMPARE(r.address->host, host);
    QCOMPARE(int(r.address->port), port);
    QCOMPARE(r.address->toString(), canonical);
    QVERIFY(r.error.isEmpty());
}

// Each row gives a text and a piece of the reason expected for it, so a row passes only if the
// address is refused on the intended ground and not by some other check that happens to fail
// first.
void TestMbap::addressRefused_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("empty") << ""
                           << "must begin with";
    QTest::newRow("device path") << "/dev/ttyUSB0"
                                 << "must begin with";
    // The scheme is matched by case: only the lower-case spelling is taken, although the hex
    // digits of an IPv6 host are folded.
    QTest::newRow("upper-case scheme") << "TCP://1.2.3.4:502"
                                       << "must begin with";
    QTest::newRow("udp") << "udp://1.2.3.4:502"
                         << "must begin with";
    QTest::newRow("file") << "file:///etc/passwd"
                          << "must begin with";
    QTest::newRow("no port") << "tcp://1.2.3.4"
                             << "port is missing";
    QTest::newRow("empty port") << "tcp://1.2.3.4:"
                                << "port \"\"";
    QTest::newRow("port 0") << "tcp://1.2.3.4:0"
                            << "port \"0\"";
    // One past the largest port, 65535, which is taken in the other table; a parser that cut the
    // number to 16 bits would see port 0 here.
    QTest::newRow("port 65536") << "tcp://1.2.3.4:65536"
                                << "port \"65536\"";
    QTest::newRow("port leading zero") << "tcp://1.2.3.4:0502"
                                       << "port \"0502\"";
    QTest::newRow("port sign") << "tcp://1.2.3.4:+502"
                               << "port";
    QTest::newRow("port hex") << "tcp://1.2.3.4:0x1F6"
                              << "port";
    QTest::newRow("port too long") << "tcp://1.2.3.4:000000502"
                                   << "port";
    QTest::newRow("no host") << "tcp://:502"
                             << "host is missing";
    QTest::newRow("path") << "tcp://1.2.3.4:502/x"
                          << "nothing may follow";
    QTest::newRow("query") << "tcp://1.2.3.4:502?a=1"
                           << "nothing may follow";
    QTest::newRow("user") << "tcp://root@1.2.3.4:502"
                          << "user part";
    QTest::newRow("blank inside") << "tcp://1.2.3.4 :502"
                                  << "blank";
    // Blanks around an address are not trimmed, unlike those around hex text in
    // GetByteArrForHexString.
    QTest::newRow("leading blank") << " tcp://1.2.3.4:502"
                                   << "blank";
    QTest::newRow("shell") << "tcp://$(reboot):502"
                           << "not allowed";
    QTest::newRow("semicolon") << "tcp://a;b:502"
                               << "not allowed";
    QTest::newRow("backtick") << "tcp://`id`:502"
                              << "not allowed";
    QTest::newRow("newline") << "tcp://a\nb:502"
                             << "control";
    QTest::newRow("non-ASCII") << QString::fromUtf8("tcp://网关:502") << "non-ASCII";
    QTest::newRow("IPv4 three parts") << "tcp://192.168.1:502"
                                      << "four parts";
    QTest::newRow("IPv4 part 256") << "tcp://192.168.1.256:502"
                                   << "\"256\"";
    // Some address parsers read a leading zero as octal, which would make 010 the number 8 and
    // reach another host, so the form is refused and not interpreted.
    QTest::newRow("IPv4 octal form") << "tcp://010.0.0.1:502"
                                     << "leading zeros";
    QTest::newRow("IPv4 one number") << "tcp://3232235777:502"
                                     << "four parts";
    QTest::newRow("trailing dot") << "tcp://gw.example.:502"
                                  << "empty part";
    QTest::newRow("hyphen first") << "tcp://-gw.example:502"
                                  << "hyphen";
    QTest::newRow("underscore") << "tcp://gw_1:502"
                                << "not allowed";
    // One character past the 63 that DNS allows for a label.
    QTest::newRow("label 64") << "tcp://" + QString(64, 'a') + ":502"
                              << "longer than 63";
    // Four labels of 62 characters, each with its dot, make 252, and the two letters bring the
    // name to 254. No label is over 63, so only the limit on the whole name can refuse it.
    QTest::newRow("name 254") << "tcp://" + (QString(62, 'a') + '.').repeated(4) + "bb:502"
                              << "longer than 253";
    // Without brackets the port cannot be told from the address: ::1:502 is itself a valid IPv6
    // address.
    QTest::newRow("IPv6 unbracketed") << "tcp://::1:502"
                                      << "in brackets";
    QTest::newRow("IPv6 no close") << "tcp://[::1:502"
                                   << "closing bracket";
    QTest::newRow("IPv6 zone") << "tcp://[fe80::1%eth0]:502"
                               << "zone";
    QTest::newRow("IPv6 bad group") << "tcp://[::g]:502"
                                    << "not an IPv6";
    // A :: stands for as many zero groups as are missing, so with two of them the split between
    // the gaps would be undefined.
    QTest::newRow("IPv6 two gaps") << "tcp://[1::2::3]:502"
                                   << "not an IPv6";
    QTest::newRow("IPv6 nine groups") << "tcp://[1:2:3:4:5:6:7:8:9]:502"
                                      << "not an IPv6";
    QTest::newRow("IPv6 empty") << "tcp://[]:502"
                                << "not an IPv6";
    QTest::newRow("IPv6 no port") << "tcp://[::1]"
                                  << "port is missing";
    // The text has 410 characters and its host is also too long for a label; the expected reason
    // shows that the limit on the whole text is applied before the host is examined.
    QTest::newRow("very long") << "tcp://" + QString(400, 'a') + ":502"
                               << "longer than 300";
}

void TestMbap::addressRefused()
{
    QFETCH(QString, text);
    QFETCH(QString, reasonPart);
    const auto r = codec::parseNetworkAddress(text);
    QVERIFY2(!r.address.has_value(), qPrintable("taken: " + text));
    QVERIFY2(r.error.contains(reasonPart), qPrintable(r.error));
}

void TestMbap::looksLikeNetwork_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("network");
    QTest::newRow("tcp") << "tcp://1.2.3.4:502" << true;
    QTest::newRow("modbus-tcp") << "modbus-tcp://gw:502" << true;
    // The question is only whether the text has the form of a network address, not whether it is a
    // good one: parseNetworkAddress refuses this scheme, yet the answer is true.
    QTest::newRow("bad scheme still network") << "udp://x:1" << true;
    QTest::newRow("device") << "/dev/ttyUSB0" << false;
    QTest::newRow("by-id") << "/dev/serial/by-id/usb-FTDI-if00-port0" << false;
    QTest::newRow("COM3") << "COM3" << false;
}

void TestMbap::looksLikeNetwork()
{
    QFETCH(QString, text);
    QFETCH(bool, network);
    QCOMPARE(codec::looksLikeNetworkAddress(text), network);
}

void TestMbap::rtuToAdu_data()
{
    QTest::addColumn<QByteArray>("rtuBody");
    QTest::addColumn<int>("transaction");
    QTest::addColumn<QByteArray>("adu");
    // The ADU is the transaction number, a protocol id of 0, the length and then the RTU body
    // without its CRC. The length counts the unit byte and the PDU: 1 + 5 = 6 here. All three
    // fields go high byte first, as the next row shows with 12 34.
    QTest::newRow("01 03 00 28 00 01 (CH1 temperature)")
        << hex("01 03 00 28 00 01") << 1 << hex("00 01 00 00 00 06 01 03 00 28 00 01");
    QTest::newRow("01 03 00 1E 00 01 (station)")
        << hex("01 03 00 1E 00 01") << 0x1234 << hex("12 34 00 00 00 06 01 03 00 1E 00 01");
    QTest::newRow("F7 06 01 09 5A A5 (reset)")
        << hex("F7 06 01 09 5A A5") << 0xFFFF << hex("FF FF 00 00 00 06 F7 06 01 09 5A A5");
    QTest::newRow("00 04 00 00 00 7D (broadcast)")
        << hex("00 04 00 00 00 7D") << 0 << hex("00 00 00 00 00 06 00 04 00 00 00 7D");
    // The shortest frame that can be carried: a unit and a function code with no data, hence
    // length 2.
    QTest::newRow("01 11 (function only)") << hex("01 11") << 7 << hex("00 07 00 00 00 02 01 11");
}

void TestMbap::rtuToAdu()
{
    QFETCH(QByteArray, rtuBody);
    QFETCH(int, transaction);
    QFETCH(QByteArray, adu);
    const auto r = codec::rtuToAdu(codec::appendCrc(rtuBody), quint16(transaction));
    QVERIFY2(r.error.isEmpty(), qPrintable(r.error));
    QCOMPARE(hexText(r.adu), hexText(adu));
}

void TestMbap::rtuRefused_data()
{
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QString>("reasonPart");
    QTest::newRow("empty") << QByteArray() << "0 bytes";
    // One byte and its CRC: the CRC is right, but there is no function code, so the length alone
    // has to refuse it.
    QTest::newRow("three bytes") << codec::appendCrc(hex("01")) << "3 bytes";
    QTest::newRow("bad CRC") << hex("01 03 00 28 00 01 00 00") << "CRC";
    // 255 bytes and a CRC of two make 257, one more than the largest RTU frame of 256: a unit, a
    // PDU of 253 and the CRC.
    QTest::newRow("257 bytes") << codec::appendCrc(QByteArray(255, '\x01')) << "257 bytes";
}

void TestMbap::rtuRefused()
{
    QFETCH(QByteArray, frame);
    QFETCH(QString, reasonPart);
    const auto r = codec::rtuToAdu(frame, 1);
    // A refusal is an empty ADU together with a reason; callers can test either.
    QVERIFY(r.adu.isEmpty());
    QVERIFY2(r.error.contains(reasonPart), qPrintable(r.error));
}

void TestMbap::aduToRtu_data()
{
    QTest::addColumn<int>("unit");
    QTest::addColumn<QByteArray>("pdu");
    QTest::addColumn<QByteArray>("rtu");
    // CRC-16/MODBUS of each frame, worked out apart from the codec.
    QTest::newRow("01 03 02 00 FD (CH1 25.3)")
        << 1 << hex("03 02 00 FD") << hex("01 03 02 00 FD 79 C5");
    QTest::newRow("01 03 02 00 01 (station 1)")
        << 1 << hex("03 02 00 01") << hex("01 03 02 00 01 79 84");
    QTest::newRow("01 83 02 (exception)") << 1 << hex("83 02") << hex("01 83 02 C0 F1");
}

void TestMbap::aduToRtu()
{
    QFETCH(int, unit);
    QFETCH(QByteArray, pdu);
    QFETCH(QByteArray, rtu);
    // The transaction number 9 has no place in an RTU frame. The expected bytes hold only unit,
    // PDU and CRC, so the number would show if it leaked into the output.
    const QByteArray out = codec::aduToRtu(MbapAdu{9, quint8(unit), pdu});
    QCOMPARE(hexText(out), hexText(rtu));
    QVERIFY(codec::CheckCRC(out, int(out.size())));
}

void TestMbap::roundTripEveryPduSize()
{
    // Takes each PDU size allowed through the whole path: RTU frame to ADU, through the reader,
    // and back to the same RTU frame.
    for (int n = 1; n <= codec::mbap::MaxPduSize; ++n) {
        QByteArray body(1 + n, '\0');
        // As 37 is odd, the byte values do not repeat within 256 positions, so no two bytes of a
        // body are equal and a lost, doubled or swapped byte shows. The function byte takes
        // arbitrary values too, which the conversion has to carry unread.
        for (int i = 0; i < body.size(); ++i)
            body[i] = char(i * 37 + n);
        const auto r = codec::rtuToAdu(codec::appendCrc(body), quint16(n));
        // The unit byte is counted in HeaderSize, so a body of 1 + n bytes gives an ADU of
        // HeaderSize + n and not one more.
        QVERIFY2(r.adu.size() == codec::mbap::HeaderSize + n, qPrintable(r.error));
        MbapReader reader;
        reader.expect(quint16(n));
        const auto got = reader.feed(r.adu);
        QCOMPARE(got.size(), 1);
        QCOMPARE(hexText(codec::aduToRtu(got[0])), hexText(codec::appendCrc(body)));
    }
    // One byte past the largest PDU, and then no PDU at all: buildAdu answers both with an empty
    // array.
    QVERIFY(codec::buildAdu(1, 1, QByteArray(codec::mbap::MaxPduSize + 1, 'x')).isEmpty());
    QVERIFY(codec::buildAdu(1, 1, QByteArray()).isEmpty());
}

void TestMbap::reader_data()
{
    // Input bytes (hex), the expected transaction (-1: none), the PDUs handed
    // up (hex, '|' between), and the drop counts.
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("answers");
    QTest::addColumn<int>("wrongProtocol");
    QTest::addColumn<int>("wrongTransaction");
    QTest::addColumn<int>("badLength");
    QTest::addColumn<int>("garbage");
    QTest::addColumn<int>("held");

    QTest::newRow("00 05 00 00 00 05 01 03 02 00 FD (answer)")
        << hex("00 05 00 00 00 05 01 03 02 00 FD") << 5 << "01 03 02 00 FD" << 0 << 0 << 0 << 0
        << 0;
    QTest::newRow("exception answer")
        << hex("00 05 00 00 00 03 01 83 02") << 5 << "01 83 02" << 0 << 0 << 0 << 0 << 0;
    // The length promises 6 + 5 = 11 bytes and only 7 are here, so they are kept, uncounted, until
    // the rest comes.
    QTest::newRow("header only: held")
        << hex("00 05 00 00 00 05 01") << 5 << "" << 0 << 0 << 0 << 0 << 7;
    QTest::newRow("wrong transaction id")
        << hex("00 04 00 00 00 05 01 03 02 00 FD") << 5 << "" << 0 << 1 << 0 << 0 << 0;
    // With no request waiting, even a well-formed answer is dropped, and it counts as a wrong
    // transaction.
    QTest::newRow("none outstanding")
        << hex("00 05 00 00 00 05 01 03 02 00 FD") << -1 << "" << 0 << 1 << 0 << 0 << 0;
    QTest::newRow("wrong protocol id")
        << hex("00 05 00 01 00 05 01 03 02 00 FD") << 5 << "" << 1 << 0 << 0 << 0 << 0;
    // An ADU with a foreign protocol id is skipped whole, by its own length: 6 + 5 bytes go, and
    // the reader stands exactly at the answer. It counts once and adds nothing to the garbage
    // bytes.
    QTest::newRow("wrong protocol then answer")
        << hex("00 05 FF FF 00 05 01 03 02 00 FD 00 05 00 00 00 05 01 03 02 00 FD") << 5
        << "01 03 02 00 FD" << 1 << 0 << 0 << 0 << 0;
    QTest::newRow("late answer then answer")
        << hex("00 04 00 00 00 05 01 03 02 00 01 00 05 00 00 00 05 01 03 02 00 FD") << 5
        << "01 03 02 00 FD" << 0 << 1 << 0 << 0 << 0;
    // A length of 0 cannot be right, so the reader drops one byte and tries again at the next. The
    // five left are too few for a length field to be read, which takes six, and so they are held.
    QTest::newRow("length 0") << hex("00 05 00 00 00 00") << 5 << "" << 0 << 0 << 1 << 1 << 5;
    // Length 1 would be a unit without a function code. After one byte is dropped, the length is
    // read from 01 01, which is 257 and bad too: two drops, five bytes held.
    QTest::newRow("length 1") << hex("00 05 00 00 00 01 01") << 5 << "" << 0 << 0 << 2 << 2 << 5;
    QTest::newRow("length 255") << hex("00 05 00 00 00 FF 01") << 5 << "" << 0 << 0 << 2 << 2 << 5;
    // After one byte is dropped, the window is 05 00 00 FF FF 01, with a wrong protocol id and a
    // bad length. The row expects only bad lengths, so the length has to be judged before the
    // protocol id.
    QTest::newRow("length FFFF") << hex("00 05 00 00 FF FF 01") << 5 << "" << 0 << 0 << 2 << 2 << 5;
    // At the three offsets before the answer the length reads as 0500, 0000 and 0000. None is
    // between 2 and 254, so three single bytes are dropped and the reader is in step again.
    QTest::newRow("garbage then answer") << hex("FF FF FF 00 05 00 00 00 05 01 03 02 00 FD") << 5
                                         << "01 03 02 00 FD" << 0 << 0 << 3 << 3 << 0;
    // Length FE is 254: the unit, the function, the count byte FB and its 251 data bytes. This is
    // the upper limit that has to pass.
    QTest::newRow("largest ADU") << hex("00 05 00 00 00 FE 01 03 FB") + QByteArray(251, '\x11') << 5
                                 << "01 03 FB " + hexText(QByteArray(251, '\x11')) << 0 << 0 << 0
                                 << 0 << 0;
    // The lengths read at successive offsets are 00FF, FF01, 0103, 03FC, FC11 and from then on
    // 1111, each above 254.
    QTest::newRow("length one past the largest")
        << hex("00 05 00 00 00 FF 01 03 FC") + QByteArray(252, '\x11') << 5 << "" << 0 << 0
        << 261 - 5 << 261 - 5 << 5; // no header fits anywhere: every byte but the last five skipped
}

void TestMbap::reader()
{
    QFETCH(QByteArray, input);
    QFETCH(int, expected);
    QFETCH(QString, answers);
    QFETCH(int, wrongProtocol);
    QFETCH(int, wrongTransaction);
    QFETCH(int, badLength);
    QFETCH(int, garbage);
    QFETCH(int, held);

    MbapReader r;
    // When expect is not called, the reader has no request to match, which is the state the -1 row
    // needs.
    if (expected >= 0)
        r.expect(quint16(expected));
    const auto got = r.feed(input);
    QStringList texts;
    for (const MbapAdu& a : got) {
        QCOMPARE(int(a.transaction), expected);
        // The reader hands up unit and PDU apart; joined again, they can be compared with one hex
        // string of the table.
        texts << hexText(QByteArray(1, char(a.unit)) + a.pdu);
    }
    QCOMPARE(texts.join('|'), answers);
    QCOMPARE(int(r.drops().wrongProtocol), wrongProtocol);
    QCOMPARE(int(r.drops().wrongTransaction), wrongTransaction);
    QCOMPARE(int(r.drops().badLength), badLength);
    QCOMPARE(int(r.drops().garbageBytes), garbage);
    QCOMPARE(r.buffered(), held);
    // Holds for every row: what waits in the buffer never exceeds one largest ADU.
    QVERIFY(r.buffered() <= codec::mbap::MaxAduSize);
}

void TestMbap::readerAnyChunking()
{
    // Two answers with drops between them arrive split at every point.
    const QByteArray stream = hex("00 01 00 00 00 05 01 03 02 00 FD"
                                  "00 09 00 07 00 03 01 03 00"
                                  "00 02 00 00 00 05 01 03 02 00 01");
    // The three ADUs take 11, 9 and 11 bytes. With a cut before 11 the first answer is not
    // complete in the first piece; from 11 to 30 it is, and the second is not; at 31 everything
    // has come at once.
    for (int cut = 0; cut <= stream.size(); ++cut) {
        MbapReader r;
        r.expect(1);
        auto got = r.feed(stream.left(cut));
        const bool firstDone = !got.isEmpty();
        // The next request is announced only once the first answer is in, as a client would do it.
        // At most cuts the reader then already holds part of a later ADU, and expect must not
        // throw those bytes away.
        if (firstDone)
            r.expect(2);
        got += r.feed(stream.mid(cut));
        // In both cases the second answer was read while 2 was not yet expected: either it
        // followed the first within one feed, or the first piece was already the whole stream.
        if (!firstDone || cut == stream.size()) {
            // The second answer came before its request was sent: dropped.
            QCOMPARE(got.size(), 1);
            QCOMPARE(int(r.drops().wrongTransaction), 1);
            continue;
        }
        QCOMPARE(got.size(), 2);
        QCOMPARE(hexText(got[0].pdu), QStringLiteral("03 02 00 FD"));
        QCOMPARE(hexText(got[1].pdu), QStringLiteral("03 02 00 01"));
        QCOMPARE(int(r.drops().wrongProtocol), 1);
        QCOMPARE(r.buffered(), 0);
    }
    // Byte by byte.
    MbapReader r;
    // Only transaction 1 is announced in this part, so the second answer is dropped although it is
    // complete.
    r.expect(1);
    int n = 0;
    for (char c : stream)
        n += r.feed(&c, 1).size();
    QCOMPARE(n, 1);
    QCOMPARE(int(r.drops().wrongTransaction), 1);
}

void TestMbap::readerBoundedUnderFlood()
{
    MbapReader r;
    r.expect(3);
    QByteArray flood;
    // Since 131 is odd, the low byte runs through all 256 values, giving the reader many different
    // false headers to get past.
    for (int i = 0; i < 100000; ++i)
        flood.append(char((i * 131 + 7) & 0xFF));
    // The same reader takes all ten rounds, so bytes left over from one join the start of the
    // next, and a buffer that grew from round to round would be seen.
    for (int i = 0; i < 10; ++i) {
        r.feed(flood);
        QVERIFY(r.buffered() <= codec::mbap::MaxAduSize);
    }
    // Well-formed ADUs in a flood: all dropped, counted, nothing held.
    MbapReader w;
    w.expect(3);
    const QByteArray wrong = hex("00 04 00 00 00 05 01 03 02 00 FD");
    const int copies = 50000;
    // All 550,000 bytes come in a single call, so the reader has to work them off as it goes and
    // not only between calls.
    QCOMPARE(w.feed(wrong.repeated(copies)).size(), 0);
    QCOMPARE(int(w.drops().wrongTransaction), copies);
    QCOMPARE(w.buffered(), 0);
    // After the flood the right answer still comes through.
    const auto got = w.feed(hex("00 03 00 00 00 05 01 03 02 00 FD"));
    QCOMPARE(got.size(), 1);
}

void TestMbap::readerSecondAnswerDropped()
{
    MbapReader r;
    r.expect(7);
    const QByteArray answer = hex("00 07 00 00 00 05 01 03 02 00 FD");
    QCOMPARE(r.feed(answer).size(), 1);
    // The first match ends the wait, so a repeated answer finds nothing expected and is counted as
    // a wrong transaction.
    QVERIFY(!r.expecting());
    QCOMPARE(r.feed(answer).size(), 0);
    QCOMPARE(int(r.drops().wrongTransaction), 1);
    // A reset clears the drop counts as well, so a caller that wants them has to read them first.
    r.reset();
    QCOMPARE(int(r.drops().total()), 0);
}

// A session numbers its requests from 1, takes only the answer to the request
// sent last (a late answer to the one before is dropped), leaves everything
// as it was for a frame it refuses, and goes on numbering after a reset.
void TestMbap::sessionNumbersAndMatches()
{
    MbapSession s;
    QCOMPARE(int(s.lastTransaction()), 0);
    const QByteArray read = hex("01 03 00 00 00 01 84 0A");
    // Unlike a bare reader, a session needs no call to expect: each request takes the next number
    // and makes it the one awaited. The second request thus replaces the first, which was never
    // answered.
    QCOMPARE(hexText(s.request(read).adu), QStringLiteral("00 01 00 00 00 06 01 03 00 00 00 01"));
    QCOMPARE(hexText(s.request(read).adu), QStringLiteral("00 02 00 00 00 06 01 03 00 00 00 01"));
    QCOMPARE(int(s.lastTransaction()), 2);

    // The first request's answer comes late, then the second's.
    const QByteArray late = hex("00 01 00 00 00 05 01 03 02 00 FD");
    const QByteArray answer = hex("00 02 00 00 00 05 01 03 02 01 02");
    const QByteArray both = late + answer;
    // Both answers come in one piece, so the session has to drop the late one and go on to the
    // next within the same call.
    const auto answers = s.receive(both.constData(), int(both.size()));
    QCOMPARE(answers.size(), 1);
    QCOMPARE(int(answers.first().transaction), 2);
    QCOMPARE(int(s.drops().wrongTransaction), 1);
    // For a single answer rtuFrames gives just that answer's RTU frame, with its CRC put back.
    QCOMPARE(MbapSession::rtuFrames(answers), codec::aduToRtu(answers.first()));

    // A frame with a wrong CRC never goes, and takes no number.
    const auto refused = s.request(hex("01 03 00 00 00 01 84 0B"));
    QVERIFY(refused.adu.isEmpty());
    QVERIFY(!refused.error.isEmpty());
    QCOMPARE(int(s.lastTransaction()), 2);

    // Half an answer is forgotten by a reset; the numbering goes on.
    const QByteArray half = answer.left(5);
    QVERIFY(s.receive(half.constData(), int(half.size())).isEmpty());
    QCOMPARE(s.buffered(), 5);
    s.reset();
    QCOMPARE(s.buffered(), 0);
    QCOMPARE(int(s.drops().total()), 0);
    // Five characters of the text are the first two bytes with the blank between them, which is
    // the transaction number. The refused frame took none, so 3 follows 2.
    QCOMPARE(hexText(s.request(read).adu).left(5), QStringLiteral("00 03"));

    // Past 65535 the numbering wraps to 0.
    MbapSession w;
    // None of these requests is answered, so this also shows that an open request does not keep
    // the next from being sent. The loop stops at the largest 16-bit number, one short of the
    // wrap.
    for (int i = 0; i < 65535; ++i)
        w.request(read);
    QCOMPARE(int(w.lastTransaction()), 65535);
    QCOMPARE(hexText(w.request(read).adu).left(5), QStringLiteral("00 00"));
}

// Runs the tests without creating an application object, since they only call plain functions and
// need no event loop. The moc file has to be included below because a class with Q_OBJECT is
// defined in this source file.
QTEST_APPLESS_MAIN(TestMbap)
#include "tst_mbap.moc"
