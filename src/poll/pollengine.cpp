/*
 * Decides which request a poll makes next and keeps the tally, without doing any input or output
 * or reading a clock. next() hands out a step, sent() counts its request, and answer() books the
 * outcome; the step stays pending until then. The cursor m_s, m_c goes through the channels of one
 * station, then those of the next. A plan may begin with a pass that reads the input types before
 * the rounds of samples, and the types learnt feed context() and unit().
 */
#include "pollengine.h"

#include <algorithm>

namespace polling
{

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
        return ReadStatus::BadReply;
    case Outcome::NoReply:
        return ReadStatus::NoReply;
    case Outcome::Exception:
        return ReadStatus::Exception;
    case Outcome::PortError:
        return ReadStatus::PortError;
    case Outcome::Interrupted:
        return ReadStatus::Interrupted;
    case Outcome::Error:
        break;
    }
    return ReadStatus::Error;
}

// Books an outcome only; requests is counted by Engine::sent().
void Counts::count(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Reading:
    case Outcome::Invalid: // the module answered: an open sensor is a reply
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
        ++mismatched;
        break;
    case Outcome::Exception:
        ++exceptions;
        break;
    case Outcome::PortError:
    case Outcome::Interrupted:
    case Outcome::Error:
        ++other;
        break;
    }
}

Counts& Counts::operator+=(const Counts& o)
{
    requests += o.requests;
    good += o.good;
    noReply += o.noReply;
    crcErrors += o.crcErrors;
    mismatched += o.mismatched;
    exceptions += o.exceptions;
    other += o.other;
    return *this;
}

Engine::Engine(Plan plan) : m_plan(std::move(plan))
{
    if (m_plan.stations.isEmpty() || m_plan.channels.isEmpty()) {
        m_error = QStringLiteral("no station or no channel to poll");
        m_done = true;
    }
    // Each request is built once as a trial, so that next() can dereference the result unchecked.
    // A type request that can't be built matters only when the plan reads types.
    for (int station : m_plan.stations) {
        for (int channel : m_plan.channels) {
            const device::Built item = device::readRequest(m_plan.item, quint8(station), channel);
            const device::Built type =
                device::readRequest(device::Item::InputType, quint8(station), channel);
            if (m_error.isEmpty() &&
                (!item.request || (m_plan.typeReads != TypeReads::None && !type.request))) {
                m_error = QStringLiteral("station %1 channel %2 can't be read")
                              .arg(station)
                              .arg(channel + 1);
                m_done = true;
            }
        }
    }
    // -1 stands for a type not known. A valid type in the plan holds for all channels, so
    // typeWanted() then asks for none.
    const int type =
        m_plan.inputType >= 0 && m_plan.inputType < device::InputTypeCount ? m_plan.inputType : -1;
    for (int s = 0; s < m_plan.stations.size(); ++s)
        m_types << QList<int>(m_plan.channels.size(), type);
    m_samples.resize(m_plan.stations.size());
    m_typeReads.resize(m_plan.stations.size());
}

// m_typeAsked allows one type read per visit to a channel: without it a failed read under
// UntilKnown would be repeated at once and the sample never reached.
bool Engine::typeWanted() const
{
    return m_types[m_s][m_c] < 0 && !m_typeAsked;
}

void Engine::advance()
{
    m_typeAsked = false;
    if (++m_c >= m_plan.channels.size()) {
        m_c = 0;
        ++m_s;
    }
}

Step Engine::next(Time now)
{
    // Asked again before answer(), it gives the same step with its first due time.
    if (m_pending)
        return m_step;
    Step step;
    if (m_done)
        return step;
    if (!m_inRounds) {
        if (m_plan.typeReads == TypeReads::First) {
            while (m_s < m_plan.stations.size() && !typeWanted())
                advance();
        }
        if (m_plan.typeReads != TypeReads::First || m_s >= m_plan.stations.size()) {
            m_inRounds = true;
            m_round = 0;
            m_s = 0;
            m_c = 0;
            m_typeAsked = false;
        }
    }
    // Taken from the clock once, at the start of the first round; later starts are worked out at
    // each round's end.
    if (m_inRounds && !m_roundBegun) {
        m_roundStart = now;
        m_roundBegun = true;
    }
    if (m_inRounds && m_s >= m_plan.stations.size()) {
        step.round = m_round;
        // With 3 rounds the poll ends when m_round is 2; with 0 it goes on without end.
        if (m_plan.rounds > 0 && m_round + 1 >= m_plan.rounds) {
            m_done = true;
            return step;
        }
        // A round that took longer than the interval is followed at once; no
        // backlog builds up.
        m_roundStart = std::max<Time>(m_roundStart + m_plan.interval, now);
        // A round end isn't pending and takes no answer(): the following call already gives the
        // next round's first step, so the caller must wait until due itself. With a 10 s interval,
        // a round begun at 0 s and over at 4 s gives 10 s, one over at 13 s gives 13 s.
        step.kind = Step::Kind::RoundEnd;
        step.due = m_roundStart;
        ++m_round;
        m_s = 0;
        m_c = 0;
        m_typeAsked = false;
        return step;
    }
    const bool typeRead =
        !m_inRounds || (m_plan.typeReads == TypeReads::UntilKnown && typeWanted());
    step.kind = typeRead ? Step::Kind::TypeRead : Step::Kind::Sample;
    step.round = m_round;
    step.stationIndex = m_s;
    step.station = m_plan.stations[m_s];
    step.channelIndex = m_c;
    step.channel = m_plan.channels[m_c];
    step.request = *device::readRequest(typeRead ? device::Item::InputType : m_plan.item,
                                        quint8(step.station), step.channel)
                        .request;
    step.due = now;
    m_step = step;
    m_pending = true;
    return step;
}

void Engine::sent()
{
    if (!m_pending)
        return;
    Counts& c = m_step.kind == Step::Kind::TypeRead ? m_typeReads[m_step.stationIndex]
                                                    : m_samples[m_step.stationIndex];
    ++c.requests;
}

device::ReadStatus Engine::answer(Outcome outcome, int inputType)
{
    const device::ReadStatus status = statusOf(outcome);
    // With no step pending the outcome is only translated; counts and cursor stay as they are.
    if (!m_pending)
        return status;
    m_pending = false;
    if (m_step.kind == Step::Kind::Sample) {
        m_samples[m_step.stationIndex].count(outcome);
        // Moves on whatever the outcome, so a failed sample isn't repeated within the round.
        advance();
        return status;
    }
    m_typeReads[m_step.stationIndex].count(outcome);
    // A reading with a type outside the table is counted as good, yet leaves the type unknown.
    const bool known =
        outcome == Outcome::Reading && inputType >= 0 && inputType < device::InputTypeCount;
    if (known)
        m_types[m_s][m_c] = inputType;
    if (!m_inRounds) {
        // In the opening pass one type not learnt ends the whole poll, before any sample is taken.
        if (!known) {
            m_failed = true;
            m_done = true;
            return status;
        }
        advance();
    } else {
        // The cursor stays, so this channel's sample comes next, even if its type is still
        // unknown; the type is then asked again in the next round.
        m_typeAsked = true;
    }
    return status;
}

Counts Engine::counts(int stationIndex) const
{
    Counts c = m_samples.at(stationIndex);
    c += m_typeReads.at(stationIndex);
    return c;
}

int Engine::inputType(int stationIndex, int channelIndex) const
{
    // A wrong index gives the same -1 as an unknown type, which context() and unit() rely on.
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

// The item's own unit holds except for per-channel Celsius items and converter counts, where the
// channel's input type decides. With no type known the first give Celsius, the second None.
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
