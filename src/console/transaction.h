// One request on the line and what became of it: whether a reply belongs to
// the request it is taken for, how long the window waits for it, and the
// outcome the status bar reports.
#pragma once

#include "exchange.h"
#include "request.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <optional>

namespace transaction
{

/// The time `bytes` take on the line at `baud` (10 bits a byte with 8N1; 11
/// with parity or a second stop bit), rounded up.
std::chrono::milliseconds lineTime(int bytes, qint32 baud, int bitsPerByte = 10);

/// What the last transaction came to.
enum class Outcome {
    Waiting,
    Reply,          ///< a read's data taken and shown
    WriteConfirmed, ///< a write's echo equal to the request
    NoReply,        ///< nothing taken within the wait
    CrcError,       ///< bytes that fail their CRC (or too few for a frame)
    Mismatch,       ///< a reply that does not belong to the request
    Exception,      ///< the module refused the request
    OtherChannel,   ///< a channel's reply after another channel was chosen: not shown
    PortClosed,     ///< the port was closed or lost before the reply
};

/// The status bar's text of an outcome: `ms` the time since the request was
/// written, `exceptionCode` the code of an exception reply.
QString outcomeText(Outcome outcome, qint64 ms, quint8 exceptionCode = 0);

/// The window's word for what the engine decided of a request (`write`: it
/// was a write; `bytesCame`: bytes were taken for it): bytes that make no
/// reply (garbled, colliding, a reply begun and never whole) are the window's
/// CRC error. The one table for the buttons, 读取全部 and the jobs' log.
Outcome windowOutcome(linking::Outcome judged, bool write, bool bytesCame);

/// True for outcomes the user must look at.
constexpr bool isFailure(Outcome o)
{
    return o == Outcome::NoReply || o == Outcome::CrcError || o == Outcome::Mismatch ||
           o == Outcome::Exception || o == Outcome::PortClosed;
}

} // namespace transaction
