/*
 * Opens a database of jobs in SQLite or PostgreSQL, appends to it, reads it back and checks its
 * chain of seals. A job goes in by begin(), any number of note() calls and one finish(), which
 * writes the end, the points and the seal in one transaction; a job without a stored start goes in
 * whole by finish() alone. Each seal hashes the one before it together with the job as job() reads
 * it back, and check() repeats that calculation over the whole table. Writes add rows and leave
 * the earlier ones as they are, and readers use job_view. Failures of writes pass through
 * reasonOf() and failWith(), which turn a driver's message into a Text and its English.
 */
#include "store.h"

#include "export.h"

#include <QAtomicInteger>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLibrary>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QStorageInfo>
#include <QUrl>
#include <limits>
#include <tuple>

namespace records
{

namespace
{

// Takes the database's own words first, then the driver's, then a fixed phrase. reasonOf()
// compares with that phrase to drop it, so the two must be changed together.
QString sqlError(const QSqlError& e)
{
    QString text = e.databaseText().trimmed();
    if (text.isEmpty())
        text = e.driverText().trimmed();
    return text.isEmpty() ? QStringLiteral("unknown database error") : text;
}

/// The client library's notices (a server shutting down says "terminating
/// connection due to immediate shutdown command") go to standard error
/// unless taken: they are kept for the message that says what became of the
/// write. libpq is loaded already with Qt's PostgreSQL driver; its two
/// functions are looked up there, so nothing more is linked.
struct LibPq {
    using Processor = void (*)(void*, const char*);
    // Both pointers stay null when the library or the function isn't found, so callers test them
    // before a call.
    Processor (*setNoticeProcessor)(void*, Processor, void*) = nullptr;
    int (*status)(const void*) = nullptr;
    static constexpr int ConnectionBad = 1;
};

// The lookup runs once, at the first call, and its result is kept for the rest of the program,
// even when nothing was found.
const LibPq& libpq()
{
    static const LibPq l = [] {
        LibPq out;
#ifdef Q_OS_WIN
        QLibrary lib(QStringLiteral("libpq"));
#else
        // Asks for major version 5 of the library by number, because the name without a number is
        // usually installed with development packages alone.
        QLibrary lib(QStringLiteral("pq"), 5);
#endif
        out.setNoticeProcessor =
            reinterpret_cast<decltype(out.setNoticeProcessor)>(lib.resolve("PQsetNoticeProcessor"));
        out.status = reinterpret_cast<decltype(out.status)>(lib.resolve("PQstatus"));
        return out;
    }();
    return l;
}

/// The PGconn of a PostgreSQL connection, or null.
void* pgConnection(const QSqlDatabase& db)
{
    if (!db.driver())
        return nullptr;
    const QVariant h = db.driver()->handle();
    // The handle's type is checked by name before its bytes are read as a pointer: another
    // driver's handle holds something else.
    if (!h.isValid() || qstrcmp(h.typeName(), "PGconn*") != 0)
        return nullptr;
    return *static_cast<void* const*>(h.constData());
}

// Each notice replaces the one before, so the string holds the last one. `into` is the notice_ of
// a Store, which therefore has to stay at its address for as long as the connection is open.
void keepNotice(void* into, const char* message)
{
    *static_cast<QString*>(into) = QString::fromUtf8(message).simplified();
}

/// "the disk is full (N bytes free on ROOT): …" of the disk `file` is on.
Text diskFullText(const QString& file)
{
    // Asks about the folder, not the file, since the file need not exist yet.
    QStorageInfo disk(QFileInfo(file).absolutePath());
    disk.refresh();
    return said(Say::DiskFull,
                {plain(QString::number(disk.bytesAvailable())), plain(disk.rootPath())});
}

/// A SQLite file's write that failed on a full disk says so plainly:
/// SQLite's own words ("disk I/O error" when its shared-memory file can't
/// grow, "database or disk is full") name no cause a technician can act on.
Text plainWhenDiskFull(const QString& file, const QString& why)
{
    // The two messages are treated differently. "database or disk is full" is believed without
    // looking at the free space, while "disk I/O error" has many causes and counts as a full disk
    // only when less than MinFreeBytes is free. With more than that free, the driver's words are
    // passed on unchanged.
    const bool full = why.contains(QLatin1String("database or disk is full"));
    if (!full && !why.contains(QLatin1String("disk I/O error")))
        return plain(why);
    QStorageInfo disk(QFileInfo(file).absolutePath());
    if (!disk.isValid() || disk.isReadOnly())
        return plain(why);
    disk.refresh();
    if (!full && disk.bytesAvailable() >= Store::MinFreeBytes)
        return plain(why);
    return diskFullText(file);
}

/// PostgreSQL's text can't hold a NUL character, and a C string would end
/// there: it is stored as U+FFFD in both engines so that nothing after it is
/// lost and both keep the same text.
QString storable(const QString& text)
{
    // An empty text is stored as one, not as NULL: the columns hold text.
    if (text.isNull())
        return QStringLiteral("");
    if (!text.contains(QChar(0)))
        return text;
    // One character replaces one character, so the length stays the same: A, NUL, B becomes A,
    // U+FFFD, B.
    QString out = text;
    out.replace(QChar(0), QChar(0xFFFD));
    return out;
}

// A null that still carries its type, so that the driver binds it as an integer. The other null
// values here are made the same way.
QVariant nullInt()
{
    return QVariant(QMetaType::fromType<int>());
}

QVariant nullDouble()
{
    return QVariant(QMetaType::fromType<double>());
}

QVariant optionalDouble(const std::optional<double>& v)
{
    return v ? QVariant(*v) : nullDouble();
}

std::optional<double> doubleFrom(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toDouble();
}

QVariant optionalBool(const std::optional<bool>& v)
{
    return v ? QVariant(*v) : QVariant(QMetaType::fromType<bool>());
}

std::optional<bool> boolFrom(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    return v.toBool();
}

// Unlike storable(), this stores empty text as NULL: it is for the settings and the details, which
// may be absent. jobFromRow() turns the NULL back into an empty array, so a round trip gives the
// same value.
QVariant textOrNull(const QByteArray& utf8)
{
    return utf8.isEmpty() ? QVariant(QMetaType::fromType<QString>())
                          : QVariant(storable(QString::fromUtf8(utf8)));
}

// jobFromRow() reads these columns by position, from id at 0 to details at 18. A column added or
// moved here has to be added or moved there too.
const char* const JobColumns =
    "id, kind, started, ended, host, operator, program_version, station, port, line, "
    "module_id, outcome, reason, settings_before, settings_after, certificate_hash, "
    "source_file, source_hash, details";

} // namespace

QString Location::text() const
{
    if (dialect == Dialect::Sqlite)
        return path;
    QString t = QStringLiteral("postgresql://%1@%2").arg(user, host);
    if (port >= 0)
        t += QStringLiteral(":%1").arg(port);
    return t + QLatin1Char('/') + database;
}

QString defaultPath()
{
    // The client's local data folder (AppLocalDataLocation of "tk40m":
    // %LOCALAPPDATA%\tk40m on Windows), named here so that the console,
    // another program, keeps its records in the same file.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("tk40m/records.sqlite"));
}

/// An address as it may be shown: any password after the user's name and
/// anything after '?' or '#' (where "password=" may be) left out.
QString shownAddress(const QString& where)
{
    // Without '?' or '#' indexOf() gives -1, and left(-1) is the whole text, so nothing is cut and
    // no "?…" is added.
    QString t = where.left(where.indexOf(QRegularExpression(QStringLiteral("[?#]"))));
    if (t.size() < where.size())
        t += QStringLiteral("?…");
    static const QRegularExpression password(QStringLiteral("^([^:/]*://[^:@/]*):[^@]*@"));
    return t.replace(password, QStringLiteral("\\1:…@"));
}

// Sorts `where` into one of three: empty text is the default file, a PostgreSQL scheme is a
// server, and the rest is a file path. It looks at the text alone; whether the file or the server
// is there shows in open().
std::optional<Location> parseLocation(const QString& where, QString* error)
{
    Location l;
    if (where.isEmpty()) {
        l.path = defaultPath();
        return l;
    }
    // A scheme is the same in any case ("PostgreSQL://").
    if (!where.startsWith(QLatin1String("postgresql://"), Qt::CaseInsensitive) &&
        !where.startsWith(QLatin1String("postgres://"), Qt::CaseInsensitive)) {
        // Another scheme is refused here, since it would otherwise be taken as a path and a file
        // or folder of that name would be made.
        if (where.contains(QLatin1String("://"))) {
            *error = QStringLiteral("'%1': records are kept in a SQLite file (a path) or at "
                                    "postgresql://USER@HOST[:PORT]/DBNAME")
                         .arg(shownAddress(where));
            return std::nullopt;
        }
        l.path = where;
        return l;
    }
    const QUrl url(where, QUrl::StrictMode);
    const QString form = QStringLiteral("postgresql://USER@HOST[:PORT]/DBNAME");
    if (!url.isValid()) {
        *error = QStringLiteral("'%1' is no address of the form %2").arg(shownAddress(where), form);
        return std::nullopt;
    }
    // Tested before the parts are taken apart, so that an address with a password gets this
    // message and not the general one about its form. The message doesn't repeat the address.
    if (!url.password().isEmpty() || url.userInfo().contains(QLatin1Char(':')) ||
        url.query().contains(QLatin1String("password"), Qt::CaseInsensitive)) {
        // A password typed here would be seen by anyone listing processes
        // and kept in shell histories and settings files.
        *error = QStringLiteral("a password is not taken in the address: put it in ~/.pgpass "
                                "(or $PGPASSFILE) or $PGPASSWORD");
        return std::nullopt;
    }
    l.dialect = Dialect::Postgres;
    l.user = url.userName();
    l.host = url.host();
    // -1 stands for no port given: text() then leaves it out and open() leaves the choice to the
    // driver.
    l.port = url.port(-1);
    // The path begins with the slash after the host, so "/rec" gives "rec". A second slash, as in
    // "/a/b", leaves "a/b", which the next test refuses.
    l.database = url.path().mid(1);
    if (l.user.isEmpty() || l.host.isEmpty() || l.database.isEmpty() ||
        l.database.contains(QLatin1Char('/')) || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("'%1' is no address of the form %2").arg(shownAddress(where), form);
        return std::nullopt;
    }
    return l;
}

std::unique_ptr<Store> Store::open(const QString& where, QString* error)
{
    return open(where, Options{}, error);
}

std::unique_ptr<Store> Store::open(const QString& where, const Options& options, QString* error)
{
    return open(where, options, error, nullptr);
}

// Gives an open store at this program's schema version, or null with the reason in *error and,
// when asked for, in *saidOut. On a failure the half-made Store is destroyed on the way out, and
// its destructor closes and removes the connection.
std::unique_ptr<Store> Store::open(const QString& where, const Options& options, QString* error,
                                   Text* saidOut)
{
    const auto location = parseLocation(where, error);
    if (!location) {
        if (saidOut)
            *saidOut = plain(*error);
        return nullptr;
    }
    std::unique_ptr<Store> s(new Store);
    s->location_ = *location;
    // Qt keeps connections in one table by name for the whole program, and adding a name again
    // replaces the earlier connection. A number per Store keeps several apart, as when syncSpool()
    // has the spool and a target open at once. The atomic counter keeps the names distinct across
    // threads.
    static QAtomicInteger<quint64> serial;
    s->connection_ = QStringLiteral("tk40m-records-%1").arg(serial.fetchAndAddRelaxed(1));
    const QString where_ = location->text();
    // Puts the place in front of a reason that is already a Text. failed() below is for a driver's
    // words, which for a SQLite file may first have to be read as a full disk.
    auto failedSaying = [&](Text reason) {
        const Text t = said(Say::InRecords, {plain(where_), std::move(reason)});
        *error = english(t);
        if (saidOut)
            *saidOut = t;
        return nullptr;
    };
    auto failed = [&](const QString& why) {
        return failedSaying(location->dialect == Dialect::Sqlite
                                ? plainWhenDiskFull(location->path, why)
                                : plain(why));
    };

    if (location->dialect == Dialect::Sqlite) {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
            return failed(QStringLiteral("Qt's SQLite driver is not installed "
                                         "(Debian: libqt6sql6-sqlite)"));
        const QFileInfo file(location->path);
        // Records on read-only media, or in a folder this user can't write
        // (where WAL's shared-memory file can't be made), are opened to be
        // read as they are: listed, shown, exported and checked.
        const QStorageInfo disk(file.absolutePath());
        // Applies to a file that exists. A missing one goes on to the writable branch, where its
        // folder and the file are made or the failure is reported.
        if (file.exists() && ((disk.isValid() && disk.isReadOnly()) || !file.isWritable() ||
                              !QFileInfo(file.absolutePath()).isWritable())) {
            s->readOnly_ = true;
            s->db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s->connection_);
            // immutable=1 tells SQLite that the file will not change, so it takes no locks and
            // needs no log or shared-memory file beside it. The path is percent-encoded because a
            // '?' or '#' in it would end the file name in a URI; "a b?c" becomes "a%20b%3Fc", and
            // the slashes stay.
            s->db_.setDatabaseName(QStringLiteral("file:%1?immutable=1")
                                       .arg(QString::fromLatin1(
                                           QUrl::toPercentEncoding(file.absoluteFilePath(), "/"))));
            // Without the URI option, SQLite would take the whole "file:…" text as a file name.
            s->db_.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
            if (!s->db_.open())
                return failed(sqlError(s->db_.lastError()));
            QString e;
            const auto v = schemaVersion(s->db_, &e);
            if (!v)
                return failed(e);
            // The version has to be equal, not just no newer, because an older file would need
            // migrations and those can't be written here.
            if (*v != SchemaVersion)
                return failed(QStringLiteral("the file can't be written and has schema version %1, "
                                             "this program reads version %2: copy it to a "
                                             "writable folder and open the copy")
                                  .arg(*v)
                                  .arg(SchemaVersion));
            return s;
        }
        if (!QDir().mkpath(file.absolutePath()))
            return failedSaying(said(Say::NoFolder, {plain(file.absolutePath())}));
        s->db_ = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), s->connection_);
        s->db_.setDatabaseName(location->path);
        // While another program holds the lock, a statement is tried again for this long before it
        // fails as busy.
        s->db_.setConnectOptions(
            QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(options.busyTimeout.count()));
        if (!s->db_.open())
            return failed(sqlError(s->db_.lastError()));
        // Readers don't wait for a writer, and a writer's transaction is one
        // append to the log: several programs on one bench can share the file.
        QSqlQuery q(s->db_);
        if (!q.exec(QStringLiteral("PRAGMA journal_mode=WAL")) || !q.next())
            return failed(sqlError(q.lastError()));
        if (q.value(0).toString().compare(QLatin1String("wal"), Qt::CaseInsensitive) != 0)
            return failed(QStringLiteral("the file can't be put in WAL mode (journal mode %1)")
                              .arg(q.value(0).toString()));
        q.finish();
        // SQLite leaves foreign keys unchecked unless each connection asks for them, so this
        // belongs to every opening and not to the schema.
        if (!q.exec(QStringLiteral("PRAGMA foreign_keys=ON")))
            return failed(sqlError(q.lastError()));
    } else {
        if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")))
            return failed(QStringLiteral("Qt's PostgreSQL driver is not installed "
                                         "(Debian: libqt6sql6-psql)"));
        s->db_ = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), s->connection_);
        s->db_.setHostName(location->host);
        if (location->port >= 0)
            s->db_.setPort(location->port);
        s->db_.setUserName(location->user);
        s->db_.setDatabaseName(location->database);
        // No password is set: the client library then reads ~/.pgpass,
        // $PGPASSFILE or $PGPASSWORD itself.
        s->db_.setConnectOptions(QStringLiteral("connect_timeout=%1;application_name=tk40m")
                                     .arg(std::max<qint64>(1, options.connectTimeout.count())));
        if (!s->db_.open())
            return failed(sqlError(s->db_.lastError()));
        // Registered right after the connection is made, so that notices from the settings and the
        // migration are kept too. The address of notice_ stays good because the Store lives on the
        // heap and closes the connection in its destructor.
        if (void* conn = pgConnection(s->db_); conn && libpq().setNoticeProcessor)
            libpq().setNoticeProcessor(conn, keepNotice, &s->notice_);
        // Bounded waits: a lock held elsewhere or a server that stalls fails
        // the statement in seconds, with the reason.
        QSqlQuery q(s->db_);
        // These hold for this session alone, and they are set before migrate() so that its waits
        // are bounded as well.
        for (const QString& set :
             {QStringLiteral("SET lock_timeout = %1").arg(options.lockTimeout.count()),
              QStringLiteral("SET statement_timeout = %1").arg(options.statementTimeout.count())}) {
            if (!q.exec(set))
                return failed(sqlError(q.lastError()));
        }
    }
    QString why;
    // Runs at each writable opening, for both engines. A database already at this version has no
    // step left to run.
    if (!migrate(s->db_, location->dialect, migrations(), &why))
        return failed(why);
    return s;
}

Store::~Store()
{
    if (connection_.isEmpty())
        return;
    db_.close();
    // removeDatabase() wants no QSqlDatabase object left that uses the connection, so db_ is
    // emptied first. Queries made on db_ must be gone by then too.
    db_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(connection_);
}

// Turns a driver's message into the reason to show. For SQLite the question is whether the disk is
// full, for PostgreSQL whether the connection is gone; in other cases the message is passed on as
// it is.
Text Store::reasonOf(const QString& why) const
{
    if (location_.dialect == Dialect::Sqlite)
        return plainWhenDiskFull(location_.path, why);
    // A connection the server closed (stopped, restarted, a network gone)
    // is said as such, with the server's last word, not in the driver's
    // multi-line text or as an "unknown database error".
    // (Qt's driver lets go of a connection the server closed.)
    void* conn = pgConnection(db_);
    // Any one of these signs is enough. When PQstatus could not be looked up, the first two decide
    // alone.
    const bool lost =
        !db_.isOpen() || !conn || (libpq().status && libpq().status(conn) == LibPq::ConnectionBad);
    if (!lost)
        return plain(why);
    // Keeps the first line of the driver's text and adds the server's last notice after "; ". With
    // the fixed phrase from sqlError() and a notice, the notice stands alone; with neither, the
    // form without details is used.
    QString detail = why.section(QLatin1Char('\n'), 0, 0).trimmed();
    if (detail == QLatin1String("unknown database error"))
        detail.clear();
    if (!notice_.isEmpty())
        detail = detail.isEmpty() ? notice_ : detail + QStringLiteral("; ") + notice_;
    return detail.isEmpty() ? said(Say::ServerLost) : said(Say::ServerLostWith, {plain(detail)});
}

// Returns false in each case, so that a caller can report and leave in one statement. *error gets
// the English of the same Text that *saidOut gets, so the two can't differ.
bool Store::failWith(QString* error, Text* saidOut, Text reason) const
{
    Text t = said(Say::InRecords, {plain(location_.text()), std::move(reason)});
    *error = english(t);
    if (saidOut)
        *saidOut = std::move(t);
    return false;
}

// SQLite gets text in UTC with milliseconds, all of one layout, so that comparing two such texts
// compares the times; whereClause() relies on that for `since`. PostgreSQL gets a date-time value.
// An invalid time becomes a null of the matching type.
QVariant Store::timeValue(const QDateTime& t) const
{
    if (!t.isValid())
        return location_.dialect == Dialect::Sqlite ? QVariant(QMetaType::fromType<QString>())
                                                    : QVariant(QMetaType::fromType<QDateTime>());
    if (location_.dialect == Dialect::Sqlite)
        return t.toUTC().toString(Qt::ISODateWithMs);
    return t.toUTC();
}

// The inverse of timeValue(): NULL gives an invalid time, which is how the rest of the code tells
// that a job has no end.
QDateTime Store::timeFrom(const QVariant& v) const
{
    if (v.isNull())
        return QDateTime();
    QDateTime t = location_.dialect == Dialect::Sqlite
                      ? QDateTime::fromString(v.toString(), Qt::ISODateWithMs)
                      : v.toDateTime();
    return t.toUTC();
}

bool Store::connected(QString* error, Text* saidOut) const
{
    // A cheap look at Qt's own state that sends nothing. A connection that broke without Qt having
    // noticed passes here and fails at the next statement, which reasonOf() then explains.
    if (db_.isOpen())
        return true;
    // The server closed the connection earlier in this job: said as that,
    // without a query Qt would warn of on standard error.
    return failWith(error, saidOut, reasonOf(QString()));
}

// Stores a job's start and puts the new number into job->id, which note() and finish() need. A
// missing start time is filled in first and stays in *job even when the insert fails.
bool Store::begin(Job* job, QString* error, Text* saidOut)
{
    if (!connected(error, saidOut))
        return false;
    if (!job->started.isValid())
        job->started = QDateTime::currentDateTimeUtc();
    QSqlQuery q(db_);
    // RETURNING gives the new number with the insert itself, in both engines, so no second query
    // has to ask for it. That is why q.next() must succeed as well.
    q.prepare(QStringLiteral("INSERT INTO jobs (kind, started, host, operator, program_version, "
                             "station, port, line, module_id, outcome, settings_before, "
                             "source_file, source_hash) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) RETURNING id"));
    q.addBindValue(kindName(job->kind));
    q.addBindValue(timeValue(job->started));
    q.addBindValue(storable(job->host));
    q.addBindValue(storable(job->operatorName));
    q.addBindValue(storable(job->programVersion));
    q.addBindValue(job->station ? QVariant(*job->station) : nullInt());
    q.addBindValue(storable(job->port));
    q.addBindValue(storable(job->line));
    q.addBindValue(job->moduleId ? QVariant(int(*job->moduleId)) : nullInt());
    // The start is stored as interrupted whatever job->outcome holds. If the program dies before
    // finish(), the row already says the right thing and nobody has to correct it.
    q.addBindValue(outcome::Interrupted);
    q.addBindValue(textOrNull(job->settingsBefore));
    q.addBindValue(storable(job->sourceFile));
    q.addBindValue(storable(job->sourceHash));
    if (!q.exec() || !q.next()) {
        return failWith(error, saidOut, reasonOf(sqlError(q.lastError())));
    }
    job->id = q.value(0).toLongLong();
    return true;
}

// Adds what became known about a running job: station, module and the settings before. Refused for
// a number without a job and for a job that has an end.
bool Store::note(const Job& job, QString* error, Text* saidOut)
{
    if (!connected(error, saidOut))
        return false;
    // A note is a row of its own: the job's row is never changed.
    // Not prepared: PostgreSQL's own error (a lock time-out) is the one said,
    // where a failed prepare would hide it. The id is a number.
    QSqlQuery r(db_);
    // One row answers both questions: how many ends the job has and the highest number among its
    // notes. No row at all means there is no such job.
    if (!r.exec(QStringLiteral("SELECT (SELECT count(*) FROM job_ends e WHERE e.job_id = j.id), "
                               "(SELECT max(n.seq) FROM job_notes n WHERE n.job_id = j.id) "
                               "FROM jobs j WHERE j.id = %1")
                    .arg(job.id))) {
        return failWith(error, saidOut, reasonOf(sqlError(r.lastError())));
    }
    if (!r.next() || r.value(0).toLongLong() != 0) {
        return failWith(error, saidOut, said(Say::NotRunning, {plain(QString::number(job.id))}));
    }
    // Notes are counted from 1 for each job: max() over no notes is NULL and gives 1, and a
    // highest number of 3 gives 4.
    const int seq = r.value(1).isNull() ? 1 : r.value(1).toInt() + 1;
    r.finish();
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("INSERT INTO job_notes (job_id, seq, station, module_id, "
                             "settings_before) VALUES (?, ?, ?, ?, ?)"));
    q.addBindValue(job.id);
    q.addBindValue(seq);
    q.addBindValue(job.station ? QVariant(*job.station) : nullInt());
    q.addBindValue(job.moduleId ? QVariant(int(*job.moduleId)) : nullInt());
    q.addBindValue(textOrNull(job.settingsBefore));
    if (!q.exec()) {
        return failWith(error, saidOut, reasonOf(sqlError(q.lastError())));
    }
    return true;
}

// Inserts a job with no stored start in one row, its end included. finish() calls this inside its
// transaction and still adds the job_ends row afterwards. The details have no column here and go
// into that row alone.
bool Store::insertWhole(Job* job, QString* error)
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("INSERT INTO jobs (kind, started, ended, host, operator, "
                             "program_version, station, port, line, module_id, outcome, reason, "
                             "settings_before, settings_after, certificate_hash, source_file, "
                             "source_hash) "
                             "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
                             "RETURNING id"));
    // The values are bound by position, so these calls have to keep the order of the column list
    // above.
    q.addBindValue(kindName(job->kind));
    q.addBindValue(timeValue(job->started));
    q.addBindValue(timeValue(job->ended));
    q.addBindValue(storable(job->host));
    q.addBindValue(storable(job->operatorName));
    q.addBindValue(storable(job->programVersion));
    q.addBindValue(job->station ? QVariant(*job->station) : nullInt());
    q.addBindValue(storable(job->port));
    q.addBindValue(storable(job->line));
    q.addBindValue(job->moduleId ? QVariant(int(*job->moduleId)) : nullInt());
    q.addBindValue(storable(job->outcome));
    q.addBindValue(storable(job->reason));
    q.addBindValue(textOrNull(job->settingsBefore));
    q.addBindValue(textOrNull(job->settingsAfter));
    q.addBindValue(storable(job->certificateHash));
    q.addBindValue(storable(job->sourceFile));
    q.addBindValue(storable(job->sourceHash));
    if (!q.exec() || !q.next()) {
        *error = sqlError(q.lastError());
        return false;
    }
    // finish() puts the old number back if a later step fails, since this row is then rolled back.
    job->id = q.value(0).toLongLong();
    return true;
}

bool Store::writePoints(const Job& job, QString* error)
{
    // Written once, with the job's end.
    QSqlQuery q(db_);
    // A job without points is a success that writes nothing.
    if (job.points.isEmpty())
        return true;
    q.prepare(QStringLiteral("INSERT INTO verification_points (job_id, seq, channel, reference, "
                             "reference_value, unit, as_found, as_found_error, as_left, "
                             "as_left_error, pass, nominal, as_left_reference_value, "
                             "as_found_pass, as_left_pass, as_found_samples, as_left_samples, "
                             "as_found_spread, as_left_spread) VALUES (?, ?, ?, ?, ?, ?, ?, ?, "
                             "?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    // The index becomes seq, counted from 0, and job() orders by it, so the points come back in
    // the order of the list. The seal depends on that order. The statement is prepared once, and
    // each exec() starts the binding again at the first place.
    for (int i = 0; i < job.points.size(); ++i) {
        const Point& p = job.points[i];
        q.addBindValue(job.id);
        q.addBindValue(i);
        q.addBindValue(p.channel);
        q.addBindValue(storable(p.reference));
        q.addBindValue(optionalDouble(p.referenceValue));
        q.addBindValue(storable(p.unit));
        q.addBindValue(optionalDouble(p.asFound));
        q.addBindValue(optionalDouble(p.asFoundError));
        q.addBindValue(optionalDouble(p.asLeft));
        q.addBindValue(optionalDouble(p.asLeftError));
        q.addBindValue(p.pass);
        q.addBindValue(optionalDouble(p.nominal));
        q.addBindValue(optionalDouble(p.asLeftReferenceValue));
        q.addBindValue(optionalBool(p.asFoundPass));
        q.addBindValue(optionalBool(p.asLeftPass));
        q.addBindValue(storable(p.asFoundSamples));
        q.addBindValue(storable(p.asLeftSamples));
        q.addBindValue(optionalDouble(p.asFoundSpread));
        q.addBindValue(optionalDouble(p.asLeftSpread));
        if (!q.exec()) {
            *error = sqlError(q.lastError());
            return false;
        }
    }
    return true;
}

// Writes a job's end, its points and its seal together or not at all. An id of 0 means the start
// was never stored, and the job goes in whole first. On failure the transaction is rolled back and
// job->id is as it was, so the same job can be tried again or handed to the spool.
bool Store::finish(Job* job, QString* error, Text* saidOut)
{
    // Set before the connection is looked at, so that a job whose end can't be stored still
    // carries the time it ended when finishOrSpool() copies it to the spool.
    if (!job->ended.isValid())
        job->ended = QDateTime::currentDateTimeUtc();
    if (!connected(error, saidOut))
        return false;
    const qint64 idBefore = job->id;
    QString why;
    auto failedSaying = [&](Text reason) {
        // The result of ROLLBACK is not looked at: on a lost connection it fails too, and the
        // server drops the open transaction by itself.
        QSqlQuery r(db_);
        r.exec(QStringLiteral("ROLLBACK"));
        job->id = idBefore;
        return failWith(error, saidOut, std::move(reason));
    };
    // reasonOf() runs before failedSaying() does, so the state of the connection is read before
    // ROLLBACK is sent over it.
    auto failed = [&](const QString& w) { return failedSaying(reasonOf(w)); };
    {
        QSqlQuery q(db_);
        // SQLite: the write lock at once, so that a busy database makes the
        // transaction wait for it at its start, not fail in its middle.
        if (!q.exec(location_.dialect == Dialect::Sqlite ? QStringLiteral("BEGIN IMMEDIATE")
                                                         : QStringLiteral("BEGIN"))) {
            // No transaction was begun, so there is nothing to roll back, and job->id has not been
            // touched yet.
            return failWith(error, saidOut, reasonOf(sqlError(q.lastError())));
        }
    }
    // From here on the job has a number, and the steps below are the same for both kinds of job.
    if (job->id == 0) {
        if (!insertWhole(job, &why))
            return failed(why);
    }
    {
        // A job ends once: its end is never written over.
        QSqlQuery r(db_);
        // Asked inside the transaction and after a possible insertWhole(), so a job just inserted
        // is found with no end. The outer query tells a number that isn't there (no row) from a
        // job that has ended (a count other than 0).
        if (!r.exec(QStringLiteral("SELECT (SELECT count(*) FROM job_ends e WHERE e.job_id = "
                                   "j.id) FROM jobs j WHERE j.id = %1")
                        .arg(job->id)))
            return failed(sqlError(r.lastError()));
        if (!r.next())
            return failedSaying(said(Say::NotInRecords, {plain(QString::number(job->id))}));
        if (r.value(0).toLongLong() != 0)
            return failedSaying(said(Say::EndedAlready, {plain(QString::number(job->id))}));
    }
    {
        QSqlQuery q(db_);
        // The end repeats the station, module, settings and source as they stand now, since they
        // may have become known after begin(). The jobs row keeps what was stored at the start.
        q.prepare(QStringLiteral("INSERT INTO job_ends (job_id, ended, station, module_id, "
                                 "outcome, reason, settings_before, settings_after, "
                                 "certificate_hash, source_file, source_hash, details) "
                                 "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"));
        q.addBindValue(job->id);
        q.addBindValue(timeValue(job->ended));
        q.addBindValue(job->station ? QVariant(*job->station) : nullInt());
        q.addBindValue(job->moduleId ? QVariant(int(*job->moduleId)) : nullInt());
        q.addBindValue(storable(job->outcome));
        q.addBindValue(storable(job->reason));
        q.addBindValue(textOrNull(job->settingsBefore));
        q.addBindValue(textOrNull(job->settingsAfter));
        q.addBindValue(storable(job->certificateHash));
        q.addBindValue(storable(job->sourceFile));
        q.addBindValue(storable(job->sourceHash));
        q.addBindValue(textOrNull(job->details));
        if (!q.exec())
            return failed(sqlError(q.lastError()));
    }
    // Has to come before seal(), which reads the job back with its points; points written later
    // would not be covered, and check() would find the job changed.
    if (!writePoints(*job, &why))
        return failed(why);
    if (!seal(job->id, &why))
        return failed(why);
    QSqlQuery c(db_);
    // Until this succeeds nothing counts as stored. Some failures show up only here, so the
    // commit's result is tested like any other step's.
    if (!c.exec(QStringLiteral("COMMIT")))
        return failed(sqlError(c.lastError()));
    return true;
}

namespace
{

/// The WHERE clause of `f` and its values, in order.
QString whereClause(const Filter& f, Dialect dialect, QVariantList* values)
{
    // Each condition appends its values as it is added, so the list matches the question marks
    // from left to right. The conditions are joined with AND, and a filter with none set gives an
    // empty clause, which means all jobs.
    QStringList conds;
    if (f.moduleId) {
        // The jobs that named the module anywhere, found by the indexes,
        // then those that name it as they stand.
        conds << QStringLiteral("module_id = ? AND id IN (SELECT id FROM jobs WHERE module_id = ? "
                                "UNION SELECT job_id FROM job_notes WHERE module_id = ? UNION "
                                "SELECT job_id FROM job_ends WHERE module_id = ?)");
        // The condition has four question marks for the same module: one on the view and one for
        // each of the three tables. Module 12 therefore adds 12 four times.
        for (int i = 0; i < 4; ++i)
            *values << int(*f.moduleId);
    }
    if (f.station) {
        conds << QStringLiteral("station = ?");
        *values << *f.station;
    }
    if (f.kind) {
        conds << QStringLiteral("kind = ?");
        *values << kindName(*f.kind);
    }
    if (f.since.isValid()) {
        // The limit itself is included. On SQLite this compares texts, so the value must have the
        // very layout that timeValue() stores.
        conds << QStringLiteral("started >= ?");
        *values << (dialect == Dialect::Sqlite
                        ? QVariant(f.since.toUTC().toString(Qt::ISODateWithMs))
                        : QVariant(f.since.toUTC()));
    }
    return conds.isEmpty() ? QString() : QStringLiteral(" WHERE ") + conds.join(" AND ");
}

} // namespace

// Fills *j from a row selected with JobColumns. An unknown kind returns false before anything is
// written to *j, and the caller decides what that means: find() skips the row, job() reports it.
bool Store::jobFromRow(const QSqlQuery& q, Job* j) const
{
    const auto k = kindFromName(q.value(1).toString());
    if (!k)
        return false;
    j->id = q.value(0).toLongLong();
    j->kind = *k;
    j->started = timeFrom(q.value(2));
    j->ended = timeFrom(q.value(3));
    j->host = q.value(4).toString();
    j->operatorName = q.value(5).toString();
    j->programVersion = q.value(6).toString();
    // A NULL leaves the optional unset, which differs from a stored 0; toInt() alone would turn
    // both into 0.
    if (!q.value(7).isNull())
        j->station = q.value(7).toInt();
    j->port = q.value(8).toString();
    j->line = q.value(9).toString();
    if (!q.value(10).isNull())
        j->moduleId = quint16(q.value(10).toInt());
    j->outcome = q.value(11).toString();
    j->reason = q.value(12).toString();
    j->settingsBefore = q.value(13).toString().toUtf8();
    j->settingsAfter = q.value(14).toString().toUtf8();
    j->certificateHash = q.value(15).toString();
    j->sourceFile = q.value(16).toString();
    j->sourceHash = q.value(17).toString();
    j->details = q.value(18).toString().toUtf8();
    return true;
}

// Gives the jobs without their points, which job() reads for one job at a time. No match is an
// empty list; nothing at all means the query failed.
std::optional<QList<Job>> Store::find(const Filter& filter, QString* error) const
{
    QVariantList values;
    QString sql =
        QStringLiteral("SELECT %1 FROM job_view").arg(QLatin1String(JobColumns)) +
        whereClause(filter, location_.dialect, &values) +
        (filter.newestFirst ? QStringLiteral(" ORDER BY id DESC") : QStringLiteral(" ORDER BY id"));
    // The limit counts rows in the database, before unknown kinds are left out, so the list can be
    // shorter than the limit although more jobs match. A limit of 0 or less means no limit.
    if (filter.limit > 0)
        sql += QStringLiteral(" LIMIT %1").arg(filter.limit);
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec()) {
        *error = QStringLiteral("records %1: %2").arg(location_.text(), sqlError(q.lastError()));
        return std::nullopt;
    }
    QList<Job> jobs;
    while (q.next()) {
        Job j;
        // A kind a newer program wrote and this one doesn't know is left
        // out rather than shown under a wrong name.
        if (!jobFromRow(q, &j))
            continue;
        jobs << j;
    }
    // next() returns false both at the end and on an error, so without this test a list cut short
    // would pass for a complete one.
    if (q.lastError().isValid()) {
        *error = QStringLiteral("records %1: %2").arg(location_.text(), sqlError(q.lastError()));
        return std::nullopt;
    }
    return jobs;
}

// Counts with the same conditions as find() but without its limit, and rows of an unknown kind are
// counted too.
std::optional<qint64> Store::count(const Filter& filter, QString* error) const
{
    QVariantList values;
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT count(*) FROM job_view") +
              whereClause(filter, location_.dialect, &values));
    for (const QVariant& v : values)
        q.addBindValue(v);
    if (!q.exec() || !q.next()) {
        *error = QStringLiteral("records %1: %2").arg(location_.text(), sqlError(q.lastError()));
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

// Reads one job with its points. seal() hashes what this returns and check() hashes it again
// later, so a change in how a value is read here can make seals already stored stop matching.
std::optional<Job> Store::job(qint64 id, QString* error) const
{
    QSqlQuery r(db_);
    r.setForwardOnly(true);
    r.prepare(
        QStringLiteral("SELECT %1 FROM job_view WHERE id = ?").arg(QLatin1String(JobColumns)));
    r.addBindValue(id);
    if (!r.exec()) {
        *error = QStringLiteral("records %1: %2").arg(location_.text(), sqlError(r.lastError()));
        return std::nullopt;
    }
    if (!r.next()) {
        *error = QStringLiteral("no job %1 in the records %2").arg(id).arg(location_.text());
        return std::nullopt;
    }
    Job j;
    if (!jobFromRow(r, &j)) {
        *error = QStringLiteral("job %1 is of a kind this program doesn't know: '%2'")
                     .arg(id)
                     .arg(visibleText(r.value(1).toString()));
        return std::nullopt;
    }
    // The row is needed until here, since the message about an unknown kind takes its text from
    // it; the query is released before the next one starts.
    r.finish();

    QSqlQuery p(db_);
    p.setForwardOnly(true);
    // Read by position below, in the order of this list, which is not the order in which
    // writePoints() inserts.
    p.prepare(QStringLiteral("SELECT channel, reference, reference_value, unit, as_found, "
                             "as_found_error, as_left, as_left_error, pass, nominal, "
                             "as_left_reference_value, as_found_pass, as_left_pass, "
                             "as_found_samples, as_left_samples, as_found_spread, as_left_spread "
                             "FROM verification_points WHERE job_id = ? ORDER BY seq"));
    p.addBindValue(id);
    if (!p.exec()) {
        *error = QStringLiteral("records %1: %2").arg(location_.text(), sqlError(p.lastError()));
        return std::nullopt;
    }
    while (p.next()) {
        Point pt;
        pt.channel = p.value(0).toInt();
        pt.reference = p.value(1).toString();
        pt.referenceValue = doubleFrom(p.value(2));
        pt.unit = p.value(3).toString();
        pt.asFound = doubleFrom(p.value(4));
        pt.asFoundError = doubleFrom(p.value(5));
        pt.asLeft = doubleFrom(p.value(6));
        pt.asLeftError = doubleFrom(p.value(7));
        pt.pass = p.value(8).toBool();
        pt.nominal = doubleFrom(p.value(9));
        pt.asLeftReferenceValue = doubleFrom(p.value(10));
        pt.asFoundPass = boolFrom(p.value(11));
        pt.asLeftPass = boolFrom(p.value(12));
        pt.asFoundSamples = p.value(13).toString();
        pt.asLeftSamples = p.value(14).toString();
        pt.asFoundSpread = doubleFrom(p.value(15));
        pt.asLeftSpread = doubleFrom(p.value(16));
        j.points << pt;
    }
    return j;
}

// Finds out before a job starts whether its records could be kept, without writing anything. It
// goes from the cheap tests to the dear ones and stops at the first that fails.
bool Store::checkWritable(QString* why, Text* saidOut) const
{
    if (!connected(why, saidOut))
        return false;
    if (readOnly_)
        return failWith(why, saidOut, said(Say::FileReadOnly));
    if (location_.dialect == Dialect::Sqlite) {
        const QStorageInfo disk(QFileInfo(location_.path).absolutePath());
        if (disk.isValid() && disk.isReadOnly())
            return failWith(why, saidOut, said(Say::DiskReadOnly));
        // Refuses while there is still a little room, so that a job isn't begun whose end would no
        // longer fit.
        if (disk.isValid() && disk.bytesAvailable() < MinFreeBytes)
            return failWith(why, saidOut, diskFullText(location_.path));
        QSqlQuery q(db_);
        // A sound file answers with the single row "ok"; otherwise the first row names a problem.
        // Three things can go wrong here: the statement, the row or the answer. The message uses
        // the query's error if there is one and the answer if not.
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next() ||
            q.value(0).toString() != QLatin1String("ok")) {
            return failWith(
                why, saidOut,
                said(Say::FileDamaged, {plain(q.lastError().isValid() ? sqlError(q.lastError())
                                                                      : q.value(0).toString())}));
        }
        return true;
    }
    QSqlQuery q(db_);
    QStringList missing;
    // INSERT and SELECT are enough, because a job's rows are added and read but not updated or
    // deleted. A table added to the writes in this class has to be added here too.
    for (const char* table : {"jobs", "job_notes", "job_ends", "verification_points", "seals"}) {
        for (const char* right : {"INSERT", "SELECT"}) {
            q.prepare(QStringLiteral("SELECT has_table_privilege(current_user, ?, ?)"));
            q.addBindValue(QLatin1String(table));
            q.addBindValue(QLatin1String(right));
            if (!q.exec() || !q.next()) {
                return failWith(why, saidOut, reasonOf(sqlError(q.lastError())));
            }
            // Gathered and not reported one by one, so that a single message names all that is
            // missing, for example "INSERT on seals, SELECT on seals".
            if (!q.value(0).toBool())
                missing
                    << QStringLiteral("%1 on %2").arg(QLatin1String(right), QLatin1String(table));
        }
    }
    if (!missing.isEmpty()) {
        return failWith(why, saidOut,
                        said(Say::RoleMayNotKeep,
                             {plain(location_.user), plain(missing.join(QStringLiteral(", ")))}));
    }
    return true;
}

// Hashes the previous seal, a line break and the job as compact JSON. The result is "sha256:" and
// 64 hex digits. The first job of a chain has an empty previous seal, so its input starts with the
// line break. Any change to this layout or to what toJson() writes makes existing seals fail in
// check().
QString Store::sealOf(const QString& previous, const Job& job)
{
    const QByteArray content = QJsonDocument(toJson(job)).toJson(QJsonDocument::Compact);
    return QStringLiteral("sha256:") +
           QString::fromLatin1(QCryptographicHash::hash(previous.toUtf8() + '\n' + content,
                                                        QCryptographicHash::Sha256)
                                   .toHex());
}

// Appends the seal of job `id` to the chain. Needs the open transaction of finish(), with the
// job's end and points already written.
bool Store::seal(qint64 id, QString* error)
{
    // One sealer at a time: SQLite holds its write lock since BEGIN
    // IMMEDIATE, PostgreSQL takes a lock held to the transaction's end.
    if (location_.dialect == Dialect::Postgres) {
        // Taken before the last seal is read. Otherwise two programs could read the same one and
        // both follow it, and the chain would fork.
        QSqlQuery l(db_);
        if (!l.exec(QStringLiteral("SELECT pg_advisory_xact_lock(7401540401)"))) {
            *error = sqlError(l.lastError());
            return false;
        }
    }
    QString previous;
    {
        QSqlQuery q(db_);
        if (!q.exec(QStringLiteral("SELECT seal FROM seals ORDER BY seq DESC LIMIT 1"))) {
            *error = sqlError(q.lastError());
            return false;
        }
        // An empty table leaves `previous` empty, which marks the first link; storable() then
        // writes it as empty text and not as NULL.
        if (q.next())
            previous = q.value(0).toString();
    }
    // The job as it reads back: what a later check reads again.
    QString why;
    const auto stored = job(id, &why);
    if (!stored) {
        *error = why;
        return false;
    }
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("INSERT INTO seals (job_id, previous, seal) VALUES (?, ?, ?)"));
    q.addBindValue(id);
    q.addBindValue(storable(previous));
    q.addBindValue(sealOf(previous, *stored));
    if (!q.exec()) {
        *error = sqlError(q.lastError());
        return false;
    }
    return true;
}

// Recalculates the chain from its first seal and stops at the first job that doesn't fit. Nothing
// is returned when a query fails; a broken chain is a result, with firstBad and the problem filled
// in.
std::optional<ChainCheck> Store::check(QString* error) const
{
    auto failed = [&](const QSqlQuery& q) {
        *error = QStringLiteral("records %1: %2").arg(location_.text(), sqlError(q.lastError()));
        return std::nullopt;
    };
    ChainCheck out;
    // Taken in whole before the loop, because job() runs queries of its own on the same connection
    // for each entry.
    QList<std::tuple<qint64, QString, QString>> seals;
    {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        if (!q.exec(QStringLiteral("SELECT job_id, previous, seal FROM seals ORDER BY seq")))
            return failed(q);
        while (q.next())
            seals.append({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString()});
    }
    // The seal the next entry must name as its previous one, empty at the start. With seals s1 and
    // s2 it goes from empty to s1 to s2. If the first entry is removed, the second names s1 where
    // empty is expected, and the chain is reported as broken there.
    QString expected;
    for (const auto& [id, previous, seal] : seals) {
        QString why;
        const auto j = job(id, &why);
        if (!j) {
            out.firstBad = id;
            out.problemSaid = said(Say::SealedUnreadable, {plain(QString::number(id)), plain(why)});
            out.problem = english(out.problemSaid);
            return out;
        }
        if (previous != expected) {
            out.firstBad = id;
            out.problemSaid = said(Say::SealDoesNotFollow, {plain(QString::number(id))});
            out.problem = english(out.problemSaid);
            return out;
        }
        // Hashed with the stored previous seal, which by now is known to equal the expected one. A
        // job whose content was changed fails at its own entry, before the later ones are looked
        // at.
        const QString now = sealOf(previous, *j);
        if (now != seal) {
            out.firstBad = id;
            out.problemSaid =
                said(Say::NoLongerMatches, {plain(QString::number(id)), plain(seal), plain(now)});
            out.problem = english(out.problemSaid);
            return out;
        }
        expected = seal;
        ++out.sealed;
    }
    // The last seal, which stands for the whole chain, since each seal goes into the next; empty
    // when there are none.
    out.head = expected;
    // A job that ended without a seal after the chain began was put in
    // beside the program; those ended before (version 1) are counted.
    const qint64 first =
        seals.isEmpty() ? std::numeric_limits<qint64>::max() : std::get<0>(seals.first());
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.exec(QStringLiteral("SELECT e.job_id FROM job_ends e LEFT JOIN seals s ON "
                               "s.job_id = e.job_id WHERE s.job_id IS NULL ORDER BY e.job_id")))
        return failed(q);
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        // If the first seal belongs to job 5, an unsealed end of job 3 is counted, while one of
        // job 7 is reported as a problem.
        if (id > first) {
            out.firstBad = id;
            out.problemSaid = said(Say::EndWithoutSeal, {plain(QString::number(id))});
            out.problem = english(out.problemSaid);
            return out;
        }
        ++out.unsealed;
    }
    // Reached after both passes, over the seals and over the ends without one; the returns above
    // for a problem leave it unset.
    out.ok = true;
    return out;
}

} // namespace records
