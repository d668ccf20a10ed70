/*
 * Carries Modbus RTU frames over Modbus TCP and parses the addresses of network lines. For a
 * request, MbapSession checks the RTU frame, wraps it in a header with the next transaction number
 * and arms its reader for that number. Received bytes pass through MbapReader, which cuts them
 * into ADUs and hands out just the awaited answer; rtuFrames() then turns answers back into RTU
 * frames with a fresh CRC. Address parsing is separate from this: it picks a scheme from a table,
 * checks host and port, and returns either an address or the reason for refusing it.
 */
#include "mbap.h"

#include "codec.h"

#include <QStringList>

#include <iterator>

namespace codec
{
namespace
{

// 253 and 63 are the DNS limits for a name and for one label. The total leaves room for the
// longest name with the longer prefix and a port: 13 + 253 + 1 + 5 = 272.
constexpr int MaxAddressLength = 300;
constexpr int MaxHostLength = 253;
constexpr int MaxLabelLength = 63;

// The longer prefix first: "modbus-tcp://" is not read as "tcp://".
const NetworkScheme Schemes[] = {
    {"modbus-tcp://", NetworkAddress::Mode::ModbusTcp, false},
    {"tcp://", NetworkAddress::Mode::RtuOverTcp, true},
};

bool isAsciiDigit(QChar c)
{
    // Compared by range because QChar::isDigit() also accepts the digits of other scripts.
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

bool isAsciiLetter(QChar c)
{
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('Z'));
}

/// A decimal number of 1..`maxDigits` digits without a leading zero (a lone
/// "0" allowed), or -1.
int strictDecimal(const QString& text, int maxDigits)
{
    // The length limit also keeps v from overflowing; the callers here pass 3 and 5, so it stays
    // at 99999 or less.
    if (text.isEmpty() || text.size() > maxDigits)
        return -1;
    if (text.size() > 1 && text[0] == QLatin1Char('0'))
        return -1;
    int v = 0;
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

/// Empty when `host` is a dotted-quad IPv4 literal, else the reason.
QString checkIpv4(const QString& host)
{
    const QStringList parts = host.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QStringLiteral("a numeric host must be an IPv4 address of four parts");
    for (const QString& p : parts) {
        const int v = strictDecimal(p, 3);
        if (v < 0 || v > 255)
            return QStringLiteral("IPv4 part %1 is not a number 0..255 without leading zeros")
                .arg(quoted(p, QLatin1Char('"')));
    }
    return {};
}

/// Empty when `host` is a host name, else the reason.
QString checkHostName(const QString& host)
{
    if (host.size() > MaxHostLength)
        return QStringLiteral("host name longer than %1 characters").arg(MaxHostLength);
    const QStringList labels = host.split(QLatin1Char('.'));
    for (const QString& label : labels) {
        // Refuses "a..b" and also a name with a closing dot. It must come before the hyphen test,
        // since front() and back() need a character to look at.
        if (label.isEmpty())
            return QStringLiteral("empty part in host name");
        if (label.size() > MaxLabelLength)
            return QStringLiteral("host name part longer than %1 characters").arg(MaxLabelLength);
        if (label.front() == QLatin1Char('-') || label.back() == QLatin1Char('-'))
            return QStringLiteral("host name part %1 begins or ends with a hyphen")
                .arg(quoted(label, QLatin1Char('"')));
        for (QChar c : label) {
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != QLatin1Char('-'))
                return QStringLiteral("character %1 not allowed in a host name")
                    .arg(quoted(QString(c)));
        }
    }
    return {};
}

/// True for an IPv6 literal of hex groups: eight groups, or fewer with one "::".
bool isIpv6(const QString& text)
{
    // Eight groups of four digits and seven colons make 39 characters, the longest form accepted.
    if (text.isEmpty() || text.size() > 39)
        return false;
    const int gap = text.indexOf(QLatin1String("::"));
    // Searching from gap + 1 rather than gap + 2 also catches ":::", where the second "::"
    // overlaps the first.
    if (gap >= 0 && text.indexOf(QLatin1String("::"), gap + 1) >= 0)
        return false;
    // Adds to count instead of setting it, so that the parts on both sides of "::" are summed. An
    // empty side adds nothing and is valid: "::1" gives 1 and "::" alone gives 0.
    auto groups = [](const QString& part, int& count) {
        if (part.isEmpty())
            return true;
        const QStringList gs = part.split(QLatin1Char(':'));
        for (const QString& g : gs) {
            if (g.isEmpty() || g.size() > 4)
                return false;
            for (QChar c : g) {
                const QChar l = c.toLower();
                if (!isAsciiDigit(c) && !(l >= QLatin1Char('a') && l <= QLatin1Char('f')))
                    return false;
            }
        }
        count += int(gs.size());
        return true;
    };
    int count = 0;
    if (gap < 0)
        return groups(text, count) && count == 8;
    // The "::" must stand for at least one group, hence at most seven written ones:
    // "1:2:3:4:5:6:7::" passes, eight groups with a "::" do not.
    return groups(text.left(gap), count) && groups(text.mid(gap + 2), count) && count <= 7;
}

} // namespace

const NetworkScheme* networkSchemes(int* count)
{
    *count = int(std::size(Schemes));
    // Points at the static table, so the caller must not free it.
    return Schemes;
}

const NetworkScheme& networkScheme(NetworkAddress::Mode mode)
{
    for (const NetworkScheme& s : Schemes) {
        if (s.mode == mode)
            return s;
    }
    // Reached only for a mode that is not in the table; the function returns a reference and needs
    // some entry to refer to.
    return Schemes[0];
}

QString NetworkAddress::toString() const
{
    const QString scheme = QLatin1String(networkScheme(mode).prefix);
    // The host is stored without brackets, and a parsed host holds a colon only if it is IPv6.
    // Host "::1" with port 502 is written as "[::1]:502", which parseNetworkAddress() reads back
    // to the same host and port.
    const QString h =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return scheme + h + QLatin1Char(':') + QString::number(port);
}

bool looksLikeNetworkAddress(const QString& text)
{
    // A rough test for telling an address from other text; whether the address is valid is left to
    // parseNetworkAddress().
    return text.contains(QLatin1String("://"));
}

NetworkAddressResult parseNetworkAddress(const QString& text)
{
    auto refuse = [](const QString& why) { return NetworkAddressResult{std::nullopt, why}; };
    if (text.size() > MaxAddressLength)
        return refuse(QStringLiteral("address longer than %1 characters").arg(MaxAddressLength));
    // Runs before the text is taken apart, so all later steps deal with printable ASCII only.
    for (QChar c : text) {
        if (c.unicode() <= 0x20 || c.unicode() >= 0x7F)
            return refuse(QStringLiteral("address holds a blank, control or non-ASCII character"));
    }
    NetworkAddress a;
    QString rest;
    const NetworkScheme* scheme = nullptr;
    for (const NetworkScheme& sc : Schemes) {
        if (text.startsWith(QLatin1String(sc.prefix))) {
            scheme = &sc;
            break;
        }
    }
    if (!scheme) {
        // The table's prefixes, shortest first: "tcp:// or modbus-tcp://".
        QStringList prefixes;
        for (const NetworkScheme& sc : Schemes)
            prefixes.prepend(QLatin1String(sc.prefix));
        const QString last = prefixes.takeLast();
        return refuse(QStringLiteral("not a network address: it must begin with %1 or %2")
                          .arg(prefixes.join(QStringLiteral(", ")), last));
    }
    a.mode = scheme->mode;
    rest = text.mid(int(qstrlen(scheme->prefix)));
    if (rest.contains(QLatin1Char('/')) || rest.contains(QLatin1Char('?')) ||
        rest.contains(QLatin1Char('#')))
        return refuse(QStringLiteral("nothing may follow the port (no path, query or fragment)"));
    if (rest.contains(QLatin1Char('@')))
        return refuse(QStringLiteral("a user part is not allowed"));

    QString portText;
    if (rest.startsWith(QLatin1Char('['))) {
        const int close = rest.indexOf(QLatin1Char(']'));
        if (close < 0)
            return refuse(QStringLiteral("IPv6 address without its closing bracket"));
        // The literal starts after the opening bracket, so its length is close - 1: in "[::1]:502"
        // close is 4 and the three characters "::1" are taken.
        const QString literal = rest.mid(1, close - 1);
        if (literal.contains(QLatin1Char('%')))
            return refuse(QStringLiteral("IPv6 zone not allowed"));
        if (!isIpv6(literal))
            return refuse(
                QStringLiteral("%1 is not an IPv6 address").arg(quoted(literal, QLatin1Char('"'))));
        // Hex digits may come in either case; lower case makes addresses that differ only in case
        // compare equal.
        a.host = literal.toLower();
        const QString after = rest.mid(close + 1);
        if (!after.startsWith(QLatin1Char(':')))
            return refuse(QStringLiteral("the port is missing (HOST:PORT)"));
        portText = after.mid(1);
    } else {
        // Splitting at the last colon leaves any others in the host: "::1:502" becomes host "::1",
        // which then gets the message about brackets.
        const int colon = rest.lastIndexOf(QLatin1Char(':'));
        if (colon < 0)
            return refuse(QStringLiteral("the port is missing (HOST:PORT)"));
        a.host = rest.left(colon);
        portText = rest.mid(colon + 1);
        if (a.host.isEmpty())
            return refuse(QStringLiteral("the host is missing"));
        if (a.host.contains(QLatin1Char(':')))
            return refuse(QStringLiteral("an IPv6 address must be written in brackets"));
        bool numeric = true;
        for (QChar c : a.host) {
            if (!isAsciiDigit(c) && c != QLatin1Char('.'))
                numeric = false;
        }
        // A name of digits and dots only would be read by the resolver as an
        // IPv4 address in one of its old short forms; only the plain quad counts.
        const QString why = numeric ? checkIpv4(a.host) : checkHostName(a.host);
        if (!why.isEmpty())
            return refuse(why);
    }
    // Five digits still allow 70000, so the range is tested as well. A missing port gives -1 and
    // fails the same test, and after it the cast to quint16 loses nothing.
    const int port = strictDecimal(portText, 5);
    if (port < 1 || port > 65535)
        return refuse(QStringLiteral("port %1 is not a number 1..65535")
                          .arg(quoted(portText, QLatin1Char('"'))));
    a.port = quint16(port);
    return {a, {}};
}

QByteArray buildAdu(quint16 transaction, quint8 unit, const QByteArray& pdu)
{
    if (pdu.isEmpty() || pdu.size() > mbap::MaxPduSize)
        return {};
    // The length field counts the unit byte along with the PDU: a PDU of 5 bytes gives 6, sent as
    // 00 06.
    const int length = 1 + int(pdu.size());
    QByteArray adu;
    adu.reserve(mbap::HeaderSize + int(pdu.size()));
    // Header fields go high byte first, the opposite of the CRC in an RTU frame.
    adu.append(char(transaction >> 8)).append(char(transaction & 0xFF));
    adu.append(char(mbap::ProtocolId >> 8)).append(char(mbap::ProtocolId & 0xFF));
    adu.append(char(length >> 8)).append(char(length & 0xFF));
    adu.append(char(unit));
    adu.append(pdu);
    return adu;
}

AduResult rtuToAdu(const QByteArray& rtuFrame, quint16 transaction)
{
    const int n = int(rtuFrame.size());
    // Comes before any access to the frame, and keeps the PDU within what buildAdu() accepts, so
    // an empty ADU there is not mistaken for success.
    if (n < mbap::MinRtuFrame || n > mbap::MaxRtuFrame)
        return {{},
                QStringLiteral("an RTU frame of %1 bytes has no PDU of 1..%2 bytes")
                    .arg(n)
                    .arg(mbap::MaxPduSize)};
    if (!CheckCRC(rtuFrame, n))
        return {{}, QStringLiteral("the RTU frame's CRC is wrong")};
    // Drops the unit byte, which moves into the header, and the two CRC bytes, which Modbus TCP
    // does not carry: an 8-byte frame leaves a PDU of 5 bytes.
    return {buildAdu(transaction, quint8(rtuFrame[0]), rtuFrame.mid(1, n - 3)), {}};
}

QByteArray aduToRtu(const MbapAdu& adu)
{
    QByteArray body;
    body.reserve(1 + int(adu.pdu.size()));
    body.append(char(adu.unit));
    body.append(adu.pdu);
    // The ADU arrived without a CRC, so one is computed here over unit and PDU for readers that
    // expect RTU.
    return appendCrc(body);
}

void MbapReader::expect(quint16 transaction)
{
    // One number is awaited at a time; a second call replaces the first. Buffered bytes and drop
    // counts stay as they are.
    m_expected = transaction;
    m_expecting = true;
}

void MbapReader::expectNone()
{
    // ADUs that complete from now on are still cut out of the stream, but counted as
    // wrongTransaction and not handed out. m_expected may keep its old value, as it is not looked
    // at while m_expecting is false.
    m_expecting = false;
}

void MbapReader::reset()
{
    // Needed where a new byte stream begins: the rest of a half-received ADU would otherwise be
    // read as the start of the new data. The drop counts start again from zero as well.
    m_buffer.clear();
    m_drops = {};
    m_expecting = false;
    m_expected = 0;
}

QVector<MbapAdu> MbapReader::feed(const QByteArray& bytes)
{
    return feed(bytes.constData(), int(bytes.size()));
}

QVector<MbapAdu> MbapReader::feed(const char* data, int length)
{
    QVector<MbapAdu> out;
    int pos = 0;
    while (pos < length) {
        // Never more than one ADU held: every header whose length is in range
        // completes within MaxAduSize bytes, and any other is skipped at once.
        const int room = mbap::MaxAduSize - int(m_buffer.size());
        // parse() leaves less than one ADU behind, so there is room for at least one byte in each
        // round and the loop moves on.
        const int take = qMin(room, length - pos);
        m_buffer.append(data + pos, take);
        pos += take;
        parse(out);
    }
    return out;
}

void MbapReader::parse(QVector<MbapAdu>& out)
{
    auto u16 = [this](int at) {
        // The quint8 casts keep bytes of 0x80 and above from being sign-extended, which would
        // spoil the combined value.
        return quint16(quint8(m_buffer[at]) << 8 | quint8(m_buffer[at + 1]));
    };
    int start = 0;
    // Six bytes reach to the end of the length field, enough to tell how long the ADU is.
    while (int(m_buffer.size()) - start >= 6) {
        const quint16 length = u16(start + 4);
        if (length < mbap::MinLengthField || length > mbap::MaxLengthField) {
            // No ADU can begin here: step one byte and look again.
            ++m_drops.badLength;
            ++m_drops.garbageBytes;
            ++start;
            continue;
        }
        const int total = 6 + length;
        // The ADU is not complete yet; its bytes stay in the buffer for the next feed().
        if (int(m_buffer.size()) - start < total)
            break;
        const quint16 transaction = u16(start);
        const quint16 protocol = u16(start + 2);
        // With a plausible length, the ADU is passed over as a whole whatever the verdict, which
        // keeps the reader in step with the ADUs that follow.
        if (protocol != mbap::ProtocolId) {
            ++m_drops.wrongProtocol;
        } else if (!m_expecting || transaction != m_expected) {
            ++m_drops.wrongTransaction;
        } else {
            // Each request gets one answer: a repeated ADU with the same number is then counted as
            // wrongTransaction.
            m_expecting = false;
            // Length includes the unit byte, so the PDU has length - 1 bytes: a length of 6 gives
            // the unit at offset 6 and five PDU bytes from offset 7.
            out.append(MbapAdu{transaction, quint8(m_buffer[start + 6]),
                               m_buffer.mid(start + 7, length - 1)});
        }
        start += total;
    }
    // Removed once, after the loop, because start and the offsets built on it refer to the buffer
    // as it stood at the beginning.
    if (start > 0)
        m_buffer.remove(0, start);
}

AduResult MbapSession::request(const QByteArray& rtuFrame)
{
    AduResult adu = rtuToAdu(rtuFrame, m_next);
    // A refused frame uses up no transaction number and leaves the reader waiting for whatever it
    // awaited before.
    if (adu.adu.isEmpty())
        return adu;
    // The reader is armed before the caller has the bytes to send, so the answer cannot come too
    // early. An earlier request still open is given up: its late answer no longer matches and is
    // dropped.
    m_reader.expect(m_next);
    ++m_next;
    return adu;
}

QVector<MbapAdu> MbapSession::receive(const char* data, int length)
{
    // The list is empty while the answer is incomplete; the caller passes further bytes as they
    // come, split at any point.
    return m_reader.feed(data, length);
}

QByteArray MbapSession::rtuFrames(const QVector<MbapAdu>& answers)
{
    // The frames are joined without separators, in the order of the answers; no answers give an
    // empty array.
    QByteArray frames;
    for (const MbapAdu& adu : answers)
        frames += aduToRtu(adu);
    return frames;
}

} // namespace codec
