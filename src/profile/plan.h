// Reading a module's settings and bringing a module to a profile, as lists of
// requests that a caller sends one at a time over whatever line it has (the
// client blocks on its port, the console sends from its event loop): the
// caller sends each request, hands the reply back, and learns what to do next
// and, at the end, exactly which settings were written, which failed and
// which were never sent.
#pragma once

#include "exchange.h"
#include "profile.h"
#include "reply.h"
#include "request.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace profile
{

/// The reads of every setting of the module at `station`, in the order of
/// allKeys(): 27 requests of one register each.
QList<device::Request> readRequests(quint8 station);

/// Takes the reply to one of readRequests() into `settings`: true when the
/// reply is the request's normal reply (device::checkReply) and carries a
/// value the module takes; false, and `settings` unchanged, for anything else
/// (an exception, a bad reply, a code that names nothing). An empty reply
/// stands for none.
bool take(Settings& settings, const device::Request& request, const QByteArray& reply);

/// The line a PC port reaches the module on.
struct Line {
    std::optional<qint64> station;  ///< 1..247
    std::optional<qint64> baudCode; ///< RegBaudCode code
    std::optional<qint64> parity;   ///< RegParityCode code
    std::optional<qint64> stopBits; ///< RegStopCode code
};

/// Can a PC port use this baud rate? The default refuses 43000, a rate PC
/// ports don't offer.
using BaudCheck = std::function<bool(qint32 baud)>;
bool pcBaud(qint32 baud);

struct PlanOptions {
    /// Overrides the profile's station address (provisioning: each module a
    /// new address from the command line).
    std::optional<qint64> newStation;
    BaudCheck pcCanUse = pcBaud;
    /// The module is reached through a network gateway, which holds the
    /// line's rate, parity and stop bits: a plan that changes them is refused
    /// (GatewayLineRefusal), as the module would no longer be reached.
    bool lineFixed = false;
};

/// Why a module behind a gateway may not change its rate, parity or stop bits.
inline const QString GatewayLineRefusal =
    QStringLiteral("a module behind a network port cannot change its baud rate, parity or stop "
                   "bits (the gateway's line settings do not follow)");

/// One write of a plan.
struct Step {
    Key key;                    ///< the setting; Item::Restart for the restart word
    device::Request request;    ///< built by device::writeRequest / commandRequest
    std::optional<qint64> from; ///< the module's value before (nothing when not read)
    qint64 to = 0;              ///< the value written (the restart word for the restart)
    /// Units of offset and limits: `from` in that of the module's input type,
    /// `to` in that of the input type the channel has once the plan has run.
    device::Unit fromUnit = device::Unit::None;
    device::Unit toUnit = device::Unit::None;
    bool isRestart() const { return key.item == device::Item::Restart; }
};

/// The writes that bring a module to a profile.
struct Plan {
    /// Why nothing may be written; empty when the plan may run.
    QString error;
    /// In order: channel settings (CH1 to CH4, each input type first), then the
    /// auto-send protocol and interval, then the auto-send state, then the
    /// line settings (station, baud, parity, stop bits), then the restart word
    /// when a line setting is written. Only settings that differ from the
    /// module's (or whose value on the module was not read) are written; all go
    /// to the station the module answers at now.
    QList<Step> steps;
    /// Where the module answers once the plan has run (after its restart):
    /// the profile's line settings where it names them, else the module's.
    Line after;
    explicit operator bool() const { return error.isEmpty(); }
};

/// The plan that turns `module` (settings read from the module answering at
/// `station`) into `profile`. Refused, with no steps, when the station
/// override is not an address the module takes, or when the profile's line
/// settings would leave the module where no PC port reaches it (a baud rate
/// `options.pcCanUse` refuses, 1.5 stop bits, or with `options.lineFixed` any
/// change of rate, parity or stop bits).
Plan plan(const Settings& profile, const Settings& module, quint8 station,
          const PlanOptions& options = {});

/// True when `after` names a rate, parity or stop bits other than `module`'s.
bool changesLine(const Line& after, const Settings& module);

/// What came of one step.
enum class Outcome {
    NotSent, ///< never sent: an earlier step failed, or the run stopped
    Written, ///< the module echoed the write
    Refused, ///< the module answered with an exception (exceptionCode)
    /// The write left the PC and nothing confirmed or refused it
    /// (linking::mayHaveBeenWritten: silence, Ctrl-C, the line lost while
    /// waiting, an echo garbled or of another value): the module may have
    /// taken it, so it may hold the new value.
    MaybeWritten,
};
/// "not-sent", "written", "refused", "may-have-been-written".
const char* outcomeName(Outcome outcome);
/// Why a write may have been carried out, in a few words, by what the
/// engine decided of its reply: "no reply", "reply with a wrong CRC",
/// "several modules answered", "a reply that does not answer the write".
QString maybeWrittenWhy(linking::Outcome judged);

struct StepResult {
    Step step;
    Outcome outcome = Outcome::NotSent;
    std::optional<quint8> exceptionCode;
    device::ReplyCheck check = device::ReplyCheck::Data; ///< of the reply, when one came
    /// What the engine decided of the reply (linking::outcomeOf), as the
    /// caller handed it: a MaybeWritten step's reason.
    linking::Outcome judged = linking::Outcome::NoReply;
};

/// Runs a plan step by step: the caller sends next()->request, hands the
/// reply to reply() (an empty array when the request went out and no reply
/// came), and goes on while next() gives a step; a request that never left
/// the PC is told with stop(). The first step that is not Written stops the
/// run: the steps after it stay NotSent, so line settings are never written
/// after a failure. A write that went out unanswered is MaybeWritten; so is
/// a restart word that is not echoed (the module may restart before it
/// answers): reach it at plan.after to know.
class Run
{
public:
    explicit Run(Plan plan);
    const Step* next() const;
    /// The reply to next()'s request and what the engine decided of it:
    /// its echo writes it, an exception refuses it, and whatever else came
    /// (nothing, bytes that make no reply, a frame that answers something
    /// else) may have written it.
    void reply(linking::Outcome judged, const QByteArray& reply);
    /// The same with the engine's judgement of `reply` as the bytes the
    /// request got (empty: none).
    void reply(const QByteArray& reply);
    /// Stops the run where it is (the caller gave up); the rest stay NotSent.
    void stop() { m_stopped = true; }

    bool finished() const { return next() == nullptr; }
    /// Every step written.
    bool succeeded() const;
    const QList<StepResult>& results() const { return m_results; }
    const Plan& plan() const { return m_plan; }

private:
    Plan m_plan;
    QList<StepResult> m_results;
    int m_next = 0;
    bool m_stopped = false;
};

/// Sends a request and returns its reply (empty when none came); how and
/// with what waiting is the caller's.
using Transact = std::function<QByteArray(const device::Request&)>;

/// The line settings the module may come up with at its next restart, when a
/// line setting was written or may have been and its restart was not
/// confirmed (or may have happened): "after its next restart the module may
/// answer at station 5 or 1, 19200 baud or 9600 baud, parity NONE, 1 stop
/// bit; …" with how to reach it. Empty when the run leaves no doubt.
QString restartOutlook(const QList<StepResult>& results, const Settings& module);

/// Whether a run was cut short rather than failed: some step not written,
/// none refused (a silent module, the line gone, a stop, writes that may
/// have been written). Such a job is recorded interrupted.
bool cutShort(const QList<StepResult>& results);

/// Runs `plan` to its end through `transact`.
QList<StepResult> execute(const Plan& plan, const Transact& transact);
/// Reads every setting of the module at `station` through `transact`.
Settings readAll(quint8 station, const Transact& transact);

/// "channels.CH2.offset: 0.0 °C → 1.5 °C written", "module.baud: 9600 baud
/// → 19200 baud refused (exception 03)", "module.station: 1 → 5 may have
/// been written (no reply)", "restart not-sent".
QString describe(const StepResult& result);

/// One module's provisioning: what a production line keeps per module, the
/// same whether it passed or failed.
struct Record {
    QDateTime time; ///< when the record was made (UTC)
    /// The station the module is given (--new-station): where a module that
    /// passed answers now. Always this one meaning, pass or fail.
    quint8 station = 0;
    std::optional<quint16> moduleId; ///< its hardware number, when read (before any write)
    Settings readBack;               ///< every setting as read back (empty when not verified)
    bool pass = false;
    QStringList problems; ///< what failed, one text each
    /// The station the module answered at when the run began.
    std::optional<quint8> foundAt;
    Settings before;         ///< every setting as read before any write
    QList<StepResult> steps; ///< each write and its outcome
};

/// The record as one line of JSON (no line break inside, one at the end), keys
/// in a fixed order: {"time":"2026-01-02T03:04:05.678Z","station":5,
/// "id":14972,"result":"pass","problems":[],"module":{…},"channels":{…}}, then
/// "found-at":1 (null when no module was found), "before":{"module":{…},
/// "channels":{…}} (null when not read) and "writes":[{"key":"module.baud",
/// "to":19200,"outcome":"written"},…] ([] when nothing was written).
QByteArray recordLine(const Record& record);

} // namespace profile
