/*
 * Turns a message, held as a Say value with its parts, into an English sentence. english() takes
 * the sentence form from englishForm() and has wording::fillForm() fill it with the parts, which
 * are messages themselves and are put into English first.
 */
#include "said.h"

#include <QStringList>

namespace records
{

// The numbers in a form stand for positions in Text::parts, so whoever builds a message must give
// its parts in that order. Plain has no form and gives null.
const char* englishForm(Say say)
{
    switch (say) {
    case Say::Plain:
        return nullptr;
    case Say::InRecords:
        return "records %1: %2";
    case Say::DiskFull:
        return "the disk is full (%1 bytes free on %2): the record can't be written there";
    case Say::NoFolder:
        return "can't create the folder %1";
    case Say::ServerLost:
        return "the records server can't be reached: the connection was lost";
    case Say::ServerLostWith:
        return "the records server can't be reached: the connection was lost (%1)";
    case Say::FileReadOnly:
        return "the file can't be written (read-only media or no write permission)";
    case Say::DiskReadOnly:
        return "the disk is read-only";
    case Say::FileDamaged:
        return "the file is damaged (%1)";
    case Say::RoleMayNotKeep:
        return "the role %1 may not keep records (no %2)";
    case Say::NotRunning:
        return "job %1 is not running in the records";
    case Say::NotInRecords:
        return "job %1 is not in the records";
    case Say::EndedAlready:
        return "job %1 has ended already: its record is not written again";
    case Say::SpoolCouldNotKeep:
        return "%1; the spool %2 could not keep it either: %3";
    case Say::SealedUnreadable:
        return "job %1 is sealed but can't be read: %2";
    case Say::SealDoesNotFollow:
        return "the seal of job %1 does not follow the seal before it: a seal was removed, "
               "changed or put in";
    case Say::NoLongerMatches:
        return "job %1 no longer matches its seal: it was changed after it ended (sealed %2, "
               "now %3)";
    case Say::EndWithoutSeal:
        return "job %1 has an end but no seal: it was written beside this program";
    }
    // Reached only by a value outside the cases above.
    return nullptr;
}

// Plain text is returned as it stands and must be handled before englishForm() is asked. Parts may
// nest: InRecords with the plain part "A" and a NotRunning part holding "7" reads "records A: job
// 7 is not running in the records".
QString english(const Text& text)
{
    if (text.say == Say::Plain)
        return text.plain;
    QStringList parts;
    for (const Text& p : text.parts)
        parts << english(p);
    return wording::fillForm(QString::fromUtf8(englishForm(text.say)), parts);
}

} // namespace records
