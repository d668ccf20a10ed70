// Configuration files on the command line: save a module's settings, compare
// them with a file, bring a module to a file (and read it back), and set up a
// module at its factory line settings for a production line.
#include "client.h"

#include "codec.h"
#include "plan.h"
#include "profile.h"
#include "safewrite.h"
#include "survey.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace cli
{

namespace
{

using linking::Outcome;

/// The PC line that reaches a module whose line settings are `line`, where
/// they are named; `base` for the rest.
LineSettings pcLine(const profile::Line& line, LineSettings base)
{
    // Only what `line` names is changed. With a base of 9600 and just parity 1 named, the result
    // is 9600 with odd parity and the base's stop bits. The code indexes ModuleBaudRates, so one
    // below 0 or from BaudCount up leaves the base's rate alone.
    if (line.baudCode && *line.baudCode >= 0 && *line.baudCode < device::BaudCount)
        base.baud = device::ModuleBaudRates[*line.baudCode];
    // Only 1 and 2 select a parity. A named value other than these gives None, not the base's
    // parity, and a named stop-bit value other than 2 gives 1 in the same way.
    if (line.parity)
        base.parity = *line.parity == 1   ? Parity::Odd
                      : *line.parity == 2 ? Parity::Even
                                          : Parity::None;
    if (line.stopBits)
        base.stopBits = *line.stopBits == 2 ? 2 : 1;
    return base;
}

/// A setting's value as the file format writes it: a number as a number
/// (19200, 1.5), a name as a string ("NONE", "PT100"), on/off as true/false.
QJsonValue settingJson(device::Item item, qint64 raw)
{
    // The Qt parser wants an array or object at the top, so the bare value is wrapped in brackets:
    // 19200 becomes [19200], and the first element comes back as a number. Text that doesn't parse
    // gives an empty array, and so a JSON null.
    const QJsonDocument d = QJsonDocument::fromJson("[" + profile::jsonValue(item, raw) + "]");
    return d.array().isEmpty() ? QJsonValue() : d.array().first();
}

// Turns the outcome of one planned step into the exit code of the run. configApply() uses it for
// the first step that wasn't written, unless the port failed or Ctrl-C came, whose own codes go
// first.
ExitCode outcomeCode(const profile::StepResult& r)
{
    switch (r.outcome) {
    case profile::Outcome::Written:
        return ExitOk;
    case profile::Outcome::Refused:
        return ExitException;
    case profile::Outcome::MaybeWritten:
        // As the write command's: bytes came that confirm nothing.
        return r.judged == Outcome::BadCrc || r.judged == Outcome::Collision ||
                       r.judged == Outcome::Mismatch
                   ? ExitBadReply
                   : ExitNoReply;
    case profile::Outcome::NotSent:
        break;
    }
    // Reached by a step that was never sent. It has no more exact code here, since the cause lies
    // in silent_ and not in the step.
    return ExitFailure;
}

} // namespace

// The one path by which the profile jobs talk to a module. The reply goes back to the caller,
// while what went wrong is kept in silent_, firstFailure_, lastSent_ and lastOutcome_. An empty
// result therefore says only that there are no bytes to judge, and callers look at those fields
// for the reason.
QByteArray Client::profileTransact(const device::Request& request)
{
    // A module that fell silent is asked nothing more: each request would
    // wait out the time-out and its retries.
    lastSent_ = false;
    // Both fields are cleared before the test below, so a request that is skipped reads as not
    // sent. Otherwise configApply() would see the values of the request before it and take the
    // skipped write for one that went out.
    lastOutcome_ = Outcome::NoReply;
    // The test is on the code, so a failure stops later requests only if it carries a code other
    // than ExitOk. The stop lasts until resetFailures().
    if (silent_.code != ExitOk)
        return QByteArray();
    const Exchange ex = exchange(request.frame());
    lastSent_ = ex.sent;
    lastOutcome_ = ex.outcome;
    const Failure failure{ex.code, ex.error, ex.outcome};
    switch (ex.outcome) {
    case Outcome::Reply:
        return ex.reply;
    case Outcome::Exception:
        // A refusal proves that the module is there, so silent_ stays clear and the requests after
        // it still go out. Only the first failure is kept: a refused read followed by a time-out
        // leaves the refusal in firstFailure_ and the time-out in silent_.
        if (firstFailure_.code == ExitOk)
            firstFailure_ = failure;
        return ex.reply;
    case Outcome::BadCrc:
        if (firstFailure_.code == ExitOk)
            firstFailure_ = failure;
        // The bytes go to the caller, whose check finds the CRC wrong.
        return ex.received;
    case Outcome::NoReply:
    case Outcome::Mismatch:
    case Outcome::Collision: // every request at the address would collide
    case Outcome::Interrupted:
    case Outcome::LineLost:
        silent_ = failure;
        break;
    }
    if (firstFailure_.code == ExitOk)
        firstFailure_ = silent_;
    return QByteArray();
}

// Has to run before each new round of requests. A silent_ left over from one station would make
// profileTransact() skip every request to the next.
void Client::resetFailures()
{
    silent_ = {};
    firstFailure_ = {};
}

// Needed because a job can move the line: a module that restarts with new settings is followed
// there, and the next module is looked for at the first settings again.
bool Client::reach(const LineSettings& settings, QString* error)
{
    // Without this test each call would configure the port anew and drop the outstanding requests,
    // though a late answer at unchanged settings can still arrive and has to be known as late.
    if (line_.isOpen() && line_.settings().baud == settings.baud &&
        line_.settings().parity == settings.parity &&
        line_.settings().stopBits == settings.stopBits)
        return true;
    // On failure the outstanding requests are kept, and `*error` is the caller's to report.
    if (!line_.configure(settings, error))
        return false;
    if (o_.trace)
        message(QStringLiteral("# %1 now at %2").arg(device_, settings.text()));
    // A late answer at the old settings can't frame at the new ones.
    tx_.forgetOutstanding();
    return true;
}

// Gives the settings, or nullopt with the error already told and `*exitCode` set, so a caller only
// has to return that code. Both commands call it before they open the port.
std::optional<profile::Settings> Client::readProfileFile(const QString& file, int* exitCode)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) {
        *exitCode = fail(ExitUsage, QStringLiteral("%1: %2").arg(file, f.errorString()));
        return std::nullopt;
    }
    QByteArray text;
    // readLimited() returns an error text, and an empty one means that `text` holds the file. The
    // limit applies while reading, before the parser sees anything.
    if (const QString tooLarge =
            profile::readLimited(f, profile::MaxFileSize, QStringLiteral("a profile"), &text);
        !tooLarge.isEmpty()) {
        *exitCode =
            fail(ExitUsage, QStringLiteral("%1: %2 (nothing was sent)").arg(file, tooLarge));
        return std::nullopt;
    }
    const profile::Parsed parsed = profile::parse(text);
    if (!parsed) {
        *exitCode =
            fail(ExitUsage, QStringLiteral("%1: %2 (nothing was sent)").arg(file, parsed.error));
        return std::nullopt;
    }
    return parsed.settings;
}

// Follows the same contract as readProfileFile(): on nullopt the error has been told and
// `*exitCode` is ready to return.
std::optional<QList<int>> Client::stationsOrFail(bool several, int* exitCode)
{
    QString error;
    const auto list = parseStationList(o_.station, &error);
    if (!list) {
        *exitCode = fail(ExitUsage, error);
        return std::nullopt;
    }
    // The list is parsed first even when one station is wanted, so a malformed list and a list
    // that is too long get different messages.
    if (!several && list->size() > 1) {
        *exitCode = fail(ExitUsage, QStringLiteral("%1 takes one station, not %2")
                                        .arg(o_.command, codec::quoted(o_.station)));
        return std::nullopt;
    }
    return list;
}

int Client::cmdConfig()
{
    // value(0) gives an empty string when there are no arguments, where an index would be out of
    // range. The size test below then rejects it.
    const QString sub = o_.args.value(0);
    if (o_.args.size() != 2 || (sub != QLatin1String("save") && sub != QLatin1String("diff") &&
                                sub != QLatin1String("apply")))
        return fail(ExitUsage, QStringLiteral("config takes save, diff or apply and a file "
                                              "(see tk40m --help)"));
    if (o_.verify && sub != QLatin1String("apply"))
        return fail(ExitUsage, QStringLiteral("--verify applies to config apply only"));
    const QString file = o_.args[1];
    int code = ExitOk;
    // One file can't hold several modules, so save takes a single station, while diff and apply
    // accept a list.
    const auto stations = stationsOrFail(sub != QLatin1String("save"), &code);
    if (!stations)
        return code;
    if (sub == QLatin1String("save"))
        return configSave(quint8(stations->first()), file);

    const auto wanted = readProfileFile(file, &code);
    if (!wanted)
        return code;
    // With -a 1,2 and a file naming station 5, both modules would end at 5 and collide on each
    // request. A diff with the same file is let through because it writes nothing.
    if (sub == QLatin1String("apply") && stations->size() > 1 &&
        wanted->value(device::Item::Station))
        return fail(ExitUsage, QStringLiteral("%1 names module.station: applied to several "
                                              "stations it would give them one address "
                                              "(nothing was sent)")
                                   .arg(file));
    // A job that writes to modules keeps its record or doesn't start.
    if (sub == QLatin1String("apply")) {
        if (const int c = recordsReadyOrFail(); c != ExitOk)
            return c;
    }
    if (const int c = openOrFail(); c != ExitOk)
        return c;
    // The settings each station is first addressed at. They are kept apart from the line's current
    // ones, which configApply() may change when it follows a module for the read-back.
    const LineSettings start = o_.line;
    int worst = ExitOk;
    bool differs = false;
    for (const int st : *stations) {
        QString error;
        // Brings the line back after a station whose verification moved it. For the first station
        // the line is normally there already and nothing happens.
        if (!reach(start, &error))
            return fail(ExitPort, error, st);
        int c = ExitOk;
        if (sub == QLatin1String("diff")) {
            c = configDiff(quint8(st), *wanted);
            // A difference is noted apart and doesn't count as a failure yet. If station 1 differs
            // and station 2 doesn't answer, the run must end with the code for no answer, which
            // `worst` could not take if it already held ExitDiffers.
            if (c == ExitDiffers) {
                differs = true;
                c = ExitOk;
            }
        } else {
            // The job lives for one pass of the loop, so its record is begun and ended within that
            // pass, and each station gets a record of its own.
            records::Job job;
            recordBegin(&job, records::Kind::ConfigApply, st, file);
            c = configApply(quint8(st), *wanted, std::nullopt, nullptr);
            recordEnd(c);
        }
        // Despite its name, `worst` keeps the first failing code and not the highest one.
        if (worst == ExitOk)
            worst = c;
        if (outputFailed_ && st != stations->last()) {
            // A safe point: between two modules.
            QStringList left;
            for (qsizetype i = stations->indexOf(st) + 1; i < stations->size(); ++i)
                left << QString::number(stations->at(i));
            message(QStringLiteral("tk40m: the output was lost: station%1 %2 not %3")
                        .arg(left.size() == 1 ? QString() : QStringLiteral("s"),
                             left.join(QStringLiteral(", ")),
                             sub == QLatin1String("diff") ? QStringLiteral("compared")
                                                          : QStringLiteral("applied")));
        }
        // A failed port or Ctrl-C would hit the remaining stations too, so the loop ends. A module
        // that is silent or refuses doesn't end it: the next configDiff() or configApply() starts
        // by clearing the failures.
        if (c == ExitPort || c == ExitInterrupted || outputFailed_)
            return c;
    }
    // ExitDiffers is given only when no station failed.
    return worst == ExitOk && differs ? int(ExitDiffers) : worst;
}

int Client::configSave(quint8 station, const QString& file)
{
    if (const int c = openOrFail(); c != ExitOk)
        return c;
    resetFailures();
    const profile::Settings got =
        profile::readAll(station, [this](const device::Request& r) { return profileTransact(r); });
    // A profile is saved complete or not at all, since a file with gaps would later pass for the
    // module's full settings. One refused read is enough to stop here, even though readAll() went
    // on with the others.
    if (got.keys().size() != profile::allKeys().size()) {
        // When each request was answered well but a setting is still absent, firstFailure_ is
        // empty and would give the code ExitOk. The substitute keeps the exit code a failing one.
        const Failure f = firstFailure_.code != ExitOk
                              ? firstFailure_
                              : Failure{ExitBadReply, QStringLiteral("a setting read back holds "
                                                                     "a value the module can't "
                                                                     "take")};
        return fail(f.code,
                    QStringLiteral("station %1: %2 settings of %3 read, %4; %5 not written")
                        .arg(station)
                        .arg(got.keys().size())
                        .arg(profile::allKeys().size())
                        .arg(f.error, file),
                    station);
    }
    // The file says which module it was read from, and when. A module that
    // doesn't give its ID is saved all the same, without it.
    profile::Origin origin;
    const auto id = device::readRequest(device::Item::RandomId, station);
    const QByteArray idReply = profileTransact(*id.request);
    // Anything but a data reply leaves moduleId unset. firstFailure_ isn't looked at again after
    // this, so a failed ID read can't turn a good save into an error.
    if (device::checkReply(*id.request, idReply) == device::ReplyCheck::Data) {
        if (const auto v = device::decode(*id.request, idReply))
            origin.moduleId = quint16(v->raw);
    }
    origin.readAt = QDateTime::currentDateTimeUtc();
    const QByteArray text = profile::write(got, origin);
    // With `-` the profile itself is the output. Returning here keeps the summary line or the
    // --json object from being mixed into it.
    if (file == QLatin1String("-")) {
        print(QString::fromUtf8(text).chopped(1));
        return ExitOk;
    }
    // Written whole or not at all: a full disk leaves the earlier file.
    if (const QString error = files::writeFile(file, text); !error.isEmpty())
        return fail(ExitFailure, QStringLiteral("station %1: %2").arg(station).arg(error), station);
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("saved"), file);
        o.insert(QStringLiteral("settings"), int(got.keys().size()));
        // The key is present in either case, with null for a module that gave no ID, so a reader
        // needn't test for it.
        o.insert(QStringLiteral("module-id"),
                 origin.moduleId ? QJsonValue(int(*origin.moduleId)) : QJsonValue());
        printJson(o);
    } else {
        print(QStringLiteral("station %1: %2 settings saved to %3")
                  .arg(station)
                  .arg(got.keys().size())
                  .arg(file));
    }
    return ExitOk;
}

int Client::configDiff(quint8 station, const profile::Settings& wanted)
{
    resetFailures();
    const profile::Settings got =
        profile::readAll(station, [this](const device::Request& r) { return profileTransact(r); });
    // Only a read that yielded nothing ends the comparison. After a partial one the settings that
    // were read are still compared, and the failure is reported along with them below.
    if (got.isEmpty())
        return fail(firstFailure_.code != ExitOk ? firstFailure_.code : ExitBadReply,
                    QStringLiteral("station %1: %2").arg(station).arg(firstFailure_.error),
                    station);
    const QList<profile::Difference> ds = profile::diff(wanted, got);
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        QJsonArray arr;
        for (const profile::Difference& d : ds) {
            QJsonObject j;
            j.insert(QStringLiteral("key"), profile::path(d.key));
            // Values as the file writes them (numbers as numbers), each
            // with its unit where it has one; "text" as the table says it.
            j.insert(QStringLiteral("file"), settingJson(d.key.item, d.fileValue));
            // moduleValue is empty when there is no value from the module to show. It becomes
            // null, which can't be mistaken for a setting of 0, and the module's unit is then left
            // out as well.
            j.insert(QStringLiteral("module"),
                     d.moduleValue ? settingJson(d.key.item, *d.moduleValue) : QJsonValue());
            if (d.fileUnit != device::Unit::None)
                j.insert(QStringLiteral("file-unit"),
                         QString::fromUtf8(device::unitSymbol(d.fileUnit)));
            if (d.moduleUnit != device::Unit::None && d.moduleValue)
                j.insert(QStringLiteral("module-unit"),
                         QString::fromUtf8(device::unitSymbol(d.moduleUnit)));
            j.insert(QStringLiteral("text"), profile::describe(d));
            arr.append(j);
        }
        o.insert(QStringLiteral("differences"), arr);
        o.insert(QStringLiteral("equal"), ds.isEmpty());
        // A partial read puts its error in the same object as the differences, so the output stays
        // one JSON object for the station.
        if (firstFailure_.code != ExitOk) {
            o.insert(QStringLiteral("error"), firstFailure_.error);
            o.insert(QStringLiteral("exit"), int(firstFailure_.code));
        }
        printJson(o);
    } else if (ds.isEmpty()) {
        print(QStringLiteral("station %1: the module carries %2").arg(station).arg(o_.args[1]));
    } else {
        print(QStringLiteral("station %1: %2 difference%3")
                  .arg(station)
                  .arg(ds.size())
                  .arg(ds.size() == 1 ? QString() : QStringLiteral("s")));
        for (const profile::Difference& d : ds)
            print(QStringLiteral("  ") + profile::describe(d));
    }
    // The failure takes precedence over ExitDiffers, because a list made from a partial read
    // doesn't settle whether the module matches. It also goes to the messages with --json.
    if (firstFailure_.code != ExitOk) {
        message(QStringLiteral("tk40m: station %1: %2").arg(station).arg(firstFailure_.error));
        return firstFailure_.code;
    }
    return ds.isEmpty() ? int(ExitOk) : int(ExitDiffers);
}

// Works in fixed stages: read the module, plan the writes from what was read, send them one by
// one, read everything back if asked, then report. Until the first step is sent each exit leaves
// the module as it was. A failed write skips the read-back but still reaches the report, so the
// caller learns which steps were done. With `record` the results and problems are stored there and
// the caller prints them.
int Client::configApply(quint8 station, const profile::Settings& wanted,
                        std::optional<qint64> newStation, profile::Record* record)
{
    resetFailures();
    const auto transact = [this](const device::Request& r) { return profileTransact(r); };
    const profile::Settings got = profile::readAll(station, transact);
    const QString who = QStringLiteral("station %1").arg(station);
    // For the exits that skip the report at the end. The text reaches the job record if one is
    // running, then either `record` or the messages, and with --json an object of its own, since
    // the closing object won't be printed.
    auto problem = [&](ExitCode code, const QString& text) {
        if (recording_)
            recording_->reason = text;
        if (record)
            record->problems << text;
        else
            message(QStringLiteral("tk40m: %1: %2").arg(who, text));
        if (o_.json && !record) {
            QJsonObject o;
            o.insert(QStringLiteral("station"), station);
            o.insert(QStringLiteral("error"), text);
            o.insert(QStringLiteral("exit"), int(code));
            printJson(o);
        }
        return int(code);
    };
    if (record && !got.isEmpty()) {
        // Found there only when it answered there.
        record->foundAt = station;
        record->before = got;
    }
    // A module that stops answering partway is left alone even if some settings were read. A
    // single refused read doesn't stop the job here: silent_ is clear, and planning goes on with
    // the settings that were got.
    if (got.isEmpty() || silent_.code != ExitOk)
        return problem(
            firstFailure_.code != ExitOk ? firstFailure_.code : ExitBadReply,
            QStringLiteral("reading the module: %1; nothing was written").arg(firstFailure_.error));
    if (record) {
        // The module's hardware number, read before anything is written: a
        // record of a run that fails still names the module.
        const auto id = device::readRequest(device::Item::RandomId, station);
        const QByteArray r = profileTransact(*id.request);
        if (device::checkReply(*id.request, r) == device::ReplyCheck::Data) {
            if (const auto v = device::decode(*id.request, r))
                record->moduleId = quint16(v->raw);
        }
        // Silence here means that the module was lost after its settings were read, so nothing is
        // written to it. A refusal only leaves the record without an ID, and the reset below
        // forgets it.
        if (silent_.code != ExitOk)
            return problem(silent_.code, QStringLiteral("reading the module's ID: %1; nothing was "
                                                        "written")
                                             .arg(silent_.error));
        resetFailures();
    }
    // Provisioning has just read the module's ID; anything else reads it
    // for its record.
    recordModule(station, got, record ? &record->moduleId : nullptr);
    profile::PlanOptions options;
    options.newStation = newStation;
    // Behind a gateway the line's settings are the gateway's (the console
    // refuses the same).
    options.lineFixed = line_.isNetwork();
    // Works from the two sets of settings alone and sends nothing, so a plan that can't be made is
    // still reported with "nothing was written".
    const profile::Plan plan = profile::plan(wanted, got, station, options);
    if (!plan)
        return problem(ExitUsage, plan.error + QStringLiteral("; nothing was written"));

    // Each write as it goes: a run that stops still shows what was done.
    profile::Run run(plan);
    QJsonArray steps;
    // In text mode a step is printed the moment it is settled. JSON steps are gathered instead and
    // printed in one object at the end, and with `record` nothing is shown, as the steps are
    // copied there whole.
    auto show = [&](const profile::StepResult& r) {
        if (record)
            return;
        if (o_.json) {
            QJsonObject j;
            j.insert(QStringLiteral("key"),
                     r.step.isRestart() ? QStringLiteral("restart") : profile::path(r.step.key));
            j.insert(QStringLiteral("outcome"), QLatin1String(profile::outcomeName(r.outcome)));
            j.insert(QStringLiteral("text"), profile::describe(r));
            steps.append(j);
        } else {
            print(QStringLiteral("  ") + profile::describe(r));
        }
    };
    if (!o_.json && !record)
        print(plan.steps.isEmpty()
                  ? QStringLiteral("%1: nothing to write, the module carries the file").arg(who)
                  : QStringLiteral("%1: %2 write%3")
                        .arg(who)
                        .arg(plan.steps.size())
                        .arg(plan.steps.size() == 1 ? QString() : QStringLiteral("s")));
    // Counts the steps that went out and were judged, and is also the index of the next result to
    // show.
    int done = 0;
    while (const profile::Step* s = run.next()) {
        const QByteArray reply = transact(s->request);
        // lastSent_ tells two kinds of empty reply apart. A write that went out unanswered may
        // have been carried out and must reach run.reply(). One that wasn't sent must not, or it
        // would be counted as possibly written. A step asked for after the module fell silent ends
        // here too, because profileTransact() then sends nothing.
        if (reply.isEmpty() && !lastSent_) {
            // It never left the PC (Ctrl-C or a line lost before it went).
            run.stop();
            break;
        }
        // What the engine decided of it, carried as it is: sent and not
        // confirmed or refused, it may have been written.
        run.reply(lastOutcome_, reply);
        show(run.results()[done++]);
        // The line failed or Ctrl-C: nothing more goes out.
        if (silent_.code == ExitPort || silent_.code == ExitInterrupted)
            run.stop();
    }
    // The results from `done` on belong to steps that never went out. They are shown as well, so
    // the list covers the plan to its end.
    for (int i = done; i < run.results().size(); ++i)
        show(run.results()[i]);

    int code = ExitOk;
    QString failure;
    for (const profile::StepResult& r : run.results()) {
        if (r.outcome == profile::Outcome::Written)
            continue;
        // The first step that wasn't written sets the exit code and the failure text. Later ones
        // are often just its consequence, so they only add to the record's problems.
        if (code == ExitOk) {
            // The cause goes before the step's own outcome. After Ctrl-C ahead of the third step,
            // that step is merely not sent and would give ExitFailure, while silent_ still holds
            // ExitInterrupted.
            code = silent_.code == ExitPort || silent_.code == ExitInterrupted
                       ? int(silent_.code)
                       : int(outcomeCode(r));
            failure = profile::describe(r);
        }
        if (record)
            record->problems << profile::describe(r);
    }
    int written = 0;
    int maybe = 0;
    for (const profile::StepResult& r : run.results()) {
        written += r.outcome == profile::Outcome::Written;
        maybe += r.outcome == profile::Outcome::MaybeWritten;
    }
    // With five results and a loop that ended while sending the fourth, `done` is 3 and two were
    // not sent. A refused step isn't among them, since it did go out.
    const int notSent = int(run.results().size()) - done;
    // Nothing refused, nothing wrong: cut short (a silent module), not failed.
    recordingCutShort_ = code != ExitOk && profile::cutShort(run.results());
    // Line settings written (or maybe) whose restart is not confirmed: where
    // the module may come up.
    const QString outlook = profile::restartOutlook(run.results(), got);
    if (record) {
        record->steps = run.results();
        if (!outlook.isEmpty())
            record->problems << outlook;
    }

    // With --verify (always when provisioning): reach the module where it
    // answers now and read everything back.
    const quint8 now = quint8(plan.after.station.value_or(station));
    // From here on `now` is the address the module answers at: the one the plan gives it, or the
    // old one when the plan names none.
    profile::Settings readBack;
    QList<profile::Difference> left;
    bool verified = false;
    // Skipped after a failed write, since it would then be unclear where the module answers. A
    // plan without steps is still verified, because its code is ExitOk.
    if (code == ExitOk && (o_.verify || record)) {
        QString error;
        // Only the line settings that the plan names are changed and the rest stay as they are. If
        // nothing changed, reach() returns without touching the port.
        if (!reach(pcLine(plan.after, line_.settings()), &error))
            return problem(ExitPort, error);
        resetFailures();
        // After a restart the module may be deaf for a while: its station is
        // asked until it answers or the wait is over.
        if (!run.results().isEmpty() && run.results().last().step.isRestart()) {
            // The limit is measured on the line's own clock, the one its waits run on. It is
            // tested after a request has ended, so the last request may run past the three
            // seconds.
            const auto until = line_.now() + std::chrono::seconds(3);
            const auto ask = device::readRequest(device::Item::Station, now);
            while (true) {
                const QByteArray r = profileTransact(*ask.request);
                // Any bytes end the wait, even a refusal or a reply with a wrong CRC: they show
                // that something answers again, and the full read that follows judges it properly.
                if (!r.isEmpty() || line_.now() >= until || silent_.code == ExitPort ||
                    silent_.code == ExitInterrupted)
                    break;
                // An unanswered request sets silent_. Without this reset the loop would go round
                // without sending anything until the time was up.
                resetFailures();
            }
            // Time-outs during the restart are expected and must not count against the read-back.
            // If the module is still silent, readAll() finds that out anew.
            resetFailures();
        }
        readBack = profile::readAll(now, transact);
        profile::Settings expected = wanted;
        // The given station overrides the file's. With a file that names station 1 and a new
        // station of 12, the module is right to answer 12, and without this line that would be
        // listed as a difference.
        if (newStation)
            expected.set(device::Item::Station, -1, *newStation);
        left = profile::diff(expected, readBack);
        // Both conditions are needed, as a comparison proves nothing about a setting whose read
        // failed.
        verified = left.isEmpty() && firstFailure_.code == ExitOk;
        // A failed read is reported ahead of differences, since some of these may only be settings
        // that couldn't be read.
        if (firstFailure_.code != ExitOk) {
            code = firstFailure_.code;
            failure = QStringLiteral("read-back at station %1, %2: %3")
                          .arg(now)
                          .arg(line_.settings().text(), firstFailure_.error);
        } else if (!left.isEmpty()) {
            code = ExitDiffers;
            failure = QStringLiteral("read-back at station %1: %2 setting%3 not as the file")
                          .arg(now)
                          .arg(left.size())
                          .arg(left.size() == 1 ? QString() : QStringLiteral("s"));
        }
        if (recording_ && !readBack.isEmpty())
            recording_->settingsAfter = profile::write(readBack);
        if (record) {
            for (const profile::Difference& d : left)
                record->problems << QStringLiteral("read back: ") + profile::describe(d);
            if (firstFailure_.code != ExitOk)
                record->problems << failure;
        }
    }
    if (recording_) {
        if (code != ExitOk)
            recording_->reason = failure;
        // The job record moves to the new address only when the steps all succeeded or the module
        // was read there. After a doubtful write it keeps the station it was begun with.
        if (code == ExitOk || !readBack.isEmpty())
            recording_->station = now;
    }
    // Provisioning prints one record line of its own, so none of the output below applies to it.
    if (record) {
        record->readBack = readBack;
        return code;
    }
    if (o_.json) {
        QJsonObject o;
        o.insert(QStringLiteral("station"), station);
        o.insert(QStringLiteral("steps"), steps);
        o.insert(QStringLiteral("written"), written);
        o.insert(QStringLiteral("may-have-been-written"), maybe);
        // Counts refused steps together with those never sent. Of five steps with three written,
        // one doubtful and one refused, this gives 1, although each of them went out.
        o.insert(QStringLiteral("not-written"), int(run.results().size()) - written - maybe);
        if (!outlook.isEmpty())
            o.insert(QStringLiteral("after-restart"), outlook);
        // After a failed write there was no read-back, and an entry saying `verified` is false
        // would look like the result of a comparison. The keys are left out in that case.
        if (o_.verify && (code == ExitOk || code == ExitDiffers || !readBack.isEmpty())) {
            QJsonArray l;
            for (const profile::Difference& d : left)
                l.append(profile::describe(d));
            o.insert(QStringLiteral("verified"), verified);
            o.insert(QStringLiteral("read-back-differences"), l);
        }
        if (code != ExitOk) {
            o.insert(QStringLiteral("error"), failure);
            o.insert(QStringLiteral("exit"), code);
        }
        printJson(o);
    } else {
        // With three steps written, one unanswered and one never sent, this reads "3 of 5 written,
        // 1 may have been written (no reply), 1 not sent". The last two parts vanish when their
        // counts are zero.
        if (!run.results().isEmpty())
            print(QStringLiteral("%1: %2 of %3 written%4%5")
                      .arg(who)
                      .arg(written)
                      .arg(run.results().size())
                      .arg(maybe > 0 ? QStringLiteral(", %1 may have been written (%2)")
                                           .arg(maybe)
                                           .arg(maybeWrittenWhy(silent_.code != ExitOk
                                                                    ? silent_.outcome
                                                                    : Outcome::NoReply))
                                     : QString())
                      .arg(notSent > 0 ? QStringLiteral(", %1 not sent").arg(notSent) : QString()));
        if (!outlook.isEmpty())
            print(QStringLiteral("%1: %2").arg(who, outlook));
        // When the read-back was skipped, `left` is empty and `verified` is false, so nothing is
        // printed here.
        if (o_.verify && code != ExitPort) {
            for (const profile::Difference& d : left)
                print(QStringLiteral("  read back: ") + profile::describe(d));
            if (verified)
                print(QStringLiteral("%1: verified at station %2, %3: every setting as the file")
                          .arg(who)
                          .arg(now)
                          .arg(line_.settings().text()));
        }
    }
    if (outputFailed_) {
        // The output was lost while the job ran on: what was written goes
        // where it can still be read.
        if (!run.results().isEmpty())
            message(QStringLiteral("tk40m: %1: %2 of %3 written, %4 may have been written, %5 "
                                   "not sent (the output was lost)")
                        .arg(who)
                        .arg(written)
                        .arg(run.results().size())
                        .arg(maybe)
                        .arg(notSent));
        else
            message(QStringLiteral("tk40m: %1: nothing written, the module carries the file "
                                   "(the output was lost)")
                        .arg(who));
        if (!outlook.isEmpty())
            message(QStringLiteral("tk40m: %1: %2").arg(who, outlook));
    }
    if (code != ExitOk)
        message(QStringLiteral("tk40m: %1: %2").arg(who, failure));
    return code;
}

// Checks what was typed and the file, makes sure the new address is free, then lets configApply()
// do the work with a record that always asks for verification. Once a job has begun, one record
// line is printed whether it passes or fails.
int Client::cmdProvision()
{
    if (o_.args.size() != 1)
        return fail(ExitUsage, QStringLiteral("provision takes a file (see tk40m --help)"));
    if (o_.newStation.isEmpty())
        return fail(ExitUsage, QStringLiteral("provision needs --new-station N"));
    QString error;
    const auto st = parseStation(o_.newStation, &error);
    // Station 0 addresses every module on the line at once, so it can't be the address of one.
    if (!st || *st == 0)
        return fail(ExitUsage, QStringLiteral("--new-station must be a whole number 1..247, not %1")
                                   .arg(codec::quoted(o_.newStation)));
    int code = ExitOk;
    const auto stations = stationsOrFail(false, &code);
    if (!stations)
        return code;
    const auto wanted = readProfileFile(o_.args[0], &code);
    if (!wanted)
        return code;
    if (const int c = recordsReadyOrFail(); c != ExitOk)
        return c;
    if (const int c = openOrFail(); c != ExitOk)
        return c;
    profile::Record record;
    const quint8 station = quint8(stations->first());
    // One meaning, pass or fail: the station the module is given.
    record.station = quint8(*st);
    // The new address must be free: a module already answering there would
    // share it with this one, and every reply at it would collide.
    if (quint8(*st) != station) {
        // Reached only when the address really changes. If it stays the same, the module being set
        // up would itself answer and be taken for a stranger.
        resetFailures();
        // A survey's question: once with the survey's short wait, then once
        // more with its full wait (a module answers within it or not at
        // all); a given --timeout is the wait of both.
        const auto ask = device::readRequest(device::Item::Station, quint8(*st));
        // Looks at whether the option was typed, not at its value, so a given time-out equal to
        // the default still replaces both waits.
        const bool fixed = o_.given.contains(QStringLiteral("--timeout"));
        const std::chrono::nanoseconds waits[] = {
            fixed ? std::chrono::nanoseconds(o_.timeout)
                  : survey::floorWait(o_.line.baud, o_.line.charTime()),
            fixed ? std::chrono::nanoseconds(o_.timeout)
                  : std::chrono::nanoseconds(survey::FirstWait)};
        // The loop below is the repetition, with a different wait each time. Retries inside the
        // transactor would multiply both waits.
        tx_.setRetries(0);
        TransactionResult r;
        for (const auto wait : waits) {
            tx_.setTimeout(wait);
            // Goes to the transactor directly, past exchange() and profileTransact(), because
            // silence is the wanted answer here and must not be noted as a failure.
            r = tx_.run(ask.request->frame());
            // Stops at the first sign of life. Stray bytes count even when the outcome is NoReply,
            // since they may come from a module that shares the address.
            if (r.outcome != Outcome::NoReply || !r.received.isEmpty())
                break;
            // Nobody answered: no late answer of it can come after the full
            // wait, and none is waited for.
            tx_.forgetOutstanding();
        }
        // configApply() uses the same transactor, so the command line's values have to be back
        // before it runs.
        tx_.setRetries(o_.retries);
        tx_.setTimeout(o_.timeout);
        if (o_.trace && r.outcome == Outcome::NoReply && r.received.isEmpty())
            message(QStringLiteral("# presence check: nothing answers at station %1; it is free")
                        .arg(*st));
        // An interrupted question says nothing about the address, so this is neither free nor
        // taken and ends the job with its own exit code.
        if (r.outcome == Outcome::Interrupted || r.outcome == Outcome::LineLost) {
            // The job had begun: its record is printed and kept, saying that
            // nothing was asked of the module nor written.
            const int c = r.outcome == Outcome::Interrupted ? ExitInterrupted : ExitPort;
            record.time = QDateTime::currentDateTimeUtc();
            record.problems << QStringLiteral("asking whether station %1 is free: %2; nothing "
                                              "was written")
                                   .arg(*st)
                                   .arg(r.outcome == Outcome::Interrupted
                                            ? QStringLiteral("interrupted")
                                            : r.error);
            records::Job job;
            recordBegin(&job, records::Kind::Provision, station, o_.args[0]);
            if (recording_)
                recording_->reason = record.problems.first();
            const QString line = QString::fromUtf8(profile::recordLine(record)).trimmed();
            print(line);
            if (outputFailed_)
                message(line);
            recordEnd(c);
            message(QStringLiteral("tk40m: provision failed: ") + record.problems.first());
            return c;
        }
        // Any reply, refusal, collision or stray bytes count as an address in use. Only complete
        // silence lets the job go on, because moving a module onto a used address would make both
        // unreachable there.
        if (r.outcome != Outcome::NoReply || !r.received.isEmpty()) {
            record.time = QDateTime::currentDateTimeUtc();
            record.foundAt = station;
            record.problems << QStringLiteral("station %1 already answers on %2 (%3): another "
                                              "module has that address; nothing was written")
                                   .arg(*st)
                                   .arg(device_,
                                        r.outcome == Outcome::Collision
                                            ? QStringLiteral("several modules answered: ") +
                                                  codec::GetHEXString(r.received)
                                        : r.outcome == Outcome::NoReply ||
                                                r.outcome == Outcome::BadCrc ||
                                                r.outcome == Outcome::Mismatch
                                            ? QStringLiteral("bytes came: ") +
                                                  codec::GetHEXString(r.received)
                                            : QStringLiteral("it replied"));
            print(QString::fromUtf8(profile::recordLine(record)).trimmed());
            message(QStringLiteral("tk40m: provision refused: ") + record.problems.first());
            return ExitUsage;
        }
    }
    records::Job job;
    // Comes before configApply(), which adds the settings read, the reason and the final station
    // to the running job.
    recordBegin(&job, records::Kind::Provision, station, o_.args[0]);
    code = configApply(station, *wanted, *st, &record);
    record.time = QDateTime::currentDateTimeUtc();
    // Both are tested because configApply() can note a problem without a failing code, as it does
    // with the outlook after a restart. The next lines turn such a run into ExitDiffers, so the
    // exit code and the record agree.
    record.pass = code == ExitOk && record.problems.isEmpty();
    if (code == ExitOk && !record.pass)
        code = ExitDiffers;
    const QString line = QString::fromUtf8(profile::recordLine(record)).trimmed();
    print(line);
    if (outputFailed_)
        message(line); // the output was lost: the record still reaches the operator
    if (recording_) {
        if (record.moduleId)
            recording_->moduleId = record.moduleId;
        // Replaces the single reason set by configApply() with the whole list of problems. After a
        // pass the list is empty and so is the reason.
        recording_->reason = record.problems.join(QStringLiteral("; "));
    }
    // Comes last, once the code is final and the job has its ID and reason.
    recordEnd(code);
    if (!record.pass)
        message(QStringLiteral("tk40m: provision failed: %1")
                    .arg(record.problems.join(QStringLiteral("; "))));
    return code;
}

} // namespace cli
