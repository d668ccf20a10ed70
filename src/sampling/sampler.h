// Sampling of chosen channels of one module over the console's link: the
// poll engine's requests (their order, the rounds' due times, the counts and
// the channels' units are its) sent one at a time, each reply complete as
// soon as its expected length is in, every sample a typed value or the
// reason there is none.
#pragma once

#include "exchange.h"
#include "link.h"
#include "pollengine.h"
#include "reply.h"
#include "request.h"
#include "status.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace sampling
{

/// What a channel's sample is.
enum class Quantity {
    Temperature, ///< the channel temperature (tenths of a degree, in °C)
    Converter,   ///< the 16-bit converter value, as a signal by the channel's input type
};

/// How a sample ended (Ok, NoReply, BadReply, Exception, Invalid, PortError,
/// or NotAsked after a read of the round went unanswered); its word is that
/// of the client's poll rows.
using Status = device::ReadStatus;
using device::statusWord;

/// One sample of one channel.
struct Sample {
    QDateTime time; ///< when the reply was taken (or the wait ended)
    quint8 station = 0;
    int channel = 0; ///< 0..3
    Status status = Status::NoReply;
    /// The reading, only for Status::Ok; what the module said otherwise is in
    /// `check` (bad replies), `exceptionCode` or `validity`.
    double value = 0;
    int decimals = 0;
    device::Unit unit = device::Unit::None;
    device::ReplyCheck check = device::ReplyCheck::Data;
    quint8 exceptionCode = 0;
    device::Validity validity = device::Validity::Ok;
    /// From the request's write to the reply's completion (or the wait's end).
    std::chrono::microseconds latency{0};
    bool ok() const { return status == Status::Ok; }
    /// The value as the log writes it: `decimals` digits after the point;
    /// empty unless ok().
    QString valueText() const;
};

/// Transactions and how they ended (type reads included), counted by the
/// poll engine: requests, replies with data (a reading or an invalid one), no
/// whole reply within the wait, a wrong CRC, exception replies, a right CRC
/// that doesn't answer the request.
using Counters = polling::Counts;

/// What to sample.
struct Plan {
    quint8 station = 1;
    QList<int> channels{0, 1, 2, 3}; ///< 0..3, in the order they are asked
    Quantity quantity = Quantity::Temperature;
    /// From one round's start to the next; 0 asks for the next round at once.
    std::chrono::milliseconds interval{1000};
    /// Channel temperatures: read the channels' input types first too, so
    /// that a signal channel's value is not taken for degrees Celsius (the
    /// converter values always read them).
    bool readTypes = false;
    /// Consecutive channels in one request where the module answers it
    /// (found out at the first round; single reads when it refuses).
    bool blockReads = true;
};

class Sampler : public QObject
{
    Q_OBJECT
public:
    enum class State { Idle, ReadingTypes, Sampling };

    /// Allowance for the module's time between a request and its reply in
    /// the wait for a reply.
    static constexpr std::chrono::milliseconds ReplyAllowance{100};
    /// The module's own turnaround at its slowest as the line budget counts it.
    static constexpr std::chrono::milliseconds ModuleTurnaround{5};
    /// How often the port is read while a reply is awaited.
    static constexpr std::chrono::milliseconds PollPeriod = linking::Link::ReadPeriod;
    /// After a failed transaction the line is left quiet this long, and what
    /// comes in meanwhile is dropped, so that a late reply is never taken for
    /// the next request's.
    static constexpr std::chrono::milliseconds RecoveryTime{50};

    /// Bits a byte takes on the line with `modeWord` (serial::mode): start,
    /// eight data bits, parity, one or two stop bits.
    static int bitsPerByte(int modeWord);
    /// The line time of `bytes` at `baud`, `bits` a byte.
    static std::chrono::microseconds lineTime(int bytes, qint32 baud, int bits);
    /// The least time one transaction of `quantity` takes: request and reply
    /// on the line and the module's turnaround.
    static std::chrono::microseconds transactionTime(Quantity quantity, qint32 baud, int bits);
    /// The least interval the line allows for `channels` channels: their
    /// transactions back to back, rounded up to the millisecond.
    static std::chrono::milliseconds leastInterval(int channels, Quantity quantity, qint32 baud,
                                                   int bits);

    /// `link` is the console's link to the module; while sampling runs this
    /// object sends its requests through it and takes every reply.
    explicit Sampler(linking::Link* link, QObject* parent = nullptr);
    ~Sampler() override;

    /// Starts `plan` on the open port at `baud` (the port's rate; it sets
    /// the waits). For Quantity::Converter the channels' input types are
    /// read first. False, with `error` set, when the port is not open, no
    /// channel is chosen or sampling runs already.
    bool start(const Plan& plan, qint32 baud, QString* error = nullptr);
    /// Stops at once; a request on the line is abandoned (its reply dropped
    /// at the next start). Emits stopped("") when it was running.
    void stop();

    State state() const { return m_state; }
    bool isRunning() const { return m_state != State::Idle; }
    const Plan& plan() const { return m_plan; }
    const Counters& counters() const { return m_counters; }
    /// The input type index (into device::InputTypes) read for `channel`, or
    /// -1 (temperature, or not read).
    int inputType(int channel) const;
    /// The unit samples of `channel` have.
    device::Unit unitOf(int channel) const;
    /// How long the line may still carry the reply to a request that stop()
    /// abandoned (and the quiet after it); 0 when it is free. Whoever takes
    /// the line next waits this long and drops what came meanwhile.
    std::chrono::milliseconds lineBusyFor() const;
    /// The wait for one reply from the write: request and reply on the line,
    /// ReplyAllowance and two reads of the port. The reply's first byte must
    /// have come by then; a reply begun has its own time to complete.
    std::chrono::microseconds replyWait(int replyBytes) const;

signals:
    void started();
    /// Sampling has ended: `reason` is empty when stop() was called, else it
    /// says why (the port lost or closed, an input type unread).
    void stopped(const QString& reason);
    /// A request has been written; `reply` taken as the whole reply (any
    /// bytes within the wait, when incomplete).
    void requestWritten(const QByteArray& frame);
    void replyReceived(const QByteArray& reply);
    void sampleTaken(const sampling::Sample& sample);
    void countersChanged(const sampling::Counters& counters);

private:
    /// Time since start(), as the engine counts it.
    std::chrono::milliseconds elapsed() const;
    void startTransaction();
    void finishTransaction(const linking::Result& result);
    /// The end of a block read: a sample for each of its channels, or none
    /// when the module refused the block (single reads from then on);
    /// `outcome` is the transaction engine's.
    void finishBlock(const Sample& base, linking::Outcome outcome,
                     const std::optional<QByteArray>& reply);
    /// The channels of a round the engine does not ask (their station was
    /// silent): a "not asked" sample each.
    void skipStation();
    /// The time of day on the link's time, for a sample's time stamp.
    QDateTime wallTime() const;
    void scheduleNext();
    void halt(const QString& reason);
    int channelIndex(int channel) const;

    QPointer<linking::Link> m_link;
    Plan m_plan;
    qint32 m_baud = 9600;
    State m_state = State::Idle;
    Counters m_counters;
    /// The order of the requests, the rounds' times, the counts and the
    /// channels' input types.
    polling::Engine m_engine;
    polling::Step m_step; ///< the transaction on the line, or the last one

    /// The link's time (the steady clock when there is no link).
    std::shared_ptr<linking::Timebase> m_time;
    /// Waits for the next round or the end of a recovery.
    std::unique_ptr<linking::Timebase::Timer> m_pause;
    linking::Clock::time_point m_pauseEnd{};
    linking::Clock::time_point m_started{}; ///< the engine's time counts from here
    bool m_waiting = false;
    bool m_recovering = false;
    device::Request m_request;
    linking::Clock::time_point m_sent{};
    std::chrono::microseconds m_wait{0};
    /// After halt(): the line may carry an abandoned reply until then.
    linking::Clock::time_point m_busyUntil{};
};

} // namespace sampling

Q_DECLARE_METATYPE(sampling::Sample)
Q_DECLARE_METATYPE(sampling::Counters)
