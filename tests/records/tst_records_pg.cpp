// The records on PostgreSQL, against a throw-away server this test starts
// (initdb and pg_ctl as an unprivileged user, a free loopback port): the
// password from the password file or the environment only, the schema,
// a job's start and end, what a job cut short leaves, two writers at once,
// hostile text.
#include "pgcluster.h"
#include "recordstests.h"
#include "schema.h"
#include "store.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

using namespace records;

class TestRecordsPg : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void passwordFromTheClientLibrary();
    void newDatabaseHasTheSchema();
    void roundTrip();
    void hostileText_data();
    void hostileText();
    void filters();
    void interruptedAfterBegin();
    void interruptedEndRolledBack();
    void finishWithoutBegin();
    void twoWriters();
    void newerSchemaRefused();
    void serverGone();
    void serverStopsMidJob();
    void appendOnlyRoles();

private:
    std::unique_ptr<Store> open();
    testsupport::PgCluster cluster_;
};

// A QSKIP or a failed check in initTestCase keeps Qt Test from running the test methods at all, so
// none of them needs to ask whether the server is up.
void TestRecordsPg::initTestCase()
{
    if (testsupport::PgCluster::binDir().isEmpty())
        QSKIP("PostgreSQL is not installed (/usr/lib/postgresql/*/bin/initdb; Debian package "
              "postgresql): the records on PostgreSQL are not tested");
    QString why;
    QVERIFY2(cluster_.start(QStringLiteral("records"), false, &why), qPrintable(why));
    // libpq reads both variables when it connects, and PGPASSWORD wins over the password file. A
    // value inherited from the shell is therefore removed, or the tests would log in with that
    // instead of the cluster's own password.
    qputenv("PGPASSFILE", QFile::encodeName(cluster_.passFile()));
    qunsetenv("PGPASSWORD");
}

// Qt Test calls this after a skip or failure in initTestCase too, so stop() is also reached when
// start() was not.
void TestRecordsPg::cleanupTestCase()
{
    cluster_.stop();
}

// Returns null on failure after printing the reason. QVERIFY leaves the function with a plain
// return, which does not fit one that returns a value, so each caller checks the pointer itself.
std::unique_ptr<Store> TestRecordsPg::open()
{
    QString error;
    auto s = Store::open(cluster_.url(), &error);
    if (!s)
        qWarning("%s", qPrintable(error));
    return s;
}

void TestRecordsPg::passwordFromTheClientLibrary()
{
    // The address carries no password: without the password file or the
    // environment the server refuses, and the message says why.
    const QByteArray passFile = qgetenv("PGPASSFILE");
    // Naming a file that does not exist, rather than unsetting the variable, also keeps libpq from
    // falling back to the .pgpass in the user's home directory.
    qputenv("PGPASSFILE", "/nonexistent/pgpass");
    QString error;
    QVERIFY(!Store::open(cluster_.url(), &error));
    QVERIFY2(error.startsWith("records " + cluster_.url() + ": "), qPrintable(error));
    QVERIFY2(error.contains("password"), qPrintable(error));
    // $PGPASSWORD, as PostgreSQL's own tools take it.
    QFile pf(QString::fromLocal8Bit(passFile));
    QVERIFY(pf.open(QIODevice::ReadOnly));
    // A password file line reads host:port:database:user:password, so the last field is the
    // password once the line end is trimmed. This relies on the password having no colon in it.
    const QByteArray password = pf.readLine().trimmed().split(':').last();
    qputenv("PGPASSWORD", password);
    {
        // PGPASSFILE still names the missing file here, so only the environment can have supplied
        // the password.
        auto s = Store::open(cluster_.url(), &error);
        QVERIFY2(s, qPrintable(error));
    }
    // Taken away before the file is put back, so that the next open can succeed through the file
    // alone.
    qunsetenv("PGPASSWORD");
    // The password file.
    qputenv("PGPASSFILE", passFile);
    auto s = Store::open(cluster_.url(), &error);
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(s->location().text(), cluster_.url());
    // A wrong password is refused, and not shown.
    qputenv("PGPASSFILE", "/nonexistent/pgpass");
    qputenv("PGPASSWORD", "wrong-secret");
    QVERIFY(!Store::open(cluster_.url(), &error));
    QVERIFY2(error.contains("password authentication failed"), qPrintable(error));
    QVERIFY2(!error.contains("wrong-secret"), qPrintable(error));
    qunsetenv("PGPASSWORD");
    qputenv("PGPASSFILE", passFile);
}

void TestRecordsPg::newDatabaseHasTheSchema()
{
    auto s = open();
    QVERIFY(s);
    QSqlDatabase db = s->database();
    QString error;
    // An unreadable version becomes -1 and so fails the comparison instead of being read from an
    // empty optional.
    QCOMPARE(schemaVersion(db, &error).value_or(-1), SchemaVersion);
    for (const char* t : {"schema_version", "jobs", "verification_points"})
        QVERIFY2(db.tables().contains(QLatin1String(t)), t);
    QSqlQuery q(db);
    // QSqlDatabase::tables() does not list indexes, so they are read from PostgreSQL's own
    // pg_indexes view.
    QVERIFY(q.exec("SELECT indexname FROM pg_indexes WHERE tablename = 'jobs'"));
    QStringList indexes;
    while (q.next())
        indexes << q.value(0).toString();
    QVERIFY2(indexes.contains("jobs_module_id"), qPrintable(indexes.join(',')));
}

void TestRecordsPg::roundTrip()
{
    auto s = open();
    QVERIFY(s);
    recordstests::roundTrip(*s);
}

// The rows come from the shared helper, so the column names it declares have to match the two
// QFETCH names in hostileText.
void TestRecordsPg::hostileText_data()
{
    recordstests::hostileRows();
}

void TestRecordsPg::hostileText()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    auto s = open();
    QVERIFY(s);
    recordstests::hostile(*s, text, stored);
}

void TestRecordsPg::filters()
{
    auto s = open();
    QVERIFY(s);
    recordstests::filters(*s);
}

void TestRecordsPg::interruptedAfterBegin()
{
    qint64 id = 0;
    {
        // The store goes out of scope after begin() with no finish(), which leaves the job as a
        // stopped program would. Only the id leaves the block, and the check reads the job back
        // through a new store.
        auto s = open();
        QVERIFY(s);
        Job j = recordstests::fullJob();
        QString error;
        QVERIFY2(s->begin(&j, &error), qPrintable(error));
        id = j.id;
    }
    auto s = open();
    QVERIFY(s);
    recordstests::checkInterrupted(*s, id);
}

void TestRecordsPg::interruptedEndRolledBack()
{
    auto s = open();
    QVERIFY(s);
    Job j = recordstests::fullJob();
    QString error;
    QVERIFY2(s->begin(&j, &error), qPrintable(error));
    // A fixture that makes the end fail at its second point.
    QSqlQuery q(s->database());
    // seq counts from 0, so the point with seq 0 passes the trigger and the one with seq 1 raises
    // the exception. The job needs at least two points for finish() to fail this way.
    QVERIFY2(q.exec("CREATE FUNCTION fail_point() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                    "IF NEW.seq = 1 THEN RAISE EXCEPTION 'disk gone'; END IF; RETURN NEW; END $$"),
             qPrintable(q.lastError().text()));
    QVERIFY(q.exec("CREATE TRIGGER t BEFORE INSERT ON verification_points FOR EACH ROW "
                   "EXECUTE FUNCTION fail_point()"));
    j.outcome = outcome::Pass;
    QVERIFY(!s->finish(&j, &error));
    QVERIFY2(error.contains("disk gone"), qPrintable(error));
    // The trigger goes first because it depends on the function, and PostgreSQL refuses to drop a
    // function still in use. Both must be gone before later methods store points in the same
    // database.
    QVERIFY(q.exec("DROP TRIGGER t ON verification_points"));
    QVERIFY(q.exec("DROP FUNCTION fail_point()"));
    // The same check as for a job that never reached finish(), so a first point or an outcome kept
    // from the failed end would count as a difference to find.
    recordstests::checkInterrupted(*s, j.id);
}

void TestRecordsPg::finishWithoutBegin()
{
    auto s = open();
    QVERIFY(s);
    recordstests::finishWithoutBegin(*s);
}

void TestRecordsPg::twoWriters()
{
    auto s = open();
    QVERIFY(s);
    recordstests::twoWriters(*s, cluster_.url(), 150);
}

void TestRecordsPg::newerSchemaRefused()
{
    auto s = open();
    QVERIFY(s);
    // This connection was opened while the version still matched. Once the row is raised, new
    // opens are refused, so the same connection is needed to set the version back at the end.
    QSqlQuery q(s->database());
    QVERIFY(
        q.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(SchemaVersion + 1)));
    QString error;
    QVERIFY(!Store::open(cluster_.url(), &error));
    QVERIFY2(
        error.contains(QStringLiteral("schema version %1, newer than the %2 this program knows")
                           .arg(SchemaVersion + 1)
                           .arg(SchemaVersion)),
        qPrintable(error));
    QVERIFY(q.exec(QStringLiteral("UPDATE schema_version SET version = %1").arg(SchemaVersion)));
}

void TestRecordsPg::serverGone()
{
    // No server at the address: the failure names the address, quickly.
    QString error;
    Store::Options o;
    o.connectTimeout = std::chrono::seconds(2);
    QVERIFY(!Store::open(QStringLiteral("postgresql://tk40m@127.0.0.1:1/records"), o, &error));
    // Only the start of the message is compared, since the reason after the address comes from the
    // client library and can differ between systems.
    QVERIFY2(error.startsWith("records postgresql://tk40m@127.0.0.1:1/records: "),
             qPrintable(error));
}

namespace
{
QStringList g_warnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        g_warnings << text;
}
} // namespace

// The server stops while a job runs: its end fails with plain words that
// say the server is gone, never "unknown database error", and the database
// driver prints nothing of its own.
void TestRecordsPg::serverStopsMidJob()
{
    testsupport::PgCluster cluster;
    QString why;
    QVERIFY2(cluster.start(QStringLiteral("plant"), false, &why), qPrintable(why));
    const QByteArray passFile = qgetenv("PGPASSFILE");
    qputenv("PGPASSFILE", QFile::encodeName(cluster.passFile()));
    QString error;
    auto s = Store::open(cluster.url(), &error);
    qputenv("PGPASSFILE", passFile);
    QVERIFY2(s, qPrintable(error));
    Job j = recordstests::fullJob();
    QVERIFY2(s->begin(&j, &error), qPrintable(error));
    cluster.stop();
    g_warnings.clear();
    const QtMessageHandler before = qInstallMessageHandler(keepWarning);
    j.outcome = outcome::Pass;
    const bool noted = s->note(j, &error);
    QString noteError = error;
    const bool finished = s->finish(&j, &error);
    QString checkError;
    const bool writable = s->checkWritable(&checkError);
    qInstallMessageHandler(before);
    QVERIFY(!noted && !finished && !writable);
    for (const QString& e : {noteError, error, checkError}) {
        QVERIFY2(e.startsWith("records " + cluster.url() + ": the records server can't be reached"),
                 qPrintable(e));
        QVERIFY2(!e.contains("unknown database error"), qPrintable(e));
    }
    QVERIFY2(g_warnings.isEmpty(), qPrintable(g_warnings.join('\n')));
}

// The plant's set-up of docs/design.md on a real server with exactly its
// grants: the owner creates the schema; two benches with INSERT and SELECT
// only keep their jobs in one database, each sealed in one chain, and can't
// change or remove a row; the auditor reads and checks, and writes nothing;
// a bench that finds a table locked fails in seconds, saying so.
void TestRecordsPg::appendOnlyRoles()
{
    QString error;
    const QByteArray adminPass = qgetenv("PGPASSFILE");
    {
        auto admin = open();
        QVERIFY(admin);
        QSqlQuery q(admin->database());
        for (const char* sql : {"CREATE ROLE records_owner LOGIN PASSWORD 'owner-pw'",
                                "CREATE ROLE bench1 LOGIN PASSWORD 'bench1-pw'",
                                "CREATE ROLE bench2 LOGIN PASSWORD 'bench2-pw'",
                                "CREATE ROLE auditor LOGIN PASSWORD 'auditor-pw'",
                                "CREATE DATABASE plant OWNER records_owner",
                                "REVOKE ALL ON DATABASE plant FROM PUBLIC",
                                "GRANT CONNECT ON DATABASE plant TO bench1, bench2, auditor"})
            QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));
    }
    // One password file with every role, as each machine would have its own.
    QTemporaryDir dir;
    const QString pass = dir.filePath("pgpass");
    {
        QFile f(pass);
        QVERIFY(f.open(QIODevice::WriteOnly));
        for (const char* user : {"records_owner:owner-pw", "bench1:bench1-pw", "bench2:bench2-pw",
                                 "auditor:auditor-pw"})
            f.write(QStringLiteral("127.0.0.1:%1:plant:%2\n")
                        .arg(cluster_.port())
                        .arg(QLatin1String(user))
                        .toUtf8());
        f.close();
        QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    qputenv("PGPASSFILE", QFile::encodeName(pass));
    auto url = [this](const char* user) {
        return QStringLiteral("postgresql://%1@127.0.0.1:%2/plant")
            .arg(QLatin1String(user))
            .arg(cluster_.port());
    };
    // A bench can't create the schema: nothing is there yet.
    QVERIFY(!Store::open(url("bench1"), &error));
    QVERIFY2(error.contains("permission denied"), qPrintable(error));
    {
        auto owner = Store::open(url("records_owner"), &error);
        QVERIFY2(owner, qPrintable(error));
        QSqlQuery q(owner->database());
        for (const char* sql :
             {"REVOKE CREATE ON SCHEMA public FROM PUBLIC",
              "GRANT USAGE ON SCHEMA public TO bench1, bench2, auditor",
              "GRANT SELECT, INSERT ON jobs, job_notes, job_ends, verification_points, seals TO "
              "bench1, bench2",
              "GRANT SELECT ON schema_version, job_view TO bench1, bench2",
              "GRANT SELECT ON schema_version, jobs, job_notes, job_ends, verification_points, "
              "seals, job_view TO auditor"})
            QVERIFY2(q.exec(QString::fromUtf8(sql)), qPrintable(q.lastError().text()));
    }
    auto b1 = Store::open(url("bench1"), &error);
    QVERIFY2(b1, qPrintable(error));
    auto b2 = Store::open(url("bench2"), &error);
    QVERIFY2(b2, qPrintable(error));
    QList<qint64> ids;
    for (int i = 0; i < 4; ++i) {
        Store& s = i % 2 ? *b2 : *b1;
        Job j = recordstests::fullJob();
        j.host = i % 2 ? QStringLiteral("bench-2") : QStringLiteral("bench-1");
        QVERIFY2(s.begin(&j, &error), qPrintable(error));
        j.moduleId = quint16(500 + i);
        QVERIFY2(s.note(j, &error), qPrintable(error));
        j.outcome = outcome::Pass;
        QVERIFY2(s.finish(&j, &error), qPrintable(error));
        ids << j.id;
        const auto back = b1->job(j.id, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->moduleId, std::optional<quint16>(quint16(500 + i)));
        QCOMPARE(back->points, j.points);
    }
    // Neither bench can change or remove what is kept.
    for (Store* s : {b1.get(), b2.get()}) {
        QSqlQuery q(s->database());
        for (const char* sql :
             {"UPDATE jobs SET operator = 'x'", "UPDATE job_ends SET outcome = 'pass'",
              "DELETE FROM verification_points", "DELETE FROM seals", "DELETE FROM jobs",
              "CREATE TABLE x (a int)", "DROP TABLE seals"}) {
            QVERIFY2(!q.exec(QString::fromUtf8(sql)), sql);
            QVERIFY2(q.lastError().text().contains("permission denied") ||
                         q.lastError().text().contains("must be owner"),
                     qPrintable(q.lastError().text()));
        }
    }
    // The auditor lists, reads and checks; writes nothing.
    {
        auto a = Store::open(url("auditor"), &error);
        QVERIFY2(a, qPrintable(error));
        const auto jobs = a->find({}, &error);
        QVERIFY2(jobs, qPrintable(error));
        QCOMPARE(jobs->size(), 4);
        const auto c = a->check(&error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY2(c->ok, qPrintable(c->problem));
        QCOMPARE(c->sealed, 4);
        Job j = recordstests::fullJob();
        QVERIFY(!a->begin(&j, &error));
        QVERIFY2(error.contains("permission denied"), qPrintable(error));
        // And a job that would write to a module is told so before it starts.
        QVERIFY(!a->checkWritable(&error));
        QVERIFY2(error.contains("the role auditor may not keep records (no INSERT on jobs"),
                 qPrintable(error));
        QVERIFY2(b1->checkWritable(&error), qPrintable(error));
    }
    // A lock held on the seals stalls no bench: its end fails within the
    // lock time-out, saying so, and the job stays interrupted.
    {
        auto owner = Store::open(url("records_owner"), &error);
        QVERIFY2(owner, qPrintable(error));
        QSqlQuery lock(owner->database());
        QVERIFY(lock.exec("BEGIN"));
        QVERIFY(lock.exec("LOCK TABLE seals IN ACCESS EXCLUSIVE MODE"));
        Store::Options options;
        options.lockTimeout = std::chrono::milliseconds(1000);
        auto s = Store::open(url("bench1"), options, &error);
        QVERIFY2(s, qPrintable(error));
        Job j = recordstests::fullJob();
        QVERIFY2(s->begin(&j, &error), qPrintable(error));
        j.outcome = outcome::Pass;
        QElapsedTimer t;
        t.start();
        QVERIFY(!s->finish(&j, &error));
        QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
        QVERIFY2(error.contains("lock timeout"), qPrintable(error));
        QVERIFY(lock.exec("ROLLBACK"));
        QCOMPARE(s->job(j.id, &error)->outcome, outcome::Interrupted);
    }
    qputenv("PGPASSFILE", adminPass);
}

QTEST_GUILESS_MAIN(TestRecordsPg)
#include "tst_records_pg.moc"
