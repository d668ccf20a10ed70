// The records on SQLite: the schema and its migrations, the default file,
// a job's start and end, what a job cut short leaves, a locked database, a
// read-only folder and a full disk, two writers at once, hostile text.
#include "export.h"
#include "recordstests.h"
#include "schema.h"
#include "spool.h"
#include "store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

using namespace records;

namespace
{

/// A tmpfs of `size` mounted on a temporary folder, unmounted at the end;
/// mounted() false where mounting is not allowed (and off Linux).
class Tmpfs
{
public:
    // The folder exists before the mount, because dir_ is built before this body runs. Mounting
    // needs privileges; when it is refused, mounted_ stays false and the tests that use this class
    // skip themselves.
    explicit Tmpfs(const QByteArray& size)
    {
#ifdef Q_OS_LINUX
        const QByteArray target = QFile::encodeName(dir_.path());
        mounted_ = ::mount("tmpfs", target.constData(), "tmpfs", 0,
                           ("size=" + size + ",mode=0755").constData()) == 0;
#else
        Q_UNUSED(size);
#endif
    }
    ~Tmpfs()
    {
#ifdef Q_OS_LINUX
        // Runs before dir_ is destroyed, so that QTemporaryDir finds a plain folder to remove.
        // MNT_DETACH takes the mount out of the tree even while a file on it is still open, as
        // after a check that failed midway.
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
#endif
    }
    bool mounted() const
    {
        return mounted_;
    }
    bool remountReadOnly()
    {
#ifdef Q_OS_LINUX
        // The kernel refuses this while a file on the mount is open for writing, so a store there
        // has to be closed first.
        return ::mount("tmpfs", QFile::encodeName(dir_.path()).constData(), "tmpfs",
                       MS_REMOUNT | MS_RDONLY, nullptr) == 0;
#else
        return false;
#endif
    }
    QString filePath(const QString& name) const
    {
        return dir_.filePath(name);
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
};

/// Fills the file system of `path` until a write fails; the file's size.
qint64 fill(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return 0;
    const QByteArray block(4096, 'x');
    qint64 total = 0;
    while (true) {
        const qint64 n = f.write(block);
        // QFile buffers, so a write can succeed on a full disk; the flush after each block brings
        // the error out at once. Only flushed blocks are counted, and 0 also stands for a file
        // that could not be opened.
        if (n <= 0 || !f.flush())
            break;
        total += n;
    }
    return total;
}

} // namespace

// Runs the shared checks and those special to SQLite. init gives path_ a new name before every
// test function and data row, and openFresh or a plain connection then works on that path. Several
// tests open the file a second time beside the Store, to hold a lock, to edit rows or to look at
// what was left. Such connections have names, and have to be closed and their handles dropped
// before removeDatabase.
class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void parseLocation_data();
    void parseLocation();
    void defaultFileInDataFolderWithWal();
    void newDatabaseHasTheSchema();
    void newerSchemaRefused();
    void migrationsByVersion();
    void failedMigrationLeavesTheVersion();

    void roundTrip();
    void hostileText_data();
    void hostileText();
    void exportCsvAndJson();
    void filters();

    void interrupted_data();
    void interrupted();
    void finishWithoutBegin();
    void lockedDatabase();
    void readOnlyFolder();
    void fullDisk();
    void twoWriters();
    void appendOnly();
    void sealedChain_data();
    void sealedChain();
    void versionOneKeptAndChained();
    void endSpooledWhileLockedThenSent();

private:
    std::unique_ptr<Store> openFresh();
    QTemporaryDir dir_;
    QString path_;
};

void TestRecords::initTestCase()
{
    // Test mode moves the standard paths away from the user's own, which matters because
    // defaultFileInDataFolderWithWal deletes the file at the default path. It has to be set before
    // any path is asked for.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setOrganizationName(QStringLiteral("tk40m-test"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_records"));
    QVERIFY(dir_.isValid());
}

void TestRecords::init()
{
    // Static, so the number goes on counting over all tests and rows and no two share a file.
    static int n = 0;
    path_ = dir_.filePath(QStringLiteral("records-%1.sqlite").arg(++n));
}

// Opens whatever is at path_: the first call in a test makes the file, a second one opens the same
// file again. Returns null after a warning with the reason, so callers check the result before
// use.
std::unique_ptr<Store> TestRecords::openFresh()
{
    QString error;
    auto s = Store::open(path_, &error);
    if (!s)
        qWarning("%s", qPrintable(error));
    return s;
}

void TestRecords::parseLocation_data()
{
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("postgres");
    QTest::addColumn<QString>("text"); // Location::text(), or the error's beginning
    QTest::addColumn<bool>("ok");
    QTest::newRow("file") << "/var/lib/x/r.sqlite" << false << "/var/lib/x/r.sqlite" << true;
    QTest::newRow("relative file") << "r.sqlite" << false << "r.sqlite" << true;
    QTest::newRow("postgresql with port") << "postgresql://line7@db.plant:5433/records" << true
                                          << "postgresql://line7@db.plant:5433/records" << true;
    // The short scheme is taken too, but text() gives the long one, and a port left out stays left
    // out.
    QTest::newRow("postgres without port") << "postgres://line7@10.0.0.9/records" << true
                                           << "postgresql://line7@10.0.0.9/records" << true;
    QTest::newRow("password refused")
        << "postgresql://line7:secret@db/records" << true << "a password is not taken" << false;
    // The colon alone is enough to refuse it, even with nothing after it.
    QTest::newRow("empty password refused")
        << "postgresql://line7:@db/records" << true << "a password is not taken" << false;
    // For the rows that fail without a password, the error begins with the location as it was
    // given, in quotes.
    QTest::newRow("no user") << "postgresql://db/records" << true << "'postgresql://db/records'"
                             << false;
    QTest::newRow("no database") << "postgresql://u@db/" << true << "'postgresql://u@db/'" << false;
    QTest::newRow("bad port") << "postgresql://u@db:99999/r" << true
                              << "'postgresql://u@db:99999/r'" << false;
    // A scheme that isn't known is refused and not taken as a file name. The postgres column is
    // not looked at in rows that fail.
    QTest::newRow("other scheme") << "mysql://u@db/r" << false << "'mysql://u@db/r'" << false;
}

void TestRecords::parseLocation()
{
    QFETCH(QString, where);
    QFETCH(bool, postgres);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QString error;
    const auto l = records::parseLocation(where, &error);
    QCOMPARE(bool(l), ok);
    if (!ok) {
        QVERIFY2(error.startsWith(text), qPrintable(error));
        QVERIFY2(!error.contains(QLatin1String("secret")), qPrintable(error));
        return;
    }
    QCOMPARE(l->dialect == Dialect::Postgres, postgres);
    QCOMPARE(l->text(), text);
}

void TestRecords::defaultFileInDataFolderWithWal()
{
    // The client's local data folder (on Windows under %LOCALAPPDATA%, not
    // the roaming profile), whichever program asks.
    QCoreApplication::setApplicationName(QStringLiteral("tk40m"));
    QCoreApplication::setOrganizationName(QString());
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/records.sqlite";
    // The path must not follow the name of the program that asks: expected was worked out as for
    // tk40m with no organization, and two other names have to give the same.
    QCoreApplication::setApplicationName(QStringLiteral("tk40m-console"));
    QCOMPARE(defaultPath(), expected);
    QCoreApplication::setApplicationName(QStringLiteral("tst_records"));
    QCoreApplication::setOrganizationName(QStringLiteral("tk40m-test"));
    QCOMPARE(defaultPath(), expected);
    QFile::remove(expected);
    QString error;
    auto s = Store::open(QString(), &error);
    QVERIFY2(s, qPrintable(error));
    QCOMPARE(s->location().path, expected);
    QVERIFY(QFile::exists(expected));
    QSqlQuery q(s->database());
    QVERIFY(q.exec("PRAGMA journal_mode"));
    QVERIFY(q.next());
    QCOMPARE(q.value(0).toString(), QStringLiteral("wal"));
    s.reset();
    QFile::remove(expected);
}

void TestRecords::newDatabaseHasTheSchema()
{
    auto s = openFresh();
    QVERIFY(s);
    QSqlDatabase db = s->database();
    QString error;
    QCOMPARE(schemaVersion(db, &error).value_or(-1), SchemaVersion);
    for (const char* t : {"schema_version", "jobs", "verification_points"})
        QVERIFY2(db.tables().contains(QLatin1String(t)), t);
    QSqlQuery q(db);
    QVERIFY(q.exec("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = 'jobs'"));
    QStringList indexes;
    while (q.next())
        indexes << q.value(0).toString();
    QVERIFY2(indexes.contains("jobs_module_id"), qPrintable(indexes.join(',')));
    // A lookup by module ID uses the index, not a scan of the table.
    QVERIFY(q.exec("EXPLAIN QUERY PLAN SELECT * FROM jobs WHERE module_id = 5"));
    QString plan;
    // Column 3 of SQLite's query plan is the text that names the table and the index in use.
    while (q.next())
        plan += q.value(3).toString();
    QVERIFY2(plan.contains("jobs_module_id"), qPrintable(plan));
    // Opened again: the same version, nothing run again.
    s.reset();
    s = openFresh();
    QVERIFY(s);
    db = s->database();
    QCOMPARE(schemaVersion(db, &error).value_or(-1), SchemaVersion);
}

void TestRecords::newerSchemaRefused()
{
    {
        // The block closes this store, so that the open below meets the changed version as another
        // program would.
        auto s = openFresh();
        QVERIFY(s);
        Job j = recordstests::fullJob();
        QString error;
        QVERIFY(s->begin(&j, &error));
        QSqlQuery q(s->database());
        QVERIFY(q.exec(
            QStringLiteral("UPDATE schema_version SET version = %1").arg(SchemaVersion + 1)));
    }
    QString error;
    auto s = Store::open(path_, &error);
    QVERIFY(!s);
    QVERIFY2(
        error.contains(QStringLiteral("schema version %1, newer than the %2 this program knows")
                           .arg(SchemaVersion + 1)
                           .arg(SchemaVersion)),
        qPrintable(error));
    QVERIFY2(error.contains(path_), qPrintable(error));
    // Left as it was.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "peek");
    db.setDatabaseName(path_);
    QVERIFY(db.open());
    {
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT version FROM schema_version"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), SchemaVersion + 1);
        QVERIFY(q.exec("SELECT count(*) FROM jobs"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }
    db.close();
    // Dropping the last handle matters: Qt complains that the connection is still in use when
    // removeDatabase finds one.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("peek");
}

void TestRecords::migrationsByVersion()
{
    // A database of this version with one job, brought to a next version
    // that adds a column: the job stays, the column is there, the version
    // is the next one; run again, nothing more happens.
    qint64 id = 0;
    {
        auto s = openFresh();
        QVERIFY(s);
        Job j = recordstests::fullJob();
        QString error;
        QVERIFY(s->begin(&j, &error));
        id = j.id;
    }
    QList<Migration> steps = migrations();
    Migration next;
    next.version = SchemaVersion + 1;
    // The second statement needs the column of the first, so their order counts too. A job with id
    // 1 gets 'rig 1', which shows that existing rows were reached.
    next.sqlite = {QStringLiteral("ALTER TABLE jobs ADD COLUMN fixture TEXT"),
                   QStringLiteral("UPDATE jobs SET fixture = 'rig ' || id")};
    steps << next;
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "migrate");
    db.setDatabaseName(path_);
    QVERIFY(db.open());
    QString error;
    QVERIFY2(migrate(db, Dialect::Sqlite, steps, &error), qPrintable(error));
    QCOMPARE(schemaVersion(db, &error).value_or(-1), SchemaVersion + 1);
    {
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT id, fixture, operator FROM jobs"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toLongLong(), id);
        QCOMPARE(q.value(1).toString(), QStringLiteral("rig %1").arg(id));
        QCOMPARE(q.value(2).toString(), QStringLiteral("Li Wei"));
        QVERIFY(!q.next());
    }
    // If the step ran twice, SQLite would refuse to add a column that is there already, and
    // migrate would fail.
    QVERIFY2(migrate(db, Dialect::Sqlite, steps, &error), qPrintable(error));
    {
        QSqlQuery q(db);
        QVERIFY(q.exec("SELECT count(*) FROM jobs"));
        QVERIFY(q.next());
        QCOMPARE(q.value(0).toInt(), 1);
    }
    // This program's own migrations now find a newer database.
    QVERIFY(!migrate(db, Dialect::Sqlite, migrations(), &error));
    // migrations() ends at SchemaVersion while the file is one above it, so migrate refuses
    // instead of taking the file as up to date.
    QVERIFY2(error.contains("newer"), qPrintable(error));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("migrate");
}

void TestRecords::failedMigrationLeavesTheVersion()
{
    {
        auto s = openFresh();
        QVERIFY(s);
    }
    QList<Migration> steps = migrations();
    Migration bad;
    bad.version = SchemaVersion + 1;
    // The first statement works and the second fails. The step has to be one transaction:
    // otherwise half_done would stay behind, and a later try would stumble over it.
    bad.sqlite = {QStringLiteral("CREATE TABLE half_done (x INTEGER)"),
                  QStringLiteral("ALTER TABLE no_such_table ADD COLUMN y TEXT")};
    steps << bad;
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "badmigrate");
    db.setDatabaseName(path_);
    QVERIFY(db.open());
    QString error;
    QVERIFY(!migrate(db, Dialect::Sqlite, steps, &error));
    QVERIFY2(
        error.startsWith(QStringLiteral("migration to schema version %1: ").arg(SchemaVersion + 1)),
        qPrintable(error));
    QCOMPARE(schemaVersion(db, &error).value_or(-1), SchemaVersion);
    QVERIFY(!db.tables().contains("half_done"));
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("badmigrate");
}

void TestRecords::roundTrip()
{
    auto s = openFresh();
    QVERIFY(s);
    recordstests::roundTrip(*s);
}

void TestRecords::hostileText_data()
{
    recordstests::hostileRows();
}

void TestRecords::hostileText()
{
    QFETCH(QString, text);
    QFETCH(QString, stored);
    // Shared by all rows, so each text is stored beside those before it, and damage done by an
    // earlier one would show up later. The store stays on the first row's file; the path_ of later
    // rows is not used.
    static std::unique_ptr<Store> s;
    if (!s)
        s = openFresh();
    QVERIFY(s);
    recordstests::hostile(*s, text, stored);
}

void TestRecords::exportCsvAndJson()
{
    Job j = recordstests::fullJob();
    j.id = 7;
    // A spreadsheet would run a cell that begins with an equals sign. The CSV puts an apostrophe
    // in front of it; the JSON keeps the operator unchanged.
    j.operatorName = QStringLiteral("=cmd|' /C calc'!A0");
    j.reason = QStringLiteral("line one\r\n\"two\", three");
    j.outcome = outcome::Fail;
    const QByteArray csv = records::csv({j});
    const QList<QByteArray> lines = csv.split('\n');
    // The split at the line feed leaves the carriage return on the first line, so only the
    // header's last character is taken off before the comparison.
    QCOMPARE(lines[0], csvHeader().chopped(1));
    // The formula is text; the reason with its line break and quotes is one
    // quoted cell.
    QVERIFY2(csv.contains(",\"line one\r\n\"\"two\"\", three\","), csv.constData());
    QVERIFY2(csv.contains(",'=cmd|' /C calc'!A0,"), csv.constData());
    QVERIFY2(csv.startsWith(csvHeader() + "7,verification,"), csv.constData());
    // Two points, one passed as left; one found out of tolerance, none left so.
    QVERIFY2(csv.endsWith(",2,1,1,0\r\n"), csv.constData());

    const QJsonObject o = toJson(j);
    QCOMPARE(o.value("operator").toString(), j.operatorName);
    QCOMPARE(o.value("module-id").toInt(), 11992);
    QCOMPARE(o.value("settings-before").toObject().value("format").toString(),
             QStringLiteral("tk40m-config"));
    QVERIFY(o.value("settings-after").isNull());
    QCOMPARE(o.value("points").toArray().size(), 2);
    QCOMPARE(o.value("points").toArray()[1].toObject().value("channel").toString(),
             QStringLiteral("CH4"));
    // A value never measured is null. A 0 there would read as a measurement.
    QVERIFY(o.value("points").toArray()[1].toObject().value("as-left").isNull());
}

void TestRecords::filters()
{
    auto s = openFresh();
    QVERIFY(s);
    recordstests::filters(*s);
}

void TestRecords::interrupted_data()
{
    QTest::addColumn<QString>("step");
    QTest::newRow("ended after its start") << "after begin";
    QTest::newRow("end fails while writing its points") << "points";
    QTest::newRow("end fails while writing the job") << "job";
    QTest::newRow("end fails: the database is locked") << "locked";
}

void TestRecords::interrupted()
{
    QFETCH(QString, step);
    qint64 id = 0;
    {
        QString error;
        Store::Options options;
        // A short wait keeps the locked row quick, as finish waits this long before it gives up.
        options.busyTimeout = std::chrono::milliseconds(100);
        auto s = Store::open(path_, options, &error);
        QVERIFY2(s, qPrintable(error));
        Job j = recordstests::fullJob();
        QVERIFY2(s->begin(&j, &error), qPrintable(error));
        id = j.id;
        j.outcome = outcome::Pass;
        // The trigger for the points lets seq 0 in and aborts at seq 1, so one point is already
        // written when finish fails. checkInterrupted finds no points only if the whole
        // transaction was taken back.
        QSqlQuery q(s->database());
        // A fixture that makes the end's transaction fail at the step.
        if (step == "points")
            QVERIFY(q.exec("CREATE TRIGGER t BEFORE INSERT ON verification_points "
                           "WHEN NEW.seq = 1 BEGIN SELECT RAISE(ABORT, 'disk gone'); END"));
        if (step == "job")
            QVERIFY(q.exec("CREATE TRIGGER t BEFORE INSERT ON job_ends "
                           "BEGIN SELECT RAISE(ABORT, 'disk gone'); END"));
        QSqlDatabase other;
        if (step == "locked") {
            other = QSqlDatabase::addDatabase("QSQLITE", "locker");
            other.setDatabaseName(path_);
            QVERIFY(other.open());
            QSqlQuery lock(other);
            QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
        }
        if (step != "after begin") {
            QVERIFY(!s->finish(&j, &error));
            QVERIFY2(error.startsWith("records " + path_ + ": "), qPrintable(error));
            QVERIFY2(error.contains(step == "locked" ? "locked" : "disk gone"), qPrintable(error));
            // A failed finish leaves the id, so the caller can try the same job again.
            QCOMPARE(j.id, id);
        }
        if (step == "locked") {
            QSqlQuery(other).exec("ROLLBACK");
            other.close();
            other = QSqlDatabase();
            QSqlDatabase::removeDatabase("locker");
        }
        // Comes after the lock is released, because dropping a trigger is itself a write. Without
        // it the fixture would stay in the file that is opened next.
        q.exec("DROP TRIGGER IF EXISTS t");
    }
    QString error;
    auto s = Store::open(path_, &error);
    QVERIFY2(s, qPrintable(error));
    recordstests::checkInterrupted(*s, id);
}

void TestRecords::finishWithoutBegin()
{
    auto s = openFresh();
    QVERIFY(s);
    recordstests::finishWithoutBegin(*s);
}

void TestRecords::lockedDatabase()
{
    QString error;
    Store::Options options;
    options.busyTimeout = std::chrono::milliseconds(200);
    auto s = Store::open(path_, options, &error);
    QVERIFY2(s, qPrintable(error));
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "locker2");
    other.setDatabaseName(path_);
    QVERIFY(other.open());
    {
        QSqlQuery lock(other);
        QVERIFY(lock.exec("BEGIN EXCLUSIVE"));
        Job j = recordstests::fullJob();
        // The wait is set to 200 ms. The lower bound of 150 ms allows for coarse timing and still
        // fails if begin gives up at once; 5000 ms catches a wait that ignores the option.
        QElapsedTimer t;
        t.start();
        QVERIFY(!s->begin(&j, &error));
        // It waited for the other writer, then gave up and said why.
        QVERIFY2(t.elapsed() >= 150 && t.elapsed() < 5000,
                 qPrintable(QString::number(t.elapsed())));
        QVERIFY2(error.contains("locked"), qPrintable(error));
        QCOMPARE(j.id, 0);
        QVERIFY(lock.exec("ROLLBACK"));
        // Free again: the job is stored whole at its end.
        j.outcome = outcome::Pass;
        QVERIFY2(s->finish(&j, &error), qPrintable(error));
        QVERIFY(j.id > 0);
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("locker2");
}

void TestRecords::readOnlyFolder()
{
    Tmpfs fs("1m");
    if (!fs.mounted())
        QSKIP("mounting a tmpfs is not allowed here (needs root): read-only folder not tested");
    const QString path = fs.filePath("records.sqlite");
    {
        QString error;
        auto s = Store::open(path, &error);
        QVERIFY2(s, qPrintable(error));
        Job j = recordstests::fullJob();
        QVERIFY(s->begin(&j, &error));
    }
    QVERIFY(fs.remountReadOnly());
    // An existing file there: it can't be written, and says so.
    {
        QString error;
        auto s = Store::open(path, &error);
        // Either the open fails or the writes do; which of the two is left to the engine, and the
        // checks on the error hold for both.
        if (s) {
            Job j = recordstests::fullJob();
            QVERIFY(!s->begin(&j, &error));
            QVERIFY(!s->finish(&j, &error));
        }
        QVERIFY2(error.startsWith("records " + path + ": "), qPrintable(error));
        QVERIFY2(error.contains("read") || error.contains("unable to open"), qPrintable(error));
    }
    // A new file there can't be made.
    {
        QString error;
        const QString fresh = fs.filePath("new/records.sqlite");
        QVERIFY(!Store::open(fresh, &error));
        QVERIFY2(error.startsWith("records " + fresh + ": "), qPrintable(error));
    }
}

void TestRecords::fullDisk()
{
    // Small enough to fill quickly, yet with room for the database, its log and the 200 KiB of
    // settings stored at the end of the test.
    Tmpfs fs("512k");
    if (!fs.mounted())
        QSKIP("mounting a tmpfs is not allowed here (needs root): full disk not tested");
    const QString path = fs.filePath("records.sqlite");
    QString error;
    auto s = Store::open(path, &error);
    QVERIFY2(s, qPrintable(error));
    Job j = recordstests::fullJob();
    QVERIFY2(s->begin(&j, &error), qPrintable(error));
    const qint64 id = j.id;
    // Filled only after begin, so that the start is stored and the end alone finds no room.
    QVERIFY(fill(fs.filePath("filler")) > 0);
    // The end, with settings bigger than what is left, can't be written.
    j.outcome = outcome::Pass;
    j.settingsAfter = QByteArray(200 * 1024, 'a');
    // Carries the same message as error, in parts that can be put into another language; english()
    // builds the English from it, so the two must not drift apart.
    Text said;
    QVERIFY(!s->finish(&j, &error, &said));
    // Said plainly, with what is free, not in the database's words; in
    // words a window says in its language: the place, the form, what is free.
    QCOMPARE(english(said), error);
    // The outer form holds the file's path and, as its second part, the reason, itself a form with
    // parts.
    QCOMPARE(int(said.say), int(Say::InRecords));
    QCOMPARE(said.parts.size(), size_t(2));
    QCOMPARE(said.parts[0].plain, path);
    QCOMPARE(int(said.parts[1].say), int(Say::DiskFull));
    QCOMPARE(said.parts[1].parts.size(), size_t(2));
    QVERIFY2(error.startsWith("records " + path + ": the disk is full ("), qPrintable(error));
    QVERIFY2(error.contains(" bytes free on "), qPrintable(error));
    QVERIFY2(!error.contains("disk I/O error") && !error.contains("Unable to"), qPrintable(error));
    QCOMPARE(j.id, id);
    // Opened again on the full disk: the same words.
    {
        QString again;
        Text againSaid;
        // The open itself may succeed here. Then checkWritable has to find the full disk, and the
        // words have to be the same either way.
        auto other = Store::open(path, Store::Options{}, &again, &againSaid);
        if (other)
            QVERIFY(!other->checkWritable(&again, &againSaid));
        QVERIFY2(again.startsWith("records " + path + ": the disk is full ("), qPrintable(again));
        QCOMPARE(english(againSaid), again);
        QCOMPARE(int(againSaid.parts.at(1).say), int(Say::DiskFull));
    }
    recordstests::checkInterrupted(*s, id);
    // Room again: the same job's end is stored; nothing of it was lost.
    QVERIFY(QFile::remove(fs.filePath("filler")));
    // The failed try left the job as it was, so the same call is simply made again, now with room
    // for the 204800 bytes of settings.
    QVERIFY2(s->finish(&j, &error), qPrintable(error));
    const auto got = s->job(id, &error);
    QVERIFY2(got, qPrintable(error));
    QCOMPARE(got->outcome, outcome::Pass);
    QCOMPARE(got->settingsAfter.size(), 200 * 1024);
    QCOMPARE(got->points.size(), 2);
}

void TestRecords::twoWriters()
{
    auto s = openFresh();
    QVERIFY(s);
    // 150 jobs from each writer make 300 jobs and 600 points. This store stays open all the while
    // and reads what they wrote.
    recordstests::twoWriters(*s, path_, 150);
}

// Nothing the store does changes or removes a row: with every UPDATE and
// DELETE refused by the file itself, jobs begin, are noted and end.
void TestRecords::appendOnly()
{
    auto s = openFresh();
    QVERIFY(s);
    QSqlQuery q(s->database());
    // %1 is the statement and %2 the table, so the names run from no_UPDATE_jobs to
    // no_DELETE_schema_version. A new table of the schema belongs in this list, or changes to its
    // rows go unnoticed.
    for (const char* table :
         {"jobs", "job_notes", "job_ends", "verification_points", "seals", "schema_version"}) {
        for (const char* what : {"UPDATE", "DELETE"})
            QVERIFY2(q.exec(QStringLiteral("CREATE TRIGGER no_%1_%2 BEFORE %1 ON %2 BEGIN SELECT "
                                           "RAISE(ABORT, 'append-only'); END")
                                .arg(QLatin1String(what), QLatin1String(table))),
                     qPrintable(q.lastError().text()));
    }
    QString error;
    for (int i = 0; i < 3; ++i) {
        Job j = recordstests::fullJob();
        QVERIFY2(s->begin(&j, &error), qPrintable(error));
        // Each note adds to what is known and the latest wins: 100 + i is noted first, 200 + i
        // after it, and the job reads back with 200 + i.
        j.moduleId = quint16(100 + i);
        j.settingsBefore = "{\"format\":\"x\"}";
        QVERIFY2(s->note(j, &error), qPrintable(error));
        j.moduleId = quint16(200 + i);
        QVERIFY2(s->note(j, &error), qPrintable(error));
        j.outcome = outcome::Pass;
        QVERIFY2(s->finish(&j, &error), qPrintable(error));
        // A job ends once.
        QVERIFY(!s->finish(&j, &error));
        QVERIFY2(error.contains("has ended already"), qPrintable(error));
        const auto back = s->job(j.id, &error);
        QVERIFY2(back, qPrintable(error));
        QCOMPARE(back->moduleId, std::optional<quint16>(quint16(200 + i)));
        QCOMPARE(back->outcome, outcome::Pass);
        QCOMPARE(back->points, j.points);
    }
    // A job cut short after a note names the module the note named.
    Job cut = recordstests::fullJob();
    QVERIFY2(s->begin(&cut, &error), qPrintable(error));
    cut.moduleId = 777;
    QVERIFY2(s->note(cut, &error), qPrintable(error));
    const auto back = s->job(cut.id, &error);
    QCOMPARE(back->moduleId, std::optional<quint16>(777));
    QCOMPARE(back->outcome, outcome::Interrupted);
    const auto c = s->check(&error);
    QVERIFY2(c, qPrintable(error));
    QVERIFY2(c->ok, qPrintable(c->problem));
    // Three jobs ended and have seals; the one cut short has none and does not break the chain.
    QCOMPARE(c->sealed, 3);
}

// Each ended job is sealed over its content and the seal before: a row
// changed, removed or put in beside the program is found, and the first job
// that no longer matches is named.
void TestRecords::sealedChain_data()
{
    QTest::addColumn<QString>("edit"); // SQL run on the file from outside
    QTest::addColumn<qint64>("bad");   // the job named
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("form"); // the problem's records::Say
    const int changed = int(Say::NoLongerMatches);
    // Job 2 is the only one that sealedChain ends with a fail, so 'pass' is a real change there;
    // on another ended job the edit would change nothing.
    QTest::newRow("outcome changed") << "UPDATE job_ends SET outcome = 'pass' WHERE job_id = 2"
                                     << qint64(2) << "no longer matches its seal" << changed;
    QTest::newRow("reading changed")
        << "UPDATE verification_points SET as_found = 50.0 WHERE job_id = 3 AND seq = 1"
        << qint64(3) << "no longer matches its seal" << changed;
    QTest::newRow("operator changed") << "UPDATE jobs SET operator = 'someone' WHERE id = 2"
                                      << qint64(2) << "no longer matches its seal" << changed;
    QTest::newRow("point removed") << "DELETE FROM verification_points WHERE job_id = 4 AND seq = 0"
                                   << qint64(4) << "no longer matches its seal" << changed;
    // Job 3 itself is not named: its seal is gone, and job 4 is the first whose seal refers to one
    // that is no longer the one before it.
    QTest::newRow("seal removed") << "DELETE FROM seals WHERE job_id = 3" << qint64(4)
                                  << "does not follow the seal before it"
                                  << int(Say::SealDoesNotFollow);
    // Job 6 is the one left running, so this adds an end where none was; the store would have
    // added a seal with it.
    QTest::newRow("end put in") << "INSERT INTO job_ends (job_id, ended, outcome) VALUES (6, "
                                   "'2027-01-01T00:00:00.000Z', 'pass')"
                                << qint64(6) << "has an end but no seal"
                                << int(Say::EndWithoutSeal);
}

void TestRecords::sealedChain()
{
    QFETCH(QString, edit);
    QFETCH(qint64, bad);
    QFETCH(QString, problem);
    QString error;
    {
        auto s = openFresh();
        QVERIFY(s);
        for (int i = 1; i <= 6; ++i) {
            Job j = recordstests::fullJob();
            QVERIFY2(s->begin(&j, &error), qPrintable(error));
            // The edits name jobs by number, which works only while a new file counts its ids from
            // 1.
            QCOMPARE(j.id, qint64(i));
            j.outcome = i == 2 ? outcome::Fail : outcome::Pass;
            if (i < 6) // job 6 stays running
                QVERIFY2(s->finish(&j, &error), qPrintable(error));
        }
        const auto c = s->check(&error);
        QVERIFY2(c, qPrintable(error));
        QVERIFY2(c->ok, qPrintable(c->problem));
        QCOMPARE(c->sealed, 5);
        QVERIFY(c->head.startsWith("sha256:"));
    }
    // Edited as sqlite3 would: another connection, plain SQL.
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "editor");
        db.setDatabaseName(path_);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(edit), qPrintable(q.lastError().text()));
        // The query has to let go before the close, and both handles have to be gone before
        // removeDatabase, which is why that call stands after the block.
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("editor");
    // An edited file still opens; it is check that goes over the seals and finds the change.
    auto s = Store::open(path_, &error);
    QVERIFY2(s, qPrintable(error));
    const auto c = s->check(&error);
    QVERIFY2(c, qPrintable(error));
    QVERIFY(!c->ok);
    QCOMPARE(c->firstBad, bad);
    QVERIFY2(c->problem.contains(problem), qPrintable(c->problem));
    // The same in words a window says in its language: the form, the job first.
    QFETCH(int, form);
    QCOMPARE(int(c->problemSaid.say), form);
    QCOMPARE(english(c->problemSaid), c->problem);
    QVERIFY(!c->problemSaid.parts.empty());
    QCOMPARE(c->problemSaid.parts[0].plain, QString::number(bad));
}

// A file of schema version 1 is brought to version 2 with its jobs as they
// were: their ends kept, counted as ended before the seals; new jobs chain.
void TestRecords::versionOneKeptAndChained()
{
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "v1");
        db.setDatabaseName(path_);
        QVERIFY(db.open());
        // Only the first migration is run, which leaves a file of version 1. The rows are put in
        // with SQL because Store would bring the file up to date first.
        QVERIFY2(migrate(db, Dialect::Sqlite, migrations().mid(0, 1), &error), qPrintable(error));
        QSqlQuery q(db);
        // In version 1 the end time, outcome and reason sit in the jobs table itself; job_ends
        // comes later. The first row of a new table gets id 1, which the point below refers to.
        QVERIFY(q.exec("INSERT INTO jobs (kind, started, ended, operator, module_id, outcome, "
                       "reason) VALUES ('verification', '2026-12-01T08:00:00.000Z', "
                       "'2026-12-01T08:10:00.000Z', 'Li Wei', 4660, 'fail', 'CH2 out')"));
        QVERIFY(q.exec("INSERT INTO verification_points (job_id, seq, channel, reference_value, "
                       "unit, as_found, as_found_error, pass) VALUES (1, 0, 1, 0, '°C', 1.5, "
                       "1.5, 0)"));
        QVERIFY(q.exec("INSERT INTO jobs (kind, started, outcome) VALUES ('survey', "
                       "'2026-12-02T08:00:00.000Z', 'interrupted')"));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase("v1");
    auto s = Store::open(path_, &error);
    QVERIFY2(s, qPrintable(error));
    const auto old = s->job(1, &error);
    QVERIFY2(old, qPrintable(error));
    QCOMPARE(old->outcome, outcome::Fail);
    QCOMPARE(old->reason, QStringLiteral("CH2 out"));
    QCOMPARE(old->moduleId, std::optional<quint16>(4660));
    QVERIFY(old->ended.isValid());
    QCOMPARE(old->points.size(), 1);
    QCOMPARE(old->points[0].asFound, std::optional<double>(1.5));
    // The old row holds no such verdict for this point, so it stays empty; false would claim a
    // failure nobody recorded.
    QCOMPARE(old->points[0].asFoundPass, std::optional<bool>());
    QCOMPARE(s->job(2, &error)->outcome, outcome::Interrupted);
    Job j = recordstests::fullJob();
    QVERIFY2(s->begin(&j, &error), qPrintable(error));
    j.outcome = outcome::Pass;
    QVERIFY2(s->finish(&j, &error), qPrintable(error));
    const auto c = s->check(&error);
    QVERIFY2(c, qPrintable(error));
    QVERIFY2(c->ok, qPrintable(c->problem));
    // sealed counts the new job and unsealed the old one that had ended. The survey never ended
    // and is in neither.
    QCOMPARE(c->sealed, 1);
    QCOMPARE(c->unsealed, 1);
}

// An end that can't be stored (the file held by another program past the
// wait) is kept in the spool, whole; sent later under its own job number,
// sealed there, once. Without a store, nothing is claimed.
void TestRecords::endSpooledWhileLockedThenSent()
{
    const QString spool = dir_.filePath(QStringLiteral("spool-%1.sqlite").arg(path_.size()));
    Store::Options quick;
    quick.busyTimeout = std::chrono::milliseconds(200);
    QString error;
    auto s = Store::open(path_, quick, &error);
    QVERIFY2(s, qPrintable(error));
    // Both starts are stored before the lock, so both jobs have an id to which their ends can be
    // sent later.
    Job a = recordstests::fullJob();
    QVERIFY2(s->begin(&a, &error), qPrintable(error));
    Job b = recordstests::fullJob();
    QVERIFY2(s->begin(&b, &error), qPrintable(error));
    {
        QSqlDatabase other = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "locker3");
        other.setDatabaseName(path_);
        QVERIFY(other.open());
        QSqlQuery lock(other);
        QVERIFY(lock.exec(QStringLiteral("BEGIN EXCLUSIVE")));
        a.outcome = outcome::Pass;
        b.outcome = outcome::Fail;
        b.reason = QStringLiteral("CH2 as found outside tolerance");
        // The store is tried first and waits its 200 ms; error holds the reason even though the
        // end is kept. Spooled tells the caller that the end is not in the store yet.
        QCOMPARE(finishOrSpool(s.get(), &a, spool, &error), EndKept::Spooled);
        QVERIFY2(error.contains(QStringLiteral("database is locked")), qPrintable(error));
        QCOMPARE(finishOrSpool(s.get(), &b, spool, &error), EndKept::Spooled);
        QCOMPARE(pendingInSpool(spool), 2);
        QVERIFY(lock.exec(QStringLiteral("ROLLBACK")));
        lock.finish();
        other.close();
    }
    QSqlDatabase::removeDatabase("locker3");
    // Only the spool's path is given, and the ends still arrive in the file at path_. The lock has
    // to be released by now, or they could not be written there.
    QCOMPARE(sendSpooled(spool), 2);
    QCOMPARE(pendingInSpool(spool), 0);
    for (const Job& j : {a, b}) {
        const auto got = s->job(j.id, &error);
        QVERIFY2(got, qPrintable(error));
        QVERIFY(got->ended.isValid());
        QCOMPARE(got->outcome, j.outcome);
        QCOMPARE(got->reason, j.reason);
        QCOMPARE(got->points.size(), j.points.size());
    }
    const auto chain = s->check(&error);
    QVERIFY2(chain && chain->ok && chain->sealed == 2, qPrintable(chain ? chain->problem : error));
    // Sent once.
    QCOMPARE(sendSpooled(spool), 0);
    QCOMPARE(s->count({}, &error), std::optional<qint64>(2));
    // No store at all: nothing kept, nothing claimed.
    Job c = recordstests::fullJob();
    // A null store is allowed: the result is Lost and the job is not spooled, so the caller must
    // not report it as kept.
    QCOMPARE(finishOrSpool(nullptr, &c, spool, &error), EndKept::Lost);
    QCOMPARE(pendingInSpool(spool), 0);
}

// Makes a main with a QCoreApplication and no window system, so the tests run on a machine without
// a display. The moc file is included below because the class with Q_OBJECT is in this source
// file.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
