/*
 * Runs sampling as a chain of single transactions, driven by signals and a timer instead of a
 * loop. start() builds the poll engine from the plan; startTransaction() asks it for the next step
 * and sends that through the link; the link's finished signal leads to finishTransaction(), which
 * decodes the reply, reports the outcome to the engine and emits samples. scheduleNext() then goes
 * on at once or arms m_pause. m_waiting marks a request on the line, and a run ends through
 * halt(). Receivers of the signals may call stop() in the middle of a step, so m_state is checked
 * again before the chain goes on.
 */
#include "sampler.h"

#include "serialbackend.h"

#include <cmath>

namespace sampling
{

using namespace std::chrono;

QString Sample::valueText() const
{
    return ok() ? device::fixedText(value, decimals) : QString();
}

int Sampler::bitsPerByte(int modeWord)
{
    const bool parity = (modeWord & serial::mode::ParityMask) != 0;
    const bool twoStop = (modeWord & serial::mode::StopBits2) != 0;
    // The base of 10 is a start bit, eight data bits and one stop bit; parity with two stop bits
    // gives 12.
    return 10 + (parity ? 1 : 0) + (twoStop ? 1 : 0);
}

microseconds Sampler::lineTime(int bytes, qint32 baud, int bits)
{
    // Guards the division below; the waits built on this then consist of their fixed allowances
    // alone.
    if (baud <= 0)
        return microseconds(0);
    // Rounds up, so a wait is never short by a fraction: 8 bytes of 10 bits at 9600 baud take
    // 8333.3 µs and give 8334. The product is formed in 64 bits because 32 would overflow from 215
    // such bytes on.
    return microseconds((qint64(bytes) * bits * 1000000 + baud - 1) / baud);
}

static device::Item itemOf(Quantity quantity)
{
    return quantity == Quantity::Temperature ? device::Item::Temperature : device::Item::Converter;
}

microseconds Sampler::transactionTime(Quantity quantity, qint32 baud, int bits)
{
    // Built only to be measured, never sent: the frame's size and the reply length it expects give
    // the bytes on the line.
    const device::Built built = device::readRequest(itemOf(quantity), 1, 0);
    const int bytes = int(built.request->frame().size()) + built.request->replyLength();
    return lineTime(bytes, baud, bits) + ModuleTurnaround;
}

/// The engine's plan of `plan`: one station; the input types read first for
/// the converter values, and for the temperatures when asked.
static polling::Plan pollPlan(const Plan& plan)
{
    polling::Plan p;
    p.stations = {plan.station};
    p.channels = plan.channels;
    p.item = itemOf(plan.quantity);
    p.typeReads = plan.quantity == Quantity::Converter || plan.readTypes ? polling::TypeReads::First
                                                                         : polling::TypeReads::None;
    p.interval = plan.interval;
    p.blockReads = plan.blockReads;
    return p;
}

milliseconds Sampler::leastInterval(int channels, Quantity quantity, qint32 baud, int bits)
{
    // Counts one single read per channel, even though a plan with blockReads may need fewer
    // transactions.
    const microseconds all = channels * transactionTime(quantity, baud, bits);
    return milliseconds((all.count() + 999) / 1000);
}

// m_plan is declared before m_engine, so the engine is built from the default plan and inputType()
// and unitOf() have one to ask before the first start(). Keep that order of the members.
Sampler::Sampler(linking::Link* link, QObject* parent)
    : QObject(parent), m_link(link), m_engine(pollPlan(m_plan))
{
    // Registered so that samples and counters can also travel through queued connections.
    qRegisterMetaType<sampling::Sample>();
    qRegisterMetaType<sampling::Counters>();
    m_time = link ? link->time() : std::make_shared<linking::SystemTimebase>();
    m_pause = m_time->timer();
    if (link) {
        // A LineLost result is left to the lineLost handler below, which has the reason to show.
        connect(link, &linking::Link::finished, this, [this](const linking::Result& result) {
            // Only the answer to this sampler's own request, while it waits.
            if (m_waiting && result.outcome != linking::Outcome::LineLost)
                finishTransaction(result);
        });
        connect(link, &linking::Link::lineLost, this, [this](const QString& reason) {
            // Cleared before halt(), so that halt() neither reserves time for a reply that can't
            // come nor abandons a request on the lost line.
            m_waiting = false;
            if (isRunning())
                halt(tr("串口连接已丢失（%1）").arg(reason));
        });
    }
}

Sampler::~Sampler() = default;

// Position of the channel in the plan, which is how the engine numbers channels; -1 when the plan
// doesn't have it.
int Sampler::channelIndex(int channel) const
{
    return int(m_plan.channels.indexOf(channel));
}

int Sampler::inputType(int channel) const
{
    // The station index is 0 here and elsewhere because pollPlan() gives the engine a single
    // station.
    return m_engine.inputType(0, channelIndex(channel));
}

device::Unit Sampler::unitOf(int channel) const
{
    return m_engine.unit(0, channelIndex(channel));
}

microseconds Sampler::replyWait(int replyBytes) const
{
    // Without a link, 11 bits a byte are assumed.
    const int bits = m_link ? bitsPerByte(m_link->modeWord()) : 11;
    // The 8 stands for the request's bytes. A 7-byte reply at 9600 baud with 10 bits a byte makes
    // 15 bytes, 15.625 ms, to which the allowance and two read periods are added.
    return lineTime(8 + replyBytes, m_baud, bits) + ReplyAllowance + 2 * PollPeriod;
}

bool Sampler::start(const Plan& plan, qint32 baud, QString* error)
{
    // The refusals come before any member is changed, so a refused start leaves the plan, the
    // counters and a running session as they were.
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (isRunning())
        return refuse(tr("采样已在运行"));
    if (!m_link || !m_link->isOpen())
        return refuse(tr("串口未打开"));
    if (plan.channels.isEmpty())
        return refuse(tr("未选择通道"));
    for (int ch : plan.channels) {
        // Channels count from 0 in the code and from 1 in what the user reads, hence the + 1 in
        // the messages.
        if (ch < 0 || ch >= device::ChannelCount)
            return refuse(tr("没有通道 %1").arg(ch + 1));
    }
    m_plan = plan;
    m_baud = baud;
    m_engine = polling::Engine(pollPlan(plan));
    m_counters = Counters{};
    m_recovering = false;
    m_state = plan.quantity == Quantity::Converter || plan.readTypes ? State::ReadingTypes
                                                                     : State::Sampling;
    // State and start time are set before started() goes out, so a receiver finds isRunning()
    // true. It may also stop the run there; startTransaction() then does nothing, and start()
    // still returns true.
    m_started = m_time->now();
    emit started();
    emit countersChanged(m_counters);
    startTransaction();
    return true;
}

milliseconds Sampler::elapsed() const
{
    return duration_cast<milliseconds>(m_time->now() - m_started);
}

void Sampler::stop()
{
    if (isRunning())
        halt(QString());
}

milliseconds Sampler::lineBusyFor() const
{
    const auto now = m_time->now();
    // While sampling runs the answer is 0 too: the value only has meaning after a stop.
    if (isRunning() || m_busyUntil <= now)
        return milliseconds(0);
    // Rounded up so that a caller who waits this long isn't early: 200 µs left gives 1 ms.
    return ceil<milliseconds>(m_busyUntil - now);
}

// The busy time is worked out first, since it depends on m_waiting and the pause, which are reset
// further down. The state is Idle before stopped() goes out, so a receiver sees a finished run.
void Sampler::halt(const QString& reason)
{
    const auto now = m_time->now();
    m_busyUntil = now;
    if (m_waiting) {
        // The reply may still be on its way: the line is not free until its
        // wait is over and the line has been quiet.
        m_busyUntil = std::max(m_sent + m_wait, now) + RecoveryTime;
    } else if (m_recovering && m_pause->active()) {
        m_busyUntil = m_pauseEnd;
    }
    m_pause->stop();
    if (m_waiting && m_link)
        m_link->abandon();
    m_waiting = false;
    m_state = State::Idle;
    emit stopped(reason);
}

void Sampler::startTransaction()
{
    // A receiver of an earlier signal may have stopped the run.
    if (!isRunning())
        return;
    if (!m_link || !m_link->isOpen()) {
        halt(tr("串口已关闭"));
        return;
    }
    m_step = m_engine.next(elapsed());
    if (m_step.kind == polling::Step::Kind::NotAsked) {
        skipStation();
        return;
    }
    if (!m_step.isRequest())
        return;
    // The state follows the engine's step, so the change from reading types to sampling happens
    // here with the first request for a value.
    m_state = m_step.kind == polling::Step::Kind::TypeRead ? State::ReadingTypes : State::Sampling;
    m_request = m_step.request;
    m_recovering = false;
    m_wait = replyWait(m_request.replyLength());
    // The wait runs from the request's last byte on the line. Whatever waits
    // on the port came after its own request's wait ended: the link drops it.
    const auto requestTime =
        lineTime(int(m_request.frame().size()), m_baud, bitsPerByte(m_link->modeWord()));
    // Set before the send, because the link can report a lost line from within it and the handlers
    // rely on these members.
    m_waiting = true;
    m_sent = m_time->now();
    if (!m_link->send(linking::Exchange::of(m_request, linking::Completion::Framer,
                                            std::max(m_wait - requestTime, microseconds(0))))) {
        m_waiting = false;
        halt(tr("串口已关闭"));
        return;
    }
    if (!isRunning() || !m_waiting)
        return; // the write lost the port
    // The engine hears of the request only once the write has gone through. The counters are
    // copied before requestWritten(), so its receivers find counters() up to date;
    // countersChanged() follows with the answer.
    m_engine.sent();
    m_counters = m_engine.counts(0);
    emit requestWritten(m_request.frame());
}

void Sampler::finishTransaction(const linking::Result& result)
{
    // Cleared first: the line has given its answer, so a stop() from a receiver below has nothing
    // to abandon.
    m_waiting = false;
    const bool typeRead = m_step.kind == polling::Step::Kind::TypeRead;
    Sample s;
    s.time = wallTime();
    s.latency = duration_cast<microseconds>(result.elapsed());
    s.station = m_plan.station;
    s.channel = m_step.channel;
    s.unit = m_engine.unit(0, m_step.channelIndex);
    if (result.replied())
        emit replyReceived(result.reply);
    // No whole reply within the wait (what began one is no reply) is none.
    const std::optional<QByteArray> reply = result.outcome == linking::Outcome::NoReply
                                                ? std::nullopt
                                                : std::optional<QByteArray>(result.reply);

    if (m_step.isBlock()) {
        finishBlock(s, result.outcome, reply);
        return;
    }

    std::optional<device::Value> value;
    device::Reading reading;
    polling::Outcome outcome = polling::Outcome::NoReply;
    if (reply) {
        s.check = device::checkReply(m_request, *reply);
        outcome = polling::outcomeOf(result.outcome, m_request, *reply);
        if (outcome == polling::Outcome::Reading) {
            // A type read is a success only when its code is a known input type; a decoded value
            // with a negative entry counts as Invalid.
            if (typeRead) {
                value = device::decode(m_request, *reply);
                outcome = !value              ? polling::Outcome::Undecodable
                          : value->entry >= 0 ? polling::Outcome::Reading
                                              : polling::Outcome::Invalid;
            } else {
                // The engine's context for the channel goes into the decoding. For converter
                // values the signal is preferred where there is one, else the plain reading is
                // taken.
                value = device::decode(m_request, *reply, m_engine.context(0, m_step.channelIndex));
                if (value) {
                    reading = m_plan.quantity == Quantity::Converter && value->signal
                                  ? *value->signal
                                  : value->reading;
                }
                outcome = !value         ? polling::Outcome::Undecodable
                          : reading.ok() ? polling::Outcome::Reading
                                         : polling::Outcome::Invalid;
            }
        } else if (outcome == polling::Outcome::Exception) {
            s.exceptionCode = device::exceptionCode(*reply).value_or(0);
        }
    }
    // The engine gets the input type's index from a type read that decoded, and -1 in every other
    // case.
    s.status = m_engine.answer(outcome, typeRead && value ? value->entry : -1);
    m_counters = m_engine.counts(0);

    // Type reads give no sample: they either end the run, once the engine reports failure, or lead
    // straight to the next transaction.
    if (typeRead) {
        emit countersChanged(m_counters);
        if (m_engine.failed()) {
            const QString why = !reply ? tr("无应答")
                                : s.status == Status::Exception
                                    ? tr("异常应答 %1").arg(s.exceptionCode)
                                : value ? tr("未知的输入类型代码 %1").arg(value->raw)
                                        : tr("应答错误");
            halt(tr("CH%1 的输入类型读取失败：%2").arg(s.channel + 1).arg(why));
            return;
        }
        startTransaction();
        return;
    }

    if (s.status == Status::Ok) {
        s.value = reading.number;
        s.decimals = reading.decimals;
        s.unit = reading.unit;
    } else if (s.status == Status::Invalid) {
        s.validity = reading.validity;
    }
    // After a single read, anything but a data reply gets the quiet time, exceptions included;
    // finishBlock() exempts those.
    m_recovering = !reply || s.check != device::ReplyCheck::Data;
    emit countersChanged(m_counters);
    emit sampleTaken(s);
    if (m_state != State::Sampling)
        return; // stopped by a receiver of the sample
    scheduleNext();
}

void Sampler::finishBlock(const Sample& base, linking::Outcome linkOutcome,
                          const std::optional<QByteArray>& reply)
{
    // The transaction's outcome, and each channel's sample when the module
    // gave the block's normal reply.
    polling::Outcome transaction = polling::Outcome::NoReply;
    device::ReplyCheck check = device::ReplyCheck::Data;
    quint8 exceptionCode = 0;
    QList<polling::Outcome> outcomes;
    QList<device::Reading> readings;
    if (reply) {
        check = device::checkReply(m_request, *reply);
        transaction = polling::outcomeOf(linkOutcome, m_request, *reply);
        if (transaction == polling::Outcome::Reading) {
            for (int k = 0; k < m_step.channelCount; ++k) {
                const auto one = device::channelReply(m_request, *reply, k);
                const auto value =
                    one ? device::decode(itemOf(m_plan.quantity), *one, m_engine.context(0, k))
                        : std::nullopt;
                device::Reading reading;
                if (value) {
                    reading = m_plan.quantity == Quantity::Converter && value->signal
                                  ? *value->signal
                                  : value->reading;
                }
                // Appended even when decoding failed, so that readings and outcomes keep the same
                // index for each channel.
                readings << reading;
                outcomes << (!value         ? polling::Outcome::Undecodable
                             : reading.ok() ? polling::Outcome::Reading
                                            : polling::Outcome::Invalid);
            }
        } else if (transaction == polling::Outcome::Exception) {
            exceptionCode = device::exceptionCode(*reply).value_or(0);
        }
    }
    const QList<Status> statuses = m_engine.answerBlock(transaction, outcomes);
    m_counters = m_engine.counts(0);
    emit countersChanged(m_counters);
    // A refused block: the station's channels are read one by one from this
    // round on; an exception leaves the line quiet, anything else gets the
    // recovery.
    m_recovering =
        !reply || (check != device::ReplyCheck::Data && check != device::ReplyCheck::Exception);
    for (int k = 0; k < statuses.size(); ++k) {
        // All samples of a block share the time and latency of its one transaction.
        Sample s = base;
        s.channel = m_plan.channels.value(k);
        s.unit = m_engine.unit(0, k);
        s.status = statuses[k];
        s.check = check;
        s.exceptionCode = exceptionCode;
        if (s.status == Status::Ok) {
            s.value = readings[k].number;
            s.decimals = readings[k].decimals;
            s.unit = readings[k].unit;
        } else if (s.status == Status::Invalid) {
            s.validity = readings[k].validity;
        }
        emit sampleTaken(s);
        if (m_state != State::Sampling)
            return; // stopped by a receiver of the sample
    }
    // With no samples the loop never checked the state, yet a receiver of countersChanged() may
    // have stopped the run.
    if (statuses.isEmpty() && m_state != State::Sampling)
        return;
    scheduleNext();
}

QDateTime Sampler::wallTime() const
{
    // Taken from the link's timebase, not the system clock directly, so that stamps and waits
    // follow the same source.
    return QDateTime::fromMSecsSinceEpoch(
        duration_cast<milliseconds>(m_time->wallNow().time_since_epoch()).count());
}

void Sampler::skipStation()
{
    // Copied so that the channel positions hold while receivers of sampleTaken() run.
    const polling::Step step = m_step;
    const QList<Status> statuses = m_engine.skip();
    for (int k = 0; k < statuses.size(); ++k) {
        Sample s;
        s.time = wallTime();
        s.station = m_plan.station;
        s.channel = m_plan.channels.value(step.channelIndex + k);
        s.unit = m_engine.unit(0, step.channelIndex + k);
        s.status = statuses[k];
        emit sampleTaken(s);
        if (m_state != State::Sampling)
            return; // stopped by a receiver of the sample
    }
    scheduleNext();
}

void Sampler::scheduleNext()
{
    const milliseconds recovery = m_recovering ? RecoveryTime : milliseconds(0);
    const milliseconds now = elapsed();
    // Only a look ahead for the kind and the due time; startTransaction() asks the engine again
    // when it sends.
    const polling::Step next = m_engine.next(now);
    // m_recovering stays set on this path, as it is cleared only when a request is about to go
    // out, so the quiet time still comes before the next real request.
    if (next.kind == polling::Step::Kind::NotAsked) {
        // Nothing is sent for them: their samples at once.
        startTransaction();
        return;
    }
    // The next channel of the round, or the next round when it is due.
    const milliseconds delay =
        next.isRequest() ? recovery
                         : std::max(duration_cast<milliseconds>(next.due) - now, recovery);
    // With 2980 ms elapsed and a round due at 3000, the delay is 20 ms, or 50 ms in recovery. An
    // overdue round without recovery goes out at once.
    if (delay.count() <= 0) {
        startTransaction();
        return;
    }
    m_pauseEnd = m_time->now() + delay;
    m_pause->startAt(m_pauseEnd, [this] { startTransaction(); });
}

} // namespace sampling
