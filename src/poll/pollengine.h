// The poll of one item (a channel's temperature, its converter value, any
// readable item) at one or several stations, round after round, as requests
// a caller sends one at a time over whatever line it has (the client blocks
// on its port, the console's sampler sends from its event loop): the poll
// sends nothing and keeps no clock. The caller asks for the next step with
// the time on its own clock, sends the step's request, hands back how it
// ended, and prints or shows the sample as it likes.
//
// The order: where the value's unit depends on the channel's input type, the
// types are read first, every station's channels before the first round (a
// type unread ends the poll), or before each sample of a channel until its
// type is known (a type unread leaves the channel's unit unknown for that
// sample). Then each round asks each station's channels in order. A round is
// due `interval` after the previous one was due; a round that took longer is
// followed at once, so that no backlog builds up.
//
// Block reads: where the plan asks for them and its channels are
// consecutive, a station's channels are read in one request (the channels'
// registers follow each other). Whether the module answers it is found out
// once per station: a block read answered with its normal reply is used from
// then on; one refused (an exception) or answered wrongly (a right CRC that
// doesn't answer it) makes the station's channels single reads for the rest
// of the poll, starting with the round that found it out. No reply, or a
// wrong CRC, says nothing about it: the channels' samples fail as they would
// have one by one, and the block is asked again.
//
// A silent station: once a read of a station goes unanswered in a round (no
// reply after whatever tries the caller makes), its other reads in that
// round, samples and type reads, are not asked; their samples are "not
// asked" (a NotAsked step). The next round asks it again as it would have
// been asked, so a silent station costs one unanswered read a round, and a
// channel's input type is read again only once the station answers.
#pragma once

#include "exchange.h"
#include "registers.h"
#include "reply.h"
#include "request.h"
#include "status.h"

#include <QList>
#include <QString>

#include <chrono>

namespace polling
{

/// A point in time on the caller's clock (from any epoch it likes).
using Time = std::chrono::nanoseconds;

/// When the channels' input types are read.
enum class TypeReads {
    None,       ///< never (the unit doesn't depend on it, or the type is given)
    First,      ///< every channel's before the first round; one unread ends the poll
    UntilKnown, ///< before each sample of a channel whose type is not known yet
};

/// What to poll.
struct Plan {
    QList<int> stations{1};
    /// 0..3 in the order they are asked; {-1} for an item of the module.
    QList<int> channels{-1};
    device::Item item = device::Item::Temperature;
    TypeReads typeReads = TypeReads::None;
    /// The input type index (into device::InputTypes) of every channel when
    /// it is given rather than read; -1 for none.
    int inputType = -1;
    /// From one round's due time to the next; 0 asks for the next round at once.
    std::chrono::milliseconds interval{1000};
    /// How many rounds; 0 for no end.
    qint64 rounds = 0;
    /// Read consecutive channels of a station in one request where the
    /// module answers it (see above); single reads otherwise.
    bool blockReads = false;
};

/// Whether a station's channels are read in one request.
enum class BlockReads {
    Off,     ///< single reads: not asked for, or the channels are not consecutive
    Unknown, ///< asked as a block; no normal reply or refusal yet
    Used,    ///< the module answered a block read: used from then on
    Refused, ///< the module refused it or answered it wrongly: single reads
};

/// How one transaction ended, as the caller saw it.
enum class Outcome {
    Reading,     ///< a reply with a reading
    Invalid,     ///< a reply whose value the module marks invalid (sensor open…) or names nothing
    Undecodable, ///< a reply that answers the request but makes no value
    NoReply,     ///< nothing, or not a whole reply, within the wait
    BadCrc,      ///< a whole reply with a wrong CRC
    Mismatch,    ///< a frame of the station with a right CRC that doesn't answer the request
    Foreign,     ///< a frame with a right CRC under another station's address
    Exception,   ///< the module refused the request
    PortError,   ///< the port went away (or the request was not asked for that)
    Interrupted, ///< the program was stopped while it waited
    NotAsked,    ///< not asked: the station was silent to a read before it in the round
    Error,       ///< anything else
};

/// What became of a read of `request`, in the poll's words, from what the
/// transaction engine decided of it (`outcome`) and the bytes it took
/// (`bytes`: the reply, or what came instead). The engine's word is kept:
/// - Reply: Reading; the caller makes it Invalid or Undecodable by the value
///   it decodes.
/// - Exception, NoReply (a reply only begun, or one that may be an earlier
///   request's late answer, included), BadCrc, Interrupted: the same word.
/// - Collision: BadCrc. Answers that ran into each other (or noise) are no
///   reading and no answer of the module's; their bytes fail the CRC, and
///   they are counted with the wrong CRCs. Like a wrong CRC they say nothing
///   of the module's block reads.
/// - LineLost: PortError.
/// - Mismatch: the poll tells apart what the engine's word joins, by the
///   reply check (device::checkReply) of the bytes: a frame under another
///   station's address is Foreign (not this module's answer: it says nothing
///   of its block reads, and it is counted with the replies that don't
///   answer); any other is Mismatch (the module answered it wrongly).
Outcome outcomeOf(linking::Outcome outcome, const device::Request& request,
                  const QByteArray& bytes);

/// What a block read that ended with `transaction` says of a station whose
/// block reads stood at `now`: from Unknown, Used after its normal reply
/// (Reading), Refused after an exception, a wrong reply of the station's with
/// a right CRC (Mismatch) or a reply that makes no value (Undecodable);
/// anything else (no reply, a wrong CRC, another station's frame) says
/// nothing, and Used or Refused stay as they are.
BlockReads blockReadsAfter(BlockReads now, Outcome transaction);

/// The status of a sample that ended with `outcome`.
device::ReadStatus statusOf(Outcome outcome);

/// Transactions of one station and how they ended.
struct Counts {
    qint64 requests = 0; ///< requests the caller said it sent
    qint64 good = 0;     ///< replies with data (a reading, an invalid one or none it makes)
    qint64 noReply = 0;
    qint64 crcErrors = 0;
    qint64 mismatched = 0; ///< frames with a right CRC that don't answer (Mismatch, Foreign)
    qint64 exceptions = 0;
    qint64 other = 0; ///< the port lost, interrupted, anything else
    /// Samples not asked because the station was silent in their round (no
    /// request; not in `requests`).
    qint64 notAsked = 0;

    /// Replies that were bad: a wrong CRC or not the answer.
    qint64 badReplies() const { return crcErrors + mismatched; }
    void count(Outcome outcome);
    Counts& operator+=(const Counts& o);
};

/// One thing to do.
struct Step {
    enum class Kind {
        TypeRead, ///< send `request`, a read of the channel's input type
        Sample,   ///< send `request`, a read of the item
        /// The station was silent in this round: its channels from
        /// channelIndex on, channelCount of them, are not asked; the caller
        /// sends nothing and calls Engine::skip().
        NotAsked,
        RoundEnd, ///< the round is over; the next one is due at `due`
        Done,     ///< the rounds are done, or a type read before them failed
    };
    Kind kind = Kind::Done;
    /// The round (from 0); -1 for the type reads before the first round.
    qint64 round = -1;
    int stationIndex = 0; ///< into the plan's stations
    int station = 0;
    int channelIndex = 0; ///< into the plan's channels
    int channel = -1;
    /// Channels the request reads, from channelIndex on: more than one for
    /// a block read (the request is then device::blockReadRequest()'s); for
    /// NotAsked the channels not asked.
    int channelCount = 1;
    device::Request request;
    /// RoundEnd: when the next round is due; a request: when it was given.
    Time due{0};
    /// NotAsked: the read of the round that went unanswered (TypeRead or
    /// Sample), its first channel and how many channels it read.
    Kind unanswered = Kind::Done;
    int unansweredChannel = -1;
    int unansweredCount = 0;

    bool isRequest() const { return kind == Kind::TypeRead || kind == Kind::Sample; }
    bool isBlock() const { return kind == Kind::Sample && channelCount > 1; }
};

class Engine
{
public:
    /// `plan` must name stations and channels whose read device::readRequest
    /// builds; else error() says why and next() is Done at once.
    explicit Engine(Plan plan = Plan());

    const Plan& plan() const { return m_plan; }
    QString error() const { return m_error; }

    /// The next step at time `now`. Until its request is answered the same
    /// step is given again.
    Step next(Time now);
    /// The request of the step given has been sent.
    void sent();
    /// How the request of the step given ended; for a type read that gave a
    /// Reading, `inputType` is the type index it names (-1 for none). Returns
    /// the status of the sample (or of the type read).
    device::ReadStatus answer(Outcome outcome, int inputType = -1);
    /// How the block read of the step given ended: `transaction` as the
    /// request ended (Reading for its normal reply), and for a normal reply
    /// each channel's sample in `channels` (channelCount of them, each
    /// Reading, Invalid or Undecodable). Returns the status of each
    /// channel's sample; none when the module refused the block or answered
    /// it wrongly for the first time: the station's channels are then read
    /// one by one, beginning with this round's (blockReads() says Refused).
    QList<device::ReadStatus> answerBlock(Outcome transaction, const QList<Outcome>& channels = {});
    /// Passes the NotAsked step given: a sample "not asked" for each of its
    /// channels, whose statuses it returns.
    QList<device::ReadStatus> skip();
    /// Whether the station has been silent in the round under way.
    bool silent(int stationIndex) const { return m_silent.value(stationIndex); }

    /// A type read before the first round failed: the poll has ended.
    bool failed() const { return m_failed; }

    /// The samples' counts of a station, and its type reads'.
    const Counts& sampleCounts(int stationIndex) const { return m_samples.at(stationIndex); }
    const Counts& typeReadCounts(int stationIndex) const { return m_typeReads.at(stationIndex); }
    /// Every transaction of a station: type reads, samples and block reads
    /// (a block read is one request, whatever channels it reads). The sample
    /// counts count each channel's sample of a block read as one.
    Counts counts(int stationIndex) const;
    /// Whether the station's channels are read in one request.
    BlockReads blockReads(int stationIndex) const { return m_blocks.at(stationIndex); }

    /// The input type index of a channel, or -1 while not known.
    int inputType(int stationIndex, int channelIndex) const;
    /// What a reply of the item at that channel is decoded with.
    device::Context context(int stationIndex, int channelIndex) const;
    /// The unit of the channel's value as the device layer gives it: a
    /// temperature in °C unless the channel's type is a signal (no unit);
    /// a converter value in the signal's unit when the type is a signal (no
    /// unit otherwise); the item's own unit for the others.
    device::Unit unit(int stationIndex, int channelIndex) const;

private:
    void advance();
    bool typeWanted(int channelIndex) const;
    bool blockNow() const;
    /// A read of the step given ended with `outcome`: no reply makes its
    /// station silent for the rest of the round.
    void heard(Outcome outcome);

    Plan m_plan;
    QString m_error;
    QList<QList<int>> m_types; ///< [station][channel]
    QList<Counts> m_samples;
    QList<Counts> m_typeReads;
    QList<Counts> m_transactions;
    QList<BlockReads> m_blocks;
    QList<bool> m_silent;     ///< [station] silent in the round under way
    QList<Step> m_unanswered; ///< [station] the read that made it silent
    bool m_failed = false;
    bool m_done = false;

    bool m_inRounds = false;
    qint64 m_round = -1;
    int m_s = 0;
    int m_c = 0;
    /// UntilKnown: the channels (a bit each) whose type was asked for this sample.
    quint32 m_typeAsked = 0;
    bool m_roundBegun = false; ///< the round's start is known
    Time m_roundStart{0};
    bool m_pending = false; ///< a request step was given and not answered
    Step m_step;
};

} // namespace polling
