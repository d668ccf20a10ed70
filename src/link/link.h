// The console's one link to the module: the port object's line, one
// transaction at a time. A caller gives a request with its rule for when the
// reply is complete; the link writes it, has the transaction engine
// (exchange.h) take the reply by that rule and check it against the
// request, and hands back one result that carries the request it answers: the
// reply, or what became of it, and when each step happened.
// The window's request jobs, the trend's sampler and whatever comes next take
// the line through it; the time it waits on is a Timebase (virtual in tests).
#pragma once

#include "exchange.h"
#include "latereplies.h"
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

class Link : public QObject
{
    Q_OBJECT
public:
    /// How often the port is read while a Framer reply is awaited; a port
    /// that tells when bytes come (cComm::BytesArrived) is read then too, so
    /// that a reply is complete as soon as its last byte is in.
    static constexpr std::chrono::milliseconds ReadPeriod{1};

    /// Works the port of `comm`; `time` is the clock it waits on (the steady
    /// clock when none is given).
    explicit Link(cComm* comm, std::shared_ptr<Timebase> time = nullptr, QObject* parent = nullptr);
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
    /// no reply), whose first byte came at `firstByte` when known: checked as
    /// any reply, finished() follows. False when no such exchange is in flight.
    bool complete(const QByteArray& bytes,
                  std::optional<Clock::time_point> firstByte = std::nullopt);
    /// The result finished() gave last.
    const Result& lastResult() const { return m_last; }

    /// Late replies (LateReplies), for every exchange on the link: a request
    /// that goes unanswered is remembered; a reply of its shape within its
    /// late horizon is not taken for a later request (outcome NoReply, its
    /// bytes in Result::lateReply), lateReply() tells it, and the wait grows.
    /// A Framer or QuietLine exchange is then asked again once by the link
    /// itself, with the grown wait, before its result; a ByCaller caller asks
    /// again itself. The wait grown so far (0: none), which the link adds to
    /// every wait.
    std::chrono::nanoseconds lateWait() const { return m_late.lateWait(); }
    /// While written() is emitted: the exchange is the same request asked
    /// again after a late reply, not a new one.
    bool askingAgain() const { return m_askedAgain; }
    /// Forgets the unanswered requests and the grown wait (another module,
    /// another line).
    void forgetLate();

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
    /// A reply came that may be an earlier request's late answer and was not
    /// taken for this one (`result.lateReply` its bytes); the request is asked
    /// again (Framer, QuietLine) or its caller does (ByCaller).
    void lateReply(const linking::Result& result);
    /// The port was lost (the port object's PortLost); an exchange in
    /// flight has finished with LineLost first.
    void lineLost(const QString& reason);

private:
    void readTick();
    /// Bytes came on the port: read now while a Framer reply is awaited.
    void bytesArrived();
    void quietLine();
    void waitOver();
    /// Hands back the transaction's result (or asks a late-answered request
    /// again); `firstByte`: when a ByCaller reply's first byte came.
    void finish(std::optional<Clock::time_point> firstByte = std::nullopt);
    void stopWaiting();
    /// What the late-reply rule makes of `result`: remembered, taken, or late.
    void judgeLate(Result& result, std::optional<Clock::time_point> firstByte);

    QPointer<cComm> m_comm;
    std::shared_ptr<Timebase> m_time;
    std::unique_ptr<Timebase::Timer> m_reads; ///< reads the port for a Framer reply
    std::unique_ptr<Timebase::Timer> m_wait;  ///< ends a QuietLine wait
    QString m_holder;

    bool m_busy = false;
    Transaction m_transaction;
    LateReplies m_late;
    /// The exchange in flight is a late-answered one's second asking.
    bool m_askedAgain = false;
    Result m_last;
};

} // namespace linking
