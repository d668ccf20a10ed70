/*
 * Carries out a verification plan as a state machine that does no input or output itself. The
 * caller asks next() for the action due, performs it and reports back through reply(),
 * referenceSet() or tick(); declineTrim() and stop() are the ways out. A channel goes through its
 * input type, its offset and, if verified on its scaled value, its two range limits, and then
 * sets, settles and samples one point after another. A failed as-found pass can lead to an offset
 * write, a read-back and an as-left pass over the same points. m_state, m_channel, m_phase and
 * m_point hold the position, m_result collects the outcome, and the free functions above Run do
 * the arithmetic and the wording.
 */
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
    // The test is on the scaled value, so an x that is finite but overflows when multiplied by
    // 1000 also comes back unchanged instead of as infinity.
    if (!std::isfinite(thousandths) || std::fabs(thousandths) >= 0x1p52)
        return x;
    // For example 0.1 + 0.2 is 0.30000000000000004 in binary; it becomes 300 thousandths and
    // returns as the same double as 0.3.
    return std::round(thousandths) / 1000.0;
}

// Channels count from 0 in the code and in requests but from 1 in messages: channel 0 reads "CH1".
QString channelName(int ch)
{
    return QStringLiteral("CH%1").arg(ch + 1);
}

} // namespace

// The placeholders %1, %2 and so on stand for the parts of the Text in their order, so a changed
// form must keep the numbering that the said() calls rely on. Plain and Joined have no form;
// english() deals with both before it asks for one. The switch has no default, which lets a
// compiler warn when a new Say value is not handled.
const char* englishForm(Say say)
{
    switch (say) {
    case Say::Plain:
        return nullptr;
    case Say::Joined:
        return nullptr;
    case Say::NoReply:
        return "no reply";
    case Say::Exception:
        return "exception %1 (%2)";
    case Say::TooShort:
        return "reply too short";
    case Say::BadCrc:
        return "wrong CRC";
    case Say::WrongStation:
        return "reply from another station";
    case Say::WrongFunction:
        return "reply with another function";
    case Say::WrongLength:
        return "reply of the wrong length";
    case Say::WrongByteCount:
        return "reply with the wrong byte count";
    case Say::WrongEcho:
        return "the echo differs from the write";
    case Say::BadReply:
        return "bad reply";
    case Say::SensorOpen:
        return "sensor open";
    case Say::LoopOpen:
        return "loop open";
    case Say::LoopShorted:
        return "loop shorted";
    case Say::NoValidReading:
        return "no valid reading";
    case Say::OffsetOutOfRange:
        return "the offset would be %1, outside -12.8..12.7: the channel needs service, not a trim";
    case Say::TrimOverLimit:
        return "the trim would change the offset by %1, more than the plan's limit of %2";
    case Say::TrimChangesNothing:
        return "the error at the trim point is below the offset's resolution of 0.1: a trim would "
               "change nothing";
    case Say::PlanNoChannel:
        return "the plan names no channel";
    case Say::StoppedByOperator:
        return "stopped by the operator";
    case Say::PortClosed:
        return "the port was closed";
    case Say::NotWrittenStopped:
        return "not written: the run was stopped before the write";
    case Say::TrimDeclined:
        return "offset %1 → %2 offered, declined: not written";
    case Say::ModuleIdFailed:
        return "module ID: %1";
    case Say::InputTypeFailed:
        return "%1 input type: %2";
    case Say::WrongInputType:
        return "%1 is %2 on the module, the plan says %3: not verified";
    case Say::OffsetFailed:
        return "%1 offset: %2";
    case Say::UpperLimitFailed:
        return "%1 upper range limit: %2";
    case Say::LowerLimitFailed:
        return "%1 lower range limit: %2";
    case Say::LimitsEqual:
        return "%1's range limits are both %2: the scaled value carries no signal; not verified";
    case Say::PointOutsideLimits:
        return "the point %1 is outside %2's range limits %3: not verified";
    case Say::OffsetChange:
        return "%1 offset %2 → %3";
    case Say::WrittenConfirmed:
        return "%1: written (echo confirmed)";
    case Say::ModuleRefusedWrite:
        return "the module refused the write: %1";
    case Say::WrittenRefused:
        return "%1: refused, not written (%2)";
    case Say::TrimMaybe:
        return "write sent, %1: it may have been written";
    case Say::WrittenMaybe:
        return "%1: sent, %2 — may have been written";
    case Say::ReadBackFailedMaybe:
        return "offset %1 sent, no echo; read-back: %2 — it may have been written, the module's "
               "offset is not known";
    case Say::ReadBackFailedWritten:
        return "offset %1 written (echo confirmed); read-back: %2";
    case Say::TrimNotReadBack:
        return "the trim was not read back: %1";
    case Say::ReadBackFailed:
        return "%1 offset read-back: %2";
    case Say::ReadBackDiffers:
        return "read back %1 after writing %2";
    case Say::TrimWritten:
        return "offset %1 → %2, read back";
    case Say::WriteTookEffect:
        return "%1 offset read back as %2: the write took effect";
    case Say::SamplesFailed:
        return "%1 of %2 samples failed (%3): no result";
    case Say::PlanAllowsNoTrim:
        return "the plan allows no trim";
    case Say::NoTrimAsked:
        return "no trim asked for";
    case Say::NoTrimOnSignal:
        return "no zero trim on a signal channel: the offset acts on the scaled value, not on the "
               "signal verified in %1";
    case Say::ZeroWithin:
        return "not trimmed: the zero is within tolerance at %1 (error %2), the module was left as "
               "it was";
    case Say::PointNoResult:
        return "the point %1 has no result: %2";
    case Say::PassAfterTrim:
        return "within tolerance after the zero trim";
    case Say::PassAsFound:
        return "within tolerance as found";
    case Say::GainError:
        return "a gain (span) error: the error is %1 at %2 but %3 at %4; no zero trim corrects it, "
               "the channel needs service";
    case Say::ErrorAt:
        return "error %1 at %2, tolerance ±%3";
    case Say::OutsideAsFound:
        return "as found outside tolerance: %1";
    case Say::OutsideAsLeft:
        return "as left outside tolerance: %1";
    case Say::WithTrim:
        return "%1; trim: %2";
    case Say::NotVerified:
        return "not verified";
    case Say::NotVerifiedToEnd:
        return "not verified to the end: %1";
    }
    return nullptr;
}

// Works from the inside out: the parts are put into English first and then filled into the form
// around them. A missing reply to the first request thus nests NoReply in ModuleIdFailed and reads
// "module ID: no reply".
QString english(const Text& text)
{
    QStringList parts;
    for (const Text& p : text.parts)
        parts << english(p);
    if (text.say == Say::Plain)
        return text.plain;
    if (text.say == Say::Joined)
        return parts.join(QStringLiteral(", "));
    // The forms contain characters beyond ASCII, such as the arrow and the plus-minus sign, so
    // they must be read as UTF-8.
    return wording::fillForm(QString::fromUtf8(englishForm(text.say)), parts);
}

namespace
{

/// Sets a text and its English.
void put(QString* english, Text* saidOut, Text text)
{
    *english = verify::english(text);
    *saidOut = std::move(text);
}

// Keeps the two lists in step: the same index in both is the same event, once as a string and once
// as a Text.
void addWritten(Result& r, Text text)
{
    // The English has to be made first, because the next line moves the text away.
    r.written << english(text);
    r.writtenSaid << std::move(text);
}

Text P(const QString& text)
{
    return plain(text);
}

} // namespace

// The ends may come in either order, which is why the clamp sorts them. For 0..200 at 25 percent
// the result is 50; for 10..20 at 33.3333 percent it is 13.333, rounded to thousandths. A
// percentage outside 0..100 ends up at the nearer end of the span.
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

// The sign of the error is kept: -0.5 on a span of 200 is -0.25 percent. A span of zero yields 0
// rather than a division by zero.
double percentOfSpan(double error, double span)
{
    return span == 0 ? 0.0 : error / span * 100.0;
}

// With both limits given the wider one counts: 0.5 absolute and 0.2 percent of a span of 400 (0.8)
// allow 0.8. With neither, the result is empty, and finishPoint() then passes any point that has
// enough good samples.
std::optional<double> allowedError(const Tolerance& tolerance, double span)
{
    std::optional<double> out = tolerance.absolute;
    if (tolerance.percentOfSpan) {
        const double p = std::fabs(span) * *tolerance.percentOfSpan / 100.0;
        out = out ? std::max(*out, p) : p;
    }
    return out;
}

// The limit itself still passes, and both sides are rounded alike, so 0.5000000001 is within 0.5.
// An allowance that rounds to less than zero, as a wide guard band can make it, lets no error
// pass.
bool within(double error, double allowed)
{
    return std::fabs(atResolution(error)) <= atResolution(allowed);
}

// Trailing zeros count and digits end at the first other character: "12.50" gives 2, "1.5e3" gives
// 1, "12." and "12" give 0. A comma is not taken as a point.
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

// Offsets are whole tenths, and the correction is added to the offset already in the module. With
// an old offset of 3 (0.3), a reference of 50.0 and a mean of 49.62, the difference is 3.8 tenths,
// rounded to 4, so the new value is 7 (0.7). The result carries either newRaw or a refusal, while
// change is set in both cases and keeps the unrounded difference.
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
    // The register's range is tested before the plan's limit, so a trim that breaks both is
    // reported as out of range.
    if (newRaw < OffsetMinRaw || newRaw > OffsetMaxRaw) {
        put(&out.refusal, &out.refusalSaid,
            said(Say::OffsetOutOfRange, {P(withUnit(newValue, unit))}));
        return out;
    }
    // The plan's limit applies to the step of this trim, not to the offset it leads to: going from
    // 0.3 to 0.8 counts as 0.5. A step exactly at the limit is allowed.
    if (limit && std::fabs(atResolution(double(newRaw - oldRaw) / 10.0)) > atResolution(*limit)) {
        put(&out.refusal, &out.refusalSaid,
            said(Say::TrimOverLimit,
                 {P(withUnit(double(newRaw - oldRaw) / 10.0, unit)), P(withUnit(*limit, unit))}));
        return out;
    }
    // A difference of 0.04 is 0.4 tenths and rounds to no step at all. Refusing here avoids a
    // write that would leave the register as it was.
    if (newRaw == oldRaw) {
        put(&out.refusal, &out.refusalSaid, said(Say::TrimChangesNothing));
        return out;
    }
    out.newRaw = newRaw;
    return out;
}

// The caller reports silence as an empty array, which is caught before checkReply() looks at the
// bytes. For a good reply the text is empty, and callers test its English with isEmpty() to tell
// success from failure.
Text replyProblemSaid(const Request& request, const QByteArray& reply)
{
    if (reply.isEmpty())
        return said(Say::NoReply);
    switch (checkReply(request, reply)) {
    case ReplyCheck::Data:
        return Text();
    case ReplyCheck::Exception: {
        // The code is shown as two hexadecimal digits with a leading zero, so 2 reads "02".
        const quint8 code = exceptionCode(reply).value_or(0);
        return said(Say::Exception, {P(QStringLiteral("%1").arg(code, 2, 16, QLatin1Char('0'))),
                                     P(modbus::exceptionName(code))});
    }
    case ReplyCheck::TooShort:
        return said(Say::TooShort);
    case ReplyCheck::BadCrc:
        return said(Say::BadCrc);
    case ReplyCheck::WrongStation:
        return said(Say::WrongStation);
    case ReplyCheck::WrongFunction:
        return said(Say::WrongFunction);
    case ReplyCheck::WrongLength:
        return said(Say::WrongLength);
    case ReplyCheck::WrongByteCount:
        return said(Say::WrongByteCount);
    case ReplyCheck::WrongEcho:
        return said(Say::WrongEcho);
    }
    // Reached only when checkReply() returns a value the switch does not name.
    return said(Say::BadReply);
}

QString replyProblem(const Request& request, const QByteArray& reply)
{
    return english(replyProblemSaid(request, reply));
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
        // Leaves the switch so that NotDone and a value outside the enumeration share one answer,
        // which is never a pass.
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

// A sample is good exactly when it carries a value. The size of this list, not that of samples, is
// what reply() and finishPoint() hold against the number of samples the plan asks for.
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
    // Results are made in the order of the plan, one for each channel, so m_channel indexes them
    // directly. Each takes a copy of its channel plan, and the later steps read the plan from
    // there.
    for (const ChannelPlan& c : m_plan.channels) {
        ChannelResult r;
        r.plan = c;
        // An unknown code gives a null pointer here; the channel then has no unit and two
        // decimals.
        const InputType* t = inputTypeOfCode(c.inputType);
        // A channel verified on its scaled value reads the register's
        // tenths, in the quantity of the range limits (no unit of the module's).
        const bool onSignal = t && t->isSignal() && !c.scaled;
        r.unit = !t ? Unit::None : c.scaled ? rangeUnit(t) : t->unit;
        r.decimals = onSignal ? t->decimals + 1 : 2;
        // The allowance depends on the channel's own span, so a tolerance in percent can differ
        // from channel to channel under the same plan.
        r.allowed = allowedError(m_plan.tolerance, c.span());
        m_result.channels << r;
    }
    // An empty plan is finished before the first request. Later steps could not call channel()
    // without one, and finishRun() leaves the overall verdict at NotDone.
    if (m_result.channels.isEmpty())
        end(said(Say::PlanNoChannel));
}

namespace
{

bool isSignalType(quint8 code)
{
    const InputType* t = inputTypeOfCode(code);
    return t && t->isSignal();
}

// True only for a signal input verified in its own unit. A signal input verified on its scaled
// value is handled like the other inputs: its live value comes from the Temperature item, and its
// offset may be trimmed.
bool onSignal(const ChannelPlan& c)
{
    return isSignalType(c.inputType) && !c.scaled;
}

} // namespace

Request Run::liveRequest(int ch) const
{
    for (const ChannelPlan& c : m_plan.channels) {
        if (c.channel == ch && onSignal(c))
            return *readRequest(Item::Converter, m_station, ch).request;
    }
    return *readRequest(Item::Temperature, m_station, ch).request;
}

// Inverts the linear scaling between the range limits. With limits 0 and 100 and a measuring range
// of 4..20, a scaled 25 becomes 4 + 0.25 * 16 = 8. A lower limit above the upper one works as
// well, since both differences change sign. Without an input type or with limits missing or equal
// there is nothing to convert by, and the value is returned as it came.
double Run::signalOf(double scaled) const
{
    const ChannelResult& c = channel();
    const InputType* t = inputTypeOfCode(c.plan.inputType);
    if (!t || !c.lowerLimit || !c.upperLimit || *c.lowerLimit == *c.upperLimit)
        return scaled;
    const MeasuringRange r = measuringRange(*t);
    // The limits are kept as raw register values in tenths.
    const double lower = double(*c.lowerLimit) / 10.0;
    const double upper = double(*c.upperLimit) / 10.0;
    return r.low + (scaled - lower) / (upper - lower) * (r.high - r.low);
}

// Gives a sample with either a value or a failure text. A reply that is sound as a message can
// still fail here, because the module may report an open sensor or loop in place of a number.
Sample Run::reading(int ch, const QByteArray& reply) const
{
    const Request request = liveRequest(ch);
    Sample s;
    put(&s.failure, &s.failureSaid, replyProblemSaid(request, reply));
    if (!s.failure.isEmpty())
        return s;
    quint8 type = 0;
    bool signal = false;
    // Decoding depends on the input type, and the reply does not carry it, so it is looked up in
    // the plan by channel number.
    for (const ChannelPlan& c : m_plan.channels) {
        if (c.channel == ch) {
            type = c.inputType;
            signal = onSignal(c);
        }
    }
    const std::optional<Value> v = decode(request, reply, Context{type});
    // A signal channel reads its converter value in the signal's unit (or,
    // verified on its scaled value, the register between its range limits).
    const std::optional<Reading> r = !v       ? std::nullopt
                                     : signal ? v->signal
                                              : std::optional<Reading>(v->reading);
    if (!r || !r->ok()) {
        // A reading that could not be decoded at all is treated as UnknownCode and so falls to the
        // default, "no valid reading".
        switch (r ? r->validity : Validity::UnknownCode) {
        case Validity::SensorOpen:
            put(&s.failure, &s.failureSaid, said(Say::SensorOpen));
            break;
        case Validity::LoopOpen:
            put(&s.failure, &s.failureSaid, said(Say::LoopOpen));
            break;
        case Validity::LoopShorted:
            put(&s.failure, &s.failureSaid, said(Say::LoopShorted));
            break;
        default:
            put(&s.failure, &s.failureSaid, said(Say::NoValidReading));
            break;
        }
        return s;
    }
    s.value = r->number;
    return s;
}

// Changes nothing, so it may be called as often as the caller likes. reply() calls it again to
// learn which request the bytes answer; the request must therefore depend on nothing but the run's
// state.
Action Run::next() const
{
    Action a;
    // Must come before channel() is used: after the last channel m_channel is one past the end,
    // and an empty plan has no channel at all.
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
    // During the trim write and its read-back m_point is one past the last point, because
    // finishPoint() has already counted on. The nominal then keeps its default.
    if (m_point < c.plan.points.size())
        a.nominal = c.plan.points[m_point];
    // Made before the conversion below, so the settling and sampling texts name the plan's point
    // in the plan's unit even when the reference is set in the signal's.
    const QString pointText =
        QStringLiteral("%1 %2 %3")
            .arg(channelName(ch), QLatin1String(phaseName(m_phase)), withUnit(a.nominal, c.unit));
    // The lower limit is read last, so once it is there the upper one is too.
    if (c.plan.scaled && c.lowerLimit) {
        // The reference is set in the signal's unit: the signal that gives
        // the plan's scaled point between the limits read.
        a.scaledNominal = a.nominal;
        a.nominal = signalOf(a.nominal);
        const InputType* t = inputTypeOfCode(c.plan.inputType);
        a.unit = t ? t->unit : c.unit;
    }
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
    case State::ReadUpper:
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::UpperLimit, m_station, ch).request;
        a.text = channelName(ch) + QStringLiteral(" upper range limit");
        break;
    case State::ReadLower:
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::LowerLimit, m_station, ch).request;
        a.text = channelName(ch) + QStringLiteral(" lower range limit");
        break;
    case State::Reference:
        a.kind = Action::Kind::Reference;
        a.text = QStringLiteral("set %1 to %2").arg(channelName(ch), withUnit(a.nominal, a.unit));
        // For a scaled channel both figures are shown: the signal to set at the source and the
        // plan's value it stands for.
        if (a.scaledNominal)
            a.text += QStringLiteral(" (scaled %1)").arg(withUnit(*a.scaledNominal, c.unit));
        break;
    case State::Settle:
        a.kind = Action::Kind::Settle;
        // The run has no timer of its own; the caller has to wait and then call tick() with this
        // time or a later one.
        a.until = m_settleUntil;
        a.text = pointText + QStringLiteral(": settling");
        break;
    case State::Sample: {
        a.kind = Action::Kind::Send;
        a.request = liveRequest(ch);
        a.sample = true;
        const PointResult& p = pass()[m_point];
        // The number counts good samples, so after a failed one the next attempt shows the same
        // number again.
        a.text =
            pointText +
            QStringLiteral(": sample %1 of %2").arg(p.goodValues().size() + 1).arg(m_plan.samples);
        break;
    }
    case State::WriteTrim:
        a.kind = Action::Kind::Send;
        // finishPass() sets trimTo before it enters this state, so it is present here.
        a.request = *writeRequest(Item::Offset, m_station, ch, *c.trimTo).request;
        a.text = QStringLiteral("%1 offset: write %2")
                     .arg(channelName(ch), withUnit(double(*c.trimTo) / 10.0, c.unit));
        break;
    case State::ReadBack:
        a.kind = Action::Kind::Send;
        a.request = *readRequest(Item::Offset, m_station, ch).request;
        a.text = channelName(ch) + QStringLiteral(" offset: read back");
        break;
    // Both were answered above; they are named so that the switch stays complete without a
    // default.
    case State::ReadId:
    case State::Done:
        break;
    }
    return a;
}

// The first reason stands, since a finished run is left alone. The reason must be stored before
// finishRun(), which quotes it for the channels that have no result yet.
void Run::end(const Text& reason)
{
    if (m_state == State::Done)
        return;
    put(&m_result.stopReason, &m_result.stopSaid, reason);
    m_state = State::Done;
    finishRun();
}

void Run::stop(const QString& reason)
{
    stop(P(reason));
}

void Run::stop(const Text& reason)
{
    if (m_state == State::Done)
        return;
    // Only a run that still points at a channel has a trim to settle.
    ChannelResult* c = m_channel < m_result.channels.size() ? &channel() : nullptr;
    if (c && m_state == State::WriteTrim) {
        // Stopped before the write went out: nothing was written.
        c->trim = TrimOutcome::None;
        put(&c->trimText, &c->trimSaid, said(Say::NotWrittenStopped));
    }
    end(reason);
}

// Gives up the trim but not the run: the channel is judged on its as-found values and the next one
// starts. The trim text has to be in place before judgeChannel(), which quotes it in the reason
// for a failure.
void Run::declineTrim()
{
    if (m_state != State::WriteTrim)
        return;
    ChannelResult& c = channel();
    c.trim = TrimOutcome::None;
    put(&c.trimText, &c.trimSaid,
        said(Say::TrimDeclined, {P(withUnit(double(*c.offsetBefore) / 10.0, c.unit)),
                                 P(withUnit(double(*c.trimTo) / 10.0, c.unit))}));
    judgeChannel();
    nextChannel();
}

void Run::startChannel()
{
    m_phase = Phase::AsFound;
    m_point = 0;
    m_state = State::ReadType;
}

// Past the last channel the run finishes without a stop reason, which is how finishRun() tells a
// normal end from an early one.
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

// Expects the answer to the request that next() gives at this moment, with an empty array for no
// reply, and does nothing while no request is due. A failed read of the module ID, type, offset or
// limits ends the whole run, while a failed sample only counts against its point.
void Run::reply(const QByteArray& bytes, Millis now)
{
    Q_UNUSED(now);
    // Taken before the state moves on, since afterwards next() would describe another request.
    const Action a = next();
    if (a.kind != Action::Kind::Send)
        return;
    const Text problemSaid = replyProblemSaid(a.request, bytes);
    const QString problem = english(problemSaid);
    const Text channelSaid = P(channelName(a.channel));
    switch (m_state) {
    case State::ReadId: {
        if (!problem.isEmpty())
            return end(said(Say::ModuleIdFailed, {problemSaid}));
        m_result.moduleId = quint16(decode(a.request, bytes)->raw);
        m_channel = 0;
        startChannel();
        return;
    }
    case State::ReadType: {
        ChannelResult& c = channel();
        if (!problem.isEmpty())
            return end(said(Say::InputTypeFailed, {channelSaid, problemSaid}));
        c.inputTypeRead = quint8(decode(a.request, bytes)->raw);
        // Skips this channel alone: no reference is asked for and nothing is written to it, and
        // the run goes on with the next channel.
        if (*c.inputTypeRead != c.plan.inputType) {
            const InputType* found = inputTypeOfCode(*c.inputTypeRead);
            const InputType* want = inputTypeOfCode(c.plan.inputType);
            c.verdict = Verdict::NotDone;
            put(&c.reason, &c.reasonSaid,
                said(Say::WrongInputType,
                     {channelSaid,
                      P(found ? QString::fromUtf8(found->name)
                              : QStringLiteral("code %1").arg(*c.inputTypeRead)),
                      P(want ? QString::fromUtf8(want->name) : QStringLiteral("?"))}));
            return nextChannel();
        }
        m_state = State::ReadOffset;
        return;
    }
    case State::ReadOffset: {
        ChannelResult& c = channel();
        if (!problem.isEmpty())
            return end(said(Say::OffsetFailed, {channelSaid, problemSaid}));
        // Kept in raw tenths as the base that trimOffset() adds to and as the old value in the
        // messages.
        c.offsetBefore = decode(a.request, bytes)->raw;
        m_state = c.plan.scaled ? State::ReadUpper : State::Reference;
        return;
    }
    case State::ReadUpper:
    case State::ReadLower: {
        ChannelResult& c = channel();
        const bool upper = m_state == State::ReadUpper;
        if (!problem.isEmpty())
            return end(said(upper ? Say::UpperLimitFailed : Say::LowerLimitFailed,
                            {channelSaid, problemSaid}));
        (upper ? c.upperLimit : c.lowerLimit) = decode(a.request, bytes)->raw;
        if (upper) {
            m_state = State::ReadLower;
            return;
        }
        // The limits convert the reference: they must span something, and
        // hold every point of the plan.
        const double lo = double(std::min(*c.lowerLimit, *c.upperLimit)) / 10.0;
        const double hi = double(std::max(*c.lowerLimit, *c.upperLimit)) / 10.0;
        // Shows the limits in the module's order, lower then upper, even when they are reversed;
        // lo and hi are sorted for the comparison only.
        const QString limits =
            QStringLiteral("%1..%2").arg(withUnit(double(*c.lowerLimit) / 10.0, Unit::None),
                                         withUnit(double(*c.upperLimit) / 10.0, Unit::None));
        // Equal limits would make signalOf() divide by zero. The raw integers are compared, so no
        // rounding plays a part.
        if (*c.lowerLimit == *c.upperLimit) {
            c.verdict = Verdict::NotDone;
            put(&c.reason, &c.reasonSaid,
                said(Say::LimitsEqual, {channelSaid, P(withUnit(lo, Unit::None))}));
            return nextChannel();
        }
        for (double p : c.plan.points) {
            // The small slack keeps a point that lies right on a limit from being turned away over
            // binary rounding.
            if (p < lo - 1e-9 || p > hi + 1e-9) {
                c.verdict = Verdict::NotDone;
                put(&c.reason, &c.reasonSaid,
                    said(Say::PointOutsideLimits,
                         {P(withUnit(p, c.unit)), channelSaid, P(limits)}));
                return nextChannel();
            }
        }
        m_state = State::Reference;
        return;
    }
    case State::Sample: {
        PointResult& p = pass()[m_point];
        const Sample s = reading(a.channel, bytes);
        p.samples << s;
        const qsizetype good = p.goodValues().size();
        const qsizetype failed = p.samples.size() - good;
        // Failed samples are repeated, but not without end. With 5 samples asked for, the point
        // ends at the fifth good one or the sixth failure, so after 10 attempts at the latest.
        if (good >= m_plan.samples || failed > m_plan.samples)
            finishPoint();
        return;
    }
    case State::WriteTrim: {
        ChannelResult& c = channel();
        const Text what = said(Say::OffsetChange,
                               {channelSaid, P(withUnit(double(*c.offsetBefore) / 10.0, c.unit)),
                                P(withUnit(double(*c.trimTo) / 10.0, c.unit))});
        // The echo shows only that the write was acknowledged. The offset is still read back
        // before the trim counts as written.
        if (problem.isEmpty()) {
            addWritten(m_result, said(Say::WrittenConfirmed, {what}));
            m_state = State::ReadBack;
            return;
        }
        // An exception is an answer: the module did not carry out the write. The outcome is known
        // without a read-back, and the run goes on with the next channel.
        if (checkReply(a.request, bytes) == ReplyCheck::Exception) {
            c.trim = TrimOutcome::Failed;
            put(&c.trimText, &c.trimSaid, said(Say::ModuleRefusedWrite, {problemSaid}));
            addWritten(m_result, said(Say::WrittenRefused, {what, problemSaid}));
            judgeChannel();
            return nextChannel();
        }
        // No reply or a reply that doesn't answer: the write may have reached
        // the module. The read-back tells.
        c.trim = TrimOutcome::MaybeWritten;
        put(&c.trimText, &c.trimSaid, said(Say::TrimMaybe, {problemSaid}));
        addWritten(m_result, said(Say::WrittenMaybe, {what, problemSaid}));
        m_state = State::ReadBack;
        return;
    }
    case State::ReadBack: {
        ChannelResult& c = channel();
        // With the read-back failed, the offset now in the module is unconfirmed, so the whole run
        // ends here rather than going on to other channels. The trim text is set first because the
        // reason quotes it.
        if (!problem.isEmpty()) {
            const Text sent = P(withUnit(double(*c.trimTo) / 10.0, c.unit));
            put(&c.trimText, &c.trimSaid,
                said(c.trim == TrimOutcome::MaybeWritten ? Say::ReadBackFailedMaybe
                                                         : Say::ReadBackFailedWritten,
                     {sent, problemSaid}));
            c.verdict = Verdict::NotDone;
            put(&c.reason, &c.reasonSaid, said(Say::TrimNotReadBack, {c.trimSaid}));
            addWritten(m_result, said(Say::ReadBackFailed, {channelSaid, problemSaid}));
            return end(said(Say::ReadBackFailed, {channelSaid, problemSaid}));
        }
        c.offsetAfter = decode(a.request, bytes)->raw;
        // Applies after a confirmed echo as well: what the register holds decides, not what the
        // write reply said.
        if (*c.offsetAfter != *c.trimTo) {
            c.trim = TrimOutcome::Failed;
            put(&c.trimText, &c.trimSaid,
                said(Say::ReadBackDiffers, {P(withUnit(double(*c.offsetAfter) / 10.0, c.unit)),
                                            P(withUnit(double(*c.trimTo) / 10.0, c.unit))}));
            judgeChannel();
            return nextChannel();
        }
        // Remembered before the next line overwrites the outcome. Only a write that was logged as
        // uncertain needs a second entry saying that it took effect.
        const bool wasUnsure = c.trim == TrimOutcome::MaybeWritten;
        c.trim = TrimOutcome::Written;
        put(&c.trimText, &c.trimSaid,
            said(Say::TrimWritten, {P(withUnit(double(*c.offsetBefore) / 10.0, c.unit)),
                                    P(withUnit(double(*c.trimTo) / 10.0, c.unit))}));
        if (wasUnsure)
            addWritten(m_result,
                       said(Say::WriteTookEffect,
                            {channelSaid, P(withUnit(double(*c.offsetAfter) / 10.0, c.unit))}));
        // The as-left pass starts over at the first point, and each reference has to be set again.
        m_phase = Phase::AsLeft;
        m_point = 0;
        m_state = State::Reference;
        return;
    }
    default:
        return;
    }
}

// Takes the value actually set, in the unit next() asked for, and measures errors against it
// rather than against the nominal. A source set to 50.2 instead of 50 therefore adds no error to
// the channel.
void Run::referenceSet(double value, Millis now, int decimals)
{
    if (m_state != State::Reference)
        return;
    ChannelResult& c = channel();
    PointResult p;
    p.nominal = c.plan.points[m_point];
    p.reference = value;
    p.referenceDecimals = std::clamp(decimals, 0, 9);
    const InputType* t = inputTypeOfCode(c.plan.inputType);
    if (c.plan.scaled && t && c.lowerLimit && c.upperLimit) {
        // Set and read in the signal's unit; compared as the scaled value
        // the limits read make of it.
        p.signalReference = value;
        p.signalUnit = t->unit;
        p.reference = atResolution(
            scaledValue(*t, value, double(*c.lowerLimit) / 10.0, double(*c.upperLimit) / 10.0));
    }
    // The new point lands at index m_point of the pass, where the sampling states look for it.
    pass() << p;
    m_settleUntil = now + m_plan.settle;
    m_state = State::Settle;
    // With a settle time of zero the run moves on to sampling at once, without waiting for the
    // caller's next tick.
    tick(now);
}

// May be called in any state and acts only while settling. The time must come from the same clock
// as the one given to referenceSet().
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
    // Too few good samples leave the error unset, and this is what marks a point as having no
    // result in finishPass() and judgeChannel(). Statistics of the few good values may still be
    // there.
    if (p.goodValues().size() < m_plan.samples) {
        Text failures = said(Say::Joined);
        for (const Sample& sample : p.samples) {
            if (!sample.value)
                failures.parts.push_back(sample.failureSaid);
        }
        put(&p.note, &p.noteSaid,
            said(Say::SamplesFailed, {P(QString::number(p.samples.size() - p.goodValues().size())),
                                      P(QString::number(p.samples.size())), failures}));
        p.pass = false;
    } else {
        // Positive when the module reads high; trimOffset() takes the difference the other way
        // round, as a correction.
        p.error = p.stats->mean - p.reference;
        // Of the error as printed: equal errors give equal percentages.
        const double scale = std::pow(10.0, c.decimals);
        // With two decimals an error of 0.1234 counts as 0.12, which on a span of 200 is 0.06
        // percent.
        p.errorPercent = percentOfSpan(std::round(*p.error * scale) / scale, c.plan.span());
        // The guard band narrows the allowance: 0.5 allowed with a guard band of 0.1 passes errors
        // up to 0.4. Without a tolerance the point passes as measured.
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
    // No trim follows an as-left pass, so a channel gets at most one offset write in a run.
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
    // A trim needs a failed point, a result at each point, and consent from both the plan and the
    // run's options. The text for an omitted trim is set only where a trim would otherwise have
    // come up, and the plan's refusal is named first.
    if (allPass || anyMissing || !(m_plan.trimAllowed && m_options.trim)) {
        if (!allPass && !anyMissing)
            put(&c.trimText, &c.trimSaid,
                said(!m_plan.trimAllowed ? Say::PlanAllowsNoTrim : Say::NoTrimAsked));
        judgeChannel();
        return nextChannel();
    }
    if (onSignal(c.plan)) {
        // The offset register shifts the value the range limits scale the
        // signal to, not the converter's signal verified here.
        put(&c.trimText, &c.trimSaid,
            said(Say::NoTrimOnSignal, {P(QString::fromUtf8(unitSymbol(c.unit)))}));
        judgeChannel();
        return nextChannel();
    }
    const PointResult& at = c.asFound[c.plan.trimPoint];
    if (at.pass) {
        // The zero is right and other points are not: a gain error, which
        // a zero trim would only move about. Nothing is written.
        put(&c.trimText, &c.trimSaid,
            said(Say::ZeroWithin,
                 {P(withUnit(at.reference, c.unit)), P(withUnit(*at.error, c.unit, 2))}));
        judgeChannel();
        return nextChannel();
    }
    // The correction comes from the trim point alone: its reference as set and the mean of its
    // good samples.
    const TrimCalc t =
        trimOffset(*c.offsetBefore, at.reference, at.stats->mean, m_plan.trimLimit, c.unit);
    if (!t.newRaw) {
        c.trim = TrimOutcome::Refused;
        c.trimText = t.refusal;
        c.trimSaid = t.refusalSaid;
        judgeChannel();
        return nextChannel();
    }
    // Nothing is sent yet. The run waits in WriteTrim, where the caller sees the write as the next
    // action and can still decline or stop it.
    c.trimTo = t.newRaw;
    m_state = State::WriteTrim;
}

// Sets the verdict and its reason from the as-left pass if the channel was adjusted, otherwise
// from the as-found pass. Call it once the trim's outcome and text are final, since both enter
// into the reason.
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
    // A point without a result outweighs failed points: the channel is NotDone, not Fail. Below
    // this block each point has an error to read.
    if (missing) {
        c.verdict = Verdict::NotDone;
        put(&c.reason, &c.reasonSaid,
            said(Say::PointNoResult, {P(withUnit(missing->nominal, c.unit)), missing->noteSaid}));
        return;
    }
    if (allPass) {
        c.verdict = Verdict::Pass;
        put(&c.reason, &c.reasonSaid, said(c.adjusted() ? Say::PassAfterTrim : Say::PassAsFound));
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
        // Looks for the largest error by size among the failed points; of equal ones the first is
        // kept.
        if (!p.pass && (!worstPoint || std::fabs(*p.error) > std::fabs(worst))) {
            worst = *p.error;
            worstPoint = &p;
        }
    }
    // What would remain at the worst point if a trim took away the trim point's error. With 0.1 at
    // the trim point and 0.9 at the worst, 0.8 remains; against an allowance of 0.5 that is a gain
    // error. With 0.55 at the worst, 0.45 remains and the plain error text is used.
    const double residual = worstPoint ? *worstPoint->error - *trimAt.error : 0;
    // The guard band is left out here: the residual is held against the full allowance. A trim
    // that failed or stayed uncertain rules this finding out.
    const bool gain =
        trimAt.pass && worstPoint && !within(residual, c.allowed.value_or(0)) &&
        (c.adjusted() || c.trim == TrimOutcome::Refused || c.trim == TrimOutcome::None);
    Text why;
    // Two errors at the same reference say nothing about a change across the span.
    if (gain && worstPoint->reference != trimAt.reference) {
        why = said(Say::GainError,
                   {P(withUnit(*trimAt.error, c.unit, 2)), P(withUnit(trimAt.reference, c.unit)),
                    P(withUnit(*worstPoint->error, c.unit, 2)),
                    P(withUnit(worstPoint->reference, c.unit))});
    } else {
        why =
            said(Say::ErrorAt, {P(withUnit(worst, c.unit, 2)),
                                P(worstPoint ? withUnit(worstPoint->reference, c.unit) : QString()),
                                P(withUnit(c.allowed.value_or(0), c.unit, 2))});
    }
    Text reason = said(c.adjusted() ? Say::OutsideAsLeft : Say::OutsideAsFound, {why});
    // After an adjustment the as-left wording already implies the trim; otherwise the reason also
    // says why none took place.
    if (!c.adjusted() && !c.trimText.isEmpty())
        reason = said(Say::WithTrim, {reason, c.trimSaid});
    put(&c.reason, &c.reasonSaid, reason);
}

// Runs once for a run, since both of its callers set the state to Done and are not reached again
// after that.
void Run::finishRun()
{
    // A channel the run did not reach or finish stays NotDone with a reason.
    for (int i = 0; i < m_result.channels.size(); ++i) {
        ChannelResult& c = m_result.channels[i];
        // An empty reason marks a channel that was never judged; verdicts already given are left
        // as they are.
        if (c.reason.isEmpty()) {
            c.verdict = Verdict::NotDone;
            put(&c.reason, &c.reasonSaid,
                m_result.stopReason.isEmpty() ? said(Say::NotVerified)
                                              : said(Say::NotVerifiedToEnd, {m_result.stopSaid}));
        }
    }
    bool allPass = !m_result.channels.isEmpty();
    bool anyFail = false;
    for (const ChannelResult& c : m_result.channels) {
        allPass = allPass && c.verdict == Verdict::Pass;
        anyFail = anyFail || c.verdict == Verdict::Fail;
    }
    // A single failure decides over channels not done: pass, fail and not-done give Fail, while
    // pass and not-done give NotDone. Pass needs at least one channel and a pass on each.
    m_result.overall = allPass ? Verdict::Pass : anyFail ? Verdict::Fail : Verdict::NotDone;
}

} // namespace verify
