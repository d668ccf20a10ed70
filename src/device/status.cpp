/*
 * Gives each read status the fixed word that logs and tables print.
 */
#include "status.h"

namespace device
{

QString statusWord(ReadStatus status)
{
    // There is no default case, so a compiler that warns about unhandled enumerators will point to
    // one added without a word.
    switch (status) {
    case ReadStatus::Ok:
        return QStringLiteral("ok");
    case ReadStatus::NoReply:
        return QStringLiteral("no-reply");
    case ReadStatus::BadReply:
        return QStringLiteral("bad-reply");
    case ReadStatus::Exception:
        return QStringLiteral("exception");
    case ReadStatus::Invalid:
        return QStringLiteral("invalid");
    case ReadStatus::PortError:
        return QStringLiteral("port-error");
    case ReadStatus::Interrupted:
        return QStringLiteral("interrupted");
    case ReadStatus::NotAsked:
        return QStringLiteral("not-asked");
    // Leaves the switch for the final return, which also covers a value outside the enumerators.
    case ReadStatus::Error:
        break;
    }
    return QStringLiteral("error");
}

} // namespace device
