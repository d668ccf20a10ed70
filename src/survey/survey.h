// The survey of a bus: every station of a range asked once at each line
// setting; a station that answers (an exception reply too) is present, one
// that gives only bytes that frame as no answer is a collision or noise; then
// what each present module is (its ID and input types). As requests a caller
// sends one at a time over whatever line it has (the client blocks on its
// port, the console sends from its event loop): the survey sends nothing and
// keeps no clock. The caller sends each request with the wait it is given,
// hands back what came and when, on its own clock, and at the end has one row
// per station found.
//
// The wait: each station waits the short wait, floorWait() (or the fixed
// wait given), for an answer to start; an answer that started within it may
// lengthen it to that answer's start and two characters (never beyond
// FirstWait). A module slower than the wait answers during a later station's
// wait: its answer names its station in its first byte, so it is taken as
// that station's (which is present) and the wait stays short; the stations
// whose requests its answer may have met on the line are asked again once
// the line is quiet (before the range goes on), with the same short wait. Bytes that answer no
// station asked get their station (and the silent ones asked just before it) asked again with the
// full wait, FirstWait; what is garbled again then is a collision or noise. A present module's ID
// and input types are read with at least the full wait, longer for a module whose answer came
// later.
#pragma once

#include "exchange.h"
#include "registers.h"
#include "request.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <utility>

namespace survey
{

/// A point in time on the caller's clock (from any epoch it likes), or a span.
using Time = std::chrono::nanoseconds;
using Duration = std::chrono::nanoseconds;

/// The full wait: the ceiling of the adaptive one, the wait of a station
/// asked again after garbled bytes, of the reads of a present module and of
/// the listening after the last station (unless a fixed wait is given).
constexpr std::chrono::milliseconds FirstWait{100};
/// A USB adapter in low-latency mode hands on what it holds every millisecond.
constexpr std::chrono::milliseconds AdapterLatency{1};
/// A present module's reads wait this many times its answer's start (plus a
/// request's time on the line), when that is longer than the full wait.
constexpr int Margin = 2;

/// The short wait at `baud` with `charTime` a character, and the least one: a
/// module that waits the inter-frame silence before it answers, its first
/// character on the line, and the adapter's latency.
Duration floorWait(qint32 baud, Duration charTime);

/// A frame with a right CRC in `bytes` that answers a read of one register
/// (the reply or an exception reply), from a station other than 0.
struct Answer {
    int station = 0;
    QByteArray frame;
    int end = 0; ///< where it ends in `bytes`
};
QList<Answer> answers(const QByteArray& bytes);

/// One line setting the range is asked at.
struct Line {
    qint32 baud = 9600;
    Duration charTime{0}; ///< one character's time on the line
};

struct Options {
    int from = 1;
    int to = 247;
    QList<Line> lines;
    /// A wait given for every station (the client's -t): the first wait and
    /// the ceiling of the adaptive one.
    std::optional<Duration> fixedWait;
    /// What each station is asked. Its ID (Item::RandomId): an answer carries
    /// the module's ID, which is then not read again.
    device::Item probe = device::Item::Station;
    /// Whether each present module's ID and input types are read after the
    /// range was asked at every line setting.
    bool readDetails = true;
    /// Whether a module's four input types are read in one request (one
    /// read a channel for a module that refuses it or answers it wrongly).
    bool typesAtOnce = true;
    /// Whether the caller can listen on the line without sending (Action
    /// Listen): after bytes that are no answer in time, and after the last
    /// station, for an answer still on its way. A caller that cannot (its
    /// transport takes in the rest of bytes begun after a wait by itself)
    /// gives the last station of the range the full wait instead.
    bool listens = true;
};

/// The outcome of one read of a present module (its ID or a channel's input
/// type).
struct Read {
    enum class Kind {
        NotAsked,    ///< not read (the survey was stopped, or no reads asked)
        Value,       ///< the normal reply: `raw`
        Exception,   ///< an exception reply: `exceptionCode`
        NoReply,     ///< nothing that was a reply
        BadReply,    ///< bytes that don't answer the request
        Interrupted, ///< the caller was interrupted while it waited
        Failed,      ///< anything else the caller's transport says
    };
    Kind kind = Kind::NotAsked;
    quint16 raw = 0;
    /// An input type's entry (the index in the input types' names); -1 for
    /// a code that names none, and for the ID.
    int entry = -1;
    quint8 exceptionCode = 0;
    bool ok() const { return kind == Kind::Value; }
    bool failed() const { return kind != Kind::Value && kind != Kind::NotAsked; }
};

/// One station found at one line setting.
struct Row {
    int station = 0;
    int line = 0;        ///< index in Options::lines
    bool noise = false;  ///< bytes that answer nobody: a collision or noise
    QByteArray received; ///< noise: what came
    /// When its answer started after the request's end (as measured).
    Duration start{0};
    Read id;
    std::array<Read, device::ChannelCount> types;
};

/// The client's words for a row's status column: "present", "collision or
/// noise", "present; id not read (exception); CH1 type not read (no-reply)".
QString statusText(const Row& row);
/// Why a read failed, in a word or two: "no-reply", "bad-reply", "exception",
/// "interrupted", "error".
QString failureWord(Read::Kind kind);

/// What the caller does next.
struct Action {
    enum class Kind {
        Send,        ///< send `request`, waiting `wait` for an answer to start; then Survey::sent()
        Listen,      ///< read what comes without sending; then Survey::heard()
        LineScanned, ///< the range was asked at `line`; then Survey::proceed()
        Done,
    };
    enum class Purpose {
        Probe, ///< a station of the range asked the first time
        Again, ///< a station asked again (a late answer or garbled bytes met it)
        Id,    ///< a present module's ID
        Type,  ///< a present module's input type of `channel`
        Types, ///< a present module's four input types in one request
    };
    Kind kind = Kind::Done;
    Purpose purpose = Purpose::Probe;
    int line = 0;
    int station = 0;
    int row = -1;     ///< Id, Type: the index in rows()
    int channel = -1; ///< Type: 0..3
    device::Request request;
    /// Send: how long after the request's last byte on the line an answer's
    /// first byte may come.
    Duration wait{0};
    /// Listen: read on at least until `until` (when given, on the caller's
    /// clock), and then until the line has been quiet for `quiet` after the
    /// last byte, but no longer than `limit` from when the listening starts.
    std::optional<Time> until;
    Duration quiet{0};
    Duration limit{0};
};

/// What came of a Send.
struct Exchange {
    /// The answer or whatever bytes came (empty: nothing).
    QByteArray bytes;
    /// What the transaction engine decided of `bytes` for the request, as
    /// the caller's link or transaction carried it (an answer: Reply or
    /// Exception, begun within its wait); nothing: the survey asks the engine
    /// of `bytes` (linking::outcomeOf).
    std::optional<linking::Outcome> outcome;
    Time requestEnd{0};   ///< when the request's last byte was on the line
    Time done{0};         ///< when the answer was whole (or the wait was given up)
    Time lastReceived{0}; ///< when the last byte of `bytes` came
    /// Id, Type: why the read failed when the caller's transport knows better
    /// than the bytes (Read::Kind::Value: it was read).
    std::optional<Read::Kind> failure;
};

/// Something the survey learnt that a trace may tell.
struct Note {
    int station = 0;   ///< the station whose answer came after its wait
    Duration start{0}; ///< when its answer started after its request's end
    Duration wait{0};  ///< the wait of the stations asked (unchanged by it)
};

class Survey
{
public:
    explicit Survey(Options options);

    Action next() const;
    /// What came of next()'s Send.
    void sent(const Exchange& exchange);
    /// What came while listening (next()'s Listen), and when the last byte
    /// came (any time when none did).
    void heard(const QByteArray& bytes, Time lastReceived);
    /// After LineScanned: on to the next line setting or the reads.
    void proceed();
    /// Asks nothing more: the rows found so far stay, their ID and input
    /// types not read (a line being asked is still reported as scanned).
    void stop();

    bool finished() const { return next().kind == Action::Kind::Done; }
    bool stopped() const { return m_stopped; }
    const Options& options() const { return m_options; }

    /// The stations found, in the order found until the range was asked at
    /// every line setting, then in the order of the stations.
    const QList<Row>& rows() const { return m_rows; }
    /// Stations found present (at any line setting), and noise rows.
    int present() const { return m_present; }
    int noise() const;
    /// The wait the next station of the line being asked gets (after the
    /// last line: the one the last line ended with).
    Duration wait() const { return m_wait; }
    /// Stations found present at the line being asked (or the last one).
    int foundHere() const { return m_here; }
    /// The last station of the range asked (from − 1 before the first).
    int lastInRange() const { return m_lastInRange; }
    /// What was learnt since the last call.
    QList<Note> takeNotes();

private:
    enum class Phase {
        Range,   ///< asking the stations of the range
        Follow,  ///< listening for the rest of bytes that were no answer
        Tail,    ///< listening for an answer after the last station
        Again,   ///< asking again the stations that a late answer met
        Scanned, ///< the line is done: LineScanned
        Details, ///< reading the present modules' ID and input types
        Done,
    };
    Duration ceiling() const;
    const Line& line() const { return m_options.lines[m_line]; }
    void startLine();
    bool isFound(int station) const;
    /// A row for bytes, after `station` was asked, that answer nobody.
    void addNoise(int station, const QByteArray& bytes);
    void dropNoise(int station);
    void measured(Duration start);
    void markPresent(int station, Duration start, const QByteArray& frame);
    void askAgainAfter(int from, Time end);
    bool takeLate(const QByteArray& bytes, Time lastReceived);
    /// The rest of a probe's outcome once its bytes are whole.
    void probeBytes(int station, const QByteArray& bytes, Time lastReceived);
    /// A probe is over: on to what follows it.
    void probeDone();
    void afterAgain();
    void endScan();
    void startDetails();
    void nextDetail();
    device::Request probeRequest(int station) const;

    Options m_options;
    Phase m_phase = Phase::Done;
    bool m_stopped = false;
    QList<Row> m_rows;
    QList<Note> m_notes;
    int m_present = 0;
    int m_lastInRange = 0;

    // The line being asked.
    int m_line = 0;
    int m_station = 0; ///< the next station of the range, or the one asked
    bool m_asking2 = false;
    int m_last = -1; ///< the last station asked, for the tail
    Duration m_wait{0};
    Duration m_floor{0};
    Duration m_slowest{0};
    int m_here = 0;
    /// When each station's request ended, to time a late answer.
    QHash<int, Time> m_asked;
    QHash<int, int> m_timesAsked;
    /// Stations asked while an earlier answer could still be arriving: asked
    /// again once it is quiet.
    QList<int> m_again;
    /// Those of them asked again after garbled bytes: with the full wait.
    QList<int> m_againFull;
    /// While they are asked within the range: the station it goes on with.
    int m_resume = 0;
    Time m_lastRequestEnd{0};
    /// Follow: the station whose probe brought the bytes, and the bytes.
    int m_followStation = 0;
    QByteArray m_followBytes;
    /// Tail: after which station.
    int m_tailAfter = -1;

    // Details.
    int m_row = 0;
    int m_channel = -1;         ///< -1: the ID
    bool m_typesAtOnce = false; ///< the input types are asked as one block next
};

} // namespace survey
