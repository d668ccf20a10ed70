// The local spool of records: a job whose end could not be stored where its
// records are kept (a server gone, a lock that did not end in time) is kept
// whole in a SQLite file in the user's data folder, with where it belongs and
// its number there, and sent later (`tk40m records sync`, or the client's
// next recorded job). Append-only like the records: what was sent is noted,
// never removed.
#pragma once

#include "records.h"

#include <QString>

namespace records
{

/// "spool.sqlite" beside defaultPath().
QString spoolPath();

/// Keeps `job` (its id the one it has at `target`, 0 when its start was not
/// stored there) in the spool at `spool`, for `target` (Location::text()).
/// False with the reason.
bool spoolJob(const QString& spool, const QString& target, const Job& job, QString* error);

/// What a sync did.
struct SyncResult {
    int sent = 0;         ///< jobs now stored where they belong
    int pending = 0;      ///< jobs still waiting (their place still unreachable)
    QStringList problems; ///< why each waiting one waits
};

/// Sends every job of the spool at `spool` not sent yet to where it belongs:
/// the end of a job whose start is there (still without an end), or the job
/// whole. Nothing, with `*error`, when the spool can't be read.
std::optional<SyncResult> syncSpool(const QString& spool, QString* error);

/// How many jobs of the spool at `spool` wait to be sent (0 when there is
/// no spool).
int pendingInSpool(const QString& spool);

} // namespace records
