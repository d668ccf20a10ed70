#include "transactor.h"

#include "codec.h"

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
    return timeout_ + charTime * std::max(lastReplyLength_, 8) +
           interFrameSilence(line_.settings().baud, charTime);
}

bool Transactor::waitQuiet(QString* error)
{
    const auto quiet = quietTime();
    auto quietFrom = std::max(outstandingSince_, lastReceived_);
    QByteArray dropped;
    for (;;) {
        const auto until = quietFrom + quiet;
        if (Clock::now() >= until)
            break;
        const QByteArray bytes = line_.read(until, error);
        if (!error->isEmpty())
            return false;
        if (interruptRequested())
            return false;
        if (!bytes.isEmpty()) {
            dropped += bytes;
            lastReceived_ = quietFrom = Clock::now();
        }
    }
    if (!dropped.isEmpty())
        trace(QStringLiteral("# late reply dropped (%1 bytes after the time-out): %2")
                  .arg(dropped.size())
                  .arg(codec::GetHEXString(dropped)));
    replyOutstanding_ = false;
    return true;
}

QByteArray Transactor::readUntilQuiet(std::chrono::nanoseconds quiet, Clock::time_point limit,
                                      QString* error)
{
    QByteArray got;
    auto quietFrom = Clock::now();
    for (;;) {
        const auto until = std::min(quietFrom + quiet, limit);
        if (Clock::now() >= until || interruptRequested())
            return got;
        const QByteArray bytes = line_.read(until, error);
        if (!error->isEmpty())
            return {};
        if (!bytes.isEmpty()) {
            got += bytes;
            lastReceived_ = quietFrom = Clock::now();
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
        const TransactionResult r = attempt(probe, *ReplyShape::of(probe));
        if (r.kind == TransactionResult::Kind::NoReply || r.kind == TransactionResult::Kind::BadCrc) {
            replyOutstanding_ = true;
            outstandingSince_ = Clock::now();
        }
        if (echo_ == Echo::Unknown && r.kind != TransactionResult::Kind::Interrupted &&
            r.kind != TransactionResult::Kind::LineError) {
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
        result.kind = TransactionResult::Kind::LineError;
        result.error = QStringLiteral("not a request: %1").arg(codec::GetHEXString(request));
        return result;
    }
    const int tries = 1 + std::max(retries_, 0);
    for (int i = 1; i <= tries; ++i) {
        if (interruptRequested()) {
            result.kind = TransactionResult::Kind::Interrupted;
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
                result.kind = error.isEmpty() ? TransactionResult::Kind::Interrupted
                                              : TransactionResult::Kind::LineError;
                result.error = error;
                return result;
            }
        }
        lastReplyLength_ = shape->length;
        result = attempt(request, *shape);
        result.attempts = i;
        switch (result.kind) {
        case TransactionResult::Kind::Reply:
        case TransactionResult::Kind::Exception:
            if (keepLatencies_)
                latencies_.push_back(result.latency);
            if (i > 1) {
                // After a retry the answer to the earlier try may still come:
                // the next request waits for quiet as well.
                replyOutstanding_ = true;
                outstandingSince_ = Clock::now();
            }
            return result;
        case TransactionResult::Kind::Interrupted:
        case TransactionResult::Kind::LineError:
            return result;
        case TransactionResult::Kind::NoReply:
        case TransactionResult::Kind::BadCrc:
            replyOutstanding_ = true;
            outstandingSince_ = Clock::now();
            if (i < tries)
                trace(QStringLiteral("# retry %1 of %2").arg(i).arg(tries - 1));
            break;
        }
    }
    return result;
}

TransactionResult Transactor::attempt(const QByteArray& request, const ReplyShape& shape)
{
    TransactionResult result;
    const LineSettings& settings = line_.settings();
    const auto charTime = settings.charTime();

    if (gap_.count() > 0)
        sleepUntil(lastReceived_ + gap_);
    // Whatever is left of an earlier answer or of noise must not be taken for
    // this reply.
    if (discardStale_)
        line_.discardInput();
    trace(SentLabel + codec::GetHEXString(request));
    const auto sentAt = Clock::now();
    if (firstSent_ == Clock::time_point{})
        firstSent_ = sentAt;
    // A write that fails half way may have put the frame on the line.
    sentNow_ = true;
    if (!line_.write(request, &result.error)) {
        result.kind = TransactionResult::Kind::LineError;
        return result;
    }
    // The time-out counts from the request's last byte on the line; write()
    // returns as soon as the driver has the bytes.
    const auto requestEnd = sentAt + charTime * request.size();
    lastRequestEnd_ = requestEnd;
    framer_.start(shape, requestEnd, charTime, interFrameSilence(settings.baud, charTime),
                  timeout_);
    // The copy of the request a line with local echo hands back first.
    QByteArray echoLeft = echo_ == Echo::Off ? QByteArray() : request;
    QByteArray echoTaken;

    for (;;) {
        QString error;
        QByteArray bytes = line_.read(framer_.deadline(), &error);
        if (!echoLeft.isEmpty() && !bytes.isEmpty()) {
            qsizetype n = 0;
            while (n < bytes.size() && n < echoLeft.size() && bytes[n] == echoLeft[n])
                ++n;
            if (n == bytes.size() || n == echoLeft.size()) {
                echoTaken += bytes.left(n);
                echoLeft.remove(0, n);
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
                bytes = echoTaken + bytes;
                echoTaken.clear();
                echoLeft.clear();
            }
        }
        const auto now = Clock::now();
        lastDone_ = now;
        if (!bytes.isEmpty())
            lastReceived_ = now;
        if (!error.isEmpty()) {
            result.kind = TransactionResult::Kind::LineError;
            result.error = error;
            result.received = framer_.received();
            return result;
        }
        if (interruptRequested()) {
            result.kind = TransactionResult::Kind::Interrupted;
            return result;
        }
        const auto state = bytes.isEmpty() ? framer_.poll(now) : framer_.feed(bytes, now);
        switch (state) {
        case ReplyFramer::State::Waiting:
            continue;
        case ReplyFramer::State::Complete: {
            if (echo_ == Echo::Unknown && echoLeft == request) {
                echo_ = Echo::Off;
                trace(QStringLiteral("# no local echo on the line"));
            }
            result.reply = framer_.frame();
            result.received = framer_.received();
            result.latency = now - sentAt;
            result.kind = (quint8(result.reply[1]) & 0x80) ? TransactionResult::Kind::Exception
                                                           : TransactionResult::Kind::Reply;
            if (framer_.skipped() > 0)
                trace(QStringLiteral("# skipped %1 bytes before the reply: %2")
                          .arg(framer_.skipped())
                          .arg(codec::GetHEXString(result.received.left(framer_.skipped()))));
            trace(ReceivedLabel + codec::GetHEXString(result.reply) +
                  QStringLiteral("  [%1]").arg(millisText(result.latency)));
            return result;
        }
        case ReplyFramer::State::Garbled:
            result.kind = TransactionResult::Kind::BadCrc;
            result.received = framer_.received();
            trace(ReceivedLabel + codec::GetHEXString(result.received) +
                  QStringLiteral("  [%1, CRC wrong]").arg(millisText(now - sentAt)));
            return result;
        case ReplyFramer::State::TimedOut:
            result.kind = TransactionResult::Kind::NoReply;
            result.received = framer_.received();
            if (result.received.isEmpty())
                trace(QStringLiteral("# no reply within %1").arg(timeoutText(timeout_)));
            else
                trace(QStringLiteral("# no reply within %1; received: %2")
                          .arg(timeoutText(timeout_))
                          .arg(codec::GetHEXString(result.received)));
            return result;
        }
    }
}

} // namespace cli
