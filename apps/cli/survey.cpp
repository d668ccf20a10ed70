// The survey of a bus: every station of a range at each rate and parity
// asked once; a station that answers (an exception reply too) is present and
// then asked its ID and input types; one that gives only bytes that frame as
// no reply is a collision or noise.
#include "client.h"

#include "codec.h"
#include "reply.h"
#include "survey.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace cli
{

namespace
{

using linking::Outcome;

/// A read's exit code as the survey's rows keep it.
survey::Read::Kind readKind(ExitCode code)
{
    // The codes named here are outcomes of asking a module; every other code, a failed port among
    // them, becomes Failed.
    switch (code) {
    case ExitOk:
        return survey::Read::Kind::Value;
    case ExitNoReply:
        return survey::Read::Kind::NoReply;
    case ExitBadReply:
        return survey::Read::Kind::BadReply;
    case ExitException:
        return survey::Read::Kind::Exception;
    case ExitInterrupted:
        return survey::Read::Kind::Interrupted;
    default:
        return survey::Read::Kind::Failed;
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
#ifdef Q_OS_WIN
    const bool tty = ::_isatty(::_fileno(err_)) != 0;
#else
    const bool tty = ::isatty(fileno(err_)) == 1;
#endif

    // Every rate and parity asked, in the order given.
    QList<LineSettings> lines;
    survey::Options options;
    options.from = o_.from;
    options.to = o_.to;
    // The rates: --bauds, else the one of -b, else the default list.
    const QList<qint32> bauds =
        !o_.given.contains(QStringLiteral("--bauds")) && o_.given.contains(QStringLiteral("--baud"))
            ? QList<qint32>{o_.line.baud}
            : o_.bauds;
    for (const qint32 baud : bauds) {
        for (const Parity parity : o_.parities) {
            LineSettings s = o_.line;
            s.baud = baud;
            s.parity = parity;
            lines << s;
            options.lines << survey::Line{s.baud, s.charTime()};
        }
    }
    if (o_.given.contains(QStringLiteral("--timeout")))
        options.fixedWait = o_.timeout;
    QStringList surveyed;
    for (const LineSettings& s : lines)
        surveyed << s.text();
    const QString range = QStringLiteral("stations %1..%2 at %3")
                              .arg(o_.from)
                              .arg(o_.to)
                              .arg(surveyed.join(QStringLiteral(", ")));
    message(QStringLiteral("survey: ") + range);
    survey::Survey sv(options);
    // The survey's times are on this clock, from here.
    const Clock::time_point epoch = line_.now();
    auto at = [&](Clock::time_point t) { return survey::Time(t - epoch); };
    auto notes = [&]() {
        for (const survey::Note& n : sv.takeNotes()) {
            if (o_.trace)
                message(QStringLiteral("# late answer from station %1, %2 ms after its request: "
                                       "taken as its own; the wait stays %3 ms")
                            .arg(n.station)
                            .arg(double(n.start.count()) / 1e6, 0, 'f', 3)
                            .arg(double(n.wait.count()) / 1e6, 0, 'f', 3));
        }
    };

    bool interrupted = false;
    int reached = -1; // the line whose stations are being asked
    Clock::time_point started;
    // A station of the range whose progress is told once its bytes are in.
    int progress = -1;
    for (;;) {
        const survey::Action a = sv.next();
        if (a.kind == survey::Action::Kind::Done || a.row >= 0)
            break;
        const LineSettings& s = lines[a.line];
        if (a.kind == survey::Action::Kind::LineScanned) {
            tx_.setDiscardStale(true);
            const double secs = std::chrono::duration<double>(line_.now() - started).count();
            if (tty)
                std::fprintf(err_, "\r");
            message(QStringLiteral("survey %1: stations %2..%3 in %4 s, %5 found, wait %6 ms")
                        .arg(s.text())
                        .arg(o_.from)
                        .arg(o_.to)
                        .arg(secs, 0, 'f', 2)
                        .arg(sv.foundHere())
                        .arg(double(sv.wait().count()) / 1e6, 0, 'f', 1));
            reached = -1;
            sv.proceed();
            continue;
        }
        if (reached != a.line) {
            QString error;
            if (!reach(s, &error))
                return fail(ExitPort, error);
            // Each station is asked once; a silent one is not asked again.
            tx_.setRetries(0);
            // A late answer must reach the next station's wait whole.
            tx_.setDiscardStale(false);
            started = line_.now();
            reached = a.line;
        }
        if (a.kind == survey::Action::Kind::Listen) {
            // Whatever still comes (the rest of bytes that were no answer, or
            // an answer on its way after the last station).
            const auto now = line_.now();
            const auto quiet =
                a.until ? std::max<std::chrono::nanoseconds>(epoch + *a.until - now, a.quiet)
                        : a.quiet;
            QString error;
            const QByteArray bytes = tx_.readUntilQuiet(quiet, line_.now() + a.limit, &error);
            if (!error.isEmpty()) {
                if (!a.until && interruptRequested()) {
                    interrupted = true;
                    sv.stop();
                    continue;
                }
                return fail(ExitPort, QStringLiteral("the port failed"));
            }
            sv.heard(bytes, at(tx_.lastReceived()));
            notes();
        } else {
            if (a.purpose == survey::Action::Purpose::Again && o_.trace)
                message(QStringLiteral("# station %1 was asked while an answer could still "
                                       "be on its way: asked again")
                            .arg(a.station));
            if (interruptRequested()) {
                interrupted = true;
                sv.stop();
                continue;
            }
            tx_.setTimeout(a.wait);
            const TransactionResult r = tx_.run(a.request.frame());
            // Nobody else is waiting for an answer: an absent station's
            // silence needs no quiet time after it.
            tx_.forgetOutstanding();
            if (r.outcome == Outcome::Interrupted || r.outcome == Outcome::LineLost) {
                if (!interruptRequested())
                    return fail(ExitPort, QStringLiteral("the port failed"));
                interrupted = true;
                sv.stop();
                continue;
            }
            const bool answered = r.outcome == Outcome::Reply || r.outcome == Outcome::Exception;
            survey::Exchange ex;
            ex.bytes = answered ? r.reply : r.received;
            ex.outcome = r.outcome; // the engine's, carried as it is
            ex.requestEnd = at(tx_.lastRequestEnd());
            ex.done = at(tx_.lastDone());
            ex.lastReceived = at(tx_.lastReceived());
            sv.sent(ex);
            notes();
            if (a.purpose == survey::Action::Purpose::Probe)
                progress = a.station;
        }
        const survey::Action after = sv.next();
        if (progress >= 0 && tty && !(after.kind == survey::Action::Kind::Listen && !after.until)) {
            std::fprintf(err_, "\rsurvey %s: station %d of %d..%d, %d found", qPrintable(s.text()),
                         progress, o_.from, o_.to, sv.foundHere());
            progress = -1;
        }
    }

    // What each module is: its ID and input types, asked with the retries
    // and the full wait, or longer for a module whose answer came later.
    tx_.setRetries(o_.retries);
    if (o_.csv)
        print(QStringLiteral("station,line,id,ch1,ch2,ch3,ch4,status"));
    // The survey's reads of a module (its ID, its input types: at once, or
    // one by one after a refusal), each presented as the read of its item
    // presents it and handed back with how it ended.
    const Item& idItem = *findItem(QStringLiteral("id"));
    const Item& typeItem = *findItem(QStringLiteral("input-type"));
    auto readDetails = [&](int row, int station, QStringList* cells, QJsonObject* o) {
        Presented id;
        Presented types[device::ChannelCount];
        while (sv.next().kind == survey::Action::Kind::Send && sv.next().row == row) {
            const survey::Action a = sv.next();
            const bool block = a.purpose == survey::Action::Purpose::Types;
            Presented p;
            const Exchange ex = exchange(a.request.frame());
            if (ex.code != ExitOk) {
                p.code = ex.code;
                p.error = ex.error;
            } else if (device::checkReply(a.request, ex.reply) != device::ReplyCheck::Data) {
                p.code = ExitBadReply;
                p.error =
                    QStringLiteral("the reply does not answer the request: sent %1, reply %2")
                        .arg(codec::GetHEXString(a.request.frame()), codec::GetHEXString(ex.reply));
            } else if (!block) {
                p = present(a.purpose == survey::Action::Purpose::Id ? idItem : typeItem, ex.reply,
                            -1);
            }
            survey::Exchange outcome;
            outcome.bytes = ex.reply;
            outcome.outcome = ex.outcome;
            // A block's reply is judged by the engine's outcome; a failure
            // of the line, or of the reply's value, by what the client said.
            if (!block || (p.code != ExitOk && p.code != ExitException))
                outcome.failure = readKind(ExitCode(p.code));
            sv.sent(outcome);
            if (a.purpose == survey::Action::Purpose::Id) {
                id = p;
            } else if (!block) {
                types[a.channel] = p;
            } else if (p.code == ExitOk) {
                for (int ch = 0; ch < device::ChannelCount; ++ch)
                    types[ch] =
                        present(typeItem, *device::channelReply(a.request, ex.reply, ch), -1);
            } else {
                for (Presented& t : types)
                    t = p; // refused: asked again one by one; else each failed
            }
        }
        *cells << (id.code == ExitOk ? id.value : QString());
        if (id.code == ExitOk) {
            o->insert(QStringLiteral("id"), id.value.toInt());
        } else {
            o->insert(QStringLiteral("id"), QJsonValue());
            o->insert(QStringLiteral("id-error"), id.error);
            message(QStringLiteral("tk40m: station %1: id: %2").arg(station).arg(id.error));
        }
        int worstHere = ExitOk;
        QJsonArray list;
        for (int ch = 0; ch < device::ChannelCount; ++ch) {
            const Presented& t = types[ch];
            *cells << (t.code == ExitOk ? t.value : QString());
            list.append(t.code == ExitOk ? QJsonValue(t.value) : QJsonValue());
            if (t.code != ExitOk)
                message(QStringLiteral("tk40m: station %1: CH%2 input type: %3")
                            .arg(station)
                            .arg(ch + 1)
                            .arg(t.error));
            if (t.code != ExitOk && worstHere == ExitOk)
                worstHere = t.code;
        }
        if (id.code != ExitOk && worstHere == ExitOk)
            worstHere = id.code;
        o->insert(QStringLiteral("input-types"), list);
        return worstHere;
    };
    QList<QStringList> rows;
    int worst = ExitOk;
    for (int i = 0; i < sv.rows().size(); ++i) {
        const int station = sv.rows()[i].station;
        const LineSettings& line = lines[sv.rows()[i].line];
        QString error;
        if (!reach(line, &error))
            return fail(ExitPort, error);
        QStringList cells{QString::number(station), line.text()};
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("baud"), line.baud);
        o.insert(QStringLiteral("parity"), parityLetter(line.parity));
        o.insert(QStringLiteral("line"), line.text());
        if (sv.rows()[i].noise) {
            cells << QString() << QString() << QString() << QString() << QString();
            o.insert(QStringLiteral("received"), codec::GetHEXString(sv.rows()[i].received));
        } else if (interrupted) {
            cells << QString() << QString() << QString() << QString() << QString();
            o.insert(QStringLiteral("id"), QJsonValue());
        } else {
            setStation(station);
            tx_.setTimeout(sv.next().wait);
            // A read that fails leaves its cell empty; the status says why.
            const int code = readDetails(i, station, &cells, &o);
            if (code != ExitOk && worst == ExitOk)
                worst = code;
        }
        const QString status = survey::statusText(sv.rows()[i]);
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
    if (sv.present() == 0)
        return fail(ExitNotFound, QStringLiteral("no module answered at %1").arg(range));
    return worst;
}

} // namespace cli
