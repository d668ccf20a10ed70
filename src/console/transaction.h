// One request on the line and what became of it: whether a reply belongs to
// the request it is taken for, how long the window waits for it, and the
// outcome the status bar reports.
#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>

namespace transaction
{

/// How a reply compares with the request it was taken for.
enum class Match {
    Data,      ///< a register read's data, or a write's exact echo
    Exception, ///< an exception reply to the request's function
    Mismatch,  ///< another station, function, byte count or echo
};

/// Compares a reply (CRC already checked) with `request` (the frame as
/// written, CRC included). Station: the request's, or any for a request to
/// station 00, which every module answers with its own address. Function: the
/// request's, or it with the exception bit in a five-byte exception reply.
/// Functions 3 and 4: a byte count of twice the registers asked and exactly
/// that many data bytes. Function 6: the reply equals the request.
Match matchReply(const QByteArray& request, const QByteArray& reply);

/// The length in bytes of a normal reply to `request` (0 when unknown).
int expectedReplyLength(const QByteArray& request);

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

/// True for outcomes the user must look at.
constexpr bool isFailure(Outcome o)
{
    return o == Outcome::NoReply || o == Outcome::CrcError || o == Outcome::Mismatch ||
           o == Outcome::Exception || o == Outcome::PortClosed;
}

} // namespace transaction
