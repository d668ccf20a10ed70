/*
 * Drives PostgreSQL's own command-line tools as child processes to build, start and stop a
 * disposable server. The start sequence picks the newest installed tools, prepares folders and a
 * password file, runs initdb, tries pg_ctl on changing ports, then writes the client password file
 * and creates the first database. Server-side tools go through runAsOwner(), which drops from root
 * to "nobody", while createdb connects over TCP as the calling user. The running_ flag gates both
 * createDatabase() and stop(), and port_ and passFile_ set during start are what later connections
 * rely on.
 */
#include "pgcluster.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport
{

namespace
{

constexpr char Password[] = "tk40m-throwaway-secret";

/// A TCP port on the loopback address that nobody listens on now.
quint16 freePort()
{
    // Binding to port 0 lets the kernel choose a free port, and getsockname() reads the choice
    // back. The socket is closed again before the server starts, so another process can take the
    // port in between; start() retries for that reason. 0 means that no port was found.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

bool chownTo(const QString& path, const passwd* pw)
{
    return ::chown(QFile::encodeName(path).constData(), pw->pw_uid, pw->pw_gid) == 0;
}

} // namespace

QString PgCluster::binDir()
{
    QDir base(QStringLiteral("/usr/lib/postgresql"));
    QStringList versions = base.entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Compared as numbers, highest first: as text "9" would come before "16". A name that is not a
    // whole number, such as "9.6", converts to 0 and goes last.
    std::sort(versions.begin(), versions.end(),
              [](const QString& a, const QString& b) { return a.toInt() > b.toInt(); });
    for (const QString& v : versions) {
        const QString bin = base.filePath(v + QStringLiteral("/bin"));
        if (QFile::exists(bin + QStringLiteral("/initdb")) &&
            QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return QString();
}

bool PgCluster::runAsOwner(const QString& program, const QStringList& args, QString* output,
                           int timeoutMs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    // "nobody" may have no access to the caller's working directory, so the child starts in the
    // cluster's own folder.
    p.setWorkingDirectory(dir_.path());
    const QString exe = binDir() + QLatin1Char('/') + program;
    if (asNobody_)
        p.start(
            QStringLiteral("runuser"),
            QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--"), exe} +
                args);
    else
        p.start(exe, args);
    const bool ended = p.waitForFinished(timeoutMs);
    *output = QString::fromLocal8Bit(p.readAll());
    if (!ended) {
        // What was printed up to the timeout has been read already. The short second wait lets the
        // killed child be collected before p is destroyed.
        p.kill();
        p.waitForFinished(2000);
        *output += QStringLiteral("\n(%1 still ran after %2 ms)").arg(program).arg(timeoutMs);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool PgCluster::start(const QString& database, bool fsync, QString* why)
{
    if (binDir().isEmpty()) {
        *why = QStringLiteral("PostgreSQL's initdb and pg_ctl are not installed "
                              "(/usr/lib/postgresql/*/bin; Debian: postgresql)");
        return false;
    }
    if (!dir_.isValid()) {
        *why = QStringLiteral("no temporary folder: %1").arg(dir_.errorString());
        return false;
    }
    database_ = database;
    asNobody_ = ::geteuid() == 0;
    // The entry lives in static storage of the C library, so it is used only within this call and
    // never freed.
    const passwd* nobody = asNobody_ ? ::getpwnam("nobody") : nullptr;
    if (asNobody_ && !nobody) {
        *why = QStringLiteral("running as root and there is no user 'nobody' to run the server");
        return false;
    }
    data_ = dir_.filePath(QStringLiteral("data"));
    const QString socketDir = dir_.filePath(QStringLiteral("socket"));
    const QString pwFile = dir_.filePath(QStringLiteral("initdb-password"));
    passFile_ = dir_.filePath(QStringLiteral("pgpass"));
    if (!QDir().mkpath(data_) || !QDir().mkpath(socketDir)) {
        *why = QStringLiteral("can't create %1").arg(data_);
        return false;
    }
    {
        // The inner scope closes the file, which flushes it, before initdb reads it. sizeof counts
        // the terminating zero that write() leaves out, hence the 1 taken off.
        QFile pw(pwFile);
        if (!pw.open(QIODevice::WriteOnly) || pw.write(Password) != qint64(sizeof Password - 1)) {
            *why = QStringLiteral("%1: %2").arg(pwFile, pw.errorString());
            return false;
        }
    }
    if (asNobody_) {
        // The owner must reach its folders through the temporary one.
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0711);
        // The server's user must own the data folder, create its socket in the socket folder and
        // read the password file.
        if (!chownTo(data_, nobody) || !chownTo(socketDir, nobody) || !chownTo(pwFile, nobody)) {
            *why = QStringLiteral("can't hand %1 to 'nobody'").arg(data_);
            return false;
        }
    }
    ::chmod(QFile::encodeName(data_).constData(), 0700);
    QString out;
    // The scram-sha-256 method applies to socket and TCP connections alike, so every client needs
    // the password. Syncing to disk is skipped because the cluster doesn't outlive the test.
    if (!runAsOwner(QStringLiteral("initdb"),
                    {QStringLiteral("-D"), data_, QStringLiteral("-U"), user(),
                     QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--pwfile=") + pwFile,
                     QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--no-locale"),
                     QStringLiteral("--no-sync")},
                    &out)) {
        *why = QStringLiteral("initdb failed: %1").arg(out.right(2000));
        return false;
    }
    QFile::remove(pwFile);
    // Each attempt takes a new port, in case the last one was taken before the server bound it.
    // pg_ctl waits up to 60 s by itself; the 70 s limit is longer so that its own error message
    // arrives first.
    for (int attempt = 0; attempt < 5 && !running_; ++attempt) {
        port_ = freePort();
        QStringList options{QStringLiteral("-c listen_addresses=127.0.0.1"),
                            QStringLiteral("-p %1").arg(port_),
                            QStringLiteral("-c unix_socket_directories=%1").arg(socketDir)};
        if (!fsync)
            options << QStringLiteral("-c fsync=off -c synchronous_commit=off "
                                      "-c full_page_writes=off");
        if (runAsOwner(QStringLiteral("pg_ctl"),
                       {QStringLiteral("-D"), data_, QStringLiteral("-l"),
                        data_ + QStringLiteral("/server.log"), QStringLiteral("-w"),
                        QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
                        options.join(QLatin1Char(' ')), QStringLiteral("start")},
                       &out, 70000))
            running_ = true;
    }
    if (!running_) {
        *why = QStringLiteral("pg_ctl start failed: %1 %2").arg(out, log().right(2000));
        return false;
    }
    {
        QFile pass(passFile_);
        // One line for TCP and one for the socket, whose folder stands in the host field; "*"
        // covers databases created later. The first arg() fills both %1 with the port, and the
        // second fills %2 to %4 with user, password and folder. The port is settled only once the
        // server runs, so the file can't be written earlier.
        if (!pass.open(QIODevice::WriteOnly) ||
            pass.write(QStringLiteral("127.0.0.1:%1:*:%2:%3\n%4:%1:*:%2:%3\n")
                           .arg(port_)
                           .arg(user(), QLatin1String(Password), socketDir)
                           .toUtf8()) < 0) {
            *why = QStringLiteral("%1: %2").arg(passFile_, pass.errorString());
            return false;
        }
        pass.close();
        // The client library ignores a password file others may read.
        ::chmod(QFile::encodeName(passFile_).constData(), 0600);
    }
    // Comes last because it needs running_ set and the password file in place. On failure here the
    // server keeps running until stop() or the destructor.
    return createDatabase(database, why);
}

bool PgCluster::createDatabase(const QString& database, QString* why)
{
    if (!running_) {
        *why = QStringLiteral("the server is not running");
        return false;
    }
    // Not run through runAsOwner(): the password file belongs to the calling user with mode 0600,
    // so "nobody" couldn't read it.
    QProcess create;
    create.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PGPASSFILE"), passFile_);
    create.setProcessEnvironment(env);
    create.start(binDir() + QStringLiteral("/createdb"),
                 {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                  QString::number(port_), QStringLiteral("-U"), user(), database});
    if (!create.waitForFinished(30000) || create.exitCode() != 0) {
        *why = QStringLiteral("createdb failed: %1").arg(QString::fromLocal8Bit(create.readAll()));
        return false;
    }
    return true;
}

void PgCluster::stop()
{
    // Makes a second call harmless, such as the destructor's after an explicit stop().
    if (!running_)
        return;
    QString out;
    // Immediate mode skips the shutdown checkpoint, which is no loss for data about to be deleted.
    // Waiting for the end matters because the destructor removes the folder right after this.
    runAsOwner(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("immediate"),
                QStringLiteral("-w"), QStringLiteral("stop")},
               &out, 30000);
    running_ = false;
}

QString PgCluster::url() const
{
    return url(database_);
}

QString PgCluster::url(const QString& database) const
{
    // Carries no password; the client finds it through PGPASSFILE.
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(user()).arg(port_).arg(database);
}

QString PgCluster::log() const
{
    // Empty when the file can't be opened, as when the server never got far enough to write it.
    // start() quotes its tail in the failure message.
    QFile f(data_ + QStringLiteral("/server.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

} // namespace testsupport
