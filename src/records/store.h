// The store of records: a SQLite file (the default, in the user's data
// folder) or a PostgreSQL database shared by the benches of a plant. A job's
// start is stored when it begins (outcome "interrupted"), its end with its
// verification points in one transaction, so a job cut short leaves a record
// saying so, and a record is never half written.
#pragma once

#include "records.h"
#include "said.h"
#include "schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace records
{

/// Where the records are: a SQLite file, or a PostgreSQL database named by
/// "postgresql://USER@HOST[:PORT]/DBNAME". The password is never part of it:
/// PostgreSQL's client library takes it from ~/.pgpass (or $PGPASSFILE) or
/// $PGPASSWORD, as PostgreSQL's own tools do.
struct Location {
    Dialect dialect = Dialect::Sqlite;
    QString path; ///< SQLite: the file
    QString user;
    QString host;
    int port = -1; ///< -1: the client library's default (5432)
    QString database;
    /// "PATH" or "postgresql://USER@HOST:PORT/DBNAME", never a password.
    QString text() const;
};

/// The SQLite file used when nothing else is named: "records.sqlite" in the
/// local data folder of the client tk40m (its
/// QStandardPaths::AppLocalDataLocation: ~/.local/share/tk40m,
/// %LOCALAPPDATA%\tk40m on Windows), the same for the console and the client.
QString defaultPath();

/// Reads `where`: empty for defaultPath(), a PostgreSQL address, or a file
/// path. A PostgreSQL address with a password, without a user, host or
/// database, or with a bad port is refused with the reason in `*error`.
std::optional<Location> parseLocation(const QString& where, QString* error);

/// What Store::check() found of the chain of seals.
struct ChainCheck {
    bool ok = false;     ///< every sealed job matches, no seal is missing
    qint64 sealed = 0;   ///< the jobs checked against their seals
    qint64 unsealed = 0; ///< jobs ended before the records were sealed (schema version 1)
    qint64 firstBad = 0; ///< the first job that no longer matches (0 when ok)
    QString problem;     ///< what is wrong with it
    Text problemSaid;    ///< the same, in words a window says in its language
    QString head;        ///< the last seal: noted elsewhere, it anchors the chain
};

/// Which jobs find() gives. Every condition given must hold.
struct Filter {
    std::optional<quint16> moduleId;
    std::optional<int> station;
    std::optional<Kind> kind;
    QDateTime since; ///< started at or after; invalid: any time
    int limit = 0;   ///< at most this many (0: all)
    bool newestFirst = false;
};

class Store
{
public:
    struct Options {
        /// How long a write waits for another program's write to end on a
        /// SQLite file before it fails with "database is locked".
        std::chrono::milliseconds busyTimeout{5000};
        /// PostgreSQL: how long a connection may take.
        std::chrono::seconds connectTimeout{5};
        /// PostgreSQL: how long a statement waits for a lock another
        /// connection holds on a table or row, and how long any statement
        /// may run, before it fails (a bench never stalls on another's lock).
        std::chrono::milliseconds lockTimeout{5000};
        std::chrono::milliseconds statementTimeout{15000};
    };

    /// Opens the records at `where` (see parseLocation()), creating a SQLite
    /// file and its folder when missing, and brings the schema to
    /// SchemaVersion. A SQLite file that can't be written (read-only media,
    /// no write permission on it or its folder) is opened read-only, as it
    /// is, when it has this program's schema version. Nothing, with the reason in `*error`, when
    /// the place can't be opened or written, or holds records of a newer schema.
    static std::unique_ptr<Store> open(const QString& where, QString* error);
    static std::unique_ptr<Store> open(const QString& where, const Options& options,
                                       QString* error);
    /// The same, with the reason also as a Text in `*saidOut`.
    static std::unique_ptr<Store> open(const QString& where, const Options& options, QString* error,
                                       Text* saidOut);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const Location& location() const { return location_; }
    /// Opened to be read only (read-only media, no write permission): every
    /// write fails, checkWritable() says why.
    bool readOnly() const { return readOnly_; }

    // Each write and checkWritable() also give their reason as a Text in
    // `*saidOut` when it is given (the same words as `*error`).

    /// Stores the job's start, outcome "interrupted" (whatever job->outcome
    /// says), and sets job->id. Sets job->started to now when it is invalid.
    bool begin(Job* job, QString* error, Text* saidOut = nullptr);
    /// Stores what became known of a running job (begun, id set): its
    /// station, module ID and the settings before, so that a job cut short
    /// later still names its module. The outcome stays "interrupted".
    bool note(const Job& job, QString* error, Text* saidOut = nullptr);
    /// Stores the job's end: every field and its points, in one transaction.
    /// A job whose begin() failed (id 0) is stored whole, and job->id set.
    /// On failure nothing of it is written and the start, if stored, stays
    /// as it was ("interrupted").
    bool finish(Job* job, QString* error, Text* saidOut = nullptr);

    /// The job with its points; nothing when there is none (`*error` says
    /// so) or it can't be read.
    std::optional<Job> job(qint64 id, QString* error) const;
    /// The jobs `filter` asks for, without their points, oldest first
    /// (newest first with filter.newestFirst).
    std::optional<QList<Job>> find(const Filter& filter, QString* error) const;
    /// How many jobs `filter` matches (its limit aside).
    std::optional<qint64> count(const Filter& filter, QString* error) const;

    /// Whether a job's record can be kept here, found without writing
    /// anything: on SQLite the file open for writing in WAL mode and at
    /// least `MinFreeBytes` free on its disk; on PostgreSQL INSERT and
    /// SELECT on every table a job writes. False with the reason.
    bool checkWritable(QString* why, Text* saidOut = nullptr) const;
    static constexpr qint64 MinFreeBytes = 1 << 20;

    /// Checks the chain of seals: each ended job's content against the seal
    /// made when it ended, each seal against the one before; the first job
    /// that no longer matches is named. Nothing when the records can't be read.
    std::optional<ChainCheck> check(QString* error) const;

    /// The seal of `job` after the seal `previous`: "sha256:" and the hex
    /// SHA-256 of `previous`, a line feed and the job's JSON (records::toJson,
    /// compact).
    static QString sealOf(const QString& previous, const Job& job);

    /// The connection, for tests and benchmarks.
    QSqlDatabase database() const { return db_; }

private:
    Store() = default;
    bool insertWhole(Job* job, QString* error);
    /// The job of a row of JobColumns; false for a kind this program doesn't know.
    bool jobFromRow(const QSqlQuery& q, Job* job) const;
    bool writePoints(const Job& job, QString* error);
    bool seal(qint64 id, QString* error);
    QVariant timeValue(const QDateTime& t) const;
    /// False with the reason when the connection is gone (the server closed it).
    bool connected(QString* error, Text* saidOut) const;
    /// `why` a write failed, said plainly: on a full disk, that it is full.
    Text reasonOf(const QString& why) const;
    /// Sets `*error` and `*saidOut` (when given) to "records PLACE: " and
    /// `reason`; false.
    bool failWith(QString* error, Text* saidOut, Text reason) const;
    QDateTime timeFrom(const QVariant& v) const;

    Location location_;
    bool readOnly_ = false;
    QString connection_;
    QSqlDatabase db_;
    /// The PostgreSQL server's last notice to this connection.
    QString notice_;
};

} // namespace records
