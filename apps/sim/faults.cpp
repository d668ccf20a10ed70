/*
 * Turns the words of a fault command into a Fault and back, and applies a fault to a finished
 * reply. One table of names serves parseFault() and faultText(), so both directions agree.
 * planReply() gives chunks to send in order, each with a pause before it, and may ask for a
 * restart afterwards. Random bytes come from the caller's generator.
 */
#include "faults.h"

#include "codec.h"

namespace sim
{

namespace
{

struct Name {
    FaultKind kind;
    const char* word;
    bool takesArg;
};

// A kind without a row here can't be parsed and prints as empty text. Words must be lower case,
// because parseFault() lowers the input before comparing.
const Name Names[] = {
    {FaultKind::None, "none", false},
    {FaultKind::NoReply, "noreply", false},
    {FaultKind::BadCrc, "badcrc", false},
    {FaultKind::Split, "split", true},
    {FaultKind::NoiseBefore, "noise-before", true},
    {FaultKind::NoiseAfter, "noise-after", true},
    {FaultKind::Flood, "flood", true},
    {FaultKind::RestartMid, "restart-mid", false},
    {FaultKind::Exception, "exception", true},
    {FaultKind::EchoValue, "echo-value", false},
    {FaultKind::WrongTransaction, "wrong-transaction", false},
    {FaultKind::NoReplyWrites, "noreply-writes", false},
    {FaultKind::SingleReads, "single-reads", false},
    {FaultKind::FirstRegister, "first-register", false},
    {FaultKind::OtherStation, "other-station", true},
};

// 1048576 bytes, which bounds the buffer noise() builds for one reply.
constexpr int MaxFlood = 1 << 20;

} // namespace

// Bus::command() also uses this as a test: a failure makes it try the last word as stations. Spare
// words must therefore be refused, or "noreply 7" would lose its station.
std::optional<Fault> parseFault(const QStringList& words, QString* error)
{
    auto fail = [error](const QString& text) -> std::optional<Fault> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    QStringList w = words;
    Fault fault;
    // Takes the modifiers off the end in either order, so "split 60 once" leaves "split 60". They
    // are matched in lower case and must follow the argument.
    while (!w.isEmpty() &&
           (w.last() == QLatin1String("once") || w.last() == QLatin1String("from-write"))) {
        (w.last() == QLatin1String("once") ? fault.once : fault.fromWrite) = true;
        w.removeLast();
    }
    if (w.isEmpty())
        return fail(QStringLiteral("fault kind missing"));
    const QString kind = w.takeFirst().toLower();
    for (const Name& n : Names) {
        if (kind != QLatin1String(n.word))
            continue;
        fault.kind = n.kind;
        if (!n.takesArg) {
            if (!w.isEmpty())
                return fail(QStringLiteral("%1 takes no argument").arg(kind));
            return fault;
        }
        if (w.size() != 1)
            return fail(QStringLiteral("%1 needs one number").arg(kind));
        // Base 0 takes the base from the prefix: "0x0B" is 11, and a leading 0 means octal, so
        // "010" is 8.
        bool ok = false;
        // "exception" takes its code in hex with 0x or decimal.
        fault.arg = w.first().toInt(&ok, 0);
        if (!ok || fault.arg < 0)
            return fail(QStringLiteral("not a number: %1").arg(w.first()));
        if (fault.kind == FaultKind::Exception && (fault.arg < 1 || fault.arg > 255))
            return fail(QStringLiteral("exception code must be 1..255"));
        // The number replaces the reply's first byte in planReply(), so it has to fit in one byte.
        if (fault.kind == FaultKind::OtherStation && (fault.arg < 1 || fault.arg > 247))
            return fail(QStringLiteral("station must be 1..247"));
        // The argument of "split" is a pause in milliseconds, so the byte limit doesn't apply to
        // it.
        if (fault.kind != FaultKind::Exception && fault.kind != FaultKind::Split &&
            fault.kind != FaultKind::OtherStation && fault.arg > MaxFlood)
            return fail(QStringLiteral("at most %1 bytes").arg(MaxFlood));
        return fault;
    }
    return fail(QStringLiteral("unknown fault: %1").arg(kind));
}

// Writes the kind, its number in decimal, then the modifiers, an order parseFault() can read back.
QString faultText(const Fault& fault)
{
    QString text;
    for (const Name& n : Names) {
        if (n.kind != fault.kind)
            continue;
        text = QLatin1String(n.word);
        if (n.takesArg)
            text += QLatin1Char(' ') + QString::number(fault.arg);
    }
    if (fault.fromWrite)
        text += QLatin1String(" from-write");
    if (fault.once)
        text += QLatin1String(" once");
    return text;
}

// The count must not be negative, which parseFault() ensures for parsed faults.
QByteArray noise(int count, std::mt19937& rng)
{
    std::uniform_int_distribution<int> byte(0, 255);
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i)
        out[i] = char(byte(rng));
    return out;
}

// The reply is expected to end in its two CRC bytes; kinds that change its content compute them
// again. The once and fromWrite flags are not looked at here.
ReplyPlan planReply(const QByteArray& reply, const Fault& fault, std::mt19937& rng)
{
    using std::chrono::milliseconds;
    ReplyPlan plan;
    // Rounds down, so a reply of 7 bytes is cut into 3 and 4.
    const int half = int(reply.size()) / 2;
    switch (fault.kind) {
    case FaultKind::None:
    case FaultKind::Exception:
    case FaultKind::WrongTransaction:
    case FaultKind::NoReplyWrites: // the caller keeps a write's reply back
    case FaultKind::SingleReads:   // the caller refuses the request
        plan.chunks.push_back({{}, reply});
        break;
    case FaultKind::EchoValue: {
        // The echo of a single-register write with its value's low bit
        // flipped and a right CRC; other replies go out as they are.
        QByteArray echo = reply;
        // Eight bytes are station, function 6, two of address, two of value and two of CRC. Byte 5
        // is the value's low byte, so 0x0010 comes back as 0x0011.
        if (echo.size() == 8 && quint8(echo[1]) == 6) {
            echo[5] = char(quint8(echo[5]) ^ 0x01);
            echo = codec::appendCrc(echo.left(6));
        }
        plan.chunks.push_back({{}, echo});
        break;
    }
    case FaultKind::FirstRegister: {
        // A read reply of more than one register cut to its first.
        QByteArray first = reply;
        // Replies too short to hold a byte count get function 0 and go out unchanged.
        const quint8 fn = reply.size() > 2 ? quint8(reply[1]) : 0;
        // A byte count above 2 means more than one register; 7 bytes are the header, one register
        // and the CRC.
        if ((fn == 3 || fn == 4) && quint8(reply[2]) > 2 && reply.size() >= 7) {
            // 01 03 04 00 0A 00 0B plus CRC becomes 01 03 02 00 0A with a new CRC, so the short
            // reply is a valid frame in itself.
            first = reply.left(3) + reply.mid(3, 2);
            first[2] = char(2);
            first = codec::appendCrc(first);
        }
        plan.chunks.push_back({{}, first});
        break;
    }
    case FaultKind::OtherStation: {
        QByteArray other = reply;
        // The CRC is made again over the changed station, so the station is the one thing wrong
        // with the frame.
        if (other.size() > 2) {
            other[0] = char(quint8(fault.arg));
            other = codec::appendCrc(other.left(other.size() - 2));
        }
        plan.chunks.push_back({{}, other});
        break;
    }
    // Without chunks or a restart, Bus::onFrame() counts the module as silent.
    case FaultKind::NoReply:
        break;
    case FaultKind::BadCrc: {
        QByteArray bad = reply;
        // Inverting one CRC byte is enough to break the check; an empty reply has no byte to
        // change.
        if (!bad.isEmpty())
            bad[bad.size() - 1] = char(quint8(bad[bad.size() - 1]) ^ 0xFF);
        plan.chunks.push_back({{}, bad});
        break;
    }
    case FaultKind::Split:
        plan.chunks.push_back({{}, reply.left(half)});
        // The pause belongs to the second half, so "split 60" leaves 60 ms of silence between the
        // two.
        plan.chunks.push_back({milliseconds(fault.arg), reply.mid(half)});
        break;
    case FaultKind::NoiseBefore:
        // Noise and reply share one chunk, so they run together without a gap.
        plan.chunks.push_back({{}, noise(fault.arg, rng) + reply});
        break;
    case FaultKind::NoiseAfter:
        plan.chunks.push_back({{}, reply + noise(fault.arg, rng)});
        break;
    case FaultKind::Flood:
        // The reply itself is dropped and noise goes out in its place.
        plan.chunks.push_back({{}, noise(fault.arg, rng)});
        break;
    case FaultKind::RestartMid:
        plan.chunks.push_back({{}, reply.left(half)});
        // Bus::restarts() reads this flag and times the restart after the last character of the
        // half sent.
        plan.restartAfter = true;
        break;
    }
    return plan;
}

} // namespace sim
