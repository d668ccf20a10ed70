#include "link.h"

#include "ccomm.h"
#include "codec.h"
#include "serialbackend.h"

namespace linking
{

using namespace std::chrono;

Link::Link(cComm* comm, std::shared_ptr<Timebase> time, QObject* parent)
    : QObject(parent), m_comm(comm),
      m_time(time ? std::move(time) : std::make_shared<SystemTimebase>()), m_reads(m_time->timer()),
      m_wait(m_time->timer())
{
    qRegisterMetaType<linking::Exchange>();
    qRegisterMetaType<linking::Result>();
    if (!comm)
        return;
    connect(comm, &cComm::OnComm, this, &Link::quietLine);
    // Queued: the port tells it from inside its own report, where whatever
    // the reply sets off (the next write, a closed port) must not run.
    connect(comm, &cComm::BytesArrived, this, &Link::bytesArrived, Qt::QueuedConnection);
    connect(comm, &cComm::PortLost, this, [this](const QString& reason) {
        if (m_busy) {
            m_transaction.lose(m_time->now());
            finish();
        }
        forgetLate();
        emit lineLost(reason);
    });
}

Link::~Link() = default;

bool Link::isOpen() const
{
    return m_comm && m_comm->PortOpen();
}

qint32 Link::baud() const
{
    return isOpen() ? m_comm->baudRate() : 0;
}

int Link::modeWord() const
{
    return m_comm ? m_comm->modeWord() : serial::mode::DataBits8;
}

nanoseconds Link::charTime() const
{
    const int mode = modeWord();
    const bool parity = (mode & serial::mode::ParityMask) != 0;
    const int stopBits = (mode & serial::mode::StopBits2) ? 2 : 1;
    return modbus::charTime(std::max(paceBaud(), 1), parity, stopBits);
}

qint32 Link::paceBaud() const
{
    if (const qint32 rate = baud(); rate > 0)
        return rate;
    // A network gateway holds its line's rate: the one chosen for the port
    // paces the waits, as the line most likely runs at it.
    return isOpen() ? m_comm->chosenBaudRate() : 0;
}

bool Link::hold(const QString& holder)
{
    if (!m_holder.isEmpty() && m_holder != holder)
        return false;
    m_holder = holder;
    return true;
}

void Link::release(const QString& holder)
{
    if (m_holder == holder)
        m_holder.clear();
}

bool Link::send(const Exchange& exchange)
{
    if (m_busy || !isOpen())
        return false;
    // Bytes still waiting belong to no request of this one's and are
    // dropped, unless the caller wants a late answer seen with its reply:
    // then the framer is fed them, and the other rules leave them on the
    // port to be taken with what follows.
    const bool takeWaiting =
        exchange.completion == Completion::Framer || !exchange.keepWaitingBytes;
    const QByteArray waiting =
        takeWaiting && m_comm->DataLen() > 0 ? m_comm->GetData() : QByteArray();
    m_busy = true;
    const auto ch = charTime();
    // A module shown slower than the wait by a late reply is waited for.
    Exchange e = exchange;
    if (e.completion != Completion::ByCaller)
        e.wait = m_late.wait(e.wait);
    m_late.setTimeout(exchange.wait);
    emit written(e);
    // The times count from the write itself, after whatever the signal ran.
    m_transaction.start(e, m_time->now(), ch, modbus::interFrameSilence(paceBaud(), ch));
    m_comm->SendData(e.frame);
    if (!m_busy)
        return true; // the write lost the port: finished already
    switch (m_transaction.result().exchange.completion) {
    case Completion::ByCaller:
        return true; // the caller takes the reply and hands it back
    case Completion::Framer:
        // What the waiting bytes come to is handed back on the first read.
        if (exchange.keepWaitingBytes && !waiting.isEmpty())
            m_transaction.feed(waiting, m_time->now());
        m_reads->startEvery(ReadPeriod, [this] { readTick(); });
        return true;
    case Completion::QuietLine:
        // The quiet line ends the reply; the wait counts from the write.
        m_wait->startAt(m_transaction.deadline(), [this] { waitOver(); });
        return true;
    }
    return true;
}

void Link::abandon()
{
    stopWaiting();
    m_busy = false;
}

bool Link::complete(const QByteArray& bytes, std::optional<Clock::time_point> firstByte)
{
    if (!m_busy || m_transaction.result().exchange.completion != Completion::ByCaller)
        return false;
    m_transaction.take(bytes, m_time->now());
    finish(firstByte);
    return true;
}

void Link::forgetLate()
{
    m_late.clear();
    m_late.resetWait();
}

void Link::judgeLate(Result& result, std::optional<Clock::time_point> firstByte)
{
    const QByteArray& frame = result.exchange.frame;
    const auto start = firstByte ? *firstByte : result.firstByte.value_or(result.done);
    switch (result.outcome) {
    case Outcome::Reply:
    case Outcome::Exception:
        if (const int u = m_late.answeredBy(result.reply, result.done, frame); u >= 0) {
            // It may be the late answer of an earlier request: a module that
            // slow answers one request at a time and did not hear this one.
            m_late.seen(u, start, charTime(), result.exchange.wait);
            result.lateReply = result.reply;
            result.reply.clear();
            result.outcome = Outcome::NoReply;
        } else {
            m_late.answered(frame);
        }
        break;
    case Outcome::Mismatch:
        // Not taken anyway; when it is an unanswered request's late answer,
        // it tells how slow the module is.
        if (const int u = m_late.answeredBy(result.reply, result.done); u >= 0)
            m_late.seen(u, start, charTime(), result.exchange.wait);
        break;
    case Outcome::NoReply:
        // The reply may still come.
        m_late.remember(frame, result.requestEnd, result.done);
        break;
    case Outcome::BadCrc:
    case Outcome::Collision: // the answers came, garbled
    case Outcome::LineLost:
    case Outcome::Interrupted:
        break;
    }
}

void Link::stopWaiting()
{
    m_reads->stop();
    m_wait->stop();
}

void Link::readTick()
{
    if (!m_busy || !isOpen()) {
        m_reads->stop();
        return;
    }
    m_comm->Poll();
    if (!m_busy)
        return; // the read lost the port
    const QByteArray bytes = m_comm->DataLen() > 0 ? m_comm->GetData() : QByteArray();
    const bool first = !bytes.isEmpty() && !m_transaction.result().firstByte;
    const bool done = m_transaction.feed(bytes, m_time->now());
    if (first)
        emit firstByte();
    if (done && m_busy)
        finish();
}

void Link::bytesArrived()
{
    if (m_busy && m_transaction.result().exchange.completion == Completion::Framer)
        readTick();
}

void Link::quietLine()
{
    if (!m_busy || m_transaction.result().exchange.completion != Completion::QuietLine || !m_comm)
        return;
    // GetData of an empty buffer repeats an old byte: take only what came.
    if (m_comm->DataLen() <= 0)
        return;
    const bool first = !m_transaction.result().firstByte;
    m_transaction.take(m_comm->GetData(), m_time->now());
    if (first)
        emit firstByte();
    finish();
}

void Link::waitOver()
{
    if (!m_busy)
        return;
    m_transaction.giveUp(m_time->now());
    finish();
}

void Link::finish(std::optional<Clock::time_point> firstByte)
{
    stopWaiting();
    m_busy = false;
    Result result = m_transaction.result();
    judgeLate(result, firstByte);
    if (result.late()) {
        emit lateReply(result);
        if (!m_askedAgain && result.exchange.completion != Completion::ByCaller && !m_busy) {
            // Asked again, with the grown wait; its own result follows.
            m_askedAgain = true;
            if (send(result.exchange))
                return;
            m_askedAgain = false;
        }
    }
    m_askedAgain = false;
    m_last = result;
    emit finished(result);
}

} // namespace linking
