// The survey of a bus: every station of a range at each rate and parity
// asked once; a station that answers (an exception reply too) is present and
// then asked its ID and input types; one that gives only bytes that frame as
// no reply is a collision or noise.
#include "client.h"

#include "codec.h"
#include "modbus.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <unistd.h>

namespace cli
{

namespace
{

using Kind = TransactionResult::Kind;
using std::chrono::milliseconds;

/// Before the first answer each station waits this long for an answer to
/// start (unless -t is given); it is also the ceiling of the adaptive wait.
constexpr milliseconds SurveyWait{100};
/// A USB adapter in low-latency mode hands on what it holds every millisecond.
constexpr milliseconds AdapterLatency{1};
/// The wait is this many times the slowest answer's start seen so far (plus
/// the first character's time on the line).
constexpr int SurveyMargin = 2;

/// The least wait once answers were measured (see the README): a module that
/// waits the inter-frame silence before it answers, its first character on
/// the line, and the adapter's latency.
std::chrono::nanoseconds surveyFloor(const LineSettings& s)
{
    return modbus::interFrameSilence(s.baud, s.charTime()) + s.charTime() + AdapterLatency;
}

/// A frame with a right CRC in `bytes` that answers the survey's read of a
/// station register (the reply or an exception reply), from a station other
/// than 0: each such frame's station and where it ends.
QList<std::pair<quint8, int>> surveyAnswers(const QByteArray& bytes)
{
    QList<std::pair<quint8, int>> answers;
    for (int pos = 0; pos + modbus::ExceptionReplyLength <= bytes.size();) {
        const quint8 fn = quint8(bytes[pos + 1]);
        const int len = fn == 0x03 && quint8(bytes[pos + 2]) == 2 ? 7
                        : fn == (0x03 | modbus::ExceptionBit)     ? modbus::ExceptionReplyLength
                                                                  : 0;
        if (bytes[pos] != 0 && len > 0 && pos + len <= bytes.size() &&
            codec::CheckCRC(bytes.mid(pos, len), len)) {
            answers.append({quint8(bytes[pos]), pos + len});
            pos += len;
        } else {
            ++pos;
        }
    }
    return answers;
}

/// Why a read after a find failed, in a word or two for the status column.
QString readFailure(ExitCode code)
{
    switch (code) {
    case ExitNoReply:
        return QStringLiteral("no-reply");
    case ExitBadReply:
        return QStringLiteral("bad-reply");
    case ExitException:
        return QStringLiteral("exception");
    case ExitInterrupted:
        return QStringLiteral("interrupted");
    default:
        return QStringLiteral("error");
    }
}

QString parityLetter(Parity p)
{
    return p == Parity::Odd    ? QStringLiteral("odd")
           : p == Parity::Even ? QStringLiteral("even")
                               : QStringLiteral("none");
}

} // namespace

int Client::cmdSurvey()
{
    if (!o_.args.isEmpty())
        return fail(ExitUsage, QStringLiteral("survey takes no arguments; choose with --from, "
                                              "--to, --bauds and --parities"));
    if (o_.from > o_.to)
        return fail(ExitUsage,
                    QStringLiteral("--from %1 is after --to %2").arg(o_.from).arg(o_.to));
    if (const int c = openOrFail(); c != ExitOk)
        return c;
    const bool tty = ::isatty(fileno(err_)) == 1;
    const milliseconds ceiling =
        o_.given.contains(QStringLiteral("--timeout")) ? o_.timeout : SurveyWait;

    struct Found {
        int station;
        LineSettings line;
        bool noise = false;
        QString detail; ///< noise: what came
        /// When its answer started after the request's end (as measured).
        std::chrono::nanoseconds start{0};
    };
    QList<Found> found;
    int present = 0;
    bool interrupted = false;
    for (const qint32 baud : o_.bauds) {
        if (interrupted)
            break;
        for (const Parity parity : o_.parities) {
            if (interrupted)
                break;
            LineSettings s = o_.line;
            s.baud = baud;
            s.parity = parity;
            QString error;
            if (!reach(s, &error))
                return fail(ExitPort, error);
            // Each station is asked once; a silent one is not asked again.
            tx_.setRetries(0);
            // A late answer must reach the next station's wait whole.
            tx_.setDiscardStale(false);
            const auto charTime = s.charTime();
            const std::chrono::nanoseconds floor =
                std::min<std::chrono::nanoseconds>(surveyFloor(s), ceiling);
            std::chrono::nanoseconds wait = ceiling;
            std::chrono::nanoseconds slowest{0};
            // When each station's request ended, to time a late answer.
            QHash<int, Clock::time_point> asked;
            const auto started = Clock::now();
            int here = 0;
            auto isFound = [&](int st) {
                return std::any_of(found.cbegin(), found.cend(), [&](const Found& f) {
                    return !f.noise && f.station == st && f.line.baud == s.baud &&
                           f.line.parity == s.parity;
                });
            };
            // Noise listed for a station that turned out to answer (or that
            // is asked again) is no longer its row.
            auto dropNoise = [&](int st) {
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [&](const Found& f) {
                                               return f.noise && f.station == st &&
                                                      f.line.baud == s.baud &&
                                                      f.line.parity == s.parity;
                                           }),
                            found.end());
            };
            // An answer that started `start` after its request: the wait
            // grows to cover it.
            auto measured = [&](std::chrono::nanoseconds start) {
                slowest = std::max(slowest, start);
                wait =
                    std::clamp(slowest * SurveyMargin + charTime, std::chrono::nanoseconds(floor),
                               std::chrono::nanoseconds(ceiling));
            };
            auto markPresent = [&](int st, std::chrono::nanoseconds start) {
                dropNoise(st);
                found << Found{st, s, false, QString(), start};
                ++present;
                ++here;
            };
            // Stations asked while an earlier answer could still be arriving
            // (their request may have met it on the line, or come while the
            // slow module held the line): asked again once it is quiet.
            QList<int> again;
            QHash<int, int> timesAsked;
            // A late answer of station `from` that ended at `end`: every
            // request whose time on the line (8 characters) began before then.
            auto askAgainAfter = [&](int from, Clock::time_point end) {
                for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
                    if (it.key() != from && it.value() > asked.value(from) &&
                        it.value() <= end + charTime * 8 && !isFound(it.key()) &&
                        !again.contains(it.key()) && timesAsked.value(it.key()) < 3)
                        again << it.key();
                }
                std::sort(again.begin(), again.end());
            };
            // Bytes that came after a station's wait: the late answers in
            // them mark their stations present; true when any did.
            auto takeLate = [&](const QByteArray& bytes) {
                bool accounted = false;
                for (const auto& [from, end] : surveyAnswers(bytes)) {
                    if (!asked.contains(from))
                        continue;
                    accounted = true;
                    const auto endAt = tx_.lastReceived() - charTime * int(bytes.size() - end);
                    askAgainAfter(from, endAt);
                    if (isFound(from))
                        continue;
                    // An answer that came after its wait: a module slower
                    // than the wait. It is there; the wait grows to cover it.
                    const auto start = std::max(std::chrono::nanoseconds(0),
                                                endAt - asked.value(from) - charTime * 7);
                    markPresent(from, start);
                    measured(start);
                    if (o_.trace)
                        message(QStringLiteral("# late answer from station %1: the wait "
                                               "grows to %2 ms")
                                    .arg(from)
                                    .arg(double(wait.count()) / 1e6, 0, 'f', 3));
                }
                // Noise found for a station that is now asked again is
                // decided by its new answer.
                found.erase(std::remove_if(found.begin(), found.end(),
                                           [&](const Found& f) {
                                               return f.noise && again.contains(f.station) &&
                                                      f.line.baud == s.baud &&
                                                      f.line.parity == s.parity;
                                           }),
                            found.end());
                return accounted;
            };
            // Stations asked again wait the full ceiling: a module within it
            // answers in its own wait, not during the next station's.
            bool asking2 = false;
            auto probe = [&](int st) -> bool {
                tx_.setTimeout(asking2 ? std::chrono::nanoseconds(ceiling) : wait);
                const auto req = device::readRequest(device::Item::Station, quint8(st));
                const TransactionResult r = tx_.run(req.request->frame());
                // Nobody else is waiting for an answer: an absent station's
                // silence needs no quiet time after it.
                tx_.forgetOutstanding();
                if (r.kind == Kind::Interrupted || r.kind == Kind::LineError)
                    return false;
                asked.insert(st, tx_.lastRequestEnd());
                timesAsked[st] += 1;
                if (r.kind == Kind::Reply || r.kind == Kind::Exception) {
                    // The answer's start: from the request's end to the
                    // reply's completion, less the reply's time on the line.
                    // (A module that answers before the request's time on
                    // the line is over, as the simulator does, counts as 0.)
                    const auto start = std::max(std::chrono::nanoseconds(0),
                                                tx_.lastDone() - tx_.lastRequestEnd() -
                                                    charTime * int(r.reply.size()));
                    if (!isFound(st))
                        markPresent(st, start);
                    measured(start);
                    return true;
                }
                if (r.received.isEmpty())
                    return true;
                // Bytes came that are no answer of this station's in time:
                // take in the rest of them, then see whose they are.
                QString error;
                const QByteArray rest =
                    tx_.readUntilQuiet(modbus::interFrameSilence(s.baud, charTime),
                                       Clock::now() + ceiling + charTime * 256, &error);
                if (!error.isEmpty())
                    return false;
                const QByteArray bytes = r.received + rest;
                if (takeLate(bytes) || again.contains(st))
                    return true;
                // Bytes that are no answer of a station asked: a late answer
                // that met this station's answer on the line, or an answer
                // split by a pause. This station and those asked shortly
                // before it (within the ceiling) that are still silent are
                // asked again once the line is quiet, with the full wait;
                // what is garbled again then is noise.
                if (timesAsked.value(st) < 2) {
                    for (auto it = asked.cbegin(); it != asked.cend(); ++it) {
                        if (it.key() != st && !isFound(it.key()) && it.value() < asked.value(st) &&
                            asked.value(st) - it.value() <= ceiling &&
                            timesAsked.value(it.key()) < 2 && !again.contains(it.key())) {
                            again << it.key();
                            dropNoise(it.key());
                        }
                    }
                    again << st;
                    std::sort(again.begin(), again.end());
                } else {
                    found << Found{st, s, true, codec::GetHEXString(bytes)};
                }
                return true;
            };
            // The last station's answer may still be on its way: a module
            // answers within the ceiling or not at all. False: the port failed.
            auto tail = [&](int last) {
                QString error;
                const auto window = tx_.lastRequestEnd() + ceiling + charTime - Clock::now();
                const QByteArray bytes = tx_.readUntilQuiet(
                    std::max(window, modbus::interFrameSilence(s.baud, charTime)),
                    Clock::now() + ceiling + charTime * 256, &error);
                if (!error.isEmpty())
                    return false;
                // Bytes after the last station's wait that answer nobody:
                // never dropped unseen.
                if (!takeLate(bytes) && !bytes.isEmpty())
                    found << Found{last, s, true, codec::GetHEXString(bytes)};
                return true;
            };
            QString failure;
            auto stop = [&]() {
                interrupted = interruptRequested();
                if (!interrupted)
                    failure = QStringLiteral("the port failed");
            };
            int last = -1;
            for (int st = o_.from; st <= o_.to && !interrupted && failure.isEmpty(); ++st) {
                if (interruptRequested() || !probe(st)) {
                    stop();
                    break;
                }
                last = st;
                if (tty)
                    std::fprintf(err_, "\rsurvey %s: station %d of %d..%d, %d found",
                                 qPrintable(s.text()), st, o_.from, o_.to, here);
            }
            if (!interrupted && failure.isEmpty() && last >= 0 && !tail(last))
                failure = QStringLiteral("the port failed");
            // Each station asked while a late answer was on its way is asked
            // again, now that the line is quiet (and the wait covers the slow
            // module); an answer then may show more such stations.
            asking2 = true;
            while (!again.isEmpty() && !interrupted && failure.isEmpty()) {
                const int st = again.takeFirst();
                if (isFound(st))
                    continue;
                if (o_.trace)
                    message(QStringLiteral("# station %1 was asked while an answer could still "
                                           "be on its way: asked again")
                                .arg(st));
                if (interruptRequested() || !probe(st)) {
                    stop();
                    break;
                }
                if (again.isEmpty() && !tail(st))
                    failure = QStringLiteral("the port failed");
            }
            if (!failure.isEmpty())
                return fail(ExitPort, failure);
            tx_.setDiscardStale(true);
            const double secs = std::chrono::duration<double>(Clock::now() - started).count();
            if (tty)
                std::fprintf(err_, "\r");
            message(QStringLiteral("survey %1: stations %2..%3 in %4 s, %5 found, wait %6 ms")
                        .arg(s.text())
                        .arg(o_.from)
                        .arg(o_.to)
                        .arg(secs, 0, 'f', 2)
                        .arg(here)
                        .arg(double(wait.count()) / 1e6, 0, 'f', 1));
        }
    }

    // What each module is: its ID and input types, asked with the retries
    // and the full wait, or longer for a module whose answer came later.
    tx_.setRetries(o_.retries);
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.station < b.station; });
    if (o_.csv)
        print(QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status"));
    QList<QStringList> rows;
    int worst = ExitOk;
    for (const Found& f : found) {
        QString error;
        if (!reach(f.line, &error))
            return fail(ExitPort, error);
        QStringList cells{QString::number(f.station), f.line.text()};
        QJsonObject o;
        o.insert(QStringLiteral("station"), f.station);
        o.insert(QStringLiteral("baud"), f.line.baud);
        o.insert(QStringLiteral("parity"), parityLetter(f.line.parity));
        o.insert(QStringLiteral("line"), f.line.text());
        QString status = QStringLiteral("present");
        if (f.noise && interrupted) {
            status = QStringLiteral("collision or noise");
            cells << QString() << QString() << QString() << QString() << QString();
            o.insert(QStringLiteral("received"), f.detail);
        } else if (interrupted) {
            cells << QString() << QString() << QString() << QString() << QString();
            o.insert(QStringLiteral("id"), QJsonValue());
        } else if (f.noise) {
            status = QStringLiteral("collision or noise");
            cells << QString() << QString() << QString() << QString() << QString();
            o.insert(QStringLiteral("received"), f.detail);
        } else {
            o_.station = QString::number(f.station);
            tx_.setTimeout(std::max<std::chrono::nanoseconds>(ceiling, f.start * SurveyMargin +
                                                                           f.line.charTime() * 8));
            // A read that fails leaves its cell empty; the status says why.
            QStringList notRead;
            const Presented id = read(*findItem(QStringLiteral("id")), -1, -1);
            cells << (id.code == ExitOk ? id.value : QString());
            if (id.code == ExitOk) {
                o.insert(QStringLiteral("id"), id.value.toInt());
            } else {
                o.insert(QStringLiteral("id"), QJsonValue());
                o.insert(QStringLiteral("id-error"), id.error);
                notRead << QStringLiteral("id not read (%1)").arg(readFailure(id.code));
                message(QStringLiteral("tk40m: station %1: id: %2").arg(f.station).arg(id.error));
            }
            QJsonArray types;
            for (int ch = 0; ch < device::ChannelCount; ++ch) {
                const Presented t = read(*findItem(QStringLiteral("input-type")), ch, -1);
                cells << (t.code == ExitOk ? t.value : QString());
                types.append(t.code == ExitOk ? QJsonValue(t.value) : QJsonValue());
                if (t.code != ExitOk) {
                    notRead << QStringLiteral("CH%1 type not read (%2)")
                                   .arg(ch + 1)
                                   .arg(readFailure(t.code));
                    message(QStringLiteral("tk40m: station %1: CH%2 input type: %3")
                                .arg(f.station)
                                .arg(ch + 1)
                                .arg(t.error));
                }
                if (t.code != ExitOk && worst == ExitOk)
                    worst = t.code;
            }
            if (id.code != ExitOk && worst == ExitOk)
                worst = id.code;
            o.insert(QStringLiteral("input-types"), types);
            if (!notRead.isEmpty())
                status = QStringLiteral("present; ") + notRead.join(QStringLiteral("; "));
        }
        o.insert(QStringLiteral("status"), status);
        cells << status;
        if (o_.json)
            printJson(o);
        else if (o_.csv)
            print(cells.join(QLatin1Char(',')));
        else
            rows << cells;
    }
    if (!o_.json && !o_.csv && !rows.isEmpty()) {
        const QStringList head{QStringLiteral("station"), QStringLiteral("line"),
                               QStringLiteral("id"),      QStringLiteral("CH1"),
                               QStringLiteral("CH2"),     QStringLiteral("CH3"),
                               QStringLiteral("CH4"),     QString()};
        rows.prepend(head);
        QList<int> w(head.size(), 0);
        for (const auto& r : rows)
            for (int c = 0; c < r.size(); ++c)
                w[c] = std::max(w[c], int(r[c].size()));
        for (const auto& r : rows) {
            QString line;
            for (int c = 0; c < r.size(); ++c) {
                // A present station's status goes without saying.
                const QString cell =
                    c + 1 == r.size() && r[c] == QLatin1String("present") ? QString() : r[c];
                line += c + 1 < r.size() ? cell.leftJustified(w[c] + 2) : cell;
            }
            print(line.trimmed().isEmpty()
                      ? line
                      : line.remove(QRegularExpression(QStringLiteral("\\s+$"))));
        }
    }
    if (interrupted)
        return fail(ExitInterrupted, QStringLiteral("survey interrupted: the stations found so "
                                                    "far are listed (their ID and input types "
                                                    "not asked)"));
    if (present == 0)
        return fail(
            ExitNotFound,
            QStringLiteral("no module answered at stations %1..%2").arg(o_.from).arg(o_.to));
    return worst;
}

} // namespace cli
