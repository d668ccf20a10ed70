#include "link.h"

#include "ccomm.h"
#include "codec.h"
#include "serialbackend.h"

namespace linking
{

using namespace std::chrono;

Outcome outcomeOf(const Exchange& exchange, const QByteArray& bytes, device::ReplyCheck* check)
{
    if (bytes.isEmpty())
        return Outcome::NoReply;
    if (!exchange.request) {
        if (bytes.size() < 4 || !codec::CheckCRC(bytes, int(bytes.size())))
            return Outcome::BadCrc;
        return quint8(bytes.at(1)) & 0x80 ? Outcome::Exception : Outcome::Reply;
    }
    const device::ReplyCheck c = device::checkReply(*exchange.request, bytes);
    if (check)
        *check = c;
    switch (c) {
    case device::ReplyCheck::Data:
        return Outcome::Reply;
    case device::ReplyCheck::Exception:
        return Outcome::Exception;
    case device::ReplyCheck::TooShort:
    case device::ReplyCheck::BadCrc:
        return Outcome::BadCrc;
    default:
        return Outcome::Mismatch;
    }
}

Link::Link(cComm* comm, std::shared_ptr<Timebase> time, QObject* parent)
    : QObject(parent), m_comm(comm),
      m_time(time ? std::move(time) : std::make_shared<SystemTimebase>()),
      m_reads(m_time->timer()), m_wait(m_time->timer())
{
    qRegisterMetaType<linking::Exchange>();
    qRegisterMetaType<linking::Result>();
    if (!comm)
        return;
    connect(comm, &cComm::OnComm, this, &Link::quietLine);
    connect(comm, &cComm::PortLost, this, [this](const QString& reason) {
        if (m_busy)
            finish(Outcome::LineLost, QByteArray());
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
    m_result = Result{};
    m_result.exchange = exchange;
    m_busy = true;
    m_draining = false;
    m_drained.clear();
    const auto ch = charTime();
    m_silence = modbus::interFrameSilence(paceBaud(), ch);
    const bool byCaller = exchange.completion == Completion::ByCaller;
    const auto shape = exchange.completion == Completion::Framer
                           ? modbus::ReplyShape::of(exchange.frame)
                           : std::nullopt;
    emit written(exchange);
    // The times count from the write itself, after whatever the signal ran.
    m_result.written = m_time->now();
    m_result.requestEnd = m_result.written + ch * exchange.frame.size();
    m_comm->SendData(exchange.frame);
    if (!m_busy)
        return true; // the write lost the port: finished already
    if (byCaller)
        return true; // the caller takes the reply and hands it back
    if (shape) {
        m_framer.start(*shape, m_result.requestEnd, ch, m_silence, exchange.wait);
        if (exchange.keepWaitingBytes && !waiting.isEmpty())
            m_framer.feed(waiting, m_time->now());
        m_reads->startEvery(ReadPeriod, [this] { readTick(); });
    } else {
        // The quiet line ends the reply; the wait counts from the write.
        m_result.exchange.completion = Completion::QuietLine;
        m_wait->startAt(m_result.written + exchange.wait, [this] { waitOver(); });
    }
    return true;
}

void Link::abandon()
{
    stopWaiting();
    m_busy = false;
}

bool Link::complete(const QByteArray& bytes)
{
    if (!m_busy || m_result.exchange.completion != Completion::ByCaller)
        return false;
    if (!bytes.isEmpty())
        m_result.firstByte = m_time->now();
    finishWith(bytes);
    return true;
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
    const auto now = m_time->now();
    if (!bytes.isEmpty() && !m_result.firstByte) {
        m_result.firstByte = now;
        emit firstByte();
    }
    if (m_draining) {
        if (!bytes.isEmpty()) {
            m_drained += bytes;
            m_quietFrom = now;
        }
        if (now >= m_quietFrom + m_silence || now >= m_drainLimit)
            finishWith(m_framer.received() + m_drained, m_framer.holdsPartialReply());
        return;
    }
    using State = modbus::ReplyFramer::State;
    switch (bytes.isEmpty() ? m_framer.poll(now) : m_framer.feed(bytes, now)) {
    case State::Waiting:
        return;
    case State::Complete:
        finishWith(m_framer.frame());
        return;
    case State::Garbled:
        finishWith(m_framer.received(), m_framer.holdsPartialReply());
        return;
    case State::TimedOut:
        if (m_framer.received().isEmpty()) {
            finishWith(QByteArray());
            return;
        }
        m_draining = true;
        m_quietFrom = now;
        m_drainLimit = now + m_framer.completionTime() + m_silence * 64;
        return;
    }
}

void Link::quietLine()
{
    if (!m_busy || m_result.exchange.completion != Completion::QuietLine || !m_comm)
        return;
    // GetData of an empty buffer repeats an old byte: take only what came.
    if (m_comm->DataLen() <= 0)
        return;
    const QByteArray bytes = m_comm->GetData();
    if (!m_result.firstByte) {
        m_result.firstByte = m_time->now();
        emit firstByte();
    }
    finishWith(bytes);
}

void Link::waitOver()
{
    if (m_busy)
        finishWith(QByteArray());
}

void Link::finishWith(const QByteArray& bytes, bool partial)
{
    device::ReplyCheck check = device::ReplyCheck::TooShort;
    const Outcome outcome = outcomeOf(m_result.exchange, bytes, &check);
    m_result.check = check;
    // A reply begun that never came whole is no reply: what came is kept.
    finish(partial ? Outcome::NoReply : outcome, bytes);
}

void Link::finish(Outcome outcome, const QByteArray& bytes)
{
    stopWaiting();
    m_busy = false;
    m_result.outcome = outcome;
    m_result.reply = bytes;
    m_result.done = m_time->now();
    const Result result = m_result;
    emit finished(result);
}

} // namespace linking
