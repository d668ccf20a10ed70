// What the records say of a write that failed or of the chain of seals, kept
// so that a window can say it in its own language: a form and its parts.
// english() gives the text the client prints and the records keep.
#pragma once

#include "wording.h"

#include <QString>

#include <vector>

namespace records
{

/// The forms of the records' texts (see englishForm() for each one's words).
enum class Say {
    Plain,
    InRecords,
    DiskFull,
    NoFolder,
    ServerLost,
    ServerLostWith,
    FileReadOnly,
    DiskReadOnly,
    FileDamaged,
    RoleMayNotKeep,
    NotRunning,
    NotInRecords,
    EndedAlready,
    SpoolCouldNotKeep,
    SealedUnreadable,
    SealDoesNotFollow,
    NoLongerMatches,
    EndWithoutSeal,
};

/// A text in words: a form and its parts (a place, a number, a driver's
/// own words as plain text).
using Text = wording::Text<Say>;

/// Plain text as a Text.
inline Text plain(const QString& text)
{
    return wording::plain<Say>(text);
}
/// The form `say` with its parts.
inline Text said(Say say, std::vector<Text> parts = {})
{
    return wording::said(say, std::move(parts));
}
/// The English words of `say`, with %1… for its parts; nullptr for Plain.
const char* englishForm(Say say);
/// `text` in English.
QString english(const Text& text);

} // namespace records
