// The console's record of one job on a module (a configuration applied): its
// start stored when the job begins, its end when it ends, in the records the
// console's settings name ([Records] Database; empty: the default file shared
// with the client). A failure to record is kept for the window to say; it
// never changes the job.
#pragma once

#include "records.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace records
{
class Store;
}

class frmMain;

/// The records' place from the console's settings: [Records] Database, a
/// file path or postgresql://USER@HOST[:PORT]/DBNAME; empty for the default
/// file. Never a password: PostgreSQL's client takes it from ~/.pgpass or
/// PGPASSWORD.
QString recordsLocation(QSettings& settings);
void setRecordsLocation(QSettings& settings, const QString& where);

class JobRecorder
{
public:
    JobRecorder();
    ~JobRecorder();

    /// Begins the record of `job` (its kind, station, module ID and settings
    /// before set by the caller; who, where, when and the program filled in
    /// here) in the records of `window`'s settings.
    void begin(frmMain* window, records::Job job);
    /// Ends it: `outcome` (records::outcome), its reason, the station the
    /// module answers at and the settings read back (empty when not read).
    /// True when the record is stored.
    bool end(const QString& outcome, const QString& reason, std::optional<int> station,
             const QByteArray& settingsAfter);
    /// Whether a job is being recorded.
    bool active() const { return m_active; }
    /// Why the record was not stored (start or end); empty when it was.
    QString failure() const { return m_failure; }
    /// The job as stored (its id once stored).
    const records::Job& job() const { return m_job; }

private:
    std::unique_ptr<records::Store> m_store;
    records::Job m_job;
    QString m_where;
    QString m_failure;
    bool m_active = false;
};
