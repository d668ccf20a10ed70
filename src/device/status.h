// What became of one read, as every program reports it in a log or a table:
// the status column of the client's poll, of the trend's CSV log and of the
// survey's rows says one of these words.
#pragma once

#include <QString>

namespace device
{

enum class ReadStatus {
    Ok,          ///< "ok": a reading
    NoReply,     ///< "no-reply": nothing, or not a whole reply, within the wait
    BadReply,    ///< "bad-reply": a bad CRC, or a reply that doesn't answer the request
    Exception,   ///< "exception": the module refused the request
    Invalid,     ///< "invalid": a reply without a reading (sensor open, loop open…)
    PortError,   ///< "port-error": the port went away
    Interrupted, ///< "interrupted": the program was stopped while it waited
    NotAsked,    ///< "not-asked": not asked, its station silent to a read before it in the round
    Error,       ///< "error": anything else
};

/// The status word of `status`.
QString statusWord(ReadStatus status);

} // namespace device
