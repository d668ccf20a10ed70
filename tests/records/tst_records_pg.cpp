// The records on PostgreSQL, against a throw-away server this test starts
// (initdb and pg_ctl as an unprivileged user, a free loopback port): the
// password from the password file or the environment only, the schema,
// a job's start and end, what a job cut short leaves, two writers at once,
// hostile text.
#include "pgcluster.h"
#include "recordstests.h"
#include "schema.h"
#include "store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

using namespace records;

// All test methods share one server and one database, and Qt Test runs them in the order they are
// declared here. Rows left by one method are still there for the next, so a method that changes
// the schema, the version row or the environment puts it back before it ends.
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

QTEST_GUILESS_MAIN(TestRecordsPg)
#include "tst_records_pg.moc"
