// Figures of the records: jobs stored and looked up by module ID as the
// table grows to 100,000, on SQLite (a file, WAL, the default durability)
// and on PostgreSQL (a throw-away server started here, fsync on).
//
//   bench_records [JOBS] [sqlite|postgresql|both]      (default 100000 both)
//
// For each engine: the time of a whole job's record (its start, then its end
// with two points: two transactions), the rate of ends stored one transaction
// each up to 1,000 and 10,000 jobs (beyond, up to JOBS, loaded 1,000 a
// transaction: one flush to disk a job would take minutes), and at each size the time of a
// lookup by module ID (1,000 lookups of module IDs in the table, each the
// whole query with its rows), with the query plan's use of the index.
#include "pgcluster.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace
{

/// Jobs stored one transaction each, as the programs do.
constexpr int DurableJobs = 10000;

double ms(qint64 ns)
{
    return double(ns) / 1e6;
}

records::Job job(quint16 moduleId, int n)
{
    records::Job j = records::startingJob(records::Kind::Provision, QStringLiteral("bench"));
    j.moduleId = moduleId;
    j.station = 1 + n % 247;
    j.port = QStringLiteral("/dev/ttyUSB0");
    j.line = QStringLiteral("9600 8N1");
    j.outcome = records::outcome::Pass;
    j.settingsBefore = QByteArray(1400, 'b');
    j.settingsAfter = QByteArray(1400, 'a');
    return j;
}

QString plan(records::Store& store)
{
    QSqlQuery q(store.database());
    if (store.location().dialect == records::Dialect::Sqlite) {
        q.exec(QStringLiteral("EXPLAIN QUERY PLAN SELECT * FROM jobs WHERE module_id = 1234"));
        QString p;
        while (q.next())
            p += q.value(3).toString();
        return p;
    }
    q.exec(QStringLiteral("ANALYZE jobs"));
    q.exec(QStringLiteral("EXPLAIN SELECT * FROM jobs WHERE module_id = 1234"));
    return q.next() ? q.value(0).toString() : QString();
}

int run(const QString& name, const QString& where, int total)
{
    QString error;
    auto store = records::Store::open(where, &error);
    if (!store) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(name), qPrintable(error));
        return 1;
    }
    std::printf("\n%s (%s)\n", qPrintable(name), qPrintable(store->location().text()));
    QRandomGenerator rng(42);
    QList<quint16> ids;
    ids.reserve(total);

    // A whole job: start, then end with two points.
    {
        const int n = 200;
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < n; ++i) {
            records::Job j = job(quint16(rng.bounded(65536)), i);
            j.outcome = records::outcome::Interrupted;
            if (!store->begin(&j, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            j.outcome = records::outcome::Pass;
            for (int p = 0; p < 2; ++p) {
                records::Point pt;
                pt.channel = p;
                pt.reference = QStringLiteral("reference");
                pt.asFound = 100.1;
                pt.pass = true;
                j.points << pt;
            }
            if (!store->finish(&j, &error)) {
                std::fprintf(stderr, "%s\n", qPrintable(error));
                return 1;
            }
            ids << *j.moduleId;
        }
        std::printf("  a whole job (start, end with 2 points): %.2f ms (mean of %d)\n",
                    ms(t.nsecsElapsed()) / n, n);
    }

    int stored = int(ids.size());
    for (const int size : {1000, 10000, total}) {
        if (size > total || size <= stored)
            continue;
        QElapsedTimer t;
        t.start();
        const int before = stored;
        // Up to DurableJobs as the programs store a job's end (a transaction
        // of its own, flushed to disk); beyond, to reach the size in
        // reasonable time, 1,000 jobs a transaction with the same columns.
        const bool bulk = size > DurableJobs;
        while (stored < size) {
            if (!bulk) {
                records::Job j = job(quint16(rng.bounded(65536)), stored);
                if (!store->finish(&j, &error)) {
                    std::fprintf(stderr, "%s\n", qPrintable(error));
                    return 1;
                }
                ids << *j.moduleId;
                ++stored;
                continue;
            }
            QSqlDatabase db = store->database();
            QSqlQuery q(db);
            q.exec(QStringLiteral("BEGIN"));
            q.prepare(QStringLiteral("INSERT INTO jobs (kind, started, ended, host, operator, "
                                     "program_version, station, port, line, module_id, outcome, "
                                     "settings_before, settings_after) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            const int batchEnd = std::min(size, stored + 1000);
            for (; stored < batchEnd; ++stored) {
                const records::Job j = job(quint16(rng.bounded(65536)), stored);
                const bool sqlite = store->location().dialect == records::Dialect::Sqlite;
                q.addBindValue(records::kindName(j.kind));
                q.addBindValue(sqlite ? QVariant(j.started.toString(Qt::ISODateWithMs))
                                      : QVariant(j.started));
                q.addBindValue(sqlite ? QVariant(j.started.toString(Qt::ISODateWithMs))
                                      : QVariant(j.started));
                q.addBindValue(j.host);
                q.addBindValue(j.operatorName);
                q.addBindValue(j.programVersion);
                q.addBindValue(*j.station);
                q.addBindValue(j.port);
                q.addBindValue(j.line);
                q.addBindValue(int(*j.moduleId));
                q.addBindValue(j.outcome);
                q.addBindValue(QString::fromUtf8(j.settingsBefore));
                q.addBindValue(QString::fromUtf8(j.settingsAfter));
                if (!q.exec()) {
                    std::fprintf(stderr, "bulk insert failed\n");
                    return 1;
                }
                ids << *j.moduleId;
            }
            QSqlQuery(db).exec(QStringLiteral("COMMIT"));
        }
        const double insertMs = ms(t.nsecsElapsed());
        // Lookups of IDs in the table: the whole query and its rows.
        const int lookups = 1000;
        QList<qint64> each;
        qint64 rows = 0;
        for (int i = 0; i < lookups; ++i) {
            records::Filter f;
            f.moduleId = ids[rng.bounded(int(ids.size()))];
            QElapsedTimer l;
            l.start();
            const auto found = store->find(f, &error);
            each << l.nsecsElapsed();
            if (!found || found->isEmpty()) {
                std::fprintf(stderr, "lookup found nothing: %s\n", qPrintable(error));
                return 1;
            }
            rows += found->size();
        }
        std::sort(each.begin(), each.end());
        qint64 sum = 0;
        for (const qint64 e : each)
            sum += e;
        std::printf("  %6d jobs: %6d %s in %8.1f ms (%.3f ms each, %.0f/s); lookup by "
                    "module ID: mean %.3f ms, median %.3f ms, p95 %.3f ms (%.2f rows a lookup)\n",
                    stored, stored - before,
                    bulk ? "loaded 1,000 a transaction" : "ends stored, one transaction each",
                    insertMs, insertMs / (stored - before), (stored - before) / (insertMs / 1000.0),
                    ms(sum) / lookups, ms(each[lookups / 2]), ms(each[lookups * 95 / 100]),
                    double(rows) / lookups);
        std::fflush(stdout);
    }
    std::printf("  plan: %s\n", qPrintable(plan(*store)));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int total = args.size() > 1 ? args[1].toInt() : 100000;
    const QString which = args.size() > 2 ? args[2] : QStringLiteral("both");
    if (total < 1000) {
        std::fprintf(stderr, "usage: bench_records [JOBS >= 1000] [sqlite|postgresql|both]\n");
        return 2;
    }
    int rc = 0;
    if (which != QLatin1String("postgresql")) {
        QTemporaryDir dir;
        rc |= run(QStringLiteral("SQLite"), dir.filePath(QStringLiteral("records.sqlite")), total);
    }
    if (which != QLatin1String("sqlite")) {
        testsupport::PgCluster cluster;
        QString why;
        if (!cluster.start(QStringLiteral("bench"), true, &why)) {
            std::fprintf(stderr, "PostgreSQL: %s\n", qPrintable(why));
            return 1;
        }
        qputenv("PGPASSFILE", QFile::encodeName(cluster.passFile()));
        rc |= run(QStringLiteral("PostgreSQL"), cluster.url(), total);
    }
    return rc;
}
