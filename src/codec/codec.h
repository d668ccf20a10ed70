// Hex text and CRC-16/MODBUS: the frame codec shared by the console, the
// detection engine, the simulator and the command-line client.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <cstdint>
#include <optional>

namespace codec
{

/// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR) over the
/// first `Nums` bytes of `Data`. `Nums` <= 0 covers nothing and gives FF FF;
/// a `Nums` beyond the array's end is cut to the array's length.
void GetCRC(const QByteArray& Data, int Nums, quint8& crcL, quint8& crcH);

/// The same CRC as one 16-bit value (low byte is what goes first on the line).
quint16 crc16(const QByteArray& Data, int Nums);

/// True when the first `Nums` bytes of `Data` form a frame whose last two bytes
/// are the CRC of the bytes before them, low byte first. False for `Nums` < 3
/// or when `Nums` exceeds the array.
bool CheckCRC(const QByteArray& Data, int Nums);

/// Each byte as two upper-case hex digits, single blanks between; "" for none.
QString GetHEXString(const QByteArray& bData);

/// Parses hex text: the text is trimmed of blanks (U+0020 only), split at every
/// `Delimiter`, and each token read as a hexadecimal number 0..FF (leading zeros
/// allowed). Returns nothing for an empty text, an empty token, a token with any
/// other character, or a value above 255.
std::optional<QByteArray> GetByteArrForHexString(const QString& inHexString,
                                                 const QString& Delimiter);

/// Parses a comma list of decimal 32-bit integers. Returns nothing when a token
/// is not a number.
std::optional<QVector<qint32>> initArr_Long(const QString& sArr);

/// The body followed by its CRC, low byte first: a complete RTU frame.
QByteArray appendCrc(const QByteArray& body);

/// How many characters of a value a message quotes at most.
constexpr int QuotedMax = 40;

/// A value someone typed (or a file held), as a message quotes it: between
/// `quote` marks (none for a null QChar), every character that would not show
/// or would upset the terminal escaped — controls as \n, \r, \t, \e or
/// \xHH, invisible and direction-changing characters (zero-width spaces,
/// bidirectional overrides, line separators, unpaired surrogates) as
/// \u{HHHH}, the backslash and the quote itself with a backslash — and cut
/// after `max` characters with "…" and the full length:
/// 'abc\x01' ; 'aaaa…' (300 characters).
QString quoted(const QString& text, QChar quote = QLatin1Char('\''), int max = QuotedMax);

/// Stored or received text shown as it is, every character that would not
/// show or would upset a terminal or a table escaped as quoted() escapes it
/// (\n, \e, \x01, \u{200B}); not cut, and a backslash left as it is.
QString visible(const QString& text);

} // namespace codec
