// Records on the command line: the record each configuration, provisioning
// and verification job leaves (begun before the module is asked anything, ended
// with the job's outcome), and the records command that lists, shows and
// exports them.
#include "client.h"

#include "export.h"
#include "safewrite.h"
#include "spool.h"
#include "store.h"
#include "tk40m_version.h"

#include <QFileInfo>
#include <QJsonDocument>

#include <cerrno>
#include <cstring>
#include <utility>

namespace cli
{

namespace
{

/// A time for people: local time with its offset from UTC.
QString localTime(const QDateTime& t)
{
    if (!t.isValid())
        return QStringLiteral("-");
    // The offset is taken for the moment itself, so a summer and a winter time can differ in it.
    // Setting it explicitly makes Qt::ISODate print it, as in 2026-12-01T08:00:00+01:00; a plain
    // local time would print without one.
    return t.toLocalTime().toOffsetFromUtc(t.toLocalTime().offsetFromUtc()).toString(Qt::ISODate);
}

/// --since: a date (midnight, local time) or a date and time (local time
/// unless it carries Z or an offset).
std::optional<QDateTime> parseSince(const QString& text)
{
    const QString t = text.trimmed();
    const QDate d = QDate::fromString(t, Qt::ISODate);
    // The length decides, since a date at the head of a longer text can parse as a date too.
    // "2026-12-01" has 10 characters and means midnight; "2026-12-01T08:00" has 16 and goes on to
    // be read with its time.
    if (d.isValid() && t.size() == 10)
        return QDateTime(d, QTime(0, 0));
    QDateTime dt = QDateTime::fromString(t, Qt::ISODateWithMs);
    if (!dt.isValid())
        dt = QDateTime::fromString(t, Qt::ISODate);
    if (!dt.isValid())
        return std::nullopt;
    return dt;
}

QString pointNumber(const std::optional<double>& v)
{
    // Ten significant digits hide binary rounding: 0.1 + 0.2 shows as 0.3. A value that was not
    // taken shows as "-", so it can't be mistaken for 0.
    return v ? QString::number(*v, 'g', 10) : QStringLiteral("-");
}

} // namespace

Client::~Client() = default;

// Returns ExitOk when the job may go ahead, or the exit code to end with. Under --no-record it
// passes without opening a store. A store opened here stays in store_, and recordBegin() and
// recordEnd() use it again.
int Client::recordsReadyOrFail()
{
    if (!o_.record)
        return ExitOk;
    QString error;
    if (!store_)
        store_ = records::Store::open(o_.db, &error);
    if (store_ && store_->checkWritable(&error))
        return ExitOk;
    return fail(ExitNotRecorded, QStringLiteral("no record of the job can be kept: %1; nothing "
                                                "was sent (--no-record: go without one)")
                                     .arg(error));
}

// Keeps the pointer `job`, not a copy: the caller's job must live until recordEnd(). Under
// --no-record recording_ stays null, and recordModule(), recordNote() and recordEnd() then do
// nothing, so callers need not ask whether a record is kept.
void Client::recordBegin(records::Job* job, records::Kind kind, int station, const QString& file)
{
    recording_ = nullptr;
    recordingCutShort_ = false;
    if (!o_.record)
        return;
    *job =
        records::startingJob(kind, QStringLiteral("tk40m %1").arg(QLatin1String(tk40m::Version)));
    if (!o_.operatorName.isEmpty())
        job->operatorName = o_.operatorName;
    job->station = station;
    job->sourceFile = QFileInfo(file).absoluteFilePath();
    QString unread;
    // A file that can't be read doesn't stop the job here; the reason in `unread` goes no further.
    job->sourceHash = records::fileHash(file, &unread);
    job->port = device_.isEmpty() ? o_.port : device_;
    // The settings in force on an open line count before those from the command line, which stand
    // in while no line is open.
    job->line = line_.isOpen() ? line_.settings().text() : o_.line.text();
    // Set before the store is tried: if the start can't be stored, recordEnd() still has the job
    // and tries to store it whole.
    recording_ = job;
    QString error;
    // Records kept in the spool earlier go first.
    if (const int sent = records::sendSpooled(records::spoolPath()); sent > 0)
        message(QStringLiteral("tk40m: %1 record(s) from the spool stored").arg(sent));
    if (!store_)
        store_ = records::Store::open(o_.db, &error);
    if (!store_ || !store_->begin(job, &error))
        message(QStringLiteral("tk40m: the job's start was not recorded (its end will be "
                               "tried): %1")
                    .arg(error));
}

// `knownId` has three cases: null means the ID is not known yet and the module is asked; a pointer
// to a value gives the ID; a pointer to an empty optional means there is none to record. In the
// last two nothing is sent.
void Client::recordModule(quint8 station, const profile::Settings& before,
                          const std::optional<quint16>* knownId)
{
    if (!recording_)
        return;
    recording_->settingsBefore = profile::write(before);
    recording_->station = station;
    if (knownId) {
        recording_->moduleId = *knownId;
        recordNote();
        return;
    }
    // The module's ID names it in the records; a module that can't give it
    // is still recorded, by station, and the job goes on as it would without
    // a record: only a failed line or Ctrl-C stops it.
    const Failure silent = silent_;
    // The request for the ID may change both failure fields. They are saved and put back so that a
    // module that doesn't answer it leaves no trace in how the job ends; after a port failure or
    // an interrupt the new values stay, since those do end the job.
    const Failure first = firstFailure_;
    const auto id = device::readRequest(device::Item::RandomId, station);
    const QByteArray r = profileTransact(*id.request);
    if (silent_.code != ExitPort && silent_.code != ExitInterrupted) {
        silent_ = silent;
        firstFailure_ = first;
    }
    // Without a data reply that decodes, moduleId keeps what it had, and the note below still
    // stores the settings and station.
    if (device::checkReply(*id.request, r) == device::ReplyCheck::Data) {
        if (const auto v = device::decode(*id.request, r))
            recording_->moduleId = quint16(v->raw);
    }
    recordNote();
}

// Updates the stored job in the middle of its run. An id of 0 means that the start was not stored,
// so there is nothing to update and recordEnd() hands over the whole job instead. A failure is
// told but doesn't stop the job.
void Client::recordNote()
{
    QString error;
    if (recording_ && store_ && recording_->id != 0 && !store_->note(*recording_, &error))
        message(QStringLiteral("tk40m: the module's ID was not recorded: %1").arg(error));
}

// Turns the exit code into the record's outcome and stores it. `code` is a copy: changing it below
// affects the record, not the caller's value. recording_ is cleared first, so a second call for
// the same job does nothing.
void Client::recordEnd(int code)
{
    records::Job* job = recording_;
    recording_ = nullptr;
    const bool cutShortJob = std::exchange(recordingCutShort_, false);
    if (!job)
        return;
    if (outputFailed_) {
        // The job's output was lost: the run fails, whatever the module did.
        const QString lost = QStringLiteral("the output could not be written (%1)")
                                 .arg(QString::fromLocal8Bit(std::strerror(outputErrno_)));
        // The lost output is added to a failed job's own reason, as in "REASON; the output could
        // not be written (...)". For a job that went well, or one with no reason, it stands alone.
        job->reason = code == ExitOk || job->reason.isEmpty()
                          ? lost
                          : job->reason + QStringLiteral("; ") + lost;
        // Only a success is turned into a failure. ExitPort and ExitInterrupted must stay as they
        // are, or the job would be recorded as Fail instead of Interrupted.
        if (code == ExitOk)
            code = ExitFailure;
    }
    // A line that failed (a pulled cable, a gateway gone) or Ctrl-C cut the
    // job short; anything else is the module's own answer.
    if (code == ExitOk)
        job->outcome = records::outcome::Pass;
    else if (code == ExitPort || code == ExitInterrupted || cutShortJob)
        job->outcome = records::outcome::Interrupted;
    else if (job->outcome != records::outcome::NotDone) // a verification not done stays so
        job->outcome = records::outcome::Fail;
    // A job that didn't pass never goes without a reason: with code 5 and none given, it reads
    // "exit 5".
    if (code != ExitOk && job->reason.isEmpty())
        job->reason = QStringLiteral("exit %1").arg(code);
    // A reason set on the way, before the job ended well, must not stay beside a Pass.
    if (code == ExitOk)
        job->reason.clear();
    QString error;
    // Tried again because the store may have been out of reach when the job began. If it still is,
    // store_ stays null and finishOrSpool() is given a null store.
    if (!store_)
        store_ = records::Store::open(o_.db, &error);
    // A job whose start is stored where its records are, and whose end
    // could not be (the server gone, a lock held too long): kept in the
    // local spool, sent when they can be reached again; nothing is lost.
    const QString spool = records::spoolPath();
    // Stored and Spooled both return with recordFailed_ untouched, as the end is kept in either
    // case. Lost alone leaves the switch and sets the flag.
    switch (records::finishOrSpool(store_.get(), job, spool, &error)) {
    case records::EndKept::Stored:
        return;
    case records::EndKept::Spooled:
        message(QStringLiteral("tk40m: the job's end could not be stored (%1): it is kept in "
                               "the spool %2 and sent by `tk40m records sync` or the next "
                               "recorded job")
                    .arg(error, spool));
        return;
    case records::EndKept::Lost:
        break;
    }
    recordFailed_ = true;
    message(QStringLiteral("tk40m: the job was not recorded (its outcome above stands): %1")
                .arg(error));
}

// Runs in a fixed order: sync first, as it works on the spool without store_; then the checks of
// words and options; then opening the store; then check, show, list or export. A usage mistake
// thus ends with ExitUsage before the store is opened. A new subcommand needs its flag in the
// tests below, or it falls through to the export at the end.
int Client::cmdRecords()
{
    // With no word after the command this is an empty string, which matches no subcommand and
    // gives the usage message.
    const QString sub = o_.args.value(0);
    const bool list = sub == QLatin1String("list");
    const bool show = sub == QLatin1String("show");
    const bool exp = sub == QLatin1String("export");
    const bool check = sub == QLatin1String("check");
    if (sub == QLatin1String("sync")) {
        if (o_.args.size() != 1)
            return fail(ExitUsage, QStringLiteral("records sync takes no arguments"));
        QString error;
        const auto r = records::syncSpool(records::spoolPath(), &error);
        if (!r)
            return fail(ExitFailure, error);
        print(QStringLiteral("spool %1: %2 sent, %3 waiting")
                  .arg(records::spoolPath())
                  .arg(r->sent)
                  .arg(r->pending));
        for (const QString& p : r->problems)
            message(QStringLiteral("tk40m: ") + p);
        // What still waits decides the exit code, not the problems told: a sync that leaves one
        // record in the spool ends with ExitNotRecorded.
        return r->pending == 0 ? int(ExitOk) : int(ExitNotRecorded);
    }
    if (!list && !show && !exp && !check)
        return fail(ExitUsage, QStringLiteral("records takes list, show JOB, export "
                                              "--csv|--json or check (see tk40m --help)"));
    if (check && o_.args.size() != 1)
        return fail(ExitUsage, QStringLiteral("records check: unexpected arguments '%1'")
                                   .arg(o_.args.mid(1).join(QLatin1Char(' '))));
    // The counts include the subcommand itself: "list" is 1, "show 12" is 2, and export has 1 or
    // 2, the second being the file name.
    if ((list && o_.args.size() != 1) || (show && o_.args.size() != 2) ||
        (exp && o_.args.size() > 2))
        return fail(ExitUsage, QStringLiteral("records %1: unexpected arguments '%2'")
                                   .arg(sub, o_.args.mid(1).join(QLatin1Char(' '))));
    if (!exp && o_.csv)
        return fail(ExitUsage, QStringLiteral("--csv applies to records export only"));
    // Equal flags mean both or neither were given. After this test exactly one is set, so the
    // export below can take "not CSV" as JSON.
    if (exp && o_.csv == o_.json)
        return fail(ExitUsage, QStringLiteral("records export takes one of --csv and --json"));

    // The filter options are checked for show and check as well, though it is find(), for list and
    // export, that uses the filter.
    records::Filter filter;
    if (o_.moduleId)
        filter.moduleId = quint16(*o_.moduleId);
    // o_.station is "1" even when the option was not typed, so its value can't tell whether to
    // filter. Without this look at the given names, a plain list would show station 1 alone.
    if (o_.given.contains(QStringLiteral("--station"))) {
        QString error;
        const auto st = parseStation(o_.station, &error);
        if (!st)
            return fail(ExitUsage, error);
        filter.station = *st;
    }
    if (!o_.kind.isEmpty()) {
        filter.kind = records::kindFromName(o_.kind);
        if (!filter.kind)
            return fail(ExitUsage,
                        QStringLiteral("--kind must be config-apply, provision, verification or "
                                       "survey, not '%1'")
                            .arg(o_.kind));
    }
    if (!o_.since.isEmpty()) {
        const auto since = parseSince(o_.since);
        if (!since)
            return fail(ExitUsage, QStringLiteral("--since must be a date (2026-12-01) or a "
                                                  "time (2026-12-01T08:00), not '%1'")
                                       .arg(o_.since));
        filter.since = *since;
    }
    qint64 jobId = 0;
    if (show) {
        bool ok = false;
        jobId = o_.args[1].toLongLong(&ok);
        // `ok` is false for text that is no number and for one too large for 64 bits; zero and
        // negative numbers are refused as well.
        if (!ok || jobId <= 0)
            return fail(
                ExitUsage,
                QStringLiteral("records show takes a job number, not '%1'").arg(o_.args[1]));
    }

    QString error;
    if (!store_)
        store_ = records::Store::open(o_.db, &error);
    if (!store_)
        return fail(ExitFailure, error);

    if (check) {
        // The chain of seals, job by job: exit 9 and the first job that no
        // longer matches when one was changed, removed or put in.
        const auto c = store_->check(&error);
        // No result means that the chain could not be examined, which is ExitFailure. A chain that
        // was examined and found broken is a result, and ends with ExitDiffers below.
        if (!c)
            return fail(ExitFailure, error);
        if (o_.json) {
            QJsonObject o;
            o.insert(QStringLiteral("ok"), c->ok);
            o.insert(QStringLiteral("sealed"), c->sealed);
            o.insert(QStringLiteral("unsealed-before-sealing"), c->unsealed);
            // Null while the chain is whole, so that a reader of the JSON doesn't take a leftover
            // number for a bad job.
            o.insert(QStringLiteral("first-bad-job"),
                     c->ok ? QJsonValue() : QJsonValue(c->firstBad));
            o.insert(QStringLiteral("problem"), c->problem);
            o.insert(QStringLiteral("last-seal"), c->head);
            printJson(o);
        } else if (c->ok) {
            print(QStringLiteral("records %1: %2 jobs sealed, the chain is whole; last seal %3%4")
                      .arg(store_->location().text())
                      .arg(c->sealed)
                      .arg(c->head.isEmpty() ? QStringLiteral("(none)") : c->head)
                      .arg(c->unsealed ? QStringLiteral(" (%1 jobs ended before the records "
                                                        "were sealed)")
                                             .arg(c->unsealed)
                                       : QString()));
        } else {
            print(QStringLiteral("records %1: NOT WHOLE at job %2: %3")
                      .arg(store_->location().text())
                      .arg(c->firstBad)
                      .arg(c->problem));
        }
        return c->ok ? int(ExitOk) : int(ExitDiffers);
    }

    if (show) {
        const auto job = store_->job(jobId, &error);
        if (!job)
            return fail(ExitFailure, error);
        if (o_.json) {
            printJson(records::toJson(*job));
            return ExitOk;
        }
        // Text stored with the job goes through visibleText() before it is printed; use this for a
        // new text field too. The JSON output above takes the job as it is.
        auto text = [](const QString& t) { return records::visibleText(t); };
        print(QStringLiteral("job %1: %2, %3")
                  .arg(job->id)
                  .arg(records::kindName(job->kind), text(job->outcome)));
        // A negative width pads on the right: the name fills 16 columns, so the values line up. A
        // name longer than that would push its value out of line.
        auto field = [this](const char* name, const QString& value) {
            print(QStringLiteral("  %1 %2").arg(QLatin1String(name), -16).arg(value));
        };
        field("started", localTime(job->started));
        field("ended",
              job->ended.isValid() ? localTime(job->ended) : QStringLiteral("- (it never ended)"));
        field("module ID", job->moduleId ? QString::number(*job->moduleId) : QStringLiteral("-"));
        field("station", job->station ? QString::number(*job->station) : QStringLiteral("-"));
        field("reason", job->reason.isEmpty() ? QStringLiteral("-") : text(job->reason));
        field("operator", text(job->operatorName));
        field("host", text(job->host));
        field("program", text(job->programVersion));
        field("port", text(job->port));
        field("line", text(job->line));
        field("file", job->sourceFile.isEmpty()
                          ? QStringLiteral("-")
                          : text(job->sourceFile) + QLatin1Char(' ') + text(job->sourceHash));
        field("certificate",
              job->certificateHash.isEmpty() ? QStringLiteral("-") : text(job->certificateHash));
        // Empty means that the settings were not read, which is told apart from settings that hold
        // little. Otherwise the JSON is printed line by line under its name, indented by four,
        // with blank lines left out.
        auto settings = [&](const char* name, const QByteArray& json) {
            if (json.isEmpty()) {
                field(name, QStringLiteral("- (not read)"));
                return;
            }
            print(QStringLiteral("  %1").arg(QLatin1String(name)));
            for (const QString& l : QString::fromUtf8(json).split(QLatin1Char('\n'))) {
                if (!l.isEmpty())
                    print(QStringLiteral("    ") + text(l));
            }
        };
        settings("settings before", job->settingsBefore);
        settings("settings after", job->settingsAfter);
        if (!job->points.isEmpty()) {
            print(QStringLiteral("  points (reference; as found: reference value, reading, "
                                 "error, result; as left: the same; result as left):"));
            // Three states: no verdict was made ("-"), pass or fail. The first test must come
            // first, as *v may not be read while v is empty.
            auto verdict = [](const std::optional<bool>& v) {
                return !v   ? QStringLiteral("-")
                       : *v ? QStringLiteral("pass")
                            : QStringLiteral("fail");
            };
            // The three arg() calls fill the markers in order: the first %1, the second with its
            // eight values %2 to %9, the third %10 to %12. A value added in the middle shifts
            // those after it. Channels are stored from 0, so 0 prints as CH1; a negative one
            // stands for the module itself.
            for (const records::Point& p : job->points)
                print(QStringLiteral("    %1 %2 (%3): as found %4, %5, %6, %7; as left %8, %9, "
                                     "%10, %11; %12")
                          .arg(p.channel >= 0 ? QStringLiteral("CH%1").arg(p.channel + 1)
                                              : QStringLiteral("module"))
                          .arg(text(p.reference), text(p.unit), pointNumber(p.referenceValue),
                               pointNumber(p.asFound), pointNumber(p.asFoundError),
                               verdict(p.asFoundPass), pointNumber(p.asLeftReferenceValue),
                               pointNumber(p.asLeft))
                          .arg(pointNumber(p.asLeftError), verdict(p.asLeftPass),
                               p.pass ? QStringLiteral("pass") : QStringLiteral("fail")));
        }
        return ExitOk;
    }

    const auto jobs = store_->find(filter, &error);
    if (!jobs)
        return fail(ExitFailure, error);
    if (list) {
        if (o_.json) {
            // Each job is printed as a JSON object of its own, not as part of an array; with no
            // match nothing is printed.
            for (const records::Job& j : *jobs)
                printJson(records::toJson(j));
            return ExitOk;
        }
        // The widths must match those of the rows below. Negative ones align to the left, positive
        // ones to the right. The 25 of STARTED is the length of localTime()'s text, such as
        // 2026-12-01T08:00:00+01:00.
        print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                  .arg(QStringLiteral("JOB"), 6)
                  .arg(QStringLiteral("STARTED"), -25)
                  .arg(QStringLiteral("KIND"), -13)
                  .arg(QStringLiteral("MODULE-ID"), 9)
                  .arg(QStringLiteral("STATION"), 7)
                  .arg(QStringLiteral("OUTCOME"), -11)
                  .arg(QStringLiteral("OPERATOR, HOST: REASON")));
        // Six padded columns, then %7 to %9 as "OPERATOR, HOST: REASON". The colon belongs to the
        // reason, so a job without one ends after the host.
        for (const records::Job& j : *jobs)
            print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7, %8%9")
                      .arg(j.id, 6)
                      .arg(localTime(j.started), -25)
                      .arg(records::kindName(j.kind), -13)
                      .arg(j.moduleId ? QString::number(*j.moduleId) : QStringLiteral("-"), 9)
                      .arg(j.station ? QString::number(*j.station) : QStringLiteral("-"), 7)
                      .arg(records::visibleText(j.outcome), -11)
                      .arg(records::visibleText(j.operatorName), records::visibleText(j.host),
                           j.reason.isEmpty()
                               ? QString()
                               : QStringLiteral(": ") + records::visibleText(j.reason)));
        // The count goes through message(), not print(), which keeps it apart from the rows.
        message(QStringLiteral("%1 job%2 in %3")
                    .arg(jobs->size())
                    .arg(jobs->size() == 1 ? QString() : QStringLiteral("s"),
                         store_->location().text()));
        return ExitOk;
    }

    // Export: every job with its points.
    QList<records::Job> full;
    // The jobs are all read again, one by one, before any output. If one can't be read, the export
    // fails with nothing written, instead of leaving part of the jobs behind.
    full.reserve(jobs->size());
    for (const records::Job& j : *jobs) {
        auto withPoints = store_->job(j.id, &error);
        if (!withPoints)
            return fail(ExitFailure, error);
        full << *withPoints;
    }
    const QByteArray data = o_.csv ? records::csv(full) : records::json(full);
    const QString file = o_.args.value(1);
    if (file.isEmpty() || file == QLatin1String("-")) {
        // The flush is checked too, because buffered bytes may fail only when they are pushed out.
        // errno is kept at once, before another call can change it, and the failure is passed on
        // through outputFailed_ instead of the return value.
        if (std::fwrite(data.constData(), 1, size_t(data.size()), out_) != size_t(data.size()) ||
            std::fflush(out_) != 0) {
            outputFailed_ = true;
            outputErrno_ = errno;
        }
        return ExitOk;
    }
    // Written whole or not at all: an earlier file stays as it was.
    if (const QString error = files::writeFile(file, data); !error.isEmpty())
        return fail(ExitFailure, error);
    message(QStringLiteral("%1 job%2 written to %3")
                .arg(full.size())
                .arg(full.size() == 1 ? QString() : QStringLiteral("s"), file));
    return ExitOk;
}

} // namespace cli
