// Verification on the command line: a plan file's points on each channel,
// the reference asked on the terminal or read from a calibrator's own
// command, the zero trimmed where the plan and --trim allow, the certificate
// printed (--json) and written (--certificate).
#include "client.h"

#include "certificate.h"
#include "certificatefile.h"
#include "planfile.h"
#include "profile.h"
#include "tk40m_version.h"
#include "verify.h"
#include "verifyrecord.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cmath>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <csignal>
#include <unistd.h>
#endif

namespace cli
{

namespace
{

using linking::Outcome;

/// How long a --reference-from command may take.
constexpr int ReferenceCommandMs = 60000;

/// The environment of the calibrator's command: an ordinary one (the
/// search path, home, user, shell, terminal, language and time zone) and the
/// TK40M_* variables, never the records' secrets (PGPASSWORD and every other
/// PG* variable) or anything else of this process's.
QProcessEnvironment calibratorEnvironment()
{
    // This list and the two prefixes below decide what the command sees. A variable matching
    // neither stays behind, so a secret added to this process's environment later is withheld
    // without a change here.
    static const char* const ordinary[] = {"PATH",  "HOME",   "USER",    "LOGNAME",
                                           "SHELL", "TERM",   "LANG",    "LANGUAGE",
                                           "TZ",    "TMPDIR", "DISPLAY", "XDG_RUNTIME_DIR"};
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment env;
    for (const char* name : ordinary) {
        // A variable that is not set must stay unset for the command: inserting the empty default
        // that value() gives would define it as an empty string.
        if (system.contains(QLatin1String(name)))
            env.insert(QLatin1String(name), system.value(QLatin1String(name)));
    }
    // An inherited TK40M_CHANNEL, TK40M_REFERENCE or TK40M_UNIT is copied here as well; cmdVerify
    // inserts its own afterwards, which replace it.
    for (const QString& name : system.keys()) {
        if (name.startsWith(QLatin1String("LC_")) || name.startsWith(QLatin1String("TK40M_")))
            env.insert(name, system.value(name));
    }
    return env;
}

/// The first decimal number in `text` ("50.02", "-0.5 degC", "READ 12.004 mA").
std::optional<double> firstNumber(const QString& text, int* decimals)
{
    // The pattern may match anywhere in the text, so words before the number do no harm, but a
    // digit in a label counts: "CH2 50.1" gives 2. The reading has to be the first number printed.
    // The decimal sign is the point.
    static const QRegularExpression re(QStringLiteral("[-+]?(\\d+(\\.\\d*)?|\\.\\d+)"));
    const auto m = re.match(text);
    // Without a match *decimals keeps the caller's value.
    if (!m.hasMatch())
        return std::nullopt;
    *decimals = verify::decimalsOf(m.captured(0));
    bool ok = false;
    const double v = m.captured(0).toDouble(&ok);
    // A very long run of digits matches the pattern but overflows a double, and is refused like a
    // text without a number. *decimals is already set by then, so it means something only together
    // with a returned value.
    return ok && std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
}

QString numberText(double v, int decimals)
{
    return device::fixedText(v, decimals);
}

/// One line per point for the terminal: "CH1 as-found 50.0 °C: mean 50.02 °C,
/// spread 0.10, error +0.02 °C (+0.02 % of span), pass".
QString pointLine(const verify::ChannelResult& c, verify::Phase phase, const verify::PointResult& p)
{
    // A scaled value has no unit (its reference shows the signal it came from).
    const QString symbol = QString::fromUtf8(device::unitSymbol(c.unit));
    // The blank belongs to the unit, so that a value without one leaves no stray space before the
    // comma that follows it.
    const QString unit = symbol.isEmpty() ? QString() : QLatin1Char(' ') + symbol;
    QString line =
        QStringLiteral("CH%1 %2 %3: ")
            .arg(c.plan.channel + 1)
            .arg(QLatin1String(verify::phaseName(phase)),
                 p.signalReference ? verify::referenceText(p)
                                   : verify::withUnit(p.reference, c.unit, p.referenceDecimals));
    // A point without an error has nothing to compare, and its note says why. The line below reads
    // p.stats without testing it, so it relies on stats being there whenever error is.
    if (!p.error)
        return line + p.note;
    // All six texts go into one arg() call: they are put in at once, so a "%" followed by a digit
    // in one of them is not taken for a place marker. The unit, %2, serves both the mean and the
    // error.
    line += QStringLiteral("mean %1%2, spread %3, error %4%2 (%5 % of span), %6")
                .arg(verify::readingText(c, p), unit, numberText(p.stats->spread, c.decimals),
                     verify::errorText(c, p), verify::percentText(p),
                     p.pass ? QStringLiteral("pass") : QStringLiteral("FAIL"));
    if (!p.failures().isEmpty())
        line += QStringLiteral(" (failed samples, not averaged: %1)")
                    .arg(p.failures().join(QStringLiteral(", ")));
    return line;
}

} // namespace

// Works in four stages. The arguments, plan and folders are checked first, and every usage error
// returns before the port is opened. The loop then does what verify::Run asks for next (a
// reference, a wait, a request) and hands back what came of it; the order of points and the
// judgement are the Run's. The certificate is built from its result, also after a run that was
// stopped. Last, the exit code is chosen and the record closed with it.
int Client::cmdVerify()
{
    if (o_.args.size() != 1)
        return fail(ExitUsage, QStringLiteral("verify takes one plan file"));
    const QString file = o_.args.first();
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return fail(ExitUsage, QStringLiteral("%1: %2").arg(file, f.errorString()));
    QByteArray text;
    // readLimited() answers with a text: empty means the file was within the limit and `text` can
    // be parsed.
    if (const QString tooLarge =
            profile::readLimited(f, verify::MaxPlanFileSize, QStringLiteral("a plan"), &text);
        !tooLarge.isEmpty())
        return fail(ExitUsage, QStringLiteral("%1: %2 (nothing was sent)").arg(file, tooLarge));
    const verify::ParsedPlan parsed = verify::parsePlan(text);
    if (!parsed)
        return fail(ExitUsage, QStringLiteral("%1: %2 (nothing was sent)").arg(file, parsed.error));
    // A copy, because --channel may narrow it below. The run and the certificate are both given
    // this narrowed plan, not the file's full one.
    verify::Plan plan = *parsed.plan;
    if (!o_.channels.isEmpty()) {
        const auto chosen = parseChannels(o_.channels);
        if (!chosen)
            return fail(ExitUsage,
                        QStringLiteral("--channel must be channels 1..4 or 'all', not '%1'")
                            .arg(o_.channels));
        // The outer loop goes over the option's channels, so the kept plans follow that order and
        // not the file's. Channels count from 0 here and from 1 in the messages, hence the + 1.
        QList<verify::ChannelPlan> kept;
        for (int ch : *chosen) {
            bool found = false;
            for (const verify::ChannelPlan& c : plan.channels) {
                if (c.channel == ch) {
                    kept << c;
                    found = true;
                }
            }
            // One channel missing from the plan refuses the whole command; verifying just the
            // others could pass for a full check.
            if (!found)
                return fail(ExitUsage,
                            QStringLiteral("--channel: the plan has no CH%1").arg(ch + 1));
        }
        plan.channels = kept;
    }
    // A trim takes two consents, the plan's and the option's. A plan that allows it but is run
    // without --trim goes on, with RunOptions carrying false.
    if (o_.trim && !plan.trimAllowed)
        return fail(ExitUsage, QStringLiteral("--trim: the plan %1 allows no trim (\"trim\": "
                                              "{\"allowed\": true}); nothing was sent")
                                   .arg(file));
    // The reference standard's and the instrument's fields.
    verify::ReferenceStandard standard;
    if (!o_.standard.isEmpty()) {
        // split() keeps empty parts, so ";;;;" counts as five fields: a field may be left blank,
        // but its semicolon may not be left out.
        const QStringList f = o_.standard.split(QLatin1Char(';'));
        if (f.size() != 5)
            return fail(ExitUsage, QStringLiteral("--standard takes INSTRUMENT;SERIAL;CERTIFICATE;"
                                                  "DUE;U (five fields), not '%1'")
                                       .arg(o_.standard));
        standard = {f[0].trimmed(), f[1].trimmed(), f[2].trimmed(), f[3].trimmed(),
                    device::parseDecimal(f[4].trimmed())};
        // A blank uncertainty is accepted as not given. Only a text that is there must be a
        // number: "0" passes, "-0.1" and "abc" are refused.
        if (!f[4].trimmed().isEmpty() && (!standard.uncertainty || *standard.uncertainty < 0))
            return fail(ExitUsage, QStringLiteral("--standard: the uncertainty '%1' is not a "
                                                  "number of 0 or more")
                                       .arg(f[4].trimmed()));
    }
    verify::Instrument instrument;
    if (!o_.instrument.isEmpty()) {
        const QStringList f = o_.instrument.split(QLatin1Char(';'));
        if (f.size() != 3)
            return fail(ExitUsage, QStringLiteral("--instrument takes TAG;SERIAL;LOCATION (three "
                                                  "fields), not '%1'")
                                       .arg(o_.instrument));
        instrument = {f[0].trimmed(), f[1].trimmed(), f[2].trimmed()};
    }
    QStringList referenceCommand;
    // Whether the option was given is asked, not whether its text is empty: --reference-from "" is
    // then an error instead of a silent change to asking on the terminal.
    if (o_.given.contains(QStringLiteral("--reference-from"))) {
        // splitCommand() heeds quotes but starts no shell: pipes, redirections and $variables in
        // the option are passed on as plain arguments.
        referenceCommand = QProcess::splitCommand(o_.referenceFrom);
        if (referenceCommand.isEmpty())
            return fail(ExitUsage, QStringLiteral("--reference-from needs a command"));
    }
    // Two files are written from one base name, so a typed extension is taken off: "ch1.pdf"
    // becomes "ch1" and gives ch1.json and ch1.pdf. Any other ending is kept as part of the name.
    QString certificateBase = o_.certificate;
    if (certificateBase.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive) ||
        certificateBase.endsWith(QLatin1String(".json"), Qt::CaseInsensitive))
        certificateBase = certificateBase.left(certificateBase.lastIndexOf(QLatin1Char('.')));
    // The certificate's folder is checked before anything is sent: a run is
    // not made for a certificate that can't be written.
    if (!certificateBase.isEmpty()) {
        // absolutePath() gives the folder the base name lies in; for a bare name that is the
        // current directory.
        const QFileInfo folder(QFileInfo(certificateBase).absolutePath());
        if (!folder.isDir() || !folder.isWritable())
            return fail(ExitUsage, QStringLiteral("--certificate: the folder %1 %2; nothing was "
                                                  "sent")
                                       .arg(folder.absoluteFilePath(),
                                            folder.isDir() ? QStringLiteral("can't be written")
                                                           : QStringLiteral("does not exist")));
    }
    // A run that may write the trim checks first that its record can be kept.
    if (o_.trim) {
        if (const int code = recordsReadyOrFail(); code != ExitOk)
            return code;
    }
    if (const int code = openOrFail(); code != ExitOk)
        return code;

    // The record is begun before the module is asked anything: a run cut
    // short (a pulled cable, the client killed) leaves it "interrupted".
    records::Job job;
    // From here on nothing returns early: each way of stopping leaves the loop and reaches
    // recordEnd() at the bottom. The run also goes on without a record, so each use of recording_
    // is guarded.
    recordBegin(&job, records::Kind::Verification, station(), file);
    verify::Run run(plan, station(), verify::RunOptions{o_.trim});
    // The module's ID and each channel's input type and offset are noted
    // in the record as they are read.
    auto noteRead = [&] {
        // Called after every reply, samples included, so it compares first and calls recordNote()
        // only when the ID or the settings have changed.
        if (!recording_)
            return;
        const QByteArray before = verify::settingsBefore(run.result());
        if (run.result().moduleId == recording_->moduleId && before == recording_->settingsBefore)
            return;
        recording_->moduleId = run.result().moduleId;
        recording_->settingsBefore = before;
        recordNote();
    };
    // Zero of the run's time. What now() returns and the `until` of a Settle action both count
    // from here, on the line's clock, so the two can be compared.
    const auto start = line_.now();
    auto now = [&] { return std::chrono::duration_cast<verify::Millis>(line_.now() - start); };
    // A later good exchange does not clear it. That does no harm to a run that recovered, because
    // it is read only when the verdict is NotDone.
    Failure lineFailure; // the last exchange that failed, for the exit code
    std::chrono::nanoseconds lineTime{0};
    QString stopText;

    // The reference of one point: from the command, or typed on the terminal
    // (Enter alone takes the nominal value).
    int referenceDecimals = 2; // of the last reference read
    // Each path that returns no value sets stopText first: the caller stops the run with that
    // text, and the exit code uses it to tell a missing reference from a line failure. Each path
    // that returns a value also sets referenceDecimals.
    auto reference = [&](const verify::Action& a) -> std::optional<double> {
        const QString unit = QString::fromUtf8(device::unitSymbol(a.unit));
        const QString nominal = verify::withUnit(a.nominal, a.unit);
        if (!referenceCommand.isEmpty()) {
            QProcess p;
            QProcessEnvironment env = calibratorEnvironment();
            // Channels are numbered from 1 for the command, as on the terminal: channel 0 goes out
            // as "1".
            env.insert(QStringLiteral("TK40M_CHANNEL"), QString::number(a.channel + 1));
            env.insert(QStringLiteral("TK40M_REFERENCE"), numberText(a.nominal, 3));
            env.insert(QStringLiteral("TK40M_UNIT"), unit);
            p.setProcessEnvironment(env);
            // Only standard output is searched for the reading. Were the error output mixed in, a
            // digit in a warning could be taken as the reference.
            p.setProcessChannelMode(QProcess::SeparateChannels);
            // The command gets no terminal input, so it can't swallow what the operator types for
            // the client.
            p.setStandardInputFile(QProcess::nullDevice());
#ifdef Q_OS_UNIX
            // The command and whatever it starts are one process group, ended
            // together: no calibrator script left running behind the client.
            p.setChildProcessModifier([] { ::setpgid(0, 0); });
#endif
            p.start(referenceCommand.first(), referenceCommand.mid(1));
            if (!p.waitForStarted(5000)) {
                stopText = QStringLiteral("--reference-from: %1 can't be started: %2")
                               .arg(referenceCommand.first(), p.errorString());
                return std::nullopt;
            }
            auto endCommand = [&p] {
#ifdef Q_OS_UNIX
                // The minus sign addresses the whole process group. The test for pid > 0 is
                // essential: processId() is 0 once the process has ended, and kill(0, ...) would
                // hit the client's own group.
                if (const auto pid = pid_t(p.processId()); pid > 0)
                    ::kill(-pid, SIGKILL);
#endif
                p.kill();
                // Waits for the killed process to be collected, so that `p` is not destroyed while
                // it still runs.
                p.waitForFinished(1000);
            };
            // Waited for in short slices: Ctrl-C, SIGTERM or a hang-up ends
            // the command at once. Another program runs on the wall clock,
            // not on the line's.
            const auto until = Clock::now() + std::chrono::milliseconds(ReferenceCommandMs);
            while (!p.waitForFinished(50)) {
                // waitForFinished() returns false when the slice runs out, but also when the
                // process had already ended before the call. Without this test the second case
                // would loop until the time limit.
                if (p.state() == QProcess::NotRunning)
                    break;
                if (interruptRequested()) {
                    endCommand();
                    stopText = QStringLiteral("interrupted");
                    return std::nullopt;
                }
                if (Clock::now() >= until) {
                    endCommand();
                    stopText = QStringLiteral("--reference-from: %1 gave no answer within %2 s")
                                   .arg(referenceCommand.first())
                                   .arg(ReferenceCommandMs / 1000);
                    return std::nullopt;
                }
            }
            const QString output = QString::fromLocal8Bit(p.readAllStandardOutput());
            // Checked before the output is searched: a command that crashed or reported failure
            // may have printed a number all the same, and that number must not become a reference.
            if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
                stopText = QStringLiteral("--reference-from: %1 ended with exit code %2 for %3 on "
                                          "CH%4")
                               .arg(referenceCommand.first())
                               .arg(p.exitCode())
                               .arg(nominal)
                               .arg(a.channel + 1);
                return std::nullopt;
            }
            // The decimals are taken from the printed text, since the double no longer tells 50.0
            // from 50.00.
            const auto v = firstNumber(output, &referenceDecimals);
            if (!v) {
                stopText = QStringLiteral("--reference-from: %1 printed no number for %2 on CH%3: "
                                          "'%4'")
                               .arg(referenceCommand.first(), nominal)
                               .arg(a.channel + 1)
                               .arg(output.trimmed().left(80));
                return std::nullopt;
            }
            message(QStringLiteral("CH%1: reference %2 %3 (from %4)")
                        .arg(a.channel + 1)
                        .arg(numberText(*v, 3), unit, referenceCommand.first()));
            return v;
        }
        for (;;) {
            message(QStringLiteral("set CH%1 to %2, press Enter (or type the reference's "
                                   "reading in %3, then Enter)")
                        .arg(a.channel + 1)
                        .arg(nominal, unit));
            char buffer[256];
            // A null result means the input ended or the read was broken off; interruptRequested()
            // tells Ctrl-C from a closed input.
            if (!std::fgets(buffer, sizeof buffer, stdin)) {
                stopText = interruptRequested()
                               ? QStringLiteral("interrupted")
                               : QStringLiteral("no reference for %1 on CH%2: standard input "
                                                "ended")
                                     .arg(nominal)
                                     .arg(a.channel + 1);
                return std::nullopt;
            }
            const QString typed = QString::fromLocal8Bit(buffer).trimmed();
            // The count is set back to 2 because the point before may have left another one, such
            // as 3 after a typed "12.004".
            if (typed.isEmpty()) {
                referenceDecimals = 2;
                return a.nominal;
            }
            if (const auto v = device::parseDecimal(typed)) {
                referenceDecimals = verify::decimalsOf(typed);
                return v;
            }
            // A typing slip only asks again, whereas a command that prints no number stops the
            // run: nobody is there to correct it.
            message(QStringLiteral("'%1' is not a number").arg(typed));
        }
    };

    // Each pass takes one action and feeds one answer back: referenceSet(), tick() or reply(). A
    // `break` inside the switch leaves only the switch; after run.stop() it is finished() that
    // ends the loop.
    while (!run.finished()) {
        if (interruptRequested()) {
            run.stop(QStringLiteral("interrupted"));
            break;
        }
        const verify::Action a = run.next();
        switch (a.kind) {
        case verify::Action::Kind::Done:
            break;
        case verify::Action::Kind::Reference: {
            const auto v = reference(a);
            if (!v) {
                run.stop(stopText);
                break;
            }
            // The time is taken once the reference is in, so the minutes an operator spends
            // setting the calibrator lie before it.
            run.referenceSet(*v, now(), referenceDecimals);
            break;
        }
        case verify::Action::Kind::Settle:
            line_.sleepUntil(start + a.until);
            // The run is told the time actually reached, not a.until, and decides itself whether
            // the wait is over.
            run.tick(now());
            break;
        case verify::Action::Kind::Send: {
            // Line time: the whole exchange as the client lives it, the
            // request's own bytes on the line included.
            const auto sentAt = line_.now();
            const TransactionResult r = tx_.run(a.request.frame());
            // Retries, the quiet waits before them and the echo probe ahead of a write all happen
            // inside tx_.run(), so they count as line time too.
            lineTime += line_.now() - sentAt;
            // Left empty, it tells the run that the request went unanswered.
            QByteArray reply;
            switch (r.outcome) {
            case Outcome::Reply:
            case Outcome::Exception:
                reply = r.reply;
                // An exception is still a good frame: the run gets it as the reply, and the
                // failure is noted only for the exit code.
                if (r.outcome == Outcome::Exception)
                    lineFailure = {ExitException, a.text};
                break;
            case Outcome::BadCrc:
            case Outcome::Collision:
                // The garbled bytes are passed on, so that the run can tell a damaged answer from
                // silence.
                reply = r.received;
                lineFailure = {ExitBadReply, a.text};
                break;
            case Outcome::NoReply:
            case Outcome::Mismatch:
                // After a Mismatch bytes did arrive, but none that answer this request; they are
                // not handed to the run, which sees no reply.
                lineFailure = {ExitNoReply, a.text};
                break;
            case Outcome::Interrupted:
            // `sent` is set just before the write to the port, so a write that failed half way
            // counts as sent.
            case Outcome::LineLost:
                // A request that left the PC is taken as unanswered first, so
                // that a write is said to be possibly written; one that never
                // left is not written.
                if (r.sent)
                    run.reply(QByteArray(), now());
                if (r.outcome == Outcome::LineLost)
                    lineFailure = {ExitPort, r.error};
                run.stop(r.outcome == Outcome::Interrupted
                             ? QStringLiteral("interrupted")
                             : QStringLiteral("the port failed: %1").arg(r.error));
                // Goes straight back to the loop: the run has had its answer for this request
                // above, and the reply() below would give it a second one.
                continue;
            }
            const verify::Phase phase = a.phase;
            // A channel's number is not its place in the result: with CH3 alone in the plan,
            // a.channel is 2 and the index 0. It is -1 for a request whose channel is not in the
            // result.
            const int channelIndex = [&] {
                for (int i = 0; i < run.result().channels.size(); ++i)
                    if (run.result().channels[i].plan.channel == a.channel)
                        return i;
                return -1;
            }();
            // One reply can add several entries to `written`, or none. The size before it marks
            // where the new ones start, so each is shown once.
            const int writtenBefore = int(run.result().written.size());
            run.reply(reply, now());
            noteRead();
            for (int i = writtenBefore; i < run.result().written.size(); ++i)
                message(run.result().written[i]);
            if (channelIndex >= 0 && a.request.item == device::Item::LowerLimit) {
                // Verified on the scaled value: the limits that convert the reference.
                const verify::ChannelResult& c = run.result().channels[channelIndex];
                // Shown only if both limits are known after this reply. They are whole tenths:
                // 1000 is shown as 100.0.
                if (c.lowerLimit && c.upperLimit)
                    message(QStringLiteral("CH%1 range limits read: lower %2, upper %3; the "
                                           "reference, set in %4, is converted by them")
                                .arg(a.channel + 1)
                                .arg(numberText(double(*c.lowerLimit) / 10.0, 1),
                                     numberText(double(*c.upperLimit) / 10.0, 1),
                                     QString::fromUtf8(device::unitSymbol(
                                         device::inputTypeOfCode(c.plan.inputType)->unit))));
            }
            // A point is done when the run has moved past it.
            if (channelIndex >= 0 && a.sample) {
                const verify::ChannelResult& c = run.result().channels[channelIndex];
                const auto& pass = phase == verify::Phase::AsFound ? c.asFound : c.asLeft;
                // A look ahead: the action is not carried out here, and the loop asks for it
                // again. This relies on next() giving the same action until an answer is fed back.
                const verify::Action n = run.next();
                // The point goes on only if the next action is a sample of the same channel, phase
                // and point. After the last sample of point 0, a sample of point 1, a Settle or a
                // Done all mean it has moved.
                const bool moved = n.kind != verify::Action::Kind::Send || !n.sample ||
                                   n.channel != a.channel || n.phase != phase || n.point != a.point;
                // A point the run gave up may have no entry in the results; the size test keeps
                // the index within them.
                if (moved && a.point < pass.size())
                    message(pointLine(c, phase, pass[a.point]));
            }
            break;
        }
        }
    }

    const verify::Result& result = run.result();
    verify::CertificateInfo info;
    info.reference = o_.referenceText;
    info.environment = o_.environment;
    info.operatorName = o_.operatorName;
    // Taken once, and before the number below, which is formed from it: the number and the
    // certificate then agree on the time.
    info.time = QDateTime::currentDateTimeUtc();
    info.version = QLatin1String(tk40m::Version);
    info.line = QStringLiteral("%1 %2").arg(device_, line_.settings().text());
    info.program = QStringLiteral("tk40m");
    info.standard = standard;
    info.instrument = instrument;
    info.number = verify::certificateNumber(recording_ ? recording_->host : records::hostName(),
                                            recording_ ? recording_->id : 0, info.time);
    info.planName = QFileInfo(file).fileName();
    {
        QString ignored;
        info.planHash = records::fileHash(file, &ignored);
    }
    // The same bytes are printed for --json, saved as the certificate and kept in the record's
    // details, so the three can't differ.
    const QByteArray json = verify::certificateJson(result, plan, info);

    for (const verify::ChannelResult& c : result.channels)
        message(QStringLiteral("CH%1: %2 — %3%4")
                    .arg(c.plan.channel + 1)
                    .arg(verify::verdictText(c.verdict), c.reason,
                         c.trimText.isEmpty() || c.reason.contains(c.trimText)
                             ? QString()
                             : QStringLiteral(" (trim: %1)").arg(c.trimText)));
    if (!result.stopReason.isEmpty())
        message(QStringLiteral("stopped: %1").arg(result.stopReason));
    message(result.written.isEmpty()
                ? QStringLiteral("written: nothing")
                : QStringLiteral("written: %1").arg(result.written.join(QStringLiteral("; "))));
    // Nanoseconds to seconds with one decimal: 2,500,000,000 is shown as 2.5.
    message(QStringLiteral("line time %1 s (settle times and references excluded)")
                .arg(double(lineTime.count()) / 1e9, 0, 'f', 1));

    // These are the only calls of print() here; everything else goes through message(). With
    // --json the JSON replaces the result line, so the printed output can be parsed whole.
    if (o_.json)
        print(QString::fromUtf8(json).trimmed());
    else
        print(QStringLiteral("result: %1").arg(verify::verdictText(result.overall)));

    QString certificateFailure;
    QString certificateHash;
    if (!certificateBase.isEmpty()) {
        QString error;
        // A certificate that can't be saved does not end the command: the verdict stands, and the
        // record must still be closed with the reason.
        if (!verify::saveCertificate(certificateBase, json, result, plan, info, &error)) {
            message(QStringLiteral("tk40m: certificate: %1").arg(error));
            certificateFailure = QStringLiteral("certificate: %1").arg(error);
        } else {
            message(QStringLiteral("certificate: %1.json, %1.pdf").arg(certificateBase));
            // The record names the certificate by the PDF's hash: the file
            // that is printed and signed.
            if (recording_) {
                const QString pdf = certificateBase + QStringLiteral(".pdf");
                certificateHash = records::fileHash(pdf, &error);
                // Without the hash the run still counts: the record is kept with an empty one, and
                // the exit code does not change.
                if (certificateHash.isEmpty())
                    message(QStringLiteral("tk40m: the certificate's hash was not recorded: %1")
                                .arg(error));
            }
        }
    }
    // The causes are tried in order of weight, and the first that applies wins. The casts give
    // every return the same type, which a lambda without a declared return type needs.
    const int code = [&] {
        switch (result.overall) {
        case verify::Verdict::Pass:
            // A missing certificate spoils only a pass. A failed verification keeps ExitDiffers,
            // the more important news.
            return certificateFailure.isEmpty() ? int(ExitOk) : int(ExitFailure);
        case verify::Verdict::Fail:
            return int(ExitDiffers);
        case verify::Verdict::NotDone:
            break;
        }
        // Compared word for word with the text given to run.stop() above, so the two must be
        // changed together. It comes before the stopText test because Ctrl-C during a reference
        // sets stopText as well.
        if (result.stopReason == QLatin1String("interrupted"))
            return int(ExitInterrupted);
        // A reference that couldn't be had; else the line's last failure;
        // else a channel of another input type than the plan's: the module
        // differs.
        if (!stopText.isEmpty())
            return int(ExitFailure);
        if (lineFailure.code != ExitOk)
            return int(lineFailure.code);
        // No stop reason means the run went through to its end and still left a channel not done.
        if (result.stopReason.isEmpty())
            return int(ExitDiffers);
        return int(ExitFailure);
    }();
    if (recording_) {
        // An interrupt or a lost port skips the call in the loop, so what the run learned last is
        // noted here.
        noteRead();
        recording_->points = verify::recordPoints(result, o_.referenceText.trimmed());
        recording_->settingsAfter = verify::settingsAfter(result);
        recording_->certificateHash = certificateHash;
        recording_->details = json;
        // Only this verdict sets the outcome here; after a pass or a fail the field is left as it
        // is.
        if (result.overall == verify::Verdict::NotDone)
            recording_->outcome = records::outcome::NotDone;
        recording_->reason = verify::recordReason(result);
        // The run's own reason comes first; the certificate's failure fills in only where there is
        // none.
        if (recording_->reason.isEmpty())
            recording_->reason = certificateFailure;
    }
    recordEnd(code);
    return code;
}

} // namespace cli
