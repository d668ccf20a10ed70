// The console's record of one job on a module (a configuration applied, a
// verification): its start stored when the job begins, what is learnt of the
// module noted as it comes, its end when it ends, in the records the
// console's settings name ([Records] Database; empty: the default file shared
// with the client). A failure to record is kept for the window to say; it
// never changes the job.
#pragma once

#include "records.h"
#include "said.h"

#include <QSettings>
#include <QString>

#include <memory>

namespace records
{
class Store;
}

class ConsoleHost;

/// A text of the records (why a record could not be kept, what the chain
/// check found) in the window's language.
QString recordsText(const records::Text& text);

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

    /// Begins the record of `job` (its kind, station, module ID, settings
    /// before and source file set by the caller, its operator when the
    /// window names one; who else, where, when and the program filled in
    /// here) in the records of `window`'s settings.
    void begin(ConsoleHost* window, records::Job job);
    /// Whether a record can be kept in the records of `window`'s settings
    /// (records::Store::checkWritable), asked before a job that writes to a
    /// module sends anything; false with the reason in `*why`.
    bool ready(ConsoleHost* window, QString* why);
    /// Notes the module's ID and the settings read before anything was
    /// written, stored at once, so that a job cut short still names its
    /// module. False (failure() says why) when that could not be stored;
    /// the end is stored whole all the same.
    bool note(std::optional<quint16> moduleId, const QByteArray& settingsBefore);
    /// The points of a verification, stored with the end.
    void setPoints(const QList<records::Point>& points);
    /// The "sha256:…" of the certificate the job's result renders to.
    void setCertificateHash(const QString& hash);
    /// The job's own report as JSON (records::Job::details).
    void setDetails(const QByteArray& json);
    /// Ends it: `outcome` (records::outcome), its reason, the station the
    /// module answers at and the settings read back (empty when not read).
    /// True when the record is kept: stored, or (its start stored where the
    /// records are and its end not: a server gone, a lock held too long)
    /// kept in the local spool the client's `records sync` and the next
    /// recorded job send (spooled() then true, failure() why).
    bool end(const QString& outcome, const QString& reason, std::optional<int> station,
             const QByteArray& settingsAfter);
    /// Whether a job is being recorded.
    bool active() const { return m_active; }
    /// Why the record was not stored (start or end), in the window's
    /// language; empty when it was.
    QString failure() const { return recordsText(m_failure); }
    /// The last end was kept in the local spool (records::spoolPath()).
    bool spooled() const { return m_spooled; }
    /// The job as stored (its id once stored).
    const records::Job& job() const { return m_job; }

private:
    std::unique_ptr<records::Store> m_store;
    records::Job m_job;
    QString m_where;
    records::Text m_failure;
    bool m_active = false;
    bool m_spooled = false;
};
