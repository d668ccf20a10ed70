#include "survey.h"

#include "codec.h"
#include "modbus.h"
#include "reply.h"
#include "replyframer.h"
#include "status.h"

#include <QStringList>

#include <algorithm>

namespace survey
{

Duration floorWait(qint32 baud, Duration charTime)
{
    return modbus::interFrameSilence(baud, charTime) + charTime + AdapterLatency;
}

QList<Answer> answers(const QByteArray& bytes)
{
    QList<Answer> found;
    for (int pos = 0; pos + modbus::ExceptionReplyLength <= bytes.size();) {
        const quint8 fn = quint8(bytes[pos + 1]);
        const int len = fn == 0x03 && quint8(bytes[pos + 2]) == 2 ? 7
                        : fn == (0x03 | modbus::ExceptionBit)     ? modbus::ExceptionReplyLength
                                                                  : 0;
        if (bytes[pos] != 0 && len > 0 && pos + len <= bytes.size() &&
            codec::CheckCRC(bytes.mid(pos, len), len)) {
            found.append({quint8(bytes[pos]), bytes.mid(pos, len), pos + len});
            pos += len;
        } else {
            ++pos;
        }
    }
    return found;
}

QString failureWord(Read::Kind kind)
{
    using device::ReadStatus;
    switch (kind) {
    case Read::Kind::NoReply:
        return device::statusWord(ReadStatus::NoReply);
    case Read::Kind::BadReply:
        return device::statusWord(ReadStatus::BadReply);
    case Read::Kind::Exception:
        return device::statusWord(ReadStatus::Exception);
    case Read::Kind::Interrupted:
        return device::statusWord(ReadStatus::Interrupted);
    default:
        return device::statusWord(ReadStatus::Error);
    }
}

QString statusText(const Row& row)
{
    if (row.noise)
        return QStringLiteral("collision or noise");
    QStringList notRead;
    if (row.id.failed())
        notRead << QStringLiteral("id not read (%1)").arg(failureWord(row.id.kind));
    for (int ch = 0; ch < device::ChannelCount; ++ch) {
        if (row.types[ch].failed())
            notRead << QStringLiteral("CH%1 type not read (%2)")
                           .arg(ch + 1)
                           .arg(failureWord(row.types[ch].kind));
    }
    return notRead.isEmpty() ? QStringLiteral("present")
                             : QStringLiteral("present; ") + notRead.join(QStringLiteral("; "));
}

namespace
{

/// What the engine decides of `bytes` taken for `request`.
linking::Outcome judgedBytes(const device::Request& request, const QByteArray& bytes)
{
    return linking::outcomeOf(linking::Exchange::of(request, linking::Completion::Framer, {}),
                              bytes);
}

/// What became of `ex`'s request: as its caller's engine decided, else as
/// the engine decides of its bytes.
linking::Outcome judged(const device::Request& request, const Exchange& ex)
{
    return ex.outcome ? *ex.outcome : judgedBytes(request, ex.bytes);
}

/// The request's reply, or its exception reply: an answer.
bool isAnswer(linking::Outcome outcome)
{
    return outcome == linking::Outcome::Reply || outcome == linking::Outcome::Exception;
}

/// What a reply to `request` says, by what the engine decided of it.
Read readOf(const device::Request& request, const QByteArray& bytes, linking::Outcome judged)
{
    Read r;
    switch (judged) {
    case linking::Outcome::Reply:
        if (const auto value = device::decode(request, bytes)) {
            r.kind = Read::Kind::Value;
            r.raw = quint16(value->raw);
            r.entry = value->item == device::Item::InputType ? value->entry : -1;
        } else {
            r.kind = Read::Kind::BadReply;
        }
        break;
    case linking::Outcome::Exception:
        r.kind = Read::Kind::Exception;
        r.exceptionCode = device::exceptionCode(bytes).value_or(0);
        break;
    case linking::Outcome::NoReply:
        // Bytes that only began a reply are no answer to it.
        r.kind = bytes.isEmpty() ? Read::Kind::NoReply : Read::Kind::BadReply;
        break;
    case linking::Outcome::BadCrc:
    case linking::Outcome::Mismatch:
    case linking::Outcome::Collision:
        r.kind = Read::Kind::BadReply;
        break;
    case linking::Outcome::Interrupted:
        r.kind = Read::Kind::Interrupted;
        break;
    case linking::Outcome::LineLost:
        r.kind = Read::Kind::Failed;
        break;
    }
    return r;
}

Read readOf(const device::Request& request, const QByteArray& bytes)
{
    return readOf(request, bytes, judgedBytes(request, bytes));
}

} // namespace

Survey::Survey(Options options) : m_options(std::move(options))
{
    m_lastInRange = m_options.from - 1;
    m_wait = ceiling();
    if (m_options.lines.isEmpty() || m_options.from > m_options.to) {
        m_phase = Phase::Done;
        return;
    }
    m_line = 0;
    startLine();
}

Duration Survey::ceiling() const
{
    return m_options.fixedWait ? *m_options.fixedWait : Duration(FirstWait);
}

device::Request Survey::probeRequest(int station) const
{
    return *device::readRequest(m_options.probe, quint8(station)).request;
}

void Survey::startLine()
{
    m_phase = Phase::Range;
    m_station = m_options.from;
    m_asking2 = false;
    m_last = -1;
    m_floor = std::min<Duration>(floorWait(line().baud, line().charTime), ceiling());
    // The short wait from the first station on; a fixed wait is the wait.
    m_wait = m_options.fixedWait ? ceiling() : m_floor;
    m_slowest = Duration(0);
    m_here = 0;
    m_asked.clear();
    m_timesAsked.clear();
    m_again.clear();
    m_againFull.clear();
    m_resume = 0;
}

Action Survey::next() const
{
    Action a;
    a.line = m_line;
    switch (m_phase) {
    case Phase::Range:
    case Phase::Again:
        a.kind = Action::Kind::Send;
        a.purpose = m_asking2 ? Action::Purpose::Again : Action::Purpose::Probe;
        a.station = m_station;
        a.request = probeRequest(m_station);
        // Stations asked again after garbled bytes wait the full ceiling: a
        // module within it answers in its own wait, not into another's
        // answer. Without a listen after it, so does the last station of
        // the range.
        a.wait = (m_asking2 && m_againFull.contains(m_station)) ||
                         (!m_options.listens && m_station == m_options.to)
                     ? ceiling()
                     : m_wait;
        return a;
    case Phase::Follow:
        // Bytes came that are no answer of this station's in time: the rest
        // of them is taken in, then whose they are is seen.
        a.kind = Action::Kind::Listen;
        a.station = m_followStation;
        a.quiet = modbus::interFrameSilence(line().baud, line().charTime);
        a.limit = ceiling() + line().charTime * 256;
        return a;
    case Phase::Tail:
        // The last station's answer may still be on its way: a module
        // answers within the ceiling or not at all.
        a.kind = Action::Kind::Listen;
        a.station = m_tailAfter;
        a.until = m_lastRequestEnd + ceiling() + line().charTime;
        a.quiet = modbus::interFrameSilence(line().baud, line().charTime);
        a.limit = ceiling() + line().charTime * 256;
        return a;
    case Phase::Scanned:
        a.kind = Action::Kind::LineScanned;
        return a;
    case Phase::Details: {
        const Row& row = m_rows[m_row];
        const Line& l = m_options.lines[row.line];
        a.kind = Action::Kind::Send;
        a.line = row.line;
        a.station = row.station;
        a.row = m_row;
        a.channel = m_channel;
        a.purpose = m_channel < 0   ? Action::Purpose::Id
                    : m_typesAtOnce ? Action::Purpose::Types
                                    : Action::Purpose::Type;
        a.request =
            m_channel < 0
                ? *device::readRequest(device::Item::RandomId, quint8(row.station)).request
            : m_typesAtOnce
                ? *device::blockReadRequest(device::Item::InputType, quint8(row.station), 0,
                                            device::ChannelCount)
                       .request
                : *device::readRequest(device::Item::InputType, quint8(row.station), m_channel)
                       .request;
        // The full wait, or longer for a module whose answer came later.
        a.wait = std::max<Duration>(ceiling(), row.start * Margin + l.charTime * 8);
        return a;
    }
    case Phase::Done:
        break;
    }
    a.kind = Action::Kind::Done;
    return a;
}

bool Survey::isFound(int station) const
{
    return std::any_of(m_rows.cbegin(), m_rows.cend(), [&](const Row& r) {
        return !r.noise && r.station == station && r.line == m_line;
    });
}

void Survey::addNoise(int station, const QByteArray& bytes)
{
    Row row;
    row.station = station;
    row.line = m_line;
    row.noise = true;
    row.received = bytes;
    m_rows << row;
}

void Survey::dropNoise(int station)
{
    // Noise listed for a station that turned out to answer (or that is asked
    // again) is no longer its row.
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&](const Row& r) {
                                    return r.noise && r.station == station && r.line == m_line;
                                }),
                 m_rows.end());
}

void Survey::measured(Duration start)
{
    // An answer that started within the wait: the wait covers it, its first
    // character and one more.
    m_slowest = std::max(m_slowest, start);
    m_wait = std::clamp(m_slowest + line().charTime * 2, m_floor, ceiling());
}

void Survey::markPresent(int station, Duration start, const QByteArray& frame)
{
    dropNoise(station);
    Row row;
    row.station = station;
    row.line = m_line;
    row.start = start;
    // An answer to a read of the ID carries it.
    if (m_options.probe == device::Item::RandomId)
        row.id = readOf(probeRequest(station), frame);
    m_rows << row;
    ++m_present;
    ++m_here;
}

void Survey::askAgainAfter(int from, Time end)
{
    // A late answer of station `from` that ended at `end`: every request
    // whose time on the line (8 characters) began before then.
    const Duration ch = line().charTime;
    for (auto it = m_asked.cbegin(); it != m_asked.cend(); ++it) {
        if (it.key() != from && it.value() > m_asked.value(from) && it.value() <= end + ch * 8 &&
            !isFound(it.key()) && !m_again.contains(it.key()) && m_timesAsked.value(it.key()) < 3)
            m_again << it.key();
    }
    std::sort(m_again.begin(), m_again.end());
}

bool Survey::takeLate(const QByteArray& bytes, Time lastReceived)
{
    // Bytes that came after a station's wait: the late answers in them mark
    // their stations present.
    const Duration ch = line().charTime;
    bool accounted = false;
    for (const Answer& a : answers(bytes)) {
        if (!m_asked.contains(a.station))
            continue;
        accounted = true;
        const Time endAt = lastReceived - ch * int(bytes.size() - a.end);
        askAgainAfter(a.station, endAt);
        if (isFound(a.station))
            continue;
        // An answer that came after its wait: a module slower than the wait.
        // Its first byte names it: it is there. The wait stays short for the
        // others; its own reads wait for it.
        const Duration start = std::max(Duration(0), endAt - m_asked.value(a.station) - ch * 7);
        markPresent(a.station, start, a.frame);
        m_notes << Note{a.station, start, m_wait};
    }
    // Noise found for a station that is now asked again is decided by its
    // new answer.
    m_rows.erase(std::remove_if(m_rows.begin(), m_rows.end(),
                                [&](const Row& r) {
                                    return r.noise && m_again.contains(r.station) &&
                                           r.line == m_line;
                                }),
                 m_rows.end());
    return accounted;
}

void Survey::probeBytes(int station, const QByteArray& bytes, Time lastReceived)
{
    if (takeLate(bytes, lastReceived) || m_again.contains(station))
        return;
    // Bytes that are no answer of a station asked: a late answer that met
    // this station's answer on the line, or an answer split by a pause. This
    // station and those asked shortly before it (within the ceiling) that are
    // still silent are asked again once the line is quiet, with the full
    // wait; what is garbled again then is noise.
    if (m_timesAsked.value(station) < 2) {
        const Time at = m_asked.value(station);
        for (auto it = m_asked.cbegin(); it != m_asked.cend(); ++it) {
            if (it.key() != station && !isFound(it.key()) && it.value() < at &&
                at - it.value() <= ceiling() && m_timesAsked.value(it.key()) < 2 &&
                !m_again.contains(it.key())) {
                m_again << it.key();
                m_againFull << it.key();
                dropNoise(it.key());
            }
        }
        m_again << station;
        m_againFull << station;
        std::sort(m_again.begin(), m_again.end());
    } else {
        addNoise(station, bytes);
    }
}

void Survey::sent(const Exchange& ex)
{
    if (m_phase == Phase::Details) {
        Row& row = m_rows[m_row];
        const Action a = next();
        Read r = readOf(a.request, ex.bytes, judged(a.request, ex));
        if (ex.failure && *ex.failure != r.kind) {
            const Read::Kind kind = *ex.failure;
            r = Read();
            r.kind = kind;
            if (kind == Read::Kind::Exception && ex.bytes.size() > 2)
                r.exceptionCode = quint8(ex.bytes[2]);
        }
        if (m_channel >= 0 && m_typesAtOnce) {
            m_typesAtOnce = false;
            if (r.kind == Read::Kind::Exception || r.kind == Read::Kind::BadReply) {
                // Refused, or not answered as a block: one read a channel.
                m_channel = 0;
                return;
            }
            // Each channel's type as its own read's reply would carry it; a
            // block that failed fails each.
            for (int ch = 0; ch < device::ChannelCount; ++ch) {
                const auto one = device::channelReply(a.request, ex.bytes, ch);
                row.types[ch] = one && r.ok() ? readOf(*device::readRequest(device::Item::InputType,
                                                                            quint8(row.station), ch)
                                                            .request,
                                                       *one)
                                              : r;
            }
            m_channel = device::ChannelCount - 1;
            nextDetail();
            return;
        }
        if (m_channel < 0)
            row.id = r;
        else
            row.types[m_channel] = r;
        nextDetail();
        return;
    }
    if (m_phase != Phase::Range && m_phase != Phase::Again)
        return;
    const int st = m_station;
    m_asked.insert(st, ex.requestEnd);
    m_timesAsked[st] += 1;
    m_lastRequestEnd = ex.requestEnd;
    const bool answered = isAnswer(judged(probeRequest(st), ex));
    if (answered) {
        // The answer's start: from the request's end to the reply's
        // completion, less the reply's time on the line. (A module that
        // answers before the request's time on the line is over, as the
        // simulator does, counts as 0.)
        const Duration start =
            std::max(Duration(0), ex.done - ex.requestEnd - line().charTime * int(ex.bytes.size()));
        if (!isFound(st))
            markPresent(st, start, ex.bytes);
        // Only an answer within the short wait sets it; one that came only
        // because this station had the full wait is a slow module's.
        if (start <= m_wait)
            measured(start);
    } else if (!ex.bytes.isEmpty()) {
        if (m_options.listens) {
            m_followStation = st;
            m_followBytes = ex.bytes;
            m_phase = Phase::Follow;
            return;
        }
        probeBytes(st, ex.bytes, ex.lastReceived);
    }
    probeDone();
}

void Survey::heard(const QByteArray& bytes, Time lastReceived)
{
    if (m_phase == Phase::Follow) {
        probeBytes(m_followStation, m_followBytes + bytes, lastReceived);
        m_followBytes.clear();
        m_phase = m_asking2 ? Phase::Again : Phase::Range;
        probeDone();
    } else if (m_phase == Phase::Tail) {
        // Bytes after the last station's wait that answer nobody: never
        // dropped unseen.
        if (!takeLate(bytes, lastReceived) && !bytes.isEmpty())
            addNoise(m_tailAfter, bytes);
        m_asking2 = true;
        afterAgain();
    }
}

void Survey::probeDone()
{
    if (!m_asking2) {
        m_last = m_station;
        m_lastInRange = m_station;
        ++m_station;
        if (m_station <= m_options.to && !m_again.isEmpty()) {
            // The line is quiet again: the stations to ask again are asked
            // now, before the range goes on, so that the listening after the
            // last station covers them too.
            m_resume = m_station;
            m_asking2 = true;
            afterAgain();
            return;
        }
        if (m_station <= m_options.to)
            return;
        if (m_options.listens) {
            m_tailAfter = m_last;
            m_phase = Phase::Tail;
            return;
        }
        m_asking2 = true;
        afterAgain();
        return;
    }
    if (m_again.isEmpty() && m_options.listens && m_resume == 0) {
        m_tailAfter = m_station;
        m_phase = Phase::Tail;
        return;
    }
    afterAgain();
}

void Survey::afterAgain()
{
    // Each station asked while a late answer was on its way is asked again,
    // now that the line is quiet (and the wait covers the slow module); an
    // answer then may show more such stations.
    while (!m_again.isEmpty()) {
        const int st = m_again.takeFirst();
        if (isFound(st))
            continue;
        m_station = st;
        m_phase = Phase::Again;
        return;
    }
    if (m_resume > 0) {
        // Back to the range where it was left.
        m_station = m_resume;
        m_resume = 0;
        m_asking2 = false;
        m_phase = Phase::Range;
        return;
    }
    m_phase = Phase::Scanned;
}

void Survey::proceed()
{
    if (m_phase != Phase::Scanned)
        return;
    if (!m_stopped && m_line + 1 < m_options.lines.size()) {
        ++m_line;
        startLine();
        return;
    }
    endScan();
}

void Survey::endScan()
{
    std::sort(m_rows.begin(), m_rows.end(),
              [](const Row& a, const Row& b) { return a.station < b.station; });
    if (m_stopped || !m_options.readDetails) {
        m_phase = Phase::Done;
        return;
    }
    startDetails();
}

void Survey::startDetails()
{
    // What each module is: its ID (unless its answer carried it) and input
    // types.
    m_phase = Phase::Details;
    m_row = 0;
    m_channel = m_options.probe == device::Item::RandomId ? 0 : -1;
    m_typesAtOnce = m_options.typesAtOnce && m_channel == 0;
    while (m_row < m_rows.size() && m_rows[m_row].noise)
        ++m_row;
    if (m_row >= m_rows.size())
        m_phase = Phase::Done;
}

void Survey::nextDetail()
{
    if (++m_channel < device::ChannelCount) {
        // After the ID: the four types at once, where asked.
        m_typesAtOnce = m_options.typesAtOnce && m_channel == 0;
        return;
    }
    m_channel = m_options.probe == device::Item::RandomId ? 0 : -1;
    m_typesAtOnce = m_options.typesAtOnce && m_channel == 0;
    ++m_row;
    while (m_row < m_rows.size() && m_rows[m_row].noise)
        ++m_row;
    if (m_row >= m_rows.size())
        m_phase = Phase::Done;
}

void Survey::stop()
{
    if (m_stopped)
        return;
    m_stopped = true;
    switch (m_phase) {
    case Phase::Range:
    case Phase::Follow:
    case Phase::Tail:
    case Phase::Again:
        m_followBytes.clear();
        m_phase = Phase::Scanned;
        break;
    case Phase::Details:
        m_phase = Phase::Done;
        break;
    default:
        break;
    }
}

int Survey::noise() const
{
    return int(std::count_if(m_rows.cbegin(), m_rows.cend(), [](const Row& r) { return r.noise; }));
}

QList<Note> Survey::takeNotes()
{
    QList<Note> notes;
    notes.swap(m_notes);
    return notes;
}

} // namespace survey
