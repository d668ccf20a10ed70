// The records' schema and its versions. A database carries its version in
// the table schema_version; opening one brings it to SchemaVersion by the
// migrations of each later version, in one transaction, and refuses a
// database of a newer version than this program knows.
#pragma once

#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

namespace records
{

/// The version this program creates and writes.
constexpr int SchemaVersion = 2;

/// The SQL dialects the store speaks.
enum class Dialect { Sqlite, Postgres };

/// What brings a database from version `version - 1` to `version`: the
/// statements for each dialect, run in order.
struct Migration {
    int version = 0;
    QStringList sqlite;
    QStringList postgres;
};

/// The migrations of this program, versions 1 to SchemaVersion in order.
const QList<Migration>& migrations();

/// The version a database carries: 0 for one without records yet; nothing,
/// with `*error`, when it can't be read.
std::optional<int> schemaVersion(QSqlDatabase& db, QString* error);

/// Brings `db` to the last version of `steps` (ordered, versions from 1 up):
/// each step above the database's version runs, and the new version is
/// stored, in one transaction that two programs opening the same new
/// database at once take one after the other. A database whose version is
/// above the last step's is refused and left as it is: `*error` says both
/// versions. False, and the database as it was, on any failure.
bool migrate(QSqlDatabase& db, Dialect dialect, const QList<Migration>& steps, QString* error);

} // namespace records
