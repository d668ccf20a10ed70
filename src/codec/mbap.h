// Reaching a module behind a network gateway: the network address of a port
// and the Modbus TCP framing (MBAP header) that a gateway speaks on its
// network side.
//
// Two kinds of gateway:
// - RTU over TCP (`tcp://HOST:PORT`): a serial device server that passes the
//   bytes of the RTU frames through unchanged, CRC included;
// - Modbus TCP (`modbus-tcp://HOST:PORT`): the gateway takes an ADU of MBAP
//   header (transaction id, protocol id 0, length, unit id) and PDU, puts the
//   unit id as station and the PDU with a CRC on the line, and answers with the
//   slave's reply in the same form, without CRC.
//
// Everything here is a pure function or a self-contained state machine over
// byte arrays: the console's network backend and the command-line client's
// blocking line both use it. Everything above them keeps seeing RTU frames.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

namespace codec
{

/// A parsed network address of a port.
struct NetworkAddress {
    enum class Mode {
        RtuOverTcp, ///< `tcp://`: RTU frames through unchanged
        ModbusTcp,  ///< `modbus-tcp://`: MBAP header, unit id = station, no CRC
    };
    Mode mode = Mode::RtuOverTcp;
    /// A host name (letters, digits, hyphens and dots), an IPv4 literal in
    /// dotted-quad form or an IPv6 literal (without its brackets).
    QString host;
    quint16 port = 0;

    /// The address in its canonical written form (IPv6 in brackets).
    QString toString() const;
};

/// Result of parseNetworkAddress: an address, or the reason it was refused.
struct NetworkAddressResult {
    std::optional<NetworkAddress> address;
    QString error; ///< English reason when `address` is empty
};

/// One address scheme: its prefix, the framing it names, and whether what is
/// written may come back as it was (a gateway's local echo: RTU bytes go
/// through unchanged; Modbus TCP answers in ADUs of its own).
struct NetworkScheme {
    const char* prefix;
    NetworkAddress::Mode mode;
    bool mayEcho;
};
/// Every scheme a network address may begin with; a new framing is a row here
/// and a framing object of the line.
const NetworkScheme* networkSchemes(int* count);
/// The row of `mode`.
const NetworkScheme& networkScheme(NetworkAddress::Mode mode);

/// True when `text` is written as a network address (it holds "://"), valid or
/// not: such a value names no device and is never opened as a file.
bool looksLikeNetworkAddress(const QString& text);

/// Parses `tcp://HOST:PORT` or `modbus-tcp://HOST:PORT`, strictly: the scheme
/// in lower case; HOST a host name (labels of letters, digits and inner
/// hyphens, 1..63 characters each, 253 in all, not all digits), an IPv4
/// literal of four decimal parts 0..255 without leading zeros, or an IPv6
/// literal in brackets without a zone; PORT decimal 1..65535 without leading
/// zeros. No blanks, user part, path, query or anything after the port. The
/// text is only parsed: nothing is resolved, run or opened.
NetworkAddressResult parseNetworkAddress(const QString& text);

/// Modbus TCP framing facts.
namespace mbap
{
constexpr int HeaderSize = 7;   ///< transaction id 2, protocol id 2, length 2, unit id 1
constexpr int MaxPduSize = 253; ///< function code and at most 252 data bytes
constexpr int MaxAduSize = 260; ///< header and the largest PDU
/// The length field counts the unit id and the PDU: at least unit and function.
constexpr int MinLengthField = 2;
constexpr int MaxLengthField = 1 + MaxPduSize;
constexpr quint16 ProtocolId = 0;
/// Smallest RTU frame that carries a PDU: station, function, CRC.
constexpr int MinRtuFrame = 4;
constexpr int MaxRtuFrame = 1 + MaxPduSize + 2;
} // namespace mbap

/// One Modbus TCP ADU taken apart.
struct MbapAdu {
    quint16 transaction = 0;
    quint8 unit = 0;
    QByteArray pdu; ///< function code and data, no CRC
};

/// The ADU for `pdu` (1..253 bytes) to `unit` under `transaction`. Empty when
/// the PDU's size is out of range.
QByteArray buildAdu(quint16 transaction, quint8 unit, const QByteArray& pdu);

/// Result of rtuToAdu: the ADU, or why the RTU frame can't be sent as one.
struct AduResult {
    QByteArray adu; ///< empty on failure
    QString error;  ///< English reason when `adu` is empty
};

/// The Modbus TCP ADU for an RTU request frame: station → unit id, the PDU
/// without the CRC. The frame must be 4..256 bytes with a right CRC (a frame
/// with a wrong CRC would never reach the module through a gateway either).
AduResult rtuToAdu(const QByteArray& rtuFrame, quint16 transaction);

/// The RTU frame a gateway puts on the line for an ADU: unit id as station,
/// the PDU, the CRC low byte first.
QByteArray aduToRtu(const MbapAdu& adu);

/// Why the MBAP reader dropped bytes, counted since construction or reset().
struct MbapDrops {
    qint64 wrongProtocol = 0;    ///< ADUs whose protocol id is not 0
    qint64 wrongTransaction = 0; ///< ADUs that answer no outstanding request
    qint64 badLength = 0;        ///< headers whose length field is out of 2..254
    qint64 garbageBytes = 0;     ///< bytes skipped while looking for a header
    qint64 total() const { return wrongProtocol + wrongTransaction + badLength; }
    MbapDrops& operator+=(const MbapDrops& o)
    {
        wrongProtocol += o.wrongProtocol;
        wrongTransaction += o.wrongTransaction;
        badLength += o.badLength;
        garbageBytes += o.garbageBytes;
        return *this;
    }
    /// The drops counted since `earlier` was taken of the same count.
    MbapDrops since(const MbapDrops& earlier) const
    {
        return {wrongProtocol - earlier.wrongProtocol, wrongTransaction - earlier.wrongTransaction,
                badLength - earlier.badLength, garbageBytes - earlier.garbageBytes};
    }
};

/// Incremental reader of Modbus TCP responses from a byte stream. It holds at
/// most one ADU (260 bytes); feed() takes any number of bytes and returns the
/// complete ADUs that answer the outstanding request. It never grows beyond
/// its bound, whatever comes in.
///
/// Dropped, and counted in drops():
/// - a header with a length field outside 2..254: one byte is skipped (counted
///   as garbage) and the reader looks for a header at the next byte;
/// - a whole ADU with a protocol id other than 0;
/// - a whole ADU whose transaction id is not the expected one, or that comes
///   when none is expected (a late or doubled answer).
/// One request is outstanding at a time: expect() names its transaction id and
/// the first matching ADU clears it, so a second answer to it is dropped.
class MbapReader
{
public:
    /// The transaction id of the request just sent.
    void expect(quint16 transaction);
    /// No request outstanding: every ADU is dropped.
    void expectNone();
    bool expecting() const { return m_expecting; }
    quint16 expectedTransaction() const { return m_expected; }

    /// Takes `bytes` and returns the complete answers found, in order.
    QVector<MbapAdu> feed(const QByteArray& bytes);
    QVector<MbapAdu> feed(const char* data, int length);

    /// Bytes held of an ADU not yet complete (0..260).
    int buffered() const { return int(m_buffer.size()); }
    const MbapDrops& drops() const { return m_drops; }
    /// Forgets held bytes, the expectation and the counts.
    void reset();

private:
    void parse(QVector<MbapAdu>& out);

    QByteArray m_buffer;
    MbapDrops m_drops;
    quint16 m_expected = 0;
    bool m_expecting = false;
};

/// One Modbus TCP conversation, as a network port holds it: each RTU request
/// frame leaves as one ADU under the next transaction id (1, 2, … and on past
/// 65535 to 0), and of what comes back only the answers to the request sent
/// last are taken; the rest is dropped and counted (MbapReader). The
/// console's network port and the client's line both speak through it.
class MbapSession
{
public:
    /// The ADU for `rtuFrame` under the next transaction id; from then on only
    /// answers to it are taken. Empty, with the reason, when the frame can't
    /// go as an ADU (see rtuToAdu); nothing changes then.
    AduResult request(const QByteArray& rtuFrame);
    /// Takes received bytes; returns the answers found to the request sent
    /// last (at most one, a second answer to it is dropped).
    QVector<MbapAdu> receive(const char* data, int length);
    /// The RTU frames of `answers`, one after the other.
    static QByteArray rtuFrames(const QVector<MbapAdu>& answers);

    /// The transaction id of the request sent last (0 before the first).
    quint16 lastTransaction() const { return m_next - 1; }
    const MbapDrops& drops() const { return m_reader.drops(); }
    /// Bytes held of an answer not yet complete.
    int buffered() const { return m_reader.buffered(); }
    /// Forgets held bytes, the request awaited and the counts; the numbering
    /// goes on (a new id keeps a late answer to an old request from matching).
    void reset() { m_reader.reset(); }

private:
    MbapReader m_reader;
    quint16 m_next = 1;
};

} // namespace codec
