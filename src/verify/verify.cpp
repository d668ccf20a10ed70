#include "verify.h"

#include "modbus.h"

#include <algorithm>
#include <cmath>

using namespace device;

namespace verify
{

namespace
{

/// Errors are compared at a hundredth of the register's tenth: a mean of
/// tenths that lands on the limit is on it, not a binary hair beyond.
double atResolution(double x)
{
    // Beyond 2^52 thousandths a double holds no thousandth: the value is
    // left as it is (rounding it would only add the error of the scaling).
    const double thousandths = x * 1000.0;
    if (!std::isfinite(thousandths) || std::fabs(thousandths) >= 0x1p52)
        return x;
    return std::round(thousandths) / 1000.0;
}

QString channelName(int ch)
{
    return QStringLiteral("CH%1").arg(ch + 1);
}

} // namespace

double pointAt(double low, double high, double percent)
{
    const double f = percent / 100.0;
    double x = low + (high - low) * f;
    // A span wider than a double holds: interpolated from both ends.
    if (!std::isfinite(x))
        x = low * (1.0 - f) + high * f;
    // Never past the span's ends, whatever the rounding.
    return std::clamp(atResolution(x), std::min(low, high), std::max(low, high));
}

std::optional<Stats> stats(const QList<double>& values)
{
    if (values.isEmpty())
        return std::nullopt;
    double sum = 0;
    double lo = values.first();
    double hi = values.first();
    for (double v : values) {
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    return Stats{sum / double(values.size()), hi - lo};
}

double percentOfSpan(double error, double span)
{
    return span == 0 ? 0.0 : error / span * 100.0;
}

std::optional<double> allowedError(const Tolerance& tolerance, double span)
{
    std::optional<double> out = tolerance.absolute;
    if (tolerance.percentOfSpan) {
        const double p = std::fabs(span) * *tolerance.percentOfSpan / 100.0;
        out = out ? std::max(*out, p) : p;
    }
    return out;
}

bool within(double error, double allowed)
{
    return std::fabs(atResolution(error)) <= atResolution(allowed);
}

int decimalsOf(const QString& number)
{
    const QString t = number.trimmed();
    qsizetype point = t.indexOf(QLatin1Char('.'));
    if (point < 0)
        point = t.indexOf(QChar(0xFF0E)); // the full-width point
    if (point < 0)
        return 0;
    int n = 0;
    for (qsizetype i = point + 1; i < t.size() && t[i].isDigit(); ++i)
        ++n;
    return n;
}

QString withUnit(double value, Unit unit, int decimals)
{
    const QString symbol = QString::fromUtf8(unitSymbol(unit));
    const QString number = fixedText(value, decimals);
    return symbol.isEmpty() ? number : number + QLatin1Char(' ') + symbol;
}

TrimCalc trimOffset(qint64 oldRaw, double reference, double mean, std::optional<double> limit,
                    Unit unit)
{
    TrimCalc out;
    out.change = reference - mean;
    // The change in tenths, taken at the readings' resolution first so that
    // a mean such as 49.75 rounds as the half it is.
    const double tenths = std::round((reference - mean) * 10.0 * 1e6) / 1e6;
    const qint64 newRaw = oldRaw + qint64(roundHalfEven(tenths));
    const double newValue = double(newRaw) / 10.0;
    if (newRaw < OffsetMinRaw || newRaw > OffsetMaxRaw) {
        out.refusal = QStringLiteral("the offset would be %1, outside -12.8..12.7: the channel "
                                     "needs service, not a trim")
                          .arg(withUnit(newValue, unit));
        return out;
    }
    if (limit && std::fabs(atResolution(double(newRaw - oldRaw) / 10.0)) > atResolution(*limit)) {
        out.refusal =
            QStringLiteral("the trim would change the offset by %1, more than the "
                           "plan's limit of %2")
                .arg(withUnit(double(newRaw - oldRaw) / 10.0, unit), withUnit(*limit, unit));
        return out;
    }
    if (newRaw == oldRaw) {
        out.refusal = QStringLiteral("the error at the trim point is below the offset's "
                                     "resolution of 0.1: a trim would change nothing");
        return out;
    }
    out.newRaw = newRaw;
    return out;
}

QString replyProblem(const Request& request, const QByteArray& reply)
{
    if (reply.isEmpty())
        return QStringLiteral("no reply");
    switch (checkReply(request, reply)) {
    case ReplyCheck::Data:
        return QString();
    case ReplyCheck::Exception: {
        const quint8 code = exceptionCode(reply).value_or(0);
        return QStringLiteral("exception %1 (%2)")
            .arg(code, 2, 16, QLatin1Char('0'))
            .arg(modbus::exceptionName(code));
    }
    case ReplyCheck::TooShort:
        return QStringLiteral("reply too short");
    case ReplyCheck::BadCrc:
        return QStringLiteral("wrong CRC");
    case ReplyCheck::WrongStation:
        return QStringLiteral("reply from another station");
    case ReplyCheck::WrongFunction:
        return QStringLiteral("reply with another function");
    case ReplyCheck::WrongLength:
        return QStringLiteral("reply of the wrong length");
    case ReplyCheck::WrongByteCount:
        return QStringLiteral("reply with the wrong byte count");
    case ReplyCheck::WrongEcho:
        return QStringLiteral("the echo differs from the write");
    }
    return QStringLiteral("bad reply");
}

const char* phaseName(Phase phase)
{
    return phase == Phase::AsFound ? "as-found" : "as-left";
}

const char* verdictName(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return "pass";
    case Verdict::Fail:
        return "fail";
    case Verdict::NotDone:
        break;
    }
    return "not-done";
}

const char* trimOutcomeName(TrimOutcome outcome)
{
    switch (outcome) {
    case TrimOutcome::None:
        return "none";
    case TrimOutcome::Refused:
        return "refused";
    case TrimOutcome::Written:
        return "written";
    case TrimOutcome::MaybeWritten:
        return "maybe-written";
    case TrimOutcome::Failed:
        return "failed";
    }
    return "none";
}

QList<double> PointResult::goodValues() const
{
    QList<double> out;
    for (const Sample& s : samples) {
        if (s.value)
            out << *s.value;
    }
    return out;
}

QStringList PointResult::failures() const
{
    QStringList out;
    for (const Sample& s : samples) {
        if (!s.value)
            out << s.failure;
    }
    return out;
}

// ---- Run -----------------------------------------------------------------

Run::Run(Plan plan, quint8 station, RunOptions options)
    : m_plan(std::move(plan)), m_station(station), m_options(options)
{
    m_result.station = station;
    for (const ChannelPlan& c : m_plan.channels) {
        ChannelResult r;
        r.plan = c;
        const InputType* t = inputTypeOfCode(c.inputType);
        r.unit = t ? t->unit : Unit::None;
        r.decimals = t && t->isSignal() ? t->decimals + 1 : 2;
        r.allowed = allowedError(m_plan.tolerance, c.span());
        m_result.channels << r;
    }
    if (m_result.channels.isEmpty())
        end(QStringLiteral("the plan names no channel"));
}

namespace
{

bool isSignalType(quint8 code)
{
    const InputType* t = inputTypeOfCode(code);
    return t && t->isSignal();
}

} // namespace

Request Run::liveRequest(int ch) const
{
    for (const ChannelPlan& c : m_plan.channels) {
        if (c.channel == ch && isSignalType(c.inputType))
            return *readRequest(Item::Converter, m_station, ch).request;
    }
    return *readRequest(Item::Temperature, m_station, ch).request;
}

Sample Run::reading(int ch, const QByteArray& reply) const
{
    const Request request = liveRequest(ch);
    Sample s;
    s.failure = replyProblem(request, reply);
    if (!s.failure.isEmpty())
        return s;
    quint8 type = 0;
    for (const ChannelPlan& c : m_plan.channels) {
        if (c.channel == ch)
            type = c.inputType;
    }
    const std::optional<Value> v = decode(request, reply, Context{type});
    // A signal channel reads its converter value in the signal's unit.
    const std::optional<Reading> r = !v                   ? std::nullopt
                                     : isSignalType(type) ? v->signal
                                                          : std::optional<Reading>(v->reading);
    if (!r || !r->ok()) {
        switch (r ? r->validity : Validity::UnknownCode) {
        case Validity::SensorOpen:
            s.failure = QStringLiteral("sensor open");
            break;
        case Validity::LoopOpen:
            s.failure = QStringLiteral("loop open");
            break;
        case Validity::LoopShorted:
            s.failure = QStringLiteral("loop shorted");
            break;
        default:
            s.failure = QStringLiteral("no valid reading");
            break;
        }
        return s;
    }
    s.value = r->number;
    return s;
}

Action Run::next() const
{
    Action a;
    if (m_state == State::Done)
        return a;
    if (m_state == State::ReadId) {
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::RandomId, m_station).request;
        a.text = QStringLiteral("module ID");
        return a;
    }
    const ChannelResult& c = channel();
    const int ch = c.plan.channel;
    a.channel = ch;
    a.phase = m_phase;
    a.point = m_point;
    a.unit = c.unit;
    if (m_point < c.plan.points.size())
        a.nominal = c.plan.points[m_point];
    const QString pointText =
        QStringLiteral("%1 %2 %3")
            .arg(channelName(ch), QLatin1String(phaseName(m_phase)), withUnit(a.nominal, c.unit));
    switch (m_state) {
    case State::ReadType:
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::InputType, m_station, ch).request;
        a.text = channelName(ch) + QStringLiteral(" input type");
        break;
    case State::ReadOffset:
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::Offset, m_station, ch).request;
        a.text = channelName(ch) + QStringLiteral(" offset");
        break;
    case State::Reference:
        a.kind = Action::Kind::Reference;
        a.text = QStringLiteral("set %1 to %2").arg(channelName(ch), withUnit(a.nominal, c.unit));
        break;
    case State::Settle:
        a.kind = Action::Kind::Settle;
        a.until = m_settleUntil;
        a.text = pointText + QStringLiteral(": settling");
        break;
    case State::Sample: {
        a.kind = Action::Kind::Send;
        a.request = liveRequest(ch);
        a.sample = true;
        const PointResult& p = pass()[m_point];
        a.text =
            pointText +
            QStringLiteral(": sample %1 of %2").arg(p.goodValues().size() + 1).arg(m_plan.samples);
        break;
    }
    case State::WriteTrim:
        a.kind = Action::Kind::Send;
        a.request = *writeRequest(Item::Offset, m_station, ch, *c.trimTo).request;
        a.text = QStringLiteral("%1 offset: write %2")
                     .arg(channelName(ch), withUnit(double(*c.trimTo) / 10.0, c.unit));
        break;
    case State::ReadBack:
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::Offset, m_station, ch).request;
        a.text = channelName(ch) + QStringLiteral(" offset: read back");
        break;
    case State::ReadId:
    case State::Done:
        break;
    }
    return a;
}

void Run::end(const QString& reason)
{
    if (m_state == State::Done)
        return;
    m_result.stopReason = reason;
    m_state = State::Done;
    finishRun();
}

void Run::stop(const QString& reason)
{
    if (m_state == State::Done)
        return;
    ChannelResult* c = m_channel < m_result.channels.size() ? &channel() : nullptr;
    if (c && m_state == State::WriteTrim) {
        // Stopped before the write went out: nothing was written.
        c->trim = TrimOutcome::None;
        c->trimText = QStringLiteral("not written: the run was stopped before the write");
    }
    end(reason);
}

void Run::declineTrim()
{
    if (m_state != State::WriteTrim)
        return;
    ChannelResult& c = channel();
    c.trim = TrimOutcome::None;
    c.trimText = QStringLiteral("offset %1 → %2 offered, declined: not written")
                     .arg(withUnit(double(*c.offsetBefore) / 10.0, c.unit),
                          withUnit(double(*c.trimTo) / 10.0, c.unit));
    judgeChannel();
    nextChannel();
}

void Run::startChannel()
{
    m_phase = Phase::AsFound;
    m_point = 0;
    m_state = State::ReadType;
}

void Run::nextChannel()
{
    ++m_channel;
    if (m_channel >= m_result.channels.size()) {
        m_state = State::Done;
        finishRun();
        return;
    }
    startChannel();
}

void Run::reply(const QByteArray& bytes, Millis now)
{
    Q_UNUSED(now);
    const Action a = next();
    if (a.kind != Action::Kind::Send)
        return;
    const QString problem = replyProblem(a.request, bytes);
    switch (m_state) {
    case State::ReadId: {
        if (!problem.isEmpty())
            return end(QStringLiteral("module ID: %1").arg(problem));
        m_result.moduleId = quint16(decode(a.request, bytes)->raw);
        m_channel = 0;
        startChannel();
        return;
    }
    case State::ReadType: {
        ChannelResult& c = channel();
        if (!problem.isEmpty())
            return end(QStringLiteral("%1 input type: %2").arg(channelName(a.channel), problem));
        c.inputTypeRead = quint8(decode(a.request, bytes)->raw);
        if (*c.inputTypeRead != c.plan.inputType) {
            const InputType* found = inputTypeOfCode(*c.inputTypeRead);
            const InputType* want = inputTypeOfCode(c.plan.inputType);
            c.verdict = Verdict::NotDone;
            c.reason = QStringLiteral("%1 is %2 on the module, the plan says %3: not verified")
                           .arg(channelName(a.channel),
                                found ? QString::fromUtf8(found->name)
                                      : QStringLiteral("code %1").arg(*c.inputTypeRead),
                                want ? QString::fromUtf8(want->name) : QStringLiteral("?"));
            return nextChannel();
        }
        m_state = State::ReadOffset;
        return;
    }
    case State::ReadOffset: {
        ChannelResult& c = channel();
        if (!problem.isEmpty())
            return end(QStringLiteral("%1 offset: %2").arg(channelName(a.channel), problem));
        c.offsetBefore = decode(a.request, bytes)->raw;
        m_state = State::Reference;
        return;
    }
    case State::Sample: {
        PointResult& p = pass()[m_point];
        const Sample s = reading(a.channel, bytes);
        p.samples << s;
        const qsizetype good = p.goodValues().size();
        const qsizetype failed = p.samples.size() - good;
        if (good >= m_plan.samples || failed > m_plan.samples)
            finishPoint();
        return;
    }
    case State::WriteTrim: {
        ChannelResult& c = channel();
        const QString what =
            QStringLiteral("%1 offset %2 → %3")
                .arg(channelName(a.channel), withUnit(double(*c.offsetBefore) / 10.0, c.unit),
                     withUnit(double(*c.trimTo) / 10.0, c.unit));
        if (problem.isEmpty()) {
            m_result.written << what + QStringLiteral(": written (echo confirmed)");
            m_state = State::ReadBack;
            return;
        }
        if (checkReply(a.request, bytes) == ReplyCheck::Exception) {
            c.trim = TrimOutcome::Failed;
            c.trimText = QStringLiteral("the module refused the write: %1").arg(problem);
            m_result.written << what + QStringLiteral(": refused, not written (%1)").arg(problem);
            judgeChannel();
            return nextChannel();
        }
        // No reply or a reply that doesn't answer: the write may have reached
        // the module. The read-back tells.
        c.trim = TrimOutcome::MaybeWritten;
        c.trimText = QStringLiteral("write sent, %1: it may have been written").arg(problem);
        m_result.written << what +
                                QStringLiteral(": sent, %1 — may have been written").arg(problem);
        m_state = State::ReadBack;
        return;
    }
    case State::ReadBack: {
        ChannelResult& c = channel();
        if (!problem.isEmpty()) {
            const QString sent = withUnit(double(*c.trimTo) / 10.0, c.unit);
            if (c.trim == TrimOutcome::MaybeWritten)
                c.trimText = QStringLiteral("offset %1 sent, no echo; read-back: %2 — it may have "
                                            "been written, the module's offset is not known")
                                 .arg(sent, problem);
            else
                c.trimText = QStringLiteral("offset %1 written (echo confirmed); read-back: %2")
                                 .arg(sent, problem);
            c.verdict = Verdict::NotDone;
            c.reason = QStringLiteral("the trim was not read back: ") + c.trimText;
            m_result.written
                << QStringLiteral("%1 offset read-back: %2").arg(channelName(a.channel), problem);
            return end(
                QStringLiteral("%1 offset read-back: %2").arg(channelName(a.channel), problem));
        }
        c.offsetAfter = decode(a.request, bytes)->raw;
        if (*c.offsetAfter != *c.trimTo) {
            c.trim = TrimOutcome::Failed;
            c.trimText = QStringLiteral("read back %1 after writing %2")
                             .arg(withUnit(double(*c.offsetAfter) / 10.0, c.unit),
                                  withUnit(double(*c.trimTo) / 10.0, c.unit));
            judgeChannel();
            return nextChannel();
        }
        const bool wasUnsure = c.trim == TrimOutcome::MaybeWritten;
        c.trim = TrimOutcome::Written;
        c.trimText = QStringLiteral("offset %1 → %2, read back")
                         .arg(withUnit(double(*c.offsetBefore) / 10.0, c.unit),
                              withUnit(double(*c.trimTo) / 10.0, c.unit));
        if (wasUnsure)
            m_result.written << QStringLiteral("%1 offset read back as %2: the write took effect")
                                    .arg(channelName(a.channel),
                                         withUnit(double(*c.offsetAfter) / 10.0, c.unit));
        m_phase = Phase::AsLeft;
        m_point = 0;
        m_state = State::Reference;
        return;
    }
    default:
        return;
    }
}

void Run::referenceSet(double value, Millis now, int decimals)
{
    if (m_state != State::Reference)
        return;
    ChannelResult& c = channel();
    PointResult p;
    p.nominal = c.plan.points[m_point];
    p.reference = value;
    p.referenceDecimals = std::clamp(decimals, 0, 9);
    pass() << p;
    m_settleUntil = now + m_plan.settle;
    m_state = State::Settle;
    tick(now);
}

void Run::tick(Millis now)
{
    if (m_state == State::Settle && now >= m_settleUntil)
        m_state = State::Sample;
}

void Run::finishPoint()
{
    ChannelResult& c = channel();
    PointResult& p = pass()[m_point];
    p.stats = stats(p.goodValues());
    if (p.goodValues().size() < m_plan.samples) {
        p.note = QStringLiteral("%1 of %2 samples failed (%3): no result")
                     .arg(p.samples.size() - p.goodValues().size())
                     .arg(p.samples.size())
                     .arg(p.failures().join(QStringLiteral(", ")));
        p.pass = false;
    } else {
        p.error = p.stats->mean - p.reference;
        // Of the error as printed: equal errors give equal percentages.
        const double scale = std::pow(10.0, c.decimals);
        p.errorPercent = percentOfSpan(std::round(*p.error * scale) / scale, c.plan.span());
        p.pass = c.allowed ? within(*p.error, *c.allowed - m_plan.tolerance.guardBand.value_or(0))
                           : true;
    }
    ++m_point;
    if (m_point < c.plan.points.size()) {
        m_state = State::Reference;
        return;
    }
    finishPass();
}

void Run::finishPass()
{
    ChannelResult& c = channel();
    if (m_phase == Phase::AsLeft) {
        judgeChannel();
        return nextChannel();
    }
    bool allPass = true;
    bool anyMissing = false;
    for (const PointResult& p : c.asFound) {
        allPass = allPass && p.pass;
        anyMissing = anyMissing || !p.error;
    }
    if (allPass || anyMissing || !(m_plan.trimAllowed && m_options.trim)) {
        if (!allPass && !anyMissing)
            c.trimText = !m_plan.trimAllowed ? QStringLiteral("the plan allows no trim")
                                             : QStringLiteral("no trim asked for");
        judgeChannel();
        return nextChannel();
    }
    if (isSignalType(c.plan.inputType)) {
        // The offset register shifts the value the range limits scale the
        // signal to, not the converter's signal verified here.
        c.trimText = QStringLiteral("no zero trim on a signal channel: the offset acts on the "
                                    "scaled value, not on the signal verified in %1")
                         .arg(QString::fromUtf8(unitSymbol(c.unit)));
        judgeChannel();
        return nextChannel();
    }
    const PointResult& at = c.asFound[c.plan.trimPoint];
    if (at.pass) {
        // The zero is right and other points are not: a gain error, which
        // a zero trim would only move about. Nothing is written.
        c.trimText = QStringLiteral("not trimmed: the zero is within tolerance at %1 (error %2), "
                                    "the module was left as it was")
                         .arg(withUnit(at.reference, c.unit), withUnit(*at.error, c.unit, 2));
        judgeChannel();
        return nextChannel();
    }
    const TrimCalc t =
        trimOffset(*c.offsetBefore, at.reference, at.stats->mean, m_plan.trimLimit, c.unit);
    if (!t.newRaw) {
        c.trim = TrimOutcome::Refused;
        c.trimText = t.refusal;
        judgeChannel();
        return nextChannel();
    }
    c.trimTo = t.newRaw;
    m_state = State::WriteTrim;
}

void Run::judgeChannel()
{
    ChannelResult& c = channel();
    const QList<PointResult>& last = c.adjusted() ? c.asLeft : c.asFound;
    bool allPass = !last.isEmpty() && last.size() == c.plan.points.size();
    const PointResult* missing = nullptr;
    for (const PointResult& p : last) {
        allPass = allPass && p.pass;
        if (!p.error && !missing)
            missing = &p;
    }
    if (missing) {
        c.verdict = Verdict::NotDone;
        c.reason = QStringLiteral("the point %1 has no result: %2")
                       .arg(withUnit(missing->nominal, c.unit), missing->note);
        return;
    }
    if (allPass) {
        c.verdict = Verdict::Pass;
        c.reason = c.adjusted() ? QStringLiteral("within tolerance after the zero trim")
                                : QStringLiteral("within tolerance as found");
        return;
    }
    c.verdict = Verdict::Fail;
    // Which part of the error a zero trim can't reach: the errors' change
    // across the span. With the trim point within tolerance and another point
    // outside, the error depends on the input — a gain (span) error.
    const int tp = std::clamp(c.plan.trimPoint, 0, int(last.size()) - 1);
    const PointResult& trimAt = last[tp];
    double worst = 0;
    const PointResult* worstPoint = nullptr;
    for (const PointResult& p : last) {
        if (!p.pass && (!worstPoint || std::fabs(*p.error) > std::fabs(worst))) {
            worst = *p.error;
            worstPoint = &p;
        }
    }
    const double residual = worstPoint ? *worstPoint->error - *trimAt.error : 0;
    const bool gain =
        trimAt.pass && worstPoint && !within(residual, c.allowed.value_or(0)) &&
        (c.adjusted() || c.trim == TrimOutcome::Refused || c.trim == TrimOutcome::None);
    QString why;
    if (gain && worstPoint->reference != trimAt.reference) {
        why = QStringLiteral("a gain (span) error: the error is %1 at %2 but %3 at %4; no zero "
                             "trim corrects it, the channel needs service")
                  .arg(withUnit(*trimAt.error, c.unit, 2), withUnit(trimAt.reference, c.unit),
                       withUnit(*worstPoint->error, c.unit, 2),
                       withUnit(worstPoint->reference, c.unit));
    } else {
        why = QStringLiteral("error %1 at %2, tolerance ±%3")
                  .arg(withUnit(worst, c.unit, 2),
                       worstPoint ? withUnit(worstPoint->reference, c.unit) : QString(),
                       withUnit(c.allowed.value_or(0), c.unit, 2));
    }
    const QString phase = c.adjusted() ? QStringLiteral("as left") : QStringLiteral("as found");
    c.reason = phase + QStringLiteral(" outside tolerance: ") + why;
    if (!c.adjusted() && !c.trimText.isEmpty())
        c.reason += QStringLiteral("; trim: ") + c.trimText;
}

void Run::finishRun()
{
    // A channel the run did not reach or finish stays NotDone with a reason.
    for (int i = 0; i < m_result.channels.size(); ++i) {
        ChannelResult& c = m_result.channels[i];
        if (c.reason.isEmpty()) {
            c.verdict = Verdict::NotDone;
            c.reason = m_result.stopReason.isEmpty()
                           ? QStringLiteral("not verified")
                           : QStringLiteral("not verified to the end: ") + m_result.stopReason;
        }
    }
    bool allPass = !m_result.channels.isEmpty();
    bool anyFail = false;
    for (const ChannelResult& c : m_result.channels) {
        allPass = allPass && c.verdict == Verdict::Pass;
        anyFail = anyFail || c.verdict == Verdict::Fail;
    }
    m_result.overall = allPass ? Verdict::Pass : anyFail ? Verdict::Fail : Verdict::NotDone;
}

} // namespace verify
