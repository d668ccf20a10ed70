#include "portlock.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>
#endif

namespace serial
{

namespace
{

/// The program's name and PID as a holder is told.
QString holderText(qint64 pid, const QString& program)
{
    if (pid <= 0)
        return QString();
    return program.isEmpty() ? QStringLiteral("PID %1").arg(pid)
                             : QStringLiteral("%1, PID %2").arg(program).arg(pid);
}

#ifdef Q_OS_UNIX
QString programOf(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLocal8Bit(comm.readAll()).trimmed();
}
#endif

QString inUseText(const QString& device, const QString& holder)
{
    return QStringLiteral("%1 is in use by another program%2; close it there first, or use "
                          "another port")
        .arg(device, holder.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(holder));
}

} // namespace

PortLock::PortLock() = default;

PortLock::~PortLock()
{
    release();
}

QString PortLock::inUse(const QString& device)
{
    return inUseText(device, holder(device));
}

void PortLock::release()
{
    if (file_)
        file_->unlock();
    file_.reset();
}

QString PortLock::lockFilePath(const QString& device)
{
    // As QSerialPort names it: the device's path without "/dev/", each '/'
    // made '_', after "LCK..", in the first lock folder that can be used.
    QString name = device;
    if (name.startsWith(QLatin1String("/dev/")))
        name = name.mid(5);
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    name.prepend(QLatin1String("/LCK.."));
    static const char* const folders[] = {"/var/lock",         "/etc/locks", "/var/spool/locks",
                                          "/var/spool/uucp",   "/tmp",       "/var/tmp",
                                          "/var/lock/lockdev", "/run/lock"};
    for (const char* f : folders) {
        const QString folder = QString::fromLatin1(f);
        const QFileInfo info(folder);
        if (info.isReadable() && (QFile::exists(folder + name) || info.isWritable()))
            return folder + name;
    }
    return QString();
}

/// Who holds QSerialPort's lock file for `device`, empty when nobody.
static QString lockFileHolder(const QString& device)
{
    const QString path = PortLock::lockFilePath(device);
    if (path.isEmpty() || !QFile::exists(path))
        return QString();
    QLockFile probe(path);
    qint64 pid = 0;
    QString host, program;
    if (!probe.getLockInfo(&pid, &host, &program))
        return QString();
    return holderText(pid, program);
}

#ifdef Q_OS_UNIX

namespace
{

/// Who holds the advisory lock on `device`, from /proc/locks.
QString advisoryHolder(const QString& device)
{
    struct stat st {
    };
    if (::stat(QFile::encodeName(device).constData(), &st) != 0)
        return QString();
    // "1: FLOCK  ADVISORY  WRITE 1234 00:19:5 0 EOF": the device node is
    // named by its file system's major:minor (hex) and its inode.
    const QString node = QStringLiteral("%1:%2:%3")
                             .arg(major(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(minor(st.st_dev), 2, 16, QLatin1Char('0'))
                             .arg(quint64(st.st_ino));
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    // Read whole: a file of /proc tells no size, so atEnd() is true at once.
    const QList<QByteArray> lines = locks.readAll().split('\n');
    const qint64 self = ::getpid();
    for (const QByteArray& line : lines) {
        const QStringList w = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        // A lock someone waits for has "->" before its type.
        const int at = w.indexOf(QStringLiteral("FLOCK"));
        if (at < 0 || w.size() < at + 5 || w[at + 4].compare(node, Qt::CaseInsensitive) != 0)
            continue;
        const qint64 pid = w[at + 3].toLongLong();
        if (pid != self)
            return holderText(pid, programOf(pid));
    }
    return QString();
}

} // namespace

QString PortLock::holder(const QString& device)
{
    QString h = advisoryHolder(device);
    if (h.isEmpty())
        h = lockFileHolder(device);
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (h.isEmpty() && !canonical.isEmpty() && canonical != device)
        h = lockFileHolder(canonical);
    return h;
}

QString PortLock::take(int fd, const QString& device, bool lockFile)
{
    release();
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK)
            return inUseText(device, holder(device));
        return QStringLiteral("cannot lock %1: %2")
            .arg(device, QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (lockFile) {
        // Named as QSerialPort names it for the device itself, whatever link
        // led here: the console opens the device by its own path.
        const QString canonical = QFileInfo(device).canonicalFilePath();
        const QString path = lockFilePath(canonical.isEmpty() ? device : canonical);
        if (!path.isEmpty()) {
            auto f = std::make_unique<QLockFile>(path);
            // A lock file whose program has ended is stale at once.
            f->setStaleLockTime(0);
            if (!f->tryLock()) {
                ::flock(fd, LOCK_UN);
                if (f->error() == QLockFile::LockFailedError)
                    return inUseText(device, holder(device));
                // A lock folder that can't be written (no permission) is no
                // reason to refuse: the advisory lock holds.
            } else {
                file_ = std::move(f);
            }
        }
    }
    // Further opens fail with EBUSY (root still gets through: the advisory
    // lock stops the project's own programs there).
    ::ioctl(fd, TIOCEXCL);
    return QString();
}

#else

QString PortLock::holder(const QString& device)
{
    return lockFileHolder(device);
}

QString PortLock::take(int, const QString&, bool)
{
    return QString();
}

#endif

} // namespace serial
