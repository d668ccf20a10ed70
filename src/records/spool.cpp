/*
 * Keeps the end of a job that its own store would not take in a second, local store, and carries
 * it over later. finishOrSpool tries the job's store first and falls back to spoolJob, which
 * writes a whole copy together with its target and its number there. syncSpool walks the copies
 * that have no spool_sent row, finishes each at its target and then adds that row. The spool is
 * itself a Store with two extra tables, so prepare() has to run after Store::open and before a
 * query names them.
 */
#include "spool.h"

#include "store.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSqlError>
#include <QSqlQuery>

namespace records
{

namespace
{

/// The spool's own table beside the records' schema: per spooled job where
/// it belongs and its number there; and the jobs sent.
bool prepare(QSqlDatabase db, QString* error)
{
    // IF NOT EXISTS lets this run at each opening of the spool. Both tables have job_id as primary
    // key, so a spooled job has at most one target and at most one note that it was sent.
    QSqlQuery q(db);
    for (const char* sql :
         {"CREATE TABLE IF NOT EXISTS spool_targets (job_id INTEGER PRIMARY KEY REFERENCES jobs "
          "(id), target TEXT NOT NULL, target_job_id INTEGER NOT NULL)",
          "CREATE TABLE IF NOT EXISTS spool_sent (job_id INTEGER PRIMARY KEY REFERENCES jobs (id), "
          "sent TEXT NOT NULL, target_job_id INTEGER NOT NULL)"}) {
        if (!q.exec(QLatin1String(sql))) {
            *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace

QString spoolPath()
{
    return QFileInfo(defaultPath()).absoluteDir().filePath(QStringLiteral("spool.sqlite"));
}

bool spoolJob(const QString& spool, const QString& target, const Job& job, QString* error)
{
    auto s = Store::open(spool, error);
    if (!s || !prepare(s->database(), error))
        return false;
    Job copy = job;
    const qint64 targetId = job.id;
    // With id 0, Store::finish inserts the job whole and gives it a number of the spool's own; the
    // number at the target is kept apart in targetId.
    copy.id = 0;
    if (!s->finish(&copy, error))
        return false;
    QSqlQuery q(s->database());
    q.prepare(QStringLiteral(
        "INSERT INTO spool_targets (job_id, target, target_job_id) VALUES (?, ?, ?)"));
    q.addBindValue(copy.id);
    q.addBindValue(target);
    q.addBindValue(targetId);
    if (!q.exec()) {
        *error = q.lastError().text();
        return false;
    }
    return true;
}

int pendingInSpool(const QString& spool)
{
    // Looked for first because Store::open would create a missing file, and asking for a count
    // should not leave an empty spool behind.
    if (!QFileInfo::exists(spool))
        return 0;
    QString error;
    auto s = Store::open(spool, &error);
    if (!s || !prepare(s->database(), &error))
        return 0;
    QSqlQuery q(s->database());
    if (!q.exec(QStringLiteral("SELECT count(*) FROM spool_targets t WHERE NOT EXISTS (SELECT 1 "
                               "FROM spool_sent s WHERE s.job_id = t.job_id)")) ||
        !q.next())
        return 0;
    return q.value(0).toInt();
}

int sendSpooled(const QString& spool)
{
    if (pendingInSpool(spool) == 0)
        return 0;
    QString error;
    const auto r = syncSpool(spool, &error);
    return r ? r->sent : 0;
}

EndKept finishOrSpool(Store* store, Job* job, const QString& spool, QString* error, Text* saidOut)
{
    if (store && store->finish(job, error, saidOut))
        return EndKept::Stored;
    if (!store)
        return EndKept::Lost;
    // Its start is where its records are: the end waits in the spool.
    const QString target = store->location().text();
    // An id of 0 means that no start is stored there for this end to join. A store that is itself
    // the spool can't take over from itself.
    if (job->id <= 0 || target.isEmpty() ||
        QFileInfo(target).absoluteFilePath() == QFileInfo(spool).absoluteFilePath())
        return EndKept::Lost;
    QString spoolError;
    if (spoolJob(spool, target, *job, &spoolError))
        return EndKept::Spooled;
    *error += QStringLiteral("; the spool %1 could not keep it either: %2").arg(spool, spoolError);
    // finish() has already put its own reason into *saidOut, which becomes the first part of the
    // new text.
    if (saidOut)
        *saidOut = said(Say::SpoolCouldNotKeep, {*saidOut, plain(spool), plain(spoolError)});
    return EndKept::Lost;
}

std::optional<SyncResult> syncSpool(const QString& spool, QString* error)
{
    SyncResult out;
    if (!QFileInfo::exists(spool))
        return out;
    auto s = Store::open(spool, error);
    if (!s || !prepare(s->database(), error))
        return std::nullopt;
    // Read to its end before the loop, so that no open query on the spool is left while the loop
    // reads jobs and adds rows there.
    QList<std::tuple<qint64, QString, qint64>> waiting;
    {
        QSqlQuery q(s->database());
        if (!q.exec(QStringLiteral("SELECT t.job_id, t.target, t.target_job_id FROM "
                                   "spool_targets t WHERE NOT EXISTS (SELECT 1 FROM spool_sent "
                                   "s WHERE s.job_id = t.job_id) ORDER BY t.job_id"))) {
            *error = q.lastError().text();
            return std::nullopt;
        }
        while (q.next())
            waiting.append(
                {q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toLongLong()});
    }
    // A place that can't be reached is tried once a sync: its other jobs
    // wait without another connection's time-out each.
    QHash<QString, QString> unreachable;
    for (const auto& [spoolId, target, targetId] : waiting) {
        if (unreachable.contains(target)) {
            ++out.pending;
            out.problems << unreachable.value(target);
            continue;
        }
        QString why;
        auto job = s->job(spoolId, &why);
        if (!job) {
            ++out.pending;
            out.problems << QStringLiteral("spooled job %1: %2").arg(spoolId).arg(why);
            continue;
        }
        auto t = Store::open(target, &why);
        if (!t) {
            ++out.pending;
            out.problems << why;
            unreachable.insert(target, why);
            continue;
        }
        // The copy takes the number it has at the target, so that finish() adds an end to the
        // start stored there. With 0 it inserts the whole job instead.
        job->id = targetId;
        bool already = false;
        if (targetId > 0) {
            const auto there = t->job(targetId, &why);
            if (!there)
                job->id = 0; // its start never reached there: the job whole
            else
                already = there->ended.isValid(); // sent before, not noted
        }
        if (!already && !t->finish(&*job, &why)) {
            ++out.pending;
            out.problems << why;
            continue;
        }
        QSqlQuery q(s->database());
        q.prepare(QStringLiteral(
            "INSERT INTO spool_sent (job_id, sent, target_job_id) VALUES (?, ?, ?)"));
        q.addBindValue(spoolId);
        q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
        // Either the old number at the target or, for a job sent whole, the new one that finish()
        // has just put into job->id.
        q.addBindValue(job->id);
        if (!q.exec()) {
            // Sent, but not noted: a later sync finds the job ended there
            // and does not store it twice.
            out.problems << q.lastError().text();
        }
        ++out.sent;
    }
    return out;
}

} // namespace records
