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
/// The least wait once answers were measured (see the README).
constexpr milliseconds SurveyFloor{10};
/// The wait is this many times the slowest answer's start seen so far.
constexpr int SurveyMargin = 4;

/// A whole frame with a right CRC from another station than `asked`: a late
/// answer to an earlier request. Its station, or nothing.
std::optional<quint8> lateAnswer(const QByteArray& received, quint8 asked)
{
    for (int start = 0; start + 5 <= received.size(); ++start) {
        for (int len = 5; start + len <= received.size(); ++len) {
            const QByteArray f = received.mid(start, len);
            if (quint8(f[0]) != asked && quint8(f[0]) != 0 &&
                codec::appendCrc(f.left(len - 2)) == f)
                return quint8(f[0]);
        }
    }
    return std::nullopt;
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
    };
    QList<Found> found;
    int present = 0;
    for (const qint32 baud : o_.bauds) {
        for (const Parity parity : o_.parities) {
            LineSettings s = o_.line;
            s.baud = baud;
            s.parity = parity;
            QString error;
            if (!reach(s, &error))
                return fail(ExitPort, error);
            // Each station is asked once; a silent one is not asked again.
            tx_.setRetries(0);
            milliseconds wait = ceiling;
            std::chrono::nanoseconds slowest{0};
            bool late = false;
            QList<int> again; // stations whose answer came late
            const auto started = Clock::now();
            int here = 0;
            auto probe = [&](int st) -> bool {
                tx_.setTimeout(wait);
                const auto req = device::readRequest(device::Item::Station, quint8(st));
                const TransactionResult r = tx_.run(req.request->frame());
                // Nobody else is waiting for an answer: an absent station's
                // silence needs no quiet time after it.
                tx_.forgetOutstanding();
                if (r.kind == Kind::Interrupted || r.kind == Kind::LineError)
                    return false;
                if (r.kind == Kind::Reply || r.kind == Kind::Exception) {
                    found << Found{st, s};
                    ++present;
                    ++here;
                    // The answer's start: the whole exchange less the request's
                    // and the reply's time on the line.
                    const auto start = r.latency - s.charTime() * (8 + int(r.reply.size()));
                    slowest = std::max(slowest, start);
                    if (!late) {
                        const auto w =
                            std::chrono::duration_cast<milliseconds>(slowest * SurveyMargin) +
                            milliseconds(1);
                        wait = std::clamp(w, SurveyFloor, ceiling);
                    }
                } else if (const auto l = lateAnswer(r.received, quint8(st))) {
                    // A module slower than the wait: back to the ceiling, and
                    // that station asked again.
                    late = true;
                    wait = ceiling;
                    if (!again.contains(*l))
                        again << *l;
                    if (o_.trace)
                        message(QStringLiteral("# late answer from station %1: the wait goes "
                                               "back to %2 ms")
                                    .arg(*l)
                                    .arg(wait.count()));
                } else if (r.kind == Kind::BadCrc || !r.received.isEmpty()) {
                    found << Found{st, s, true, codec::GetHEXString(r.received)};
                }
                return true;
            };
            for (int st = o_.from; st <= o_.to; ++st) {
                if (interruptRequested())
                    return fail(ExitInterrupted, QStringLiteral("interrupted"));
                if (!probe(st))
                    return fail(interruptRequested() ? ExitInterrupted : ExitPort,
                                interruptRequested() ? QStringLiteral("interrupted")
                                                     : QStringLiteral("the port failed"));
                if (tty)
                    std::fprintf(err_, "\rsurvey %s: station %d of %d..%d, %d found",
                                 qPrintable(s.text()), st, o_.from, o_.to, here);
            }
            for (const int st : again) {
                if (std::none_of(found.cbegin(), found.cend(), [&](const Found& f) {
                        return f.station == st && f.line.baud == s.baud &&
                               f.line.parity == s.parity && !f.noise;
                    }))
                    probe(st);
            }
            const double secs = std::chrono::duration<double>(Clock::now() - started).count();
            if (tty)
                std::fprintf(err_, "\r");
            message(QStringLiteral("survey %1: stations %2..%3 in %4 s, %5 found, wait %6 ms")
                        .arg(s.text())
                        .arg(o_.from)
                        .arg(o_.to)
                        .arg(secs, 0, 'f', 2)
                        .arg(here)
                        .arg(wait.count()));
        }
    }

    // What each module is: its ID and input types, asked with the retries
    // and the full wait.
    tx_.setRetries(o_.retries);
    tx_.setTimeout(ceiling);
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
        if (f.noise) {
            status = QStringLiteral("collision or noise");
            cells << QString() << QString() << QString() << QString() << QString();
            o.insert(QStringLiteral("received"), f.detail);
        } else {
            o_.station = QString::number(f.station);
            const Presented id = read(*findItem(QStringLiteral("id")), -1, -1);
            cells << (id.code == ExitOk ? id.value : QStringLiteral("(%1)").arg(id.error));
            if (id.code == ExitOk)
                o.insert(QStringLiteral("id"), id.value.toInt());
            else
                o.insert(QStringLiteral("id-error"), id.error);
            QJsonArray types;
            for (int ch = 0; ch < device::ChannelCount; ++ch) {
                const Presented t = read(*findItem(QStringLiteral("input-type")), ch, -1);
                cells << (t.code == ExitOk ? t.value : QStringLiteral("(%1)").arg(t.error));
                types.append(t.code == ExitOk ? QJsonValue(t.value) : QJsonValue());
                if (t.code != ExitOk && worst == ExitOk)
                    worst = t.code;
            }
            if (id.code != ExitOk && worst == ExitOk)
                worst = id.code;
            o.insert(QStringLiteral("input-types"), types);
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
    if (present == 0)
        return fail(
            ExitNotFound,
            QStringLiteral("no module answered at stations %1..%2").arg(o_.from).arg(o_.to));
    return worst;
}

} // namespace cli
