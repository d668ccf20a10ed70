// A throw-away PostgreSQL server for tests and benchmarks: a new cluster in
// a temporary folder, owned and run by an unprivileged user (PostgreSQL
// refuses to run as root: under root the server runs as "nobody"), listening
// on a free loopback port and on a Unix socket in its own folder, with
// password authentication for one user. Stopped and removed at the end.
#pragma once

#include <QString>
#include <QTemporaryDir>

namespace testsupport
{

class PgCluster
{
public:
    ~PgCluster() { stop(); }

    /// The folder of initdb and pg_ctl (the highest version under
    /// /usr/lib/postgresql), or empty when PostgreSQL is not installed.
    static QString binDir();

    /// Creates and starts the cluster, with the database `database` and the
    /// user User() whose password is in passFile(). `fsync` false makes the
    /// server faster and a crash of the machine able to lose its data (right
    /// for tests). False with the reason in `*why`.
    bool start(const QString& database, bool fsync, QString* why);
    void stop();
    /// One more database `database` on the running server (a test's own,
    /// where the tests of one program share a server). False with the reason
    /// in `*why`.
    bool createDatabase(const QString& database, QString* why);
    bool running() const { return running_; }

    static QString user() { return QStringLiteral("tk40m"); }
    quint16 port() const { return port_; }
    /// "postgresql://tk40m@127.0.0.1:PORT/DATABASE".
    QString url() const;
    /// The same for another of its databases.
    QString url(const QString& database) const;
    /// A password file in the form of ~/.pgpass for the cluster (mode 0600);
    /// set PGPASSFILE to it to connect.
    QString passFile() const { return passFile_; }
    /// The server's log.
    QString log() const;

private:
    /// Runs a program of binDir() as the cluster's owner; its output into
    /// `*output`; true when it exits with 0.
    bool runAsOwner(const QString& program, const QStringList& args, QString* output,
                    int timeoutMs = 60000);

    QTemporaryDir dir_;
    QString data_;
    QString passFile_;
    QString database_;
    quint16 port_ = 0;
    bool running_ = false;
    bool asNobody_ = false;
};

} // namespace testsupport
