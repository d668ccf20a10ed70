// Fault switches of the simulated module and how a reply goes out under each.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <random>
#include <vector>

namespace sim
{

enum class FaultKind {
    None,        ///< answers normally
    NoReply,     ///< never answers
    BadCrc,      ///< the reply's last byte is wrong
    Split,       ///< the reply comes in two pieces, arg ms apart
    NoiseBefore, ///< arg random bytes, then the reply
    NoiseAfter,  ///< the reply, then arg random bytes
    Flood,       ///< arg random bytes instead of the reply
    RestartMid,  ///< half the reply, then the module restarts
    Exception,   ///< every request answered with exception code arg
    EchoValue,   ///< a write's echo carries another value (CRC right)
    /// Behind the Modbus TCP listener: the answer comes under another
    /// transaction id (a gateway that mixes up its clients' requests).
    WrongTransaction,
    /// Writes are carried out but never answered (a module that takes a
    /// write and falls silent); reads are answered.
    NoReplyWrites,
    /// Reads of one item only: a read of more registers than one item has
    /// (a block of channels) is answered with exception 03, illegal data
    /// value; a 32-bit value's pair is one item.
    SingleReads,
    /// A read of several registers is answered with its first register
    /// only (byte count 2, CRC right): a module that ignores the count.
    FirstRegister,
    /// The reply comes under station arg's address with a right CRC (a
    /// module set to answer for another address, or two modules sharing a
    /// line through a gateway that mixes their answers).
    OtherStation,
};

struct Fault {
    FaultKind kind = FaultKind::None;
    int arg = 0;
    /// Applies to the next reply only, then the switch returns to None.
    bool once = false;
    /// Armed until the next write request (function 6) comes: from that
    /// write's reply on the fault applies (the module takes the write).
    bool fromWrite = false;
};

/// Parses the words of a fault switch: "none", "noreply", "badcrc",
/// "split MS", "noise-before N", "noise-after N", "flood N", "restart-mid",
/// "exception CODE", "echo-value", "wrong-transaction", "noreply-writes",
/// "single-reads", "first-register", "other-station N", each
/// optionally followed by "from-write" and/or "once" (in either order). The
/// error text tells what was wrong.
std::optional<Fault> parseFault(const QStringList& words, QString* error);
/// The same words back ("split 60 once").
QString faultText(const Fault& fault);

/// One piece of a reply on the line: the pause before it, then its bytes.
struct Chunk {
    std::chrono::nanoseconds pause{0};
    QByteArray bytes;
};

struct ReplyPlan {
    std::vector<Chunk> chunks;
    /// The module restarts when the chunks are out.
    bool restartAfter = false;
};

/// How `reply` (a complete frame) goes out under `fault`. An exception fault
/// is applied by the caller before the module sees the request; here it
/// passes the reply unchanged.
ReplyPlan planReply(const QByteArray& reply, const Fault& fault, std::mt19937& rng);

/// `count` random bytes.
QByteArray noise(int count, std::mt19937& rng);

} // namespace sim
