// Verification and zero trim of the module's channels: the arithmetic of a
// calibration (points across the span, averages, errors against a tolerance,
// the one-point zero trim in the module's tenths) and the run that does it,
// as requests a caller sends one at a time over whatever line it has. The
// run sends nothing and keeps no clock: the caller sends each request, hands
// the reply back, tells the reference it set and the time it is.
#pragma once

#include "registers.h"
#include "reply.h"
#include "request.h"
#include "wording.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <vector>

namespace verify
{

using Millis = std::chrono::milliseconds;

/// How far a reading may be from the reference. With both given the larger
/// one holds ("±0.5 °C or ±0.25 % of span, whichever is greater").
struct Tolerance {
    std::optional<double> absolute;      ///< in the channel's unit
    std::optional<double> percentOfSpan; ///< % of the channel's span
    /// The decision rule: nothing for simple acceptance (a point passes
    /// within the tolerance); a guard band w in the channel's unit for
    /// guarded acceptance (a point passes within the tolerance less w).
    std::optional<double> guardBand;
};

/// One channel of a plan.
struct ChannelPlan {
    int channel = 0;         ///< 0..3
    quint8 inputType = 0x00; ///< the input type code the channel must have
    double spanLow = 0;      ///< the span in the channel's unit
    double spanHigh = 100;
    /// The test points as references in the channel's unit, in the order
    /// they are set (up and down).
    QList<double> points;
    /// The index in `points` of the point the zero trim is made at.
    int trimPoint = 0;
    /// A signal channel verified on its scaled value (the temperature
    /// register, between the channel's range limits) instead of the signal:
    /// span and points are scaled values; the range limits are read before
    /// the as-found pass and convert the reference, set and read in the
    /// signal's unit, to the scaled value.
    bool scaled = false;
    double span() const { return spanHigh - spanLow; }
};

/// A verification: the channels, how each point is read, the tolerance and
/// the trim the plan allows.
struct Plan {
    QList<ChannelPlan> channels;
    Millis settle{0}; ///< from the reference being set to the first sample
    int samples = 5;  ///< good readings averaged per point
    Tolerance tolerance;
    bool trimAllowed = false;
    /// The largest change of the offset a trim may make, in the channel's
    /// unit; nothing: up to what the register holds.
    std::optional<double> trimLimit;
};

/// What a text of the run says, kept so that a window can say it in its own
/// language: a form and its parts (see englishForm() for each form's words).
enum class Say {
    Plain,
    Joined,
    NoReply,
    Exception,
    TooShort,
    BadCrc,
    WrongStation,
    WrongFunction,
    WrongLength,
    WrongByteCount,
    WrongEcho,
    BadReply,
    SensorOpen,
    LoopOpen,
    LoopShorted,
    NoValidReading,
    OffsetOutOfRange,
    TrimOverLimit,
    TrimChangesNothing,
    PlanNoChannel,
    StoppedByOperator,
    PortClosed,
    NotWrittenStopped,
    TrimDeclined,
    ModuleIdFailed,
    InputTypeFailed,
    WrongInputType,
    OffsetFailed,
    UpperLimitFailed,
    LowerLimitFailed,
    LimitsEqual,
    PointOutsideLimits,
    OffsetChange,
    WrittenConfirmed,
    ModuleRefusedWrite,
    WrittenRefused,
    TrimMaybe,
    WrittenMaybe,
    ReadBackFailedMaybe,
    ReadBackFailedWritten,
    TrimNotReadBack,
    ReadBackFailed,
    ReadBackDiffers,
    TrimWritten,
    WriteTookEffect,
    SamplesFailed,
    PlanAllowsNoTrim,
    NoTrimAsked,
    NoTrimOnSignal,
    ZeroWithin,
    PointNoResult,
    PassAfterTrim,
    PassAsFound,
    GainError,
    ErrorAt,
    OutsideAsFound,
    OutsideAsLeft,
    WithTrim,
    NotVerified,
    NotVerifiedToEnd,
};

/// A text of the run in words: a form and its parts, each a text of its
/// own or plain text (a channel's name, a number with its unit, a name from
/// the module). english() is the text the result, the certificate, the
/// record and the client keep; a window shows it in its language.
/// Its parts are the form's %1, %2, …; for Say::Joined the texts joined
/// with ", ".
using Text = wording::Text<Say>;

/// Plain text as a Text.
inline Text plain(const QString& text)
{
    return wording::plain<Say>(text);
}
/// The form `say` with its parts.
inline Text said(Say say, std::vector<Text> parts = {})
{
    return wording::said(say, std::move(parts));
}
/// The English words of `say`, with %1… for its parts; nullptr for Plain and Joined.
const char* englishForm(Say say);
/// `text` in English.
QString english(const Text& text);

// ---- Arithmetic --------------------------------------------------------

/// The reference at `percent` % of the span low..high.
double pointAt(double low, double high, double percent);

/// The mean and spread (largest minus smallest) of `values`; nothing for none.
struct Stats {
    double mean = 0;
    double spread = 0;
};
std::optional<Stats> stats(const QList<double>& values);

/// `error` as % of `span` (signed); 0 for a span of 0.
double percentOfSpan(double error, double span);

/// The error a point may have under `tolerance` for a channel of `span`:
/// the larger of the two limits given; nothing when none is given.
std::optional<double> allowedError(const Tolerance& tolerance, double span);

/// Whether an error is within `allowed`. The error is taken at the reading's
/// resolution first (hundredths of a tenth), so a mean of tenths that lands
/// on the limit passes.
bool within(double error, double allowed);

/// The register value of the offset register range: −12.8..12.7 in tenths.
constexpr qint64 OffsetMinRaw = -128;
constexpr qint64 OffsetMaxRaw = 127;

/// The outcome of a trim's arithmetic.
struct TrimCalc {
    std::optional<qint64> newRaw; ///< the offset to write, tenths; nothing when refused
    double change = 0;            ///< reference − mean, in the unit, before rounding
    QString refusal;              ///< why there is no trim
    Text refusalSaid;             ///< the same, as a Text
};

/// The one-point zero trim: new offset = old offset + (reference − mean),
/// rounded to tenths (an exact half to the even tenth). Refused when the
/// result is outside −12.8..12.7 ("the channel needs service, not a trim"),
/// when the change exceeds `limit` (in the unit), or when the rounded offset
/// is the old one (nothing a trim could change). `unit` is for the texts.
TrimCalc trimOffset(qint64 oldRaw, double reference, double mean, std::optional<double> limit,
                    device::Unit unit);

/// The digits after the point of a number as typed or printed ("50.02": 2,
/// "50": 0, "５０．０": 1).
int decimalsOf(const QString& number);

/// "12.5 °C", "-0.25 mV": a number in its unit with `decimals` digits.
QString withUnit(double value, device::Unit unit, int decimals = 1);

/// Why a reply is no good for `request`, in words ("no reply", "wrong CRC",
/// "exception 04 (device failure)"); empty for the normal reply.
QString replyProblem(const device::Request& request, const QByteArray& reply);
Text replyProblemSaid(const device::Request& request, const QByteArray& reply);

// ---- Results -------------------------------------------------------------

enum class Phase { AsFound, AsLeft };
const char* phaseName(Phase phase); ///< "as-found", "as-left"

enum class Verdict {
    Pass,
    Fail,
    NotDone, ///< not verified to the end (stopped, module silent, refused)
};
const char* verdictName(Verdict verdict); ///< "pass", "fail", "not-done"

/// One sample of a point: a reading, or why there is none.
struct Sample {
    std::optional<double> value;
    QString failure; ///< "no reply", "sensor open", …
    Text failureSaid;
};

/// One point of one pass.
struct PointResult {
    double nominal = 0;   ///< the plan's reference
    double reference = 0; ///< the reference as it was set
    /// A channel verified on its scaled value: the reference as set and
    /// read in the signal's unit, which `reference` is the scaled value of.
    std::optional<double> signalReference;
    device::Unit signalUnit = device::Unit::None;
    int referenceDecimals = 2; ///< the digits after the point the reference was read with
    QList<Sample> samples;
    std::optional<Stats> stats;  ///< of the good samples
    std::optional<double> error; ///< mean − reference
    std::optional<double>
        errorPercent; ///< of span, of the error as printed (rounded to the channel's decimals)
    bool pass = false;
    QString note; ///< why there is no result, when there is none
    Text noteSaid;
    QList<double> goodValues() const;
    QStringList failures() const;
};

/// What came of the trim of one channel.
enum class TrimOutcome {
    None,         ///< no trim: not needed, not allowed, or the run ended first
    Refused,      ///< the arithmetic refused it (TrimCalc::refusal)
    Written,      ///< echoed and read back as written
    MaybeWritten, ///< sent, but neither echo nor read-back tells
    Failed,       ///< the module refused the write (exception) or read back another value
};
const char* trimOutcomeName(TrimOutcome outcome);

struct ChannelResult {
    ChannelPlan plan;
    device::Unit unit = device::Unit::None;
    /// The digits a mean and an error are printed with: 2 for a channel
    /// read in tenths, one more than the signal has for a signal channel.
    int decimals = 2;
    std::optional<double> allowed; ///< the error allowed, in the unit
    std::optional<quint8> inputTypeRead;
    std::optional<qint64> offsetBefore; ///< tenths, as read before the as-found pass
    /// A channel verified on its scaled value: its range limits as read
    /// (tenths), which convert the reference; nothing otherwise.
    std::optional<qint64> lowerLimit;
    std::optional<qint64> upperLimit;
    std::optional<qint64> offsetAfter; ///< tenths, as read back after the trim
    QList<PointResult> asFound;
    QList<PointResult> asLeft; ///< empty when no trim was written
    TrimOutcome trim = TrimOutcome::None;
    std::optional<qint64> trimTo; ///< the offset the trim sent, tenths
    QString trimText;             ///< what the trim did or why not, in words
    Text trimSaid;
    Verdict verdict = Verdict::NotDone;
    QString reason; ///< plain text behind the verdict
    Text reasonSaid;
    bool adjusted() const { return trim == TrimOutcome::Written; }
};

struct Result {
    quint8 station = 0;
    std::optional<quint16> moduleId;
    QList<ChannelResult> channels;
    Verdict overall = Verdict::NotDone;
    QString stopReason;  ///< why the run ended early; empty when it ran through
    QStringList written; ///< every write sent, with its outcome, in words
    /// The same as Texts (each of written's, in order).
    Text stopSaid;
    QList<Text> writtenSaid;
};

// ---- The run -----------------------------------------------------------

/// What the caller does next.
struct Action {
    enum class Kind {
        Send,      ///< send `request`, hand its reply to Run::reply()
        Reference, ///< set the reference to `nominal` on `channel`, then Run::referenceSet()
        Settle,    ///< wait until `until` (the caller's clock), then Run::tick()
        Done,
    };
    Kind kind = Kind::Done;
    device::Request request;
    int channel = 0;
    Phase phase = Phase::AsFound;
    int point = 0; ///< index in the channel's points
    /// The reference wanted, in `unit`: what the reference is set to and
    /// its reading typed in (for a channel verified on its scaled value the
    /// signal that gives the plan's point, `scaledNominal`).
    double nominal = 0;
    device::Unit unit = device::Unit::None;
    std::optional<double> scaledNominal;
    Millis until{0};
    bool sample = false; ///< `request` is a sample of the point (a read of the channel's reading)
    QString text;        ///< what this step is, in words: "CH1 as-found 50.0 °C: sample 2 of 5"
};

struct RunOptions {
    bool trim = false; ///< the caller allows the trim (and so must the plan)
};

/// Runs a plan on the module at `station`: reads the module ID, then per
/// channel its input type (refused when not the plan's) and offset, the
/// as-found pass (each point: the reference, the settle time, then samples
/// until `samples` good ones, at most `samples` failed ones beside them),
/// the trim when the as-found fails and the trim is allowed (written,
/// its echo checked, read back), and the as-left pass after a trim.
///
/// A reply that doesn't come or doesn't answer its request: a failed sample
/// (never averaged), or for the preamble's reads and the trim the end of the
/// run with what it had. The run never writes anything but the offset of a
/// channel being trimmed, and Result::written tells each write and whether
/// it reached the module.
class Run
{
public:
    Run(Plan plan, quint8 station, RunOptions options = {});

    Action next() const;
    /// The reply to next().request (empty when none came), at `now`.
    void reply(const QByteArray& reply, Millis now);
    /// The reference is set at `value` (the calibrator's reading; the nominal
    /// when the caller knows no better) at `now`: the settle time starts.
    /// `decimals`: the digits after the point it was read with, as the
    /// certificate prints it.
    void referenceSet(double value, Millis now, int decimals = 2);
    /// The time is now `now`: ends the settle time when it is over.
    void tick(Millis now);
    /// The trim next() offers (a write of the offset) is not made: the
    /// channel is judged as found, its trim said declined.
    void declineTrim();
    /// Stops where it is: nothing more is sent; what was written is in the result.
    void stop(const QString& reason = QStringLiteral("stopped"));
    void stop(const Text& reason);

    bool finished() const { return next().kind == Action::Kind::Done; }
    const Result& result() const { return m_result; }
    const Plan& plan() const { return m_plan; }
    /// The read of a channel's reading, the one its samples take: the
    /// temperature register of a thermometer channel; the converter value of
    /// a signal channel (mV, V or mA: the module's measurement in the
    /// signal's unit, not the value its range limits scale it to). For a
    /// live display while settling too.
    device::Request liveRequest(int channel) const;
    /// What a reply to liveRequest(`channel`) reads, in the channel's unit
    /// (ChannelResult::unit), or why there is none ("no reply", "sensor
    /// open", "loop open", …).
    Sample reading(int channel, const QByteArray& reply) const;

private:
    enum class State {
        ReadId,
        ReadType,
        ReadOffset,
        ReadUpper,
        ReadLower,
        Reference,
        Settle,
        Sample,
        WriteTrim,
        ReadBack,
        Done,
    };
    ChannelResult& channel() { return m_result.channels[m_channel]; }
    const ChannelResult& channel() const { return m_result.channels[m_channel]; }
    QList<PointResult>& pass()
    {
        return m_phase == Phase::AsFound ? channel().asFound : channel().asLeft;
    }
    const QList<PointResult>& pass() const
    {
        return m_phase == Phase::AsFound ? channel().asFound : channel().asLeft;
    }
    void startChannel();
    void nextChannel();
    void finishPoint();
    void finishPass();
    void judgeChannel();
    void finishRun();
    void end(const Text& reason);
    /// The signal that gives the scaled value `scaled` on the current channel.
    double signalOf(double scaled) const;

    Plan m_plan;
    quint8 m_station;
    RunOptions m_options;
    Result m_result;
    State m_state = State::ReadId;
    int m_channel = 0;
    Phase m_phase = Phase::AsFound;
    int m_point = 0;
    Millis m_settleUntil{0};
};

} // namespace verify
