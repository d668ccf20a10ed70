/*
 * Decides, one step at a time, what a poll asks next and tallies what came back; the sending, the
 * waiting and the clock are left to the caller, who passes the time in. The caller takes a step
 * from next(), reports a written request with sent(), and ends it with answer() or answerBlock(),
 * or with skip() for a step that is not to be asked. All of them share one cursor, a station index
 * and a channel index, and one pending step. Input types learned on the way are kept per channel
 * and decide the unit and context of its values.
 */
#include "pollengine.h"

#include <algorithm>

namespace polling
{

// Folds the finer outcomes into what a reader of values is told: a garbled, foreign, mismatched or
// undecodable reply all become BadReply, so the exact cause can't be recovered from the status.
device::ReadStatus statusOf(Outcome outcome)
{
    using device::ReadStatus;
    switch (outcome) {
    case Outcome::Reading:
        return ReadStatus::Ok;
    case Outcome::Invalid:
        return ReadStatus::Invalid;
    case Outcome::Undecodable:
    case Outcome::BadCrc:
    case Outcome::Mismatch:
    case Outcome::Foreign:
        return ReadStatus::BadReply;
    case Outcome::NoReply:
        return ReadStatus::NoReply;
    case Outcome::Exception:
        return ReadStatus::Exception;
    case Outcome::PortError:
        return ReadStatus::PortError;
    case Outcome::Interrupted:
        return ReadStatus::Interrupted;
    case Outcome::NotAsked:
        return ReadStatus::NotAsked;
    case Outcome::Error:
        break;
    }
    // Reached for Outcome::Error, and for a value outside the enumeration.
    return ReadStatus::Error;
}

// Counts what became of a request, not the request itself: `requests` is raised in sent(), so the
// two differ while an answer is outstanding.
void Counts::count(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Reading:
    case Outcome::Invalid: // the module answered: an open sensor is a reply
    // Good here although statusOf() calls it BadReply: the tally is about the line, and a reply
    // did come over it.
    case Outcome::Undecodable:
        ++good;
        break;
    case Outcome::NoReply:
        ++noReply;
        break;
    case Outcome::BadCrc:
        ++crcErrors;
        break;
    case Outcome::Mismatch:
    case Outcome::Foreign:
        ++mismatched;
        break;
    case Outcome::Exception:
        ++exceptions;
        break;
    case Outcome::NotAsked:
        ++notAsked;
        break;
    case Outcome::PortError:
    case Outcome::Interrupted:
    case Outcome::Error:
        ++other;
        break;
    }
}

// Sums field by field, so a counter added to Counts must be added here too or totals silently
// leave it out.
Counts& Counts::operator+=(const Counts& o)
{
    requests += o.requests;
    good += o.good;
    noReply += o.noReply;
    crcErrors += o.crcErrors;
    mismatched += o.mismatched;
    exceptions += o.exceptions;
    other += o.other;
    notAsked += o.notAsked;
    return *this;
}

// Checks the whole plan up front by building each request once. next() relies on this when it
// dereferences the built requests unchecked. A plan with an error starts out done, so next() gives
// nothing to ask.
Engine::Engine(Plan plan) : m_plan(std::move(plan))
{
    if (m_plan.stations.isEmpty() || m_plan.channels.isEmpty()) {
        m_error = QStringLiteral("no station or no channel to poll");
        m_done = true;
    }
    for (int station : m_plan.stations) {
        for (int channel : m_plan.channels) {
            const device::Built item = device::readRequest(m_plan.item, quint8(station), channel);
            const device::Built type =
                device::readRequest(device::Item::InputType, quint8(station), channel);
            // Keeps the first error only. The type request matters just when the plan reads types;
            // without them a channel needs only its item to be readable.
            if (m_error.isEmpty() &&
                (!item.request || (m_plan.typeReads != TypeReads::None && !type.request))) {
                // Channels are numbered from 0 in the plan and from 1 in the message: channel 0 is
                // reported as "channel 1".
                m_error = QStringLiteral("station %1 channel %2 can't be read")
                              .arg(station)
                              .arg(channel + 1);
                m_done = true;
            }
        }
    }
    // A valid type given in the plan is taken as known for every channel, so no type reads are
    // made at all; anything out of range becomes -1, unknown.
    const int type =
        m_plan.inputType >= 0 && m_plan.inputType < device::InputTypeCount ? m_plan.inputType : -1;
    for (int s = 0; s < m_plan.stations.size(); ++s)
        m_types << QList<int>(m_plan.channels.size(), type);
    m_samples.resize(m_plan.stations.size());
    m_typeReads.resize(m_plan.stations.size());
    m_transactions.resize(m_plan.stations.size());
    // A block covers all the plan's channels: consecutive, ascending, more
    // than one, of a channel item.
    bool consecutive =
        m_plan.blockReads && m_plan.channels.size() > 1 && device::info(m_plan.item).perChannel;
    // Channels 2, 3, 4 pass; 2, 4, 5 fail at the first pair, and 3, 2 fails because the order must
    // ascend.
    for (int c = 1; consecutive && c < m_plan.channels.size(); ++c)
        consecutive = m_plan.channels[c] == m_plan.channels[c - 1] + 1;
    // The device layer has the last word on whether this first channel and count can be asked as
    // one block; station 1 merely serves to build the trial request.
    if (consecutive && !m_plan.channels.isEmpty())
        consecutive = bool(device::blockReadRequest(m_plan.item, 1, m_plan.channels.first(),
                                                    int(m_plan.channels.size())));
    // Unknown means a block is tried and the station's reaction decides; Off means it is not
    // tried. Each station has its own entry, as one may refuse what another takes.
    m_blocks = QList<BlockReads>(m_plan.stations.size(),
                                 consecutive ? BlockReads::Unknown : BlockReads::Off);
    m_silent = QList<bool>(m_plan.stations.size(), false);
    m_unanswered = QList<Step>(m_plan.stations.size());
}

// A type is wanted while it is unknown and has not been asked since the cursor last moved. The
// mask has one bit per channel index, which must stay below 32 for the shift.
bool Engine::typeWanted(int channelIndex) const
{
    return m_types[m_s][channelIndex] < 0 && !(m_typeAsked & (1u << channelIndex));
}

// Silence in a round marks the station, and the unanswered step is kept so that the NotAsked step
// can name its cause. Type reads count too. Before the rounds nothing is marked, since there an
// unanswered type read ends the poll.
void Engine::heard(Outcome outcome)
{
    if (m_inRounds && outcome == Outcome::NoReply) {
        m_silent[m_step.stationIndex] = true;
        m_unanswered[m_step.stationIndex] = m_step;
    }
}

// A block starts at the station's first channel only; once single reads have moved the cursor on,
// the rest of the station is read singly too.
bool Engine::blockNow() const
{
    if (m_c != 0 || m_s >= m_plan.stations.size())
        return false;
    const BlockReads b = m_blocks[m_s];
    return b == BlockReads::Unknown || b == BlockReads::Used;
}

// Clearing the mask lets a type that is still unknown be asked again when its channel next comes
// up.
void Engine::advance()
{
    m_typeAsked = 0;
    if (++m_c >= m_plan.channels.size()) {
        m_c = 0;
        ++m_s;
    }
}

Step Engine::next(Time now)
{
    // Until the step is ended the same one is given again, with its original due time, so a
    // repeated call neither skips a channel nor moves the cursor.
    if (m_pending)
        return m_step;
    Step step;
    if (m_done)
        return step;
    if (!m_inRounds) {
        // Channels with a known type are passed over; the station index is tested first because
        // typeWanted() indexes with it.
        if (m_plan.typeReads == TypeReads::First) {
            while (m_s < m_plan.stations.size() && !typeWanted(m_c))
                advance();
        }
        // Type reads are finished or not wanted up front: the cursor goes back to the first
        // station for round 0.
        if (m_plan.typeReads != TypeReads::First || m_s >= m_plan.stations.size()) {
            m_inRounds = true;
            m_round = 0;
            m_s = 0;
            m_c = 0;
            m_typeAsked = 0;
        }
    }
    // Done once: the first round starts at the first call that reaches the rounds, after any type
    // reads, and later starts are set at each round's end.
    if (m_inRounds && !m_roundBegun) {
        m_roundStart = now;
        m_roundBegun = true;
    }
    if (m_inRounds && m_s >= m_plan.stations.size()) {
        step.round = m_round;
        // With 3 rounds, m_round is 0, 1, 2 and the poll ends at 2, as 2 + 1 >= 3. Zero or less
        // polls without end.
        if (m_plan.rounds > 0 && m_round + 1 >= m_plan.rounds) {
            m_done = true;
            return step;
        }
        // A round that took longer than the interval is followed at once; no
        // backlog builds up.
        m_roundStart = std::max<Time>(m_roundStart + m_plan.interval, now);
        // With a 10 s interval and a round begun at 0 s, an end at 4 s gives a due time of 10 s,
        // an end at 13 s gives 13 s. This step is not pending: the next call already gives the new
        // round's first step, so the caller has to wait for `due` itself.
        step.kind = Step::Kind::RoundEnd;
        step.due = m_roundStart;
        ++m_round;
        m_s = 0;
        m_c = 0;
        m_typeAsked = 0;
        // Each round gives a silent station a new chance.
        m_silent.fill(false);
        return step;
    }
    if (m_inRounds && m_silent[m_s]) {
        // The station did not answer a read of this round: the rest of its
        // round is not asked.
        step.kind = Step::Kind::NotAsked;
        step.round = m_round;
        step.stationIndex = m_s;
        step.station = m_plan.stations[m_s];
        step.channelIndex = m_c;
        step.channel = m_plan.channels[m_c];
        // Counts from the cursor. With 4 channels, a sample unanswered at index 1 has moved it to
        // 2, leaving 2 channels; an unanswered type read at index 1 has not, leaving 3, as that
        // channel got no sample either.
        step.channelCount = int(m_plan.channels.size()) - m_c;
        step.due = now;
        const Step& unanswered = m_unanswered[m_s];
        step.unanswered = unanswered.kind;
        step.unansweredChannel = unanswered.channel;
        step.unansweredCount = unanswered.channelCount;
        m_step = step;
        m_pending = true;
        return step;
    }
    // A block read covers every channel of the station; until their types
    // are known each is asked before it, as before a single read.
    const bool block = m_inRounds && blockNow();
    const int count = block ? int(m_plan.channels.size()) : 1;
    int at = m_c;
    bool typeRead = !m_inRounds;
    if (m_inRounds && m_plan.typeReads == TypeReads::UntilKnown) {
        // Finds the first channel the coming read covers whose type is wanted. For a block of 3
        // with only index 2 unknown, the type of index 2 is read while the cursor stays at 0, then
        // the block follows.
        for (int c = m_c; c < m_c + count && !typeRead; ++c) {
            if (typeWanted(c)) {
                typeRead = true;
                at = c;
            }
        }
    }
    step.kind = typeRead ? Step::Kind::TypeRead : Step::Kind::Sample;
    step.round = m_round;
    step.stationIndex = m_s;
    step.station = m_plan.stations[m_s];
    step.channelIndex = at;
    step.channel = m_plan.channels[at];
    if (typeRead) {
        step.request =
            *device::readRequest(device::Item::InputType, quint8(step.station), step.channel)
                 .request;
    } else if (block) {
        step.channelCount = count;
        step.request =
            *device::blockReadRequest(m_plan.item, quint8(step.station), step.channel, count)
                 .request;
    } else {
        step.request =
            *device::readRequest(m_plan.item, quint8(step.station), step.channel).request;
    }
    step.due = now;
    m_step = step;
    m_pending = true;
    return step;
}

// To be called once for each request written. A block of 4 adds 4 to the samples' requests, one
// for each channel, but 1 to the transactions, which count messages on the line.
void Engine::sent()
{
    if (!m_pending || !m_step.isRequest())
        return;
    Counts& c = m_step.kind == Step::Kind::TypeRead ? m_typeReads[m_step.stationIndex]
                                                    : m_samples[m_step.stationIndex];
    c.requests += m_step.channelCount;
    ++m_transactions[m_step.stationIndex].requests;
}

device::ReadStatus Engine::answer(Outcome outcome, int inputType)
{
    const device::ReadStatus status = statusOf(outcome);
    if (!m_pending || !m_step.isRequest())
        return status;
    // Must come before m_pending is cleared, as answerBlock() does nothing without a pending step.
    if (m_step.isBlock()) {
        // A block's outcome is one for each of its channels.
        const QList<device::ReadStatus> each =
            answerBlock(outcome, QList<Outcome>(m_step.channelCount, outcome));
        // Empty when the station refused the block; the transaction's own status is given then.
        return each.isEmpty() ? status : each.first();
    }
    m_pending = false;
    m_transactions[m_step.stationIndex].count(outcome);
    heard(outcome);
    if (m_step.kind == Step::Kind::Sample) {
        m_samples[m_step.stationIndex].count(outcome);
        advance();
        return status;
    }
    m_typeReads[m_step.stationIndex].count(outcome);
    const bool known =
        outcome == Outcome::Reading && inputType >= 0 && inputType < device::InputTypeCount;
    if (known)
        m_types[m_s][m_step.channelIndex] = inputType;
    // Before the rounds every type is required, so one that stays unknown fails the poll. Within
    // them the poll goes on without it.
    if (!m_inRounds) {
        if (!known) {
            m_failed = true;
            m_done = true;
            return status;
        }
        advance();
    } else {
        // The cursor stays, so the sample itself is still to come; without this bit an unknown
        // type would be asked over and over and the sample not reached.
        m_typeAsked |= 1u << m_step.channelIndex;
    }
    return status;
}

// Reading says only that the frame carries data for this request; Invalid and Undecodable are not
// told apart here, as the values are not decoded.
Outcome outcomeOf(linking::Outcome outcome, const device::Request& request, const QByteArray& bytes)
{
    switch (outcome) {
    case linking::Outcome::Reply:
    case linking::Outcome::Mismatch:
        // The engine checked the reply against the request (or, where it had
        // none, by the reply's shape): the check of the same bytes tells
        // whose frame it is.
        switch (device::checkReply(request, bytes)) {
        case device::ReplyCheck::Data:
            return Outcome::Reading;
        case device::ReplyCheck::WrongStation:
            return Outcome::Foreign;
        default:
            return Outcome::Mismatch;
        }
    case linking::Outcome::Exception:
        return Outcome::Exception;
    case linking::Outcome::NoReply:
        return Outcome::NoReply;
    case linking::Outcome::BadCrc:
    case linking::Outcome::Collision:
        return Outcome::BadCrc;
    case linking::Outcome::LineLost:
        return Outcome::PortError;
    case linking::Outcome::Interrupted:
        return Outcome::Interrupted;
    }
    return Outcome::Error;
}

// Only the first telling answer decides, and the decision then stands. Silence or a garbled reply
// says nothing about block support, so the state stays Unknown and a block is tried again in a
// later round.
BlockReads blockReadsAfter(BlockReads now, Outcome transaction)
{
    if (now != BlockReads::Unknown)
        return now;
    switch (transaction) {
    case Outcome::Reading:
        return BlockReads::Used;
    case Outcome::Exception:
    case Outcome::Mismatch:
    case Outcome::Undecodable:
        return BlockReads::Refused;
    default:
        return now;
    }
}

// `channels` is used only when the transaction is a Reading; otherwise every channel gets the
// transaction's outcome. An empty result means no block was pending or the station refused it.
QList<device::ReadStatus> Engine::answerBlock(Outcome transaction, const QList<Outcome>& channels)
{
    QList<device::ReadStatus> out;
    if (!m_pending || !m_step.isBlock())
        return out;
    m_pending = false;
    const int s = m_step.stationIndex;
    m_transactions[s].count(transaction);
    heard(transaction);
    BlockReads& block = m_blocks[s];
    const BlockReads before = block;
    block = blockReadsAfter(block, transaction);
    if (before == BlockReads::Unknown && block == BlockReads::Refused) {
        // Not answered as a block: this round's channels and every later
        // one are read one by one. The refused request is no sample.
        m_samples[s].requests -= m_step.channelCount;
        return out;
    }
    for (int c = 0; c < m_step.channelCount; ++c) {
        // A list shorter than the block leaves its last channels Undecodable, so each channel
        // asked is still counted once.
        const Outcome o =
            transaction == Outcome::Reading ? channels.value(c, Outcome::Undecodable) : transaction;
        m_samples[s].count(o);
        out << statusOf(o);
    }
    // The whole station is done, so the cursor goes straight to the next one; advance() would move
    // it by a single channel.
    m_typeAsked = 0;
    m_c = 0;
    ++m_s;
    return out;
}

// Ends a NotAsked step. The channels are added to the samples' notAsked alone, not to their
// requests or to the transactions, as nothing went over the line.
QList<device::ReadStatus> Engine::skip()
{
    QList<device::ReadStatus> out;
    if (!m_pending || m_step.kind != Step::Kind::NotAsked)
        return out;
    m_pending = false;
    m_samples[m_step.stationIndex].notAsked += m_step.channelCount;
    out = QList<device::ReadStatus>(m_step.channelCount, device::ReadStatus::NotAsked);
    m_typeAsked = 0;
    m_c = 0;
    ++m_s;
    return out;
}

// Gives the tally by transaction, not by channel. The index must be in range; unlike inputType()
// there is no fallback.
Counts Engine::counts(int stationIndex) const
{
    return m_transactions.at(stationIndex);
}

// -1 stands both for a type not known and for an index outside the plan.
int Engine::inputType(int stationIndex, int channelIndex) const
{
    if (stationIndex < 0 || stationIndex >= m_types.size() || channelIndex < 0 ||
        channelIndex >= m_plan.channels.size())
        return -1;
    return m_types[stationIndex][channelIndex];
}

device::Context Engine::context(int stationIndex, int channelIndex) const
{
    device::Context context;
    if (const int type = inputType(stationIndex, channelIndex); type >= 0)
        context.inputTypeCode = device::InputTypes[type].code;
    return context;
}

// The unit may depend on the channel's type, so it can change during a poll once a type read
// succeeds.
device::Unit Engine::unit(int stationIndex, int channelIndex) const
{
    const int type = inputType(stationIndex, channelIndex);
    const device::InputType* t = type >= 0 ? &device::InputTypes[type] : nullptr;
    const device::Unit own = device::info(m_plan.item).unit;
    if (own == device::Unit::Celsius && device::info(m_plan.item).perChannel) {
        // A channel whose type is not known is taken for a thermometer.
        return t ? device::rangeUnit(t) : device::Unit::Celsius;
    }
    switch (device::info(m_plan.item).kind) {
    case device::ValueKind::Converter16:
    case device::ValueKind::Converter32:
    case device::ValueKind::Protocol1:
    case device::ValueKind::Protocol2:
        // Converter counts are a signal only under a signal's type.
        return t && t->isSignal() ? t->unit : device::Unit::None;
    default:
        return own;
    }
}

} // namespace polling
