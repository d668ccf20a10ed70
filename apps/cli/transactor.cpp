#include "transactor.h"

#include "codec.h"
#include "modbus.h"

namespace cli
{

namespace
{
// The trace labels the window's traffic monitor writes before each frame.
const QString SentLabel = QStringLiteral("发送: ");
const QString ReceivedLabel = QStringLiteral("接收: ");

QString millisText(std::chrono::nanoseconds d)
{
    return QString::number(double(d.count()) / 1e6, 'f', 3) + QStringLiteral(" ms");
}

/// A time-out as given (whole milliseconds) or as adapted (finer).
QString timeoutText(std::chrono::nanoseconds d)
{
    if (d.count() % 1'000'000 == 0)
        return QStringLiteral("%1 ms").arg(d.count() / 1'000'000);
    return millisText(d);
}

} // namespace

void Transactor::addUnanswered(const std::vector<Unanswered>& earlier)
{
    late_.add(earlier);
}

void Transactor::remember(const QByteArray& request)
{
    late_.remember(request, lastRequestEnd_, line_.now());
}

std::vector<Unanswered> Transactor::unanswered() const
{
    return late_.left(line_.now());
}

void Transactor::lateReplySeen(int index, Clock::time_point start)
{
    const auto seen = late_.seen(index, start, line_.settings().charTime(), timeout_);
    if (seen.grew) {
        trace(QStringLiteral("# late reply: it answers a request sent %1 before, which went "
                             "unanswered; the wait grows to %2")
                  .arg(millisText(seen.delay), timeoutText(timeout())));
    } else {
        trace(QStringLiteral("# late reply: it answers a request sent %1 before, which went "
                             "unanswered")
                  .arg(millisText(seen.delay)));
    }
}

void Transactor::trace(const QString& text) const
{
    if (trace_)
        trace_(text);
}

std::chrono::nanoseconds Transactor::quietTime() const
{
    // As long as the whole response window of the request left unanswered:
    // its reply may start as late again as the time-out and take its own
    // time on the line.
    const auto charTime = line_.settings().charTime();
    return timeout() + charTime * std::max(lastReplyLength_, 8) +
           interFrameSilence(line_.settings().baud, charTime);
}

bool Transactor::waitQuiet(QString* error)
{
    const auto quiet = quietTime();
    auto quietFrom = std::max(outstandingSince_, lastReceived_);
    QByteArray dropped;
    Clock::time_point firstDropped{};
    for (;;) {
        const auto until = quietFrom + quiet;
        if (line_.now() >= until)
            break;
        const QByteArray bytes = line_.read(until, error);
        if (!error->isEmpty())
            return false;
        if (interruptRequested())
            return false;
        if (!bytes.isEmpty()) {
            if (dropped.isEmpty())
                firstDropped = line_.now() - line_.settings().charTime() * bytes.size();
            dropped += bytes;
            lastReceived_ = quietFrom = line_.now();
        }
    }
    if (!dropped.isEmpty()) {
        trace(QStringLiteral("# late reply dropped (%1 bytes after the time-out): %2")
                  .arg(dropped.size())
                  .arg(codec::GetHEXString(dropped)));
        // Whose answer it was tells how slow the module is.
        const auto found = late_.lateFrame(dropped, line_.now());
        if (found.first >= 0)
            lateReplySeen(found.first, firstDropped + line_.settings().charTime() * found.second);
    }
    replyOutstanding_ = false;
    return true;
}

QByteArray Transactor::readUntilQuiet(std::chrono::nanoseconds quiet, Clock::time_point limit,
                                      QString* error)
{
    QByteArray got;
    auto quietFrom = line_.now();
    for (;;) {
        const auto until = std::min(quietFrom + quiet, limit);
        if (line_.now() >= until || interruptRequested())
            return got;
        const QByteArray bytes = line_.read(until, error);
        if (!error->isEmpty())
            return {};
        if (!bytes.isEmpty()) {
            got += bytes;
            lastReceived_ = quietFrom = line_.now();
        }
    }
}

TransactionResult Transactor::run(const QByteArray& request)
{
    if (echo_ == Echo::Unknown && request.size() == 8 && quint8(request[1]) == 0x06 &&
        !interruptRequested()) {
        // A write's confirmation repeats it byte for byte, as a local echo
        // would: find out first, with a read of the same register (an
        // exception reply tells as well as data).
        QByteArray probe = request.left(4);
        probe[1] = char(0x03);
        probe += QByteArray("\x00\x01", 2);
        probe = codec::appendCrc(probe);
        trace(QStringLiteral("# does the line echo requests? a read of the register first"));
        if (replyOutstanding_) {
            QString error;
            waitQuiet(&error);
        }
        lastReplyLength_ = 7;
        probing_ = true;
        const TransactionResult r = attempt(probe);
        probing_ = false;
        if (r.outcome == Outcome::NoReply || r.outcome == Outcome::BadCrc ||
            r.outcome == Outcome::Mismatch || r.outcome == Outcome::Collision) {
            replyOutstanding_ = true;
            outstandingSince_ = line_.now();
            if (r.outcome == Outcome::NoReply || r.outcome == Outcome::Mismatch)
                remember(probe);
        }
        lateTaken_ = false;
        if (echo_ == Echo::Unknown && r.outcome != Outcome::Interrupted &&
            r.outcome != Outcome::LineLost) {
            echo_ = Echo::Off;
            trace(QStringLiteral("# no local echo on the line"));
        }
    }
    sentNow_ = false;
    TransactionResult result = runAttempts(request);
    result.sent = sentNow_;
    return result;
}

TransactionResult Transactor::runAttempts(const QByteArray& request)
{
    TransactionResult result;
    const auto shape = ReplyShape::of(request);
    if (!shape) {
        result.outcome = Outcome::LineLost;
        result.error = QStringLiteral("not a request: %1").arg(codec::GetHEXString(request));
        return result;
    }
    const int tries = 1 + std::max(retries_, 0);
    int lateReplies = 0;
    bool askedAgain = false;
    // The bytes of a try whose answers collided: the request's outcome over
    // its tries, unless a later try is answered.
    std::optional<QByteArray> collided;
    const auto collisionIfAny = [&](TransactionResult& r) {
        if (collided && (r.outcome == Outcome::NoReply || r.outcome == Outcome::BadCrc ||
                         r.outcome == Outcome::Mismatch)) {
            r.outcome = Outcome::Collision;
            r.received = *collided;
        }
    };
    for (int i = 1; i <= tries; ++i) {
        if (interruptRequested()) {
            result.outcome = Outcome::Interrupted;
            return result;
        }
        if (replyOutstanding_) {
            // The reply to an earlier attempt may still be on its way: wait
            // for the line to stay quiet, so that it is not taken as this
            // request's answer.
            QString error;
            if (!waitQuiet(&error)) {
                result = TransactionResult{};
                result.attempts = i;
                result.outcome = error.isEmpty() ? Outcome::Interrupted : Outcome::LineLost;
                result.error = error;
                return result;
            }
        }
        lastReplyLength_ = shape->length;
        const auto endBefore = lastRequestEnd_;
        result = attempt(request);
        result.attempts = i;
        lateReplies += result.lateReplies;
        result.lateReplies = lateReplies;
        if (lateTaken_ && !askedAgain) {
            // The reply taken was an earlier request's late answer: this
            // request is asked again (the busy module did not hear it), with
            // the wait grown to the module's pace; this is no retry.
            askedAgain = true;
            lateTaken_ = false;
            trace(QStringLiteral("# asking again with a wait of %1").arg(timeoutText(timeout())));
            --i;
            continue;
        }
        if (lateTaken_) {
            // Asked again and again a late answer: the next request waits
            // for quiet first.
            lateTaken_ = false;
            replyOutstanding_ = true;
            outstandingSince_ = line_.now();
        }
        switch (result.outcome) {
        case Outcome::Reply:
        case Outcome::Exception:
            // Earlier tries of this same request left unanswered: this reply
            // answers the same question, whichever try it belongs to.
            late_.answered(request);
            if (keepLatencies_)
                latencies_.push_back(result.latency);
            if (i > 1) {
                // After a retry the answer to the earlier try may still come:
                // the next request waits for quiet as well.
                replyOutstanding_ = true;
                outstandingSince_ = line_.now();
            }
            return result;
        case Outcome::Interrupted:
            // Ctrl-C while the reply was awaited: it may still come, to the
            // next program on the line.
            if (lastRequestEnd_ != endBefore)
                remember(request);
            return result;
        case Outcome::LineLost:
            return result;
        case Outcome::Collision:
            collided = result.received;
            [[fallthrough]];
        case Outcome::NoReply:
        case Outcome::BadCrc:
        case Outcome::Mismatch:
            replyOutstanding_ = true;
            outstandingSince_ = line_.now();
            // Unless the answers came, garbled (a wrong CRC, or several
            // modules answering at once), the reply may still come.
            if (result.outcome == Outcome::NoReply || result.outcome == Outcome::Mismatch)
                remember(request);
            if (i < tries)
                trace(QStringLiteral("# retry %1 of %2").arg(i).arg(tries - 1));
            break;
        }
    }
    collisionIfAny(result);
    return result;
}

TransactionResult Transactor::attempt(const QByteArray& request)
{
    TransactionResult result;
    const LineSettings& settings = line_.settings();
    const auto charTime = settings.charTime();

    if (gap_.count() > 0)
        line_.sleepUntil(lastReceived_ + gap_);
    // Whatever is left of an earlier answer or of noise must not be taken for
    // this reply.
    if (discardStale_)
        line_.discardInput();
    trace(SentLabel + codec::GetHEXString(request));
    const auto sentAt = line_.now();
    if (firstSent_ == Clock::time_point{})
        firstSent_ = sentAt;
    // A write that fails half way may have put the frame on the line.
    sentNow_ = true;
    if (!line_.write(request, &result.error)) {
        result.outcome = Outcome::LineLost;
        return result;
    }
    // The time-out counts from the request's last byte on the line; write()
    // returns as soon as the driver has the bytes. The client waits for quiet
    // itself before its next request: the exchange ends when the time does.
    linking::Exchange exchange;
    exchange.frame = request;
    exchange.completion = linking::Completion::Framer;
    exchange.wait = timeout();
    exchange.drainAfterTimeOut = false;
    transaction_.start(exchange, sentAt, charTime, interFrameSilence(settings.baud, charTime));
    lastRequestEnd_ = transaction_.result().requestEnd;
    // The copy of the request a line with local echo hands back first.
    QByteArray echoLeft = echo_ == Echo::Off ? QByteArray() : request;
    QByteArray echoTaken;

    for (;;) {
        QString error;
        QByteArray bytes = line_.read(transaction_.deadline(), &error);
        if (!echoLeft.isEmpty() && !bytes.isEmpty()) {
            qsizetype n = 0;
            while (n < bytes.size() && n < echoLeft.size() && bytes[n] == echoLeft[n])
                ++n;
            // While the echo is not known, every byte still goes to the
            // framer (a read's echo is no reply to it, and a write is never
            // sent then): a reply's first bytes, which start as the request
            // does, are not held back from it.
            const bool strip = echo_ == Echo::On;
            if (n == bytes.size() || n == echoLeft.size()) {
                echoTaken += bytes.left(n);
                echoLeft.remove(0, n);
                if (strip)
                    bytes.remove(0, n);
                if (echoLeft.isEmpty()) {
                    trace(QStringLiteral("# local echo skipped: %1")
                              .arg(codec::GetHEXString(echoTaken)));
                    if (echo_ == Echo::Unknown) {
                        echo_ = Echo::On;
                        trace(QStringLiteral("# the line echoes each request: a reply is taken "
                                             "only after the echo"));
                    }
                }
            } else {
                // Not the echo: what looked like its start belongs to the reply.
                if (strip)
                    bytes = echoTaken + bytes;
                echoTaken.clear();
                echoLeft.clear();
            }
        }
        const auto now = line_.now();
        lastDone_ = now;
        if (!bytes.isEmpty())
            lastReceived_ = now;
        if (!error.isEmpty()) {
            transaction_.lose(now);
            result.outcome = Outcome::LineLost;
            result.error = error;
            result.received = transaction_.framer().received();
            return result;
        }
        if (interruptRequested()) {
            transaction_.interrupt(now);
            result.outcome = Outcome::Interrupted;
            return result;
        }
        if (!(bytes.isEmpty() ? transaction_.poll(now) : transaction_.feed(bytes, now)))
            continue;
        const modbus::ReplyFramer& framer = transaction_.framer();
        const linking::Result& done = transaction_.result();
        result.outcome = done.outcome;
        result.received = framer.received();
        switch (done.outcome) {
        case Outcome::Reply:
        case Outcome::Exception: {
            if (echo_ == Echo::Unknown && echoLeft == request) {
                echo_ = Echo::Off;
                trace(QStringLiteral("# no local echo on the line"));
            }
            const int u = probing_ ? -1 : late_.answeredBy(done.reply, now, request);
            if (u >= 0) {
                // The shape of this reply is also that of an earlier
                // request's that went unanswered: it may be that late answer
                // (a module slower than the time-out answers one request
                // at a time, and did not hear this one).
                trace(ReceivedLabel + codec::GetHEXString(done.reply) +
                      QStringLiteral("  [%1, may answer an earlier request: not taken]")
                          .arg(millisText(now - sentAt)));
                lateReplySeen(u, now - charTime * done.reply.size());
                lateTaken_ = true;
                result.outcome = Outcome::NoReply;
                result.lateReplies = 1;
                return result;
            }
            result.reply = done.reply;
            result.latency = now - sentAt;
            if (framer.skipped() > 0)
                trace(QStringLiteral("# skipped %1 bytes before the reply: %2")
                          .arg(framer.skipped())
                          .arg(codec::GetHEXString(result.received.left(framer.skipped()))));
            trace(ReceivedLabel + codec::GetHEXString(result.reply) +
                  QStringLiteral("  [%1]").arg(millisText(result.latency)));
            return result;
        }
        case Outcome::BadCrc:
            trace(ReceivedLabel + codec::GetHEXString(result.received) +
                  QStringLiteral("  [%1, CRC wrong: garbled on the way]")
                      .arg(millisText(now - sentAt)));
            return result;
        case Outcome::Collision:
            trace(ReceivedLabel + codec::GetHEXString(result.received) +
                  QStringLiteral("  [%1, CRC wrong: garbled, no reply in it: several modules "
                                 "answered at once, or noise]")
                      .arg(millisText(now - sentAt)));
            return result;
        case Outcome::NoReply:
        case Outcome::Mismatch:
        case Outcome::LineLost:
        case Outcome::Interrupted:
            if (result.received.isEmpty())
                trace(QStringLiteral("# no reply within %1").arg(timeoutText(timeout())));
            else
                trace(QStringLiteral("# no reply within %1; received bytes that are no reply to "
                                     "it: %2")
                          .arg(timeoutText(timeout()))
                          .arg(codec::GetHEXString(result.received)));
            return result;
        }
    }
}

} // namespace cli
