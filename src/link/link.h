// The console's one link to the module: the port object's line, one
// transaction at a time. A caller gives a request with its rule for when the
// reply is complete; the link writes it, takes the reply by that rule, checks
// it against the request and hands back one result that carries the request
// it answers: the reply, or what became of it, and when each step happened.
// The window's request jobs, the trend's sampler and whatever comes next take
// the line through it; the time it waits on is a Timebase (virtual in tests).
#pragma once

#include "reply.h"
#include "request.h"
#include "timebase.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class cComm;

namespace linking
{

/// When a reply counts as complete.
enum class Completion {
    /// The window's rule: the first burst of bytes that ends with the line
    /// quiet (the port object's OnComm); nothing when none has ended within
    /// the wait, counted from the write.
    QuietLine,
    /// As soon as the expected length is in with a right CRC, or an
    /// exception reply (modbus::ReplyFramer). The wait is the response
    /// time-out: the reply's first byte must have arrived that long after
    /// the request's last byte on the line; a reply begun by then has its own
    /// time to complete. Bytes that are no reply in time are taken in until
    /// the line is quiet for t3.5, so that whoever they belong to is seen
    /// whole.
    Framer,
    /// The caller takes the reply by a rule of its own (the window's buttons:
    /// the quiet line, then the reply timer) and hands it back with
    /// complete(); the link holds the exchange in flight until then.
    ByCaller,
};

/// One request for the line.
struct Exchange {
    QByteArray frame; ///< what goes on the line, CRC included
    /// What the frame asks, when it is a request of the module's; the reply
    /// is checked against it. It travels with the result as it was given.
    std::optional<device::Request> request;
    Completion completion = Completion::Framer;
    std::chrono::nanoseconds wait{0};
    /// Bytes that waited on the port before the write count with what
    /// follows (a late answer to an earlier frame shows there); else they
    /// are dropped, as no request's reply.
    bool keepWaitingBytes = false;

    static Exchange of(const device::Request& request, Completion completion,
                       std::chrono::nanoseconds wait)
    {
        return {request.frame(), request, completion, wait, false};
    }
};

/// What an exchange came to.
enum class Outcome {
    Reply,     ///< the reply, checked against the request (or with a right CRC)
    Exception, ///< the module's exception reply to the request
    NoReply,   ///< no whole reply came within the wait (see Result::reply)
    BadCrc,    ///< bytes came that fail their CRC
    Mismatch,  ///< a frame with a right CRC that is not the reply to the request
    LineLost,  ///< the port was lost or closed before the reply
};

struct Result {
    Exchange exchange;
    Outcome outcome = Outcome::NoReply;
    /// The reply (Reply, Exception) or the bytes taken instead (BadCrc,
    /// Mismatch, and NoReply when what came only began the reply); empty
    /// otherwise.
    QByteArray reply;
    /// What checkReply() said of `reply` (when the request is known and bytes came).
    device::ReplyCheck check = device::ReplyCheck::TooShort;
    Clock::time_point written{};    ///< the write began
    Clock::time_point requestEnd{}; ///< the request's last byte was on the line
    std::optional<Clock::time_point> firstByte;
    Clock::time_point done{};       ///< the reply complete or the wait given up

    bool replied() const { return !reply.isEmpty(); }
    std::chrono::nanoseconds elapsed() const { return done - written; }
};

/// The outcome of `bytes` taken for `exchange`: NoReply when empty; else by
/// checkReply() against the request, or by the CRC when there is none.
Outcome outcomeOf(const Exchange& exchange, const QByteArray& bytes,
                  device::ReplyCheck* check = nullptr);

class Link : public QObject
{
    Q_OBJECT
public:
    /// How often the port is read while a Framer reply is awaited.
    static constexpr std::chrono::milliseconds ReadPeriod{1};

    /// Works the port of `comm`; `time` is the clock it waits on (the steady
    /// clock when none is given).
    explicit Link(cComm* comm, std::shared_ptr<Timebase> time = nullptr,
                  QObject* parent = nullptr);
    ~Link() override;

    bool isOpen() const;
    /// The open port's rate (0 when it has none of its own: a network gateway).
    qint32 baud() const;
    /// The rate that paces the waits: the port's, or for a network gateway
    /// the rate chosen for it.
    qint32 paceBaud() const;
    /// One character's time at paceBaud() and the port's settings.
    std::chrono::nanoseconds charTime() const;
    /// The port's parity, data-bit and stop-bit codes (serial::mode).
    int modeWord() const;
    /// The time the link waits on; jobs on the link take their timers from it.
    const std::shared_ptr<Timebase>& time() const { return m_time; }

    /// Writes `exchange`; finished() follows with its result (LineLost when
    /// the write loses the port). False, and nothing written, while another
    /// exchange is in flight or the port is closed.
    bool send(const Exchange& exchange);
    bool busy() const { return m_busy; }
    /// Gives up the exchange in flight without a result; whatever comes for
    /// it is dropped before the next write.
    void abandon();
    /// Ends a ByCaller exchange with the bytes its caller took for it (none:
    /// no reply): checked as any reply, finished() follows. False when no
    /// such exchange is in flight.
    bool complete(const QByteArray& bytes);

    /// Who holds the line now (empty: free). One job at a time; the holder's
    /// name is only for telling whom a refused job waits for.
    bool hold(const QString& holder);
    void release(const QString& holder);
    const QString& holder() const { return m_holder; }

signals:
    void written(const linking::Exchange& exchange);
    /// The first bytes came for the exchange in flight.
    void firstByte();
    void finished(const linking::Result& result);
    /// The port was lost (the port object's PortLost); an exchange in
    /// flight has finished with LineLost first.
    void lineLost(const QString& reason);

private:
    void readTick();
    void quietLine();
    void waitOver();
    void finish(Outcome outcome, const QByteArray& bytes);
    /// Ends with `bytes`; `partial`: they only begin the reply.
    void finishWith(const QByteArray& bytes, bool partial = false);
    void stopWaiting();

    QPointer<cComm> m_comm;
    std::shared_ptr<Timebase> m_time;
    std::unique_ptr<Timebase::Timer> m_reads; ///< reads the port for a Framer reply
    std::unique_ptr<Timebase::Timer> m_wait;  ///< ends a QuietLine wait
    QString m_holder;

    bool m_busy = false;
    Result m_result;
    modbus::ReplyFramer m_framer;
    std::chrono::nanoseconds m_silence{0};
    /// After a Framer wait given up with bytes in: they are taken in until
    /// the line has been quiet for t3.5 after the last one.
    bool m_draining = false;
    QByteArray m_drained;
    Clock::time_point m_quietFrom{};
    Clock::time_point m_drainLimit{};
};

} // namespace linking

Q_DECLARE_METATYPE(linking::Exchange)
Q_DECLARE_METATYPE(linking::Result)
