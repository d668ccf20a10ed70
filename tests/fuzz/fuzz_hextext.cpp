// Fuzz target of the frame codec: hex text parsing with any text and
// delimiter, the CRC of any bytes, and the comma list of integers.
//
// Properties: a parse that succeeds gives one byte per token, and its hex
// text parses back to the same bytes; a text in the canonical form (two
// upper-case digits per byte, single blanks) is given back unchanged; every
// frame with its CRC appended passes the CRC check, and flipping any bit of
// it makes the check fail.
#include "codec.h"
#include "fuzzsupport.h"

#include <QRegularExpression>
#include <QStringList>

namespace
{

/// The parse as the codec promises it, written out plainly: trim blanks,
/// split, each token 1+ hex digits worth at most 255.
std::optional<QByteArray> reference(const QString& input, const QString& delimiter)
{
    QString t = input;
    while (t.startsWith(QLatin1Char(' ')))
        t.remove(0, 1);
    while (t.endsWith(QLatin1Char(' ')))
        t.chop(1);
    if (t.isEmpty() || delimiter.isEmpty())
        return std::nullopt;
    QByteArray out;
    for (const QString& token : t.split(delimiter)) {
        if (token.isEmpty())
            return std::nullopt;
        unsigned v = 0;
        for (const QChar c : token) {
            const int d = QStringLiteral("0123456789ABCDEF").indexOf(c.toUpper());
            if (d < 0 || c.unicode() > 0x7F)
                return std::nullopt;
            v = v * 16 + unsigned(d);
            if (v > 255)
                return std::nullopt;
        }
        out.append(char(v));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const int mode = in.byte() % 4;
    const QString delimiter = mode == 0 ? fuzz::text(in.bytes(3)) : QStringLiteral(" ");
    const QByteArray raw = in.rest();
    const QString text = fuzz::text(raw);

    // Hex text parsing.
    const auto parsed = codec::GetByteArrForHexString(text, delimiter);
    const auto expected = reference(text, delimiter);
    FUZZ_CHECK(parsed.has_value() == expected.has_value(),
               QStringLiteral("parse of \"%1\" / \"%2\": %3, expected %4")
                   .arg(text, delimiter, parsed ? QStringLiteral("bytes") : QStringLiteral("none"),
                        expected ? QStringLiteral("bytes") : QStringLiteral("none")));
    if (parsed) {
        FUZZ_CHECK(*parsed == *expected, QStringLiteral("parse of \"%1\" gave %2, expected %3")
                                             .arg(text, fuzz::hex(*parsed), fuzz::hex(*expected)));
        const QString again = codec::GetHEXString(*parsed);
        FUZZ_CHECK(codec::GetByteArrForHexString(again, QStringLiteral(" ")) == parsed,
                   QStringLiteral("\"%1\" does not parse back").arg(again));
        static const QRegularExpression canonicalForm(
            QStringLiteral("^[0-9A-F]{2}( [0-9A-F]{2})*$"));
        if (delimiter == QLatin1String(" ") && canonicalForm.match(text).hasMatch())
            FUZZ_CHECK(again == text,
                       QStringLiteral("canonical \"%1\" came back as \"%2\"").arg(text, again));
    }

    // The same bytes as a frame: its CRC, checked at every length. (A frame
    // is at least one byte and its CRC.)
    if (mode == 1 && !raw.isEmpty()) {
        const QByteArray frame = codec::appendCrc(raw);
        FUZZ_CHECK(codec::CheckCRC(frame, int(frame.size())),
                   QStringLiteral("appended CRC refused: %1").arg(fuzz::hex(frame)));
        quint8 lo = 0, hi = 0;
        codec::GetCRC(raw, int(raw.size()), lo, hi);
        FUZZ_CHECK(codec::crc16(raw, int(raw.size())) == (hi << 8 | lo), "crc16 and GetCRC differ");
        QByteArray damaged = frame;
        const int bit = int(raw[0]) & 7;
        const int at = quint8(raw[raw.size() - 1]) % int(damaged.size());
        damaged[at] = char(damaged[at] ^ (1 << bit));
        FUZZ_CHECK(!codec::CheckCRC(damaged, int(damaged.size())),
                   QStringLiteral("one-bit error not caught: %1").arg(fuzz::hex(damaged)));
        // Lengths around the ends of the array, and any one inside it.
        for (int n : {-2, -1, 0, 1, 2, 3, int(raw.size()) - 1, int(raw.size()), int(raw.size()) + 1,
                      int(raw.size()) + 2, quint8(raw[0]) % int(raw.size())})
            codec::CheckCRC(raw, n);
    }

    // Comma lists of integers.
    if (mode == 2) {
        if (const auto list = codec::initArr_Long(text))
            FUZZ_CHECK(list->size() == text.count(QLatin1Char(',')) + 1, "one number per token");
    }

    // Canonical text of the raw bytes parses back to them.
    if (mode == 3 && !raw.isEmpty()) {
        const QString canonical = codec::GetHEXString(raw);
        FUZZ_CHECK(canonical.size() == raw.size() * 3 - 1, "three characters a byte");
        FUZZ_CHECK(codec::GetByteArrForHexString(canonical, QStringLiteral(" ")) == raw,
                   QStringLiteral("\"%1\" does not parse back").arg(canonical));
    }
    return 0;
}
