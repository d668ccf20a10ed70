#include "sampler.h"

#include "ccomm.h"
#include "serialbackend.h"

#include <cmath>

namespace sampling
{

using namespace std::chrono;

QString Sample::valueText() const
{
    return ok() ? QString::number(value, 'f', decimals) : QString();
}

int Sampler::bitsPerByte(int modeWord)
{
    const bool parity = (modeWord & serial::mode::ParityMask) != 0;
    const bool twoStop = (modeWord & serial::mode::StopBits2) != 0;
    return 10 + (parity ? 1 : 0) + (twoStop ? 1 : 0);
}

microseconds Sampler::lineTime(int bytes, qint32 baud, int bits)
{
    if (baud <= 0)
        return microseconds(0);
    return microseconds((qint64(bytes) * bits * 1000000 + baud - 1) / baud);
}

static device::Item itemOf(Quantity quantity)
{
    return quantity == Quantity::Temperature ? device::Item::Temperature : device::Item::Converter;
}

microseconds Sampler::transactionTime(Quantity quantity, qint32 baud, int bits)
{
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
    return p;
}

milliseconds Sampler::leastInterval(int channels, Quantity quantity, qint32 baud, int bits)
{
    const microseconds all = channels * transactionTime(quantity, baud, bits);
    return milliseconds((all.count() + 999) / 1000);
}

Sampler::Sampler(cComm* comm, QObject* parent)
    : QObject(parent), m_comm(comm), m_engine(pollPlan(m_plan))
{
    qRegisterMetaType<sampling::Sample>();
    qRegisterMetaType<sampling::Counters>();
    m_poll.setInterval(PollPeriod);
    m_poll.setTimerType(Qt::PreciseTimer);
    connect(&m_poll, &QTimer::timeout, this, &Sampler::tick);
    m_pause.setSingleShot(true);
    m_pause.setTimerType(Qt::PreciseTimer);
    connect(&m_pause, &QTimer::timeout, this, &Sampler::startTransaction);
    if (comm) {
        connect(comm, &cComm::PortLost, this, [this](const QString& reason) {
            if (isRunning())
                halt(tr("串口连接已丢失（%1）").arg(reason));
        });
    }
}

Sampler::~Sampler() = default;

int Sampler::channelIndex(int channel) const
{
    return int(m_plan.channels.indexOf(channel));
}

int Sampler::inputType(int channel) const
{
    return m_engine.inputType(0, channelIndex(channel));
}

device::Unit Sampler::unitOf(int channel) const
{
    return m_engine.unit(0, channelIndex(channel));
}

microseconds Sampler::replyWait(int replyBytes) const
{
    const int bits = m_comm ? bitsPerByte(m_comm->modeWord()) : 11;
    return lineTime(8 + replyBytes, m_baud, bits) + ReplyAllowance + 2 * PollPeriod;
}

bool Sampler::start(const Plan& plan, qint32 baud, QString* error)
{
    const auto refuse = [error](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    if (isRunning())
        return refuse(tr("采样已在运行"));
    if (!m_comm || !m_comm->PortOpen())
        return refuse(tr("串口未打开"));
    if (plan.channels.isEmpty())
        return refuse(tr("未选择通道"));
    for (int ch : plan.channels) {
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
    m_clock.start();
    emit started();
    emit countersChanged(m_counters);
    startTransaction();
    return true;
}

void Sampler::stop()
{
    if (isRunning())
        halt(QString());
}

milliseconds Sampler::lineBusyFor() const
{
    if (isRunning() || m_busyMs <= 0 || !m_busyClock.isValid())
        return milliseconds(0);
    return milliseconds(qMax<qint64>(0, m_busyMs - m_busyClock.elapsed()));
}

void Sampler::halt(const QString& reason)
{
    m_busyMs = 0;
    if (m_waiting) {
        // The reply may still be on its way: the line is not free until its
        // wait is over and the line has been quiet.
        const qint64 left = duration_cast<milliseconds>(m_wait).count() - m_sent.elapsed();
        m_busyMs = qMax<qint64>(0, left) + RecoveryTime.count();
    } else if (m_recovering && m_pause.isActive()) {
        m_busyMs = m_pause.remainingTime();
    }
    m_busyClock.start();
    m_poll.stop();
    m_pause.stop();
    m_waiting = false;
    m_state = State::Idle;
    emit stopped(reason);
}

void Sampler::startTransaction()
{
    if (!isRunning())
        return;
    if (!m_comm || !m_comm->PortOpen()) {
        halt(tr("串口已关闭"));
        return;
    }
    // Whatever waits here came after its own request's wait ended: it must
    // never be taken for this request's reply.
    if (m_comm->DataLen() > 0)
        m_comm->GetData();
    m_step = m_engine.next(milliseconds(m_clock.elapsed()));
    if (!m_step.isRequest())
        return;
    m_state = m_step.kind == polling::Step::Kind::TypeRead ? State::ReadingTypes : State::Sampling;
    m_request = m_step.request;
    m_reply.clear();
    m_recovering = false;
    const QByteArray frame = m_request.frame();
    m_comm->SendData(frame);
    if (!isRunning())
        return; // the write lost the port
    m_engine.sent();
    m_counters = m_engine.counts(0);
    emit requestWritten(frame);
    m_sent.start();
    m_wait = replyWait(m_request.replyLength());
    m_waiting = true;
    m_poll.start();
}

bool Sampler::replyComplete() const
{
    if (m_reply.size() >= m_request.replyLength())
        return true;
    // An exception reply is shorter than the normal one.
    return m_reply.size() >= device::frame::ExceptionLength &&
           quint8(m_reply.at(device::frame::FunctionByte)) ==
               (m_request.function | device::frame::ExceptionBit);
}

void Sampler::tick()
{
    if (!m_waiting)
        return;
    if (!m_comm || !m_comm->PortOpen()) {
        halt(tr("串口已关闭"));
        return;
    }
    m_comm->Poll();
    if (!isRunning())
        return; // the read lost the port
    if (m_comm->DataLen() > 0)
        m_reply += m_comm->GetData();
    if (replyComplete())
        finishTransaction(m_reply);
    else if (duration_cast<microseconds>(nanoseconds(m_sent.nsecsElapsed())) >= m_wait)
        finishTransaction(std::nullopt);
}

void Sampler::finishTransaction(std::optional<QByteArray> reply)
{
    m_poll.stop();
    m_waiting = false;
    const bool typeRead = m_step.kind == polling::Step::Kind::TypeRead;
    Sample s;
    s.time = QDateTime::currentDateTime();
    s.latency = duration_cast<microseconds>(nanoseconds(m_sent.nsecsElapsed()));
    s.station = m_plan.station;
    s.channel = m_step.channel;
    s.unit = m_engine.unit(0, m_step.channelIndex);
    if (!m_reply.isEmpty())
        emit replyReceived(m_reply);

    std::optional<device::Value> value;
    device::Reading reading;
    polling::Outcome outcome = polling::Outcome::NoReply;
    if (reply) {
        s.check = device::checkReply(m_request, *reply);
        switch (s.check) {
        case device::ReplyCheck::Data:
            if (typeRead) {
                value = device::decode(m_request, *reply);
                outcome = !value ? polling::Outcome::Undecodable
                          : value->entry >= 0 ? polling::Outcome::Reading
                                              : polling::Outcome::Invalid;
                break;
            }
            value = device::decode(m_request, *reply, m_engine.context(0, m_step.channelIndex));
            if (value) {
                reading = m_plan.quantity == Quantity::Converter && value->signal ? *value->signal
                                                                                  : value->reading;
            }
            outcome = !value        ? polling::Outcome::Undecodable
                      : reading.ok() ? polling::Outcome::Reading
                                     : polling::Outcome::Invalid;
            break;
        case device::ReplyCheck::Exception:
            outcome = polling::Outcome::Exception;
            s.exceptionCode = device::exceptionCode(*reply).value_or(0);
            break;
        case device::ReplyCheck::BadCrc:
            outcome = polling::Outcome::BadCrc;
            break;
        default:
            outcome = polling::Outcome::Mismatch;
            break;
        }
    }
    s.status = m_engine.answer(outcome, typeRead && value ? value->entry : -1);
    m_counters = m_engine.counts(0);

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
    m_recovering = !reply || s.check != device::ReplyCheck::Data;
    emit countersChanged(m_counters);
    emit sampleTaken(s);
    if (m_state != State::Sampling)
        return; // stopped by a receiver of the sample
    scheduleNext();
}

void Sampler::scheduleNext()
{
    const qint64 recovery = m_recovering ? RecoveryTime.count() : 0;
    const qint64 now = m_clock.elapsed();
    const polling::Step next = m_engine.next(milliseconds(now));
    if (next.isRequest()) {
        // The next channel of the round.
        if (recovery > 0)
            m_pause.start(int(recovery));
        else
            startTransaction();
        return;
    }
    const qint64 due = duration_cast<milliseconds>(next.due).count();
    const qint64 delay = qMax(due - now, recovery);
    if (delay > 0)
        m_pause.start(int(delay));
    else
        startTransaction();
}

} // namespace sampling
