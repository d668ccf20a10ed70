// The local spool of records: a job whose end could not be stored where its
// records are kept (a server gone, a lock that did not end in time) is kept
// whole in a SQLite file in the user's data folder, with where it belongs and
// its number there, and sent later (`tk40m records sync`, or the client's
// next recorded job). Append-only like the records: what was sent is noted,
// never removed.
#pragma once

#include "records.h"
#include "said.h"

#include <QString>

namespace records
{

class Store;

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

/// Sends what waits in the spool at `spool`, if anything does, before a new
/// job is recorded: how many jobs were sent (0 when none waited or their
/// place is still unreachable).
int sendSpooled(const QString& spool);

/// What became of a job's end.
enum class EndKept {
    Stored,  ///< in `store`, where the job's start is
    Spooled, ///< in the local spool, to be sent later
    Lost,    ///< neither: not recorded
};

/// Stores the end of `job` in `store` (Store::finish; `store` may be null
/// when the records could not be opened). When that fails for a job whose
/// start is stored there (a server gone, a lock held past its time-out, a
/// file locked too long), the job is kept whole in the spool at `spool`
/// (unless that is the store itself). `*error` says why the end could not be
/// stored where it belongs (Spooled, Lost), and for Lost why the spool could
/// not keep it either.
/// `*saidOut`, when given: the same as a Text.
EndKept finishOrSpool(Store* store, Job* job, const QString& spool, QString* error,
                      Text* saidOut = nullptr);

} // namespace records
