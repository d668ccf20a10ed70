/*
 * Computes and checks frame checksums, converts between bytes and hex text, and escapes text for
 * display in messages. crc16() is the one place where the checksum is calculated; GetCRC() splits
 * its value into two bytes, and CheckCRC() and appendCrc() both build on that. The two parsers
 * give a complete result or none, so one bad token discards the whole input. visible() and
 * quoted() share one escaping routine and differ in cutting, quoting and backslashes. No state is
 * kept between calls.
 */
#include "codec.h"

#include <limits>

namespace codec
{

quint16 crc16(const QByteArray& Data, int Nums)
{
    const int n = qMin(Nums, int(Data.size()));
    quint32 reg = 0xFFFF;
    for (int i = 0; i < n; ++i) {
        // The cast matters where char is signed: a byte such as 0x80 would otherwise be
        // sign-extended and flip the upper bits of the 32-bit register.
        reg ^= quint8(Data[i]);
        for (int bit = 0; bit < 8; ++bit) {
            // The lowest bit is tested before the shift (reflected polynomial).
            const bool odd = reg & 1u;
            reg >>= 1;
            if (odd)
                reg ^= 0xA001u;
        }
    }
    return quint16(reg);
}

void GetCRC(const QByteArray& Data, int Nums, quint8& crcL, quint8& crcH)
{
    const quint16 reg = crc16(Data, Nums);
    crcL = quint8(reg & 0xFF);
    crcH = quint8(reg >> 8);
}

bool CheckCRC(const QByteArray& Data, int Nums)
{
    // Three bytes are the least that can pass: one byte of content and two of CRC. The size test
    // also keeps the indexing below inside the array.
    if (Nums < 3 || Nums > Data.size())
        return false;
    quint8 lo = 0, hi = 0;
    GetCRC(Data, Nums - 2, lo, hi);
    return lo == quint8(Data[Nums - 2]) && hi == quint8(Data[Nums - 1]);
}

QString GetHEXString(const QByteArray& bData)
{
    static const char digits[] = "0123456789ABCDEF";
    QString out;
    if (bData.isEmpty())
        return out;
    // n bytes need 2n digits and n - 1 blanks, so 3 bytes take 8 characters.
    out.reserve(bData.size() * 3 - 1);
    for (int i = 0; i < bData.size(); ++i) {
        const quint8 b = quint8(bData[i]);
        if (i > 0)
            out += QLatin1Char(' ');
        out += QLatin1Char(digits[b >> 4]);
        out += QLatin1Char(digits[b & 0x0F]);
    }
    return out;
}

std::optional<QByteArray> GetByteArrForHexString(const QString& inHexString,
                                                 const QString& Delimiter)
{
    int begin = 0;
    int end = inHexString.size();
    while (begin < end && inHexString[begin] == QLatin1Char(' '))
        ++begin;
    while (end > begin && inHexString[end - 1] == QLatin1Char(' '))
        --end;
    // Only the outer blanks go. With a blank as delimiter, "01  02" still yields an empty token
    // between the two numbers and is refused.
    const QString text = inHexString.mid(begin, end - begin);
    if (text.isEmpty() || Delimiter.isEmpty())
        return std::nullopt;

    const QStringList tokens = text.split(Delimiter, Qt::KeepEmptyParts, Qt::CaseSensitive);
    QByteArray out;
    out.reserve(tokens.size());
    for (const QString& token : tokens) {
        if (token.isEmpty())
            return std::nullopt;
        unsigned value = 0;
        for (const QChar c : token) {
            int digit;
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digit = c.unicode() - '0';
            else if (c >= QLatin1Char('A') && c <= QLatin1Char('F'))
                digit = c.unicode() - 'A' + 10;
            else if (c >= QLatin1Char('a') && c <= QLatin1Char('f'))
                digit = c.unicode() - 'a' + 10;
            else
                return std::nullopt;
            value = value * 16 + unsigned(digit);
            // Testing after each digit keeps value at 4095 or less before the refusal, so a long
            // token cannot overflow it: "1FF" goes 1, 31, 511 and stops, while "000FF" passes as
            // 255.
            if (value > 255)
                return std::nullopt;
        }
        out.append(char(value));
    }
    return out;
}

std::optional<QVector<qint32>> initArr_Long(const QString& sArr)
{
    QVector<qint32> out;
    // An empty string splits into one empty token, which toInt() rejects, so it gives nothing
    // rather than an empty list.
    const QStringList tokens = sArr.split(QLatin1Char(','), Qt::KeepEmptyParts);
    out.reserve(tokens.size());
    for (const QString& token : tokens) {
        bool ok = false;
        const qint32 v = token.toInt(&ok, 10);
        if (!ok)
            return std::nullopt;
        out.append(v);
    }
    return out;
}

namespace
{

/// "\u{200B}"
QString unicodeEscape(char32_t cp)
{
    return QStringLiteral("\\u{") +
           QString::number(uint(cp), 16).toUpper().rightJustified(4, QLatin1Char('0')) +
           QLatin1Char('}');
}

} // namespace

namespace
{

/// quoted()'s escapes of `text` up to `max` characters shown; the backslash
/// and `quote` escaped too with `escapeBackslash`. `*end` is where it stopped.
QString escapedPart(const QString& text, QChar quote, int max, bool escapeBackslash, qsizetype* end)
{
    QString out;
    // Counts characters of the source, not of the output: an escape counts as one however long it
    // is, and so does a surrogate pair.
    int shown = 0;
    qsizetype i = 0;
    for (; i < text.size() && shown < max; ++i, ++shown) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        // A pair of surrogates is one character that shows.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            const char32_t cp = QChar::surrogateToUcs4(c, text.at(i + 1));
            if (QChar::category(cp) == QChar::Other_Format ||
                QChar::category(cp) == QChar::Other_PrivateUse || QChar::isNonCharacter(cp)) {
                out += unicodeEscape(cp);
            } else {
                out += c;
                out += text.at(i + 1);
            }
            // Steps over the low half; the loop's own increment covers the high half and counts
            // the pair once.
            ++i;
            continue;
        }
        // Without the null test, a null quote would match a U+0000 in the text, which would then
        // get a backslash instead of \x00.
        if (escapeBackslash && (u == '\\' || (!quote.isNull() && c == quote))) {
            out += QLatin1Char('\\');
            out += c;
        } else if (u == '\n') {
            out += QLatin1String("\\n");
        } else if (u == '\r') {
            out += QLatin1String("\\r");
        } else if (u == '\t') {
            out += QLatin1String("\\t");
        } else if (u == 0x1B) {
            out += QLatin1String("\\e");
        } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F)) {
            out += QStringLiteral("\\x") +
                   QString::number(uint(u), 16).toUpper().rightJustified(2, QLatin1Char('0'));
        } else if (c.isSurrogate() || c.isNonCharacter() || c.category() == QChar::Other_Format ||
                   c.category() == QChar::Separator_Line ||
                   c.category() == QChar::Separator_Paragraph ||
                   c.category() == QChar::Other_PrivateUse || (c.isSpace() && u != ' ')) {
            // Invisible, direction-changing or not a character at all.
            out += unicodeEscape(u);
        } else {
            out += c;
        }
    }
    *end = i;
    return out;
}

} // namespace

QString visible(const QString& text)
{
    qsizetype end = 0;
    return escapedPart(text, QChar(), std::numeric_limits<int>::max(), false, &end);
}

QString quoted(const QString& text, QChar quote, int max)
{
    qsizetype i = 0;
    const QString out = escapedPart(text, quote, max, true, &i);
    QString result = quote.isNull() ? out : quote + out + quote;
    // Both sides count UTF-16 units, so 30 surrogate pairs end at i = 60 with a size of 60 and get
    // no note.
    if (i < text.size())
        result += QStringLiteral("… (%1 characters)").arg(text.size());
    return result;
}

QByteArray appendCrc(const QByteArray& body)
{
    quint8 lo = 0, hi = 0;
    // For a body of one byte or more the result passes CheckCRC(); an empty body gives just FF FF,
    // which is too short for it.
    GetCRC(body, int(body.size()), lo, hi);
    QByteArray frame = body;
    frame.append(char(lo));
    frame.append(char(hi));
    return frame;
}

} // namespace codec
