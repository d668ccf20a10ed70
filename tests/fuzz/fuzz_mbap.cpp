// Fuzz target of the Modbus TCP framing: the MBAP reader fed any bytes in any
// chunks with any expected transaction ids, and the network address parser
// fed any text.
//
// Properties of the reader: it never holds more than one ADU (260 bytes); it
// hands up only ADUs of protocol 0 with the expected transaction id, at most
// one per expect(), each with a PDU of 1..253 bytes that is exactly what the
// stream carried there; how the stream is cut into chunks changes nothing
// (answers and drop counts); the drop counts never go down; an answer made
// into an RTU frame has a right CRC and turns back into the same ADU.
// Properties of the parser: an address taken has a host of allowed characters
// and a port 1..65535, and its written form parses back to the same address;
// a text refused always says why.
#include "codec.h"
#include "fuzzsupport.h"
#include "mbap.h"

using codec::MbapAdu;
using codec::MbapReader;

namespace
{

bool sameAdu(const MbapAdu& a, const MbapAdu& b)
{
    return a.transaction == b.transaction && a.unit == b.unit && a.pdu == b.pdu;
}

QString describe(const MbapAdu& a)
{
    return QStringLiteral("tid %1 unit %2 pdu [%3]")
        .arg(a.transaction)
        .arg(a.unit)
        .arg(fuzz::hex(a.pdu));
}

void checkAnswer(const MbapAdu& a, quint16 expected, const QString& log)
{
    FUZZ_CHECK(a.transaction == expected,
               "answer with another transaction id: " + describe(a) + log);
    FUZZ_CHECK(a.pdu.size() >= 1 && a.pdu.size() <= codec::mbap::MaxPduSize,
               "PDU size out of range: " + describe(a) + log);
    const QByteArray rtu = codec::aduToRtu(a);
    FUZZ_CHECK(codec::CheckCRC(rtu, int(rtu.size())), "RTU frame with a wrong CRC: " + describe(a));
    const auto back = codec::rtuToAdu(rtu, a.transaction);
    FUZZ_CHECK(!back.adu.isEmpty(), "RTU frame not taken back: " + back.error);
    MbapReader again;
    again.expect(a.transaction);
    const auto round = again.feed(back.adu);
    FUZZ_CHECK(round.size() == 1 && sameAdu(round[0], a), "round trip differs: " + describe(a));
}

void fuzzReader(fuzz::Input& in)
{
    const quint16 first = in.u16();
    const QByteArray stream = in.bytes(4000);
    const QString log =
        QStringLiteral(" (expected %1, stream [%2])").arg(first).arg(fuzz::hex(stream.left(64)));

    // The whole stream at once.
    MbapReader whole;
    whole.expect(first);
    const auto all = whole.feed(stream);
    FUZZ_CHECK(all.size() <= 1, "more than one answer to one request" + log);
    FUZZ_CHECK(whole.buffered() <= codec::mbap::MaxAduSize, "holds more than one ADU" + log);
    for (const MbapAdu& a : all) {
        checkAnswer(a, first, log);
        // The answer is in the stream as sent: header, unit, PDU.
        const QByteArray adu = codec::buildAdu(a.transaction, a.unit, a.pdu);
        FUZZ_CHECK(stream.contains(adu), "answer not found in the stream: " + describe(a) + log);
    }

    // The same stream in chunks of any size.
    MbapReader chunked;
    chunked.expect(first);
    QVector<MbapAdu> got;
    int pos = 0;
    codec::MbapDrops before;
    while (pos < stream.size()) {
        const int n = qMin(int(stream.size()) - pos, in.empty() ? 7 : in.range(0, 300));
        got += chunked.feed(stream.constData() + pos, n);
        pos += n;
        const auto& d = chunked.drops();
        FUZZ_CHECK(d.wrongProtocol >= before.wrongProtocol &&
                       d.wrongTransaction >= before.wrongTransaction &&
                       d.badLength >= before.badLength && d.garbageBytes >= before.garbageBytes,
                   "a drop count went down" + log);
        before = d;
        FUZZ_CHECK(chunked.buffered() <= codec::mbap::MaxAduSize, "holds more than one ADU" + log);
    }
    FUZZ_CHECK(got.size() == all.size() && (got.isEmpty() || sameAdu(got[0], all[0])),
               "chunking changed the answers" + log);
    const auto& a = whole.drops();
    const auto& b = chunked.drops();
    FUZZ_CHECK(a.wrongProtocol == b.wrongProtocol && a.wrongTransaction == b.wrongTransaction &&
                   a.badLength == b.badLength && a.garbageBytes == b.garbageBytes &&
                   whole.buffered() == chunked.buffered(),
               "chunking changed the drops" + log);

    // Requests one after another: each answer carries the id expected then.
    MbapReader seq;
    while (!in.empty()) {
        const int op = in.byte();
        if (op & 1) {
            if (op & 2)
                seq.expectNone();
            else
                seq.expect(in.u16());
            continue;
        }
        const bool expecting = seq.expecting();
        const quint16 expected = seq.expectedTransaction();
        const auto answers = seq.feed(in.bytes(300));
        FUZZ_CHECK(answers.size() <= (expecting ? 1 : 0), "answers with none outstanding" + log);
        for (const MbapAdu& ans : answers)
            checkAnswer(ans, expected, log);
        if (!answers.isEmpty())
            FUZZ_CHECK(!seq.expecting(), "still expecting after the answer" + log);
        FUZZ_CHECK(seq.buffered() <= codec::mbap::MaxAduSize, "holds more than one ADU" + log);
    }
}

void fuzzAddress(fuzz::Input& in)
{
    const QString text = fuzz::text(in.rest());
    const auto r = codec::parseNetworkAddress(text);
    if (!r.address) {
        FUZZ_CHECK(!r.error.isEmpty(), "refused without a reason: " + text);
        return;
    }
    FUZZ_CHECK(r.error.isEmpty(), "taken with a reason: " + text);
    FUZZ_CHECK(codec::looksLikeNetworkAddress(text),
               "taken but not written as an address: " + text);
    FUZZ_CHECK(r.address->port >= 1, "port 0 taken: " + text);
    FUZZ_CHECK(!r.address->host.isEmpty(), "empty host taken: " + text);
    for (QChar c : r.address->host) {
        const bool ok = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                        (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                        (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-') ||
                        c == QLatin1Char('.') || c == QLatin1Char(':');
        FUZZ_CHECK(ok, "host with a character outside names and literals: " + text);
    }
    const auto again = codec::parseNetworkAddress(r.address->toString());
    FUZZ_CHECK(again.address && again.address->host == r.address->host &&
                   again.address->port == r.address->port && again.address->mode == r.address->mode,
               "written form does not parse back: " + text + " -> " + r.address->toString());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    if (in.byte() & 1)
        fuzzAddress(in);
    else
        fuzzReader(in);
    return 0;
}
