/*
 * Works out the writes that bring a module from the settings it holds to those of a profile, steps
 * through them one at a time and reports what became of each. readRequests() and take() fill a
 * Settings from replies; plan() compares it with the profile and gives ordered steps or an error;
 * a Run hands out one step, judges its reply and stops at the first write not confirmed. The
 * results then feed restartOutlook(), describe() and recordLine(). No port is opened here: the
 * caller sends, or the Transact function given to execute() and readAll() does.
 */
#include "plan.h"

#include "reply.h"

using namespace device;

namespace profile
{

namespace
{

/// The order of a plan's module settings before the line settings: the
/// auto-send state last, so that a module that starts sending on its own does
/// so only after its protocol and interval are in place.
const Item ModuleOrder[] = {Item::AutoSendProtocol, Item::AutoSendInterval, Item::AutoSendState};
// Written after everything else and followed by a restart, which puts them in force; until then
// the module is still addressed at its old station.
const Item LineOrder[] = {Item::Station, Item::BaudCode, Item::Parity, Item::StopBits};

/// The code of 1.5 stop bits, which PC ports don't offer with 8 data bits.
constexpr qint64 StopCodeOneAndHalf = 1;

} // namespace

// One request per key, in allKeys() order. The built request is dereferenced unchecked, so
// `station` must be one that readRequest() accepts.
QList<Request> readRequests(quint8 station)
{
    QList<Request> out;
    for (const Key& k : allKeys())
        out << *readRequest(k.item, station, k.channel).request;
    return out;
}

// Stores the raw value of one read reply. False leaves `settings` without a new value: the request
// was a write, the reply fails its check or doesn't decode, the code is unknown, or set() turns
// the value down.
bool take(Settings& settings, const Request& request, const QByteArray& reply)
{
    if (request.isWrite() || checkReply(request, reply) != ReplyCheck::Data)
        return false;
    const std::optional<Value> v = decode(request, reply);
    if (!v || v->reading.validity == Validity::UnknownCode)
        return false;
    return settings.set(request.item, request.channel, v->raw);
}

bool pcBaud(qint32 baud)
{
    return baud != ModuleBaudRates[BaudCode43000];
}

// Sends nothing. The checks come first and return an error with no steps; then come the channels'
// settings, the module's, the line's and, if a line setting is among them, the restart. `station`
// is where the module answers now, and every request is addressed there, even when the plan gives
// it a new station.
Plan plan(const Settings& profileIn, const Settings& module, quint8 station,
          const PlanOptions& options)
{
    Plan p;
    Settings profile = profileIn;
    // Overrides a station the profile itself names, on the copy, so the rest of the function sees
    // one wanted station. set() returning false is what detects a number out of range.
    if (options.newStation && !profile.set(Item::Station, -1, *options.newStation)) {
        p.error = QStringLiteral("new station %1 is outside %2..%3")
                      .arg(*options.newStation)
                      .arg(info(Item::Station).min)
                      .arg(info(Item::Station).max);
        return p;
    }
    if (const auto code = profile.value(Item::BaudCode)) {
        const qint32 baud = ModuleBaudRates[*code];
        // Looks at what the profile asks for, not at the difference, so an unusable rate is an
        // error even if the module already runs at it. Without a pcCanUse function the rate is not
        // checked.
        if (options.pcCanUse && !options.pcCanUse(baud)) {
            p.error = QStringLiteral("%1: %2 baud is a rate PC ports can't use; the module would "
                                     "not be reachable after its restart")
                          .arg(path({Item::BaudCode, -1}))
                          .arg(baud);
            return p;
        }
    }
    // A lower limit above the upper one, once the profile's limits are on
    // the module beside the ones it keeps.
    for (int ch = 0; ch < ChannelCount; ++ch) {
        const auto lower = profile.value({Item::LowerLimit, ch})
                               ? profile.value({Item::LowerLimit, ch})
                               : module.value({Item::LowerLimit, ch});
        const auto upper = profile.value({Item::UpperLimit, ch})
                               ? profile.value({Item::UpperLimit, ch})
                               : module.value({Item::UpperLimit, ch});
        // Compares the pair as it would stand afterwards. With a profile that sets just the lower
        // limit to raw 500 and a module that keeps an upper limit of 400, 500 > 400 ends the plan.
        // A limit known from neither side leaves the channel unchecked; equal limits pass.
        if (lower && upper && *lower > *upper) {
            const Unit unit =
                profile.channelUnit(ch).value_or(module.channelUnit(ch).value_or(Unit::None));
            p.error = QStringLiteral("%1: the lower limit %2 would be above the upper limit %3")
                          .arg(path({Item::LowerLimit, ch}),
                               valueText(Item::LowerLimit, *lower, unit).trimmed(),
                               valueText(Item::UpperLimit, *upper, unit).trimmed());
            return p;
        }
    }
    if (profile.value(Item::StopBits) == StopCodeOneAndHalf) {
        p.error = QStringLiteral("%1: 1.5 stop bits are not available on PC ports; the module "
                                 "would not be reachable after its restart")
                      .arg(path({Item::StopBits, -1}));
        return p;
    }

    // Adds a step where the profile names a value the module isn't known to hold, and tells
    // whether it did. A key that was not read from the module has no value, which compares unequal
    // to any wanted one, so it is written.
    auto add = [&](const Key& k) {
        const std::optional<qint64> want = profile.value(k);
        if (!want || module.value(k) == want)
            return false;
        Step s;
        s.key = k;
        s.from = module.value(k);
        s.to = *want;
        // Tenths take their unit from the channel, which the profile may change: the old value is
        // shown in the module's unit and the new one in the profile's, falling back to the old
        // unit.
        if (info(k.item).kind == ValueKind::Tenths) {
            s.fromUnit = module.channelUnit(k.channel).value_or(Unit::Celsius);
            s.toUnit = profile.channelUnit(k.channel).value_or(s.fromUnit);
        }
        // Values in a Settings are ones the module takes, so the write is built.
        s.request = *writeRequest(k.item, station, k.channel, *want, Limits::Module).request;
        p.steps << s;
        return true;
    };
    for (const Key& k : allKeys()) {
        // Keys of the whole module are left to the two order tables below; a module item in
        // neither table gets no step.
        if (k.channel >= 0)
            add(k);
    }
    for (Item i : ModuleOrder)
        add({i, -1});
    bool line = false;
    // add() must stay on the left of ||: the other way round, the first line setting added would
    // short-circuit the calls for the rest and their writes would be lost.
    for (Item i : LineOrder)
        line = add({i, -1}) || line;
    // Last of all, because after it the module may answer at another station or rate, where the
    // earlier requests would not reach it.
    if (line) {
        Step s;
        s.key = {Item::Restart, -1};
        s.request = *commandRequest(Item::Restart, station).request;
        s.to = RestartWord;
        p.steps << s;
    }
    // What the module should hold once the plan is through: the profile's value, else the one it
    // keeps, or empty when neither is known.
    auto after = [&](Item i) {
        const auto v = profile.value(i);
        return v ? v : module.value(i);
    };
    p.after.station = after(Item::Station);
    p.after.baudCode = after(Item::BaudCode);
    p.after.parity = after(Item::Parity);
    p.after.stopBits = after(Item::StopBits);
    // Where the line can't follow the module, a change of rate, parity or stop bits drops the
    // whole plan, the channel settings included. `after` stays filled in.
    if (options.lineFixed && changesLine(p.after, module)) {
        p.error = GatewayLineRefusal;
        p.steps.clear();
    }
    return p;
}

// A value missing from `after` is no change, but one the module was not read for counts as a
// change. The station is left out: a new address alone doesn't alter how bytes travel on the line.
bool changesLine(const Line& after, const Settings& module)
{
    const auto differs = [&](const std::optional<qint64>& v, Item item) {
        return v && module.value(item) != v;
    };
    return differs(after.baudCode, Item::BaudCode) || differs(after.parity, Item::Parity) ||
           differs(after.stopBits, Item::StopBits);
}

// recordLine() puts these words between quotes without escaping, so they must hold no character
// that JSON would need escaped.
const char* outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::NotSent:
        return "not-sent";
    case Outcome::Written:
        return "written";
    case Outcome::Refused:
        return "refused";
    case Outcome::MaybeWritten:
        return "may-have-been-written";
    }
    return "";
}

// The reason shown for a MaybeWritten step. Run::reply() gives Reply and Exception other outcomes,
// so in describe() the closing "no reply" stands for silence, a lost line or an interruption.
QString maybeWrittenWhy(linking::Outcome judged)
{
    switch (judged) {
    case linking::Outcome::Collision:
        return QStringLiteral("several modules answered");
    case linking::Outcome::BadCrc:
        return QStringLiteral("reply with a wrong CRC");
    case linking::Outcome::Mismatch:
        return QStringLiteral("a reply that does not answer the write");
    case linking::Outcome::Reply:
    case linking::Outcome::Exception:
    case linking::Outcome::NoReply:
    case linking::Outcome::LineLost:
    case linking::Outcome::Interrupted:
        break;
    }
    return QStringLiteral("no reply");
}

// A plan that tests false runs no step. The steps are cleared before the results are built, since
// m_next indexes both lists and they must stay the same length; each result begins as NotSent.
Run::Run(Plan plan) : m_plan(std::move(plan))
{
    if (!m_plan)
        m_plan.steps.clear();
    for (const Step& s : m_plan.steps)
        m_results << StepResult{s, Outcome::NotSent, std::nullopt, ReplyCheck::Data};
}

// Gives the same step until reply() is called for it, then the following one; null at the end or
// once the run has stopped. The pointer leads into the run's own plan, so it must not outlive the
// run.
const Step* Run::next() const
{
    if (m_stopped || m_next >= m_plan.steps.size())
        return nullptr;
    return &m_plan.steps[m_next];
}

// For callers that have just the bytes: the outcome is judged from them against the step's
// request, then handled by the overload below. Ignored when no step is waiting.
void Run::reply(const QByteArray& reply)
{
    if (const Step* s = next())
        this->reply(linking::outcomeOf(
                        linking::Exchange::of(s->request, linking::Completion::Framer, {}), reply),
                    reply);
}

// Records how the waiting step ended, as judged by the caller. An empty reply leaves the check at
// its initial Data, so `judged` is what tells silence from an answer.
void Run::reply(linking::Outcome judged, const QByteArray& reply)
{
    if (!next())
        return;
    StepResult& r = m_results[m_next];
    ++m_next;
    r.judged = judged;
    if (!reply.isEmpty())
        r.check = checkReply(r.step.request, reply);
    switch (judged) {
    case linking::Outcome::Reply:
        r.outcome = Outcome::Written;
        break;
    case linking::Outcome::Exception:
        r.outcome = Outcome::Refused;
        r.exceptionCode = exceptionCode(reply);
        break;
    default:
        // It went out and nothing confirmed or refused it: the module may
        // have taken it (linking::mayHaveBeenWritten).
        r.outcome = Outcome::MaybeWritten;
        break;
    }
    // Later steps may rely on earlier ones, as the restart does on the line settings. If the third
    // of five steps is refused, the results read Written, Written, Refused, NotSent, NotSent.
    if (r.outcome != Outcome::Written)
        m_stopped = true;
}

// False while steps are still unsent. A plan refused with an error has no results to fail the
// loop, so its error is checked too; a plan with nothing to do succeeds.
bool Run::succeeded() const
{
    for (const StepResult& r : m_results) {
        if (r.outcome != Outcome::Written)
            return false;
    }
    return m_plan.error.isEmpty();
}

// Whether the run ended without the module refusing anything. Written, MaybeWritten, NotSent gives
// true; Written, Refused, NotSent gives false, as does an empty list.
bool cutShort(const QList<StepResult>& results)
{
    bool short_ = false;
    for (const StepResult& r : results) {
        if (r.outcome == Outcome::Refused)
            return false;
        short_ = short_ || r.outcome != Outcome::Written;
    }
    return short_;
}

// Tells the user where to look for a module whose line settings may have changed without a
// confirmed restart; an empty string means there is nothing to warn of. `module` holds the
// settings from before the writes.
QString restartOutlook(const QList<StepResult>& results, const Settings& module)
{
    // Each line setting: the values the module may hold after its next
    // restart, the old one first.
    bool doubt = false;
    bool restartConfirmed = false;
    QStringList parts;
    const Item items[] = {Item::Station, Item::BaudCode, Item::Parity, Item::StopBits};
    QList<QList<qint64>> values;
    for (Item item : items) {
        QList<qint64> v;
        if (const auto old = module.value(item))
            v << *old;
        for (const StepResult& r : results) {
            if (r.step.key.item != item)
                continue;
            if (r.outcome == Outcome::Written) {
                // A confirmed write replaces the old value, one in doubt is added beside it. With
                // old code 3 and new code 5, Written leaves {5} and MaybeWritten {3, 5}, later
                // joined by "or".
                v = {r.step.to};
                doubt = true;
            } else if (r.outcome == Outcome::MaybeWritten) {
                if (!v.contains(r.step.to))
                    v << r.step.to;
                doubt = true;
            }
        }
        values << v;
    }
    bool restartMaybe = false;
    for (const StepResult& r : results) {
        if (r.step.isRestart() && r.outcome == Outcome::Written)
            restartConfirmed = true;
        if (r.step.isRestart() && r.outcome == Outcome::MaybeWritten)
            restartMaybe = true;
    }
    // Nothing of the line touched, or the restart confirmed: the module is
    // where the plan says (the caller verifies there).
    if (!doubt || restartConfirmed)
        return QString();
    // `values` was filled in the order of `items`, so one index serves both. A setting neither
    // read nor written has no values and is left out of the text.
    for (int i = 0; i < 4; ++i) {
        QStringList texts;
        for (qint64 v : values[i]) {
            const QString value = valueText(items[i], v, Unit::None);
            texts << (items[i] == Item::Station    ? QStringLiteral("station %1").arg(v)
                      : items[i] == Item::Parity   ? QStringLiteral("parity %1").arg(value)
                      : items[i] == Item::StopBits ? QStringLiteral("%1 stop bits").arg(value)
                                                   : value);
        }
        if (!texts.isEmpty())
            parts << texts.join(QStringLiteral(" or "));
    }
    return QStringLiteral("%1 the module may answer at %2; try each (tk40m scan finds the rate, "
                          "tk40m survey the station), or within 2 s of its power-up send it "
                          "reset-comm (-a 0) at those settings: it goes back to 9600 8N1, "
                          "station 1")
        .arg(restartMaybe ? QStringLiteral("the restart may have been taken: now or after its "
                                           "next restart")
                          : QStringLiteral("line settings stored but not in force: after its "
                                           "next restart"),
             parts.join(QStringLiteral(", ")));
}

// Calls `transact` once per step handed out, so nothing more is sent after a write that is refused
// or in doubt; those steps come back as NotSent.
QList<StepResult> execute(const Plan& plan, const Transact& transact)
{
    Run run(plan);
    while (const Step* s = run.next())
        run.reply(transact(s->request));
    return run.results();
}

// Goes on after a failed read and leaves that key unset. Callers must expect gaps: plan() treats
// an unset key as different and writes it if the profile names it.
Settings readAll(quint8 station, const Transact& transact)
{
    Settings out;
    for (const Request& r : readRequests(station))
        take(out, r, transact(r));
    return out;
}

QString describe(const StepResult& r)
{
    QString what;
    if (r.step.isRestart()) {
        what = QStringLiteral("restart");
    } else {
        const auto text = [&](qint64 raw, Unit unit) {
            return valueText(r.step.key.item, raw, unit);
        };
        // The texts go into one arg() call, which replaces all the markers in a single pass, so a
        // percent sign inside a value can't be taken for a marker.
        what = QStringLiteral("%1: %2 → %3")
                   .arg(path(r.step.key),
                        r.step.from ? text(*r.step.from, r.step.fromUnit)
                                    : QStringLiteral("(not read)"),
                        text(r.step.to, r.step.toUnit));
    }
    QString outcome = QString::fromLatin1(outcomeName(r.outcome));
    if (r.outcome == Outcome::MaybeWritten)
        outcome = QStringLiteral("may have been written (%1)").arg(maybeWrittenWhy(r.judged));
    // Two digits, decimal, zero-padded: code 2 reads "(exception 02)".
    if (r.outcome == Outcome::Refused && r.exceptionCode)
        outcome +=
            QStringLiteral(" (exception %1)").arg(int(*r.exceptionCode), 2, 10, QLatin1Char('0'));
    return what + QLatin1Char(' ') + outcome;
}

// One JSON object on one line, ended by a newline so that records can be appended one after
// another. Free text goes through jsonString() for its quotes and escapes.
QByteArray recordLine(const Record& record)
{
    QByteArray out = "{\"time\":" + jsonString(record.time.toUTC().toString(Qt::ISODateWithMs)) +
                     ",\"station\":" + QByteArray::number(record.station) + ",\"id\":" +
                     (record.moduleId ? QByteArray::number(*record.moduleId) : "null") +
                     ",\"result\":" + (record.pass ? "\"pass\"" : "\"fail\"") + ",\"problems\":[";
    QList<QByteArray> problems;
    for (const QString& p : record.problems)
        problems << jsonString(p);
    out += problems.join(',') + "]";

    // "module":{…},"channels":{…} of a set of settings.
    const auto settingsJson = [](const Settings& settings) {
        // Returns two members without enclosing braces, so that they can stand directly in the
        // record for the values read back, or be wrapped as the "before" object. Channels without
        // settings are left out, and an empty set still gives both members.
        QList<QByteArray> module;
        QList<QList<QByteArray>> channels(ChannelCount);
        for (const Key& k : settings.keys()) {
            const QByteArray kv = jsonString(QString::fromLatin1(info(k.item).name)) + ':' +
                                  jsonValue(k.item, *settings.value(k));
            if (k.channel < 0)
                module << kv;
            else
                channels[k.channel] << kv;
        }
        QList<QByteArray> chs;
        for (int ch = 0; ch < ChannelCount; ++ch) {
            if (!channels[ch].isEmpty())
                chs << jsonString(channelNames().value(ch)) + ":{" + channels[ch].join(',') + '}';
        }
        return "\"module\":{" + module.join(',') + "},\"channels\":{" + chs.join(',') + "}";
    };
    out += ',' + settingsJson(record.readBack);
    // Every record has every key: null where the run never learnt it (the
    // station it found the module at, the settings before), [] when nothing
    // was written.
    out += ",\"found-at\":" + (record.foundAt ? QByteArray::number(*record.foundAt) : "null");
    out += ",\"before\":" +
           (record.before.isEmpty() ? QByteArray("null") : '{' + settingsJson(record.before) + '}');
    {
        QList<QByteArray> writes;
        // Lists each step with its outcome, unsent ones included. The restart has its own key, and
        // its command word is written as a plain number rather than formatted as a setting.
        for (const StepResult& r : record.steps) {
            const QByteArray key =
                r.step.isRestart() ? QByteArray("restart") : path(r.step.key).toUtf8();
            writes << "{\"key\":" + jsonString(QString::fromUtf8(key)) + ",\"to\":" +
                          (r.step.isRestart() ? QByteArray::number(r.step.to)
                                              : jsonValue(r.step.key.item, r.step.to)) +
                          ",\"outcome\":\"" + outcomeName(r.outcome) + "\"}";
        }
        out += ",\"writes\":[" + writes.join(',') + ']';
    }
    out += "}\n";
    return out;
}

} // namespace profile
