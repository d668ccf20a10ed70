// Fuzz target of the command-line client's reply framing: a request of any
// shape (function 3, 4 or 6, station 0..255, 1..125 registers), a line rate,
// and then bytes arriving in chunks at any gaps, with polls between them.
//
// Properties: once the framer has left Waiting it stays in its state; a
// complete reply has the request's station (any when the request went to
// station 0), its function or that function with the exception bit, the
// expected length (five bytes for an exception), for a write the request's
// address and value again, and a right CRC, and it is
// the received bytes from skipped() on; while any such frame lies in the
// received bytes the framer is not left waiting. Its wait: it never times
// out before the response time; after the response time it is still waiting
// exactly while it holds bytes that may begin the reply (a beginning of one,
// by the rules above) which arrived by the response time and whose
// completion time (the reply's own time on the line, t3.5 and the delivery
// allowance) from their arrival has not run out; so a silent line times out
// exactly at the response time, and no wait lasts beyond the response time
// plus the completion time.
#include "codec.h"
#include "fuzzsupport.h"
#include "replyframer.h"

#include <algorithm>
#include <optional>
#include <vector>

using namespace std::chrono;
using modbus::Clock;
using modbus::ReplyFramer;
using modbus::ReplyShape;
using State = ReplyFramer::State;

namespace
{

const qint32 Rates[] = {1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};

bool isReply(const QByteArray& f, const ReplyShape& shape)
{
    if (f.size() < 5 || (shape.station != 0 && quint8(f[0]) != shape.station))
        return false;
    const quint8 fn = quint8(f[1]);
    if (fn == (shape.function | 0x80))
        return f.size() == 5 && codec::CheckCRC(f, 5);
    if (fn != shape.function || f.size() != shape.length)
        return false;
    if ((fn == 3 || fn == 4) && quint8(f[2]) != shape.length - 5)
        return false;
    if (fn == 6 && f.mid(2, 4) != shape.echo)
        return false;
    return codec::CheckCRC(f, int(f.size()));
}

/// True when `b` is the beginning of a reply: the bytes so far agree with
/// one and it is not whole yet.
bool beginsReply(const QByteArray& b, const ReplyShape& shape)
{
    if (b.isEmpty() || (shape.station != 0 && quint8(b[0]) != shape.station))
        return false;
    if (b.size() == 1)
        return true;
    const quint8 fn = quint8(b[1]);
    if (fn == (shape.function | 0x80))
        return b.size() < 5;
    if (fn != shape.function || b.size() >= shape.length)
        return false;
    if ((fn == 3 || fn == 4) && b.size() > 2 && quint8(b[2]) != shape.length - 5)
        return false;
    if (fn == 6) {
        const int n = std::min(int(b.size()) - 2, 4);
        if (n > 0 && b.mid(2, n) != shape.echo.left(n))
            return false;
    }
    return true;
}

/// True when a whole reply lies in `bytes` at `from` or later.
bool holdsReply(const QByteArray& bytes, const ReplyShape& shape, int from)
{
    for (int pos = std::max(from, 0); pos < bytes.size(); ++pos) {
        if (isReply(bytes.mid(pos, 5), shape) || isReply(bytes.mid(pos, shape.length), shape))
            return true;
    }
    return false;
}

const char* name(State s)
{
    switch (s) {
    case State::Waiting:
        return "Waiting";
    case State::Complete:
        return "Complete";
    case State::Garbled:
        return "Garbled";
    case State::TimedOut:
        return "TimedOut";
    }
    return "?";
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    QByteArray request(6, '\0');
    request[0] = char(in.byte());
    const int kind = in.range(0, 2);
    request[1] = char(kind == 0 ? 3 : kind == 1 ? 4 : 6);
    const int count = in.range(1, 125);
    request[2] = char(in.byte());
    request[3] = char(in.byte());
    request[4] = char(kind == 2 ? in.byte() : count >> 8);
    request[5] = char(kind == 2 ? in.byte() : count & 0xFF);
    const auto shape = ReplyShape::of(codec::appendCrc(request));
    FUZZ_CHECK(shape.has_value(), "no shape for " + fuzz::hex(request));

    const qint32 baud = Rates[in.byte() % std::size(Rates)];
    const bool parity = in.flag();
    const int stopBits = in.range(1, 2);
    const nanoseconds ch = modbus::charTime(baud, parity, stopBits);
    const nanoseconds silence = modbus::interFrameSilence(baud, ch);
    // Whole milliseconds as given on the command line, or any adapted wait.
    const nanoseconds timeout = in.flag() ? nanoseconds(milliseconds(in.range(1, 1000)))
                                          : nanoseconds(in.u16()) * 1000 + nanoseconds(in.u16());

    ReplyFramer framer;
    const Clock::time_point t0{};
    framer.start(*shape, t0, ch, silence, timeout);
    const Clock::time_point responseEnd = t0 + timeout;
    const nanoseconds completion = ch * shape->length + silence + ReplyFramer::DeliveryAllowance;
    FUZZ_CHECK(framer.completionTime() == completion, "another completion time");
    // Whatever comes, no wait lasts beyond this.
    const Clock::time_point bound = responseEnd + completion;
    // When each byte received arrived.
    std::vector<Clock::time_point> arrivals;
    // While bytes are held that may begin the reply and arrived in time, the
    // latest moment one of them may still complete.
    const auto heldUntil = [&]() {
        std::optional<Clock::time_point> until;
        const QByteArray got = framer.received();
        for (int pos = 0; pos < got.size(); ++pos) {
            if (arrivals[size_t(pos)] <= responseEnd && beginsReply(got.mid(pos), *shape))
                until = std::max(until.value_or(Clock::time_point{}),
                                 arrivals[size_t(pos)] + completion);
        }
        return until;
    };

    QString log = QStringLiteral("request %1 at %2 baud, time-out %3 ns:")
                      .arg(fuzz::hex(request))
                      .arg(baud)
                      .arg(timeout.count());
    Clock::time_point now = t0;
    State last = State::Waiting;
    while (!in.empty()) {
        // Gaps in microseconds: short ones within a frame, long ones between.
        const int op = in.byte();
        const int checkedBefore = int(framer.received().size());
        const microseconds gap(op & 0x80 ? in.u16() * 16 : in.byte() * 8);
        now += gap;
        State s;
        if (op & 1) {
            s = framer.poll(now);
            log += QStringLiteral(" +%1us poll").arg(gap.count());
        } else {
            const QByteArray chunk = in.bytes(32);
            s = framer.feed(chunk, now);
            if (last == State::Waiting)
                arrivals.insert(arrivals.end(), size_t(chunk.size()), now);
            log += QStringLiteral(" +%1us [%2]").arg(gap.count()).arg(fuzz::hex(chunk));
        }
        log += QStringLiteral(" -> %1").arg(QLatin1String(name(s)));
        FUZZ_CHECK(s == framer.state(), "returned state and state() differ: " + log);
        FUZZ_CHECK(last == State::Waiting || s == last, "left a final state: " + log);

        if (s == State::Complete) {
            const QByteArray f = framer.frame();
            FUZZ_CHECK(isReply(f, *shape), "completed on a frame that is no reply: " + log);
            FUZZ_CHECK(framer.received().mid(framer.skipped(), int(f.size())) == f,
                       "the frame is not where skipped() says: " + log);
        }
        // Frames that ended within the bytes held before were checked then.
        if (last == State::Waiting && s != State::Complete)
            FUZZ_CHECK(!holdsReply(framer.received(), *shape, checkedBefore - shape->length),
                       "a whole reply received but not taken: " + log);
        if (last == State::Waiting && s == State::TimedOut) {
            FUZZ_CHECK(now >= responseEnd, "timed out before the response time: " + log);
            const auto held = heldUntil();
            FUZZ_CHECK(!held || now >= *held,
                       "timed out while a beginning of the reply had time left: " + log);
        }
        if (s == State::Waiting) {
            FUZZ_CHECK(now < bound, "still waiting after the longest wait: " + log);
            if (now >= responseEnd) {
                const auto held = heldUntil();
                FUZZ_CHECK(held && now < *held,
                           "still waiting after the response time with no beginning of the "
                           "reply in time: " +
                               log);
                FUZZ_CHECK(framer.holdsPartialReply(), "waiting on nothing: " + log);
            }
            FUZZ_CHECK(framer.deadline() > now, "a deadline that has passed: " + log);
            FUZZ_CHECK(framer.deadline() <= bound, "a deadline beyond the longest wait: " + log);
        }
        last = s;
    }
    // Whatever came, the wait ends at its deadline: at the response time
    // when nothing that may begin the reply came in time, else when the
    // latest such beginning's completion time is over.
    if (last == State::Waiting) {
        const auto held = heldUntil();
        const Clock::time_point expected =
            framer.sawBadCrc() && !framer.holdsPartialReply()
                ? framer.deadline() // a damaged reply: over at t3.5 of silence
                : std::max(responseEnd, held.value_or(responseEnd));
        if (!framer.sawBadCrc() || framer.holdsPartialReply())
            FUZZ_CHECK(framer.deadline() == expected,
                       "the wait ends at another time than the rule's: " + log);
        FUZZ_CHECK(framer.poll(expected - nanoseconds(1)) == State::Waiting,
                   "over before its deadline: " + log);
        const State end = framer.poll(expected);
        FUZZ_CHECK(end != State::Waiting && end != State::Complete,
                   "still waiting at the deadline: " + log);
    }
    return 0;
}
