/*
 * Writes a whole file so that a failure before the final rename leaves the old content in place.
 * On Unix, inspect() follows links to the real target and names its kind, and writeFile() chooses
 * by that kind: devices and pipes are written in place, folders and other kinds are refused, and
 * the rest goes through a temporary file that is filled, synced and renamed over the target.
 * Elsewhere QSaveFile does that work. Errors travel as text, and an empty string means success.
 */
#include "safewrite.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace files
{

#ifdef Q_OS_UNIX

namespace
{

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

/// Writes all of `bytes` to `fd`; 0 or the errno of the failure.
int writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    // write() may take only part of the bytes, so the loop goes on from `done`; a signal that
    // interrupts it before anything is written just means another try.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        // A return of 0 with bytes left sets no errno, so it is reported as EIO; going round again
        // might never end.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += n;
    }
    return 0;
}

// Links don't arrive here, as inspect() follows them first; a socket, for one, comes out as Other,
// which writeFile() refuses.
Kind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return Kind::Regular;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return Kind::Device;
    if (S_ISFIFO(mode))
        return Kind::Fifo;
    if (S_ISDIR(mode))
        return Kind::Directory;
    return Kind::Other;
}

/// Writes in place into a device or FIFO: nothing is created or replaced.
QString writeInPlace(const Target& t, const QString& shown, const QByteArray& bytes)
{
    const QByteArray p = QFile::encodeName(t.path);
    // A FIFO with no reader would block the program for good: refused.
    const int fd = ::open(p.constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC |
                                             (t.kind == Kind::Fifo ? O_NONBLOCK : 0));
    if (fd < 0) {
        // Saved at once, because later calls may change errno.
        const int e = errno;
        // ENXIO is how a non-blocking open for writing reports a pipe without a reader.
        if (t.kind == Kind::Fifo && e == ENXIO)
            return QStringLiteral("cannot write %1: a named pipe that nobody reads").arg(shown);
        return QStringLiteral("cannot write %1: %2").arg(shown, errnoText(e));
    }
    // Blocking is restored once a reader is known, so that a full pipe makes write() wait instead
    // of failing with EAGAIN.
    if (t.kind == Kind::Fifo)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    int e = writeAll(fd, bytes);
    QString error;
    if (e == 0)
        error = syncDescriptor(fd);
    // The descriptor is closed in every case, but its error counts only when the write and the
    // sync went well, so the first failure is the one told.
    if (::close(fd) != 0 && e == 0 && error.isEmpty())
        e = errno;
    if (e != 0)
        return QStringLiteral("cannot write %1 (%2, written in place): %3")
            .arg(shown,
                 t.kind == Kind::Fifo ? QStringLiteral("a named pipe") : QStringLiteral("a device"),
                 errnoText(e));
    if (!error.isEmpty())
        return QStringLiteral("cannot write %1: %2").arg(shown, error);
    return QString();
}

} // namespace

Target inspect(const QString& path)
{
    // Test `error` first: `kind` and `path` are filled in only when the target was resolved.
    Target t;
    QString current = path;
    // Links are followed one at a time, so that a link to nothing still names
    // the file it would create; 40 is the kernel's own limit.
    for (int hops = 0; hops <= 40; ++hops) {
        const QByteArray p = QFile::encodeName(current);
        struct stat st {
        };
        // lstat() looks at the link itself, where stat() would follow it. ENOENT also comes from a
        // missing folder in the path; that counts as Missing here and fails later, when the
        // temporary file is made.
        if (::lstat(p.constData(), &st) != 0) {
            if (errno == ENOENT) {
                t.kind = Kind::Missing;
                t.path = current;
                return t;
            }
            t.error = errnoText(errno);
            return t;
        }
        if (!S_ISLNK(st.st_mode)) {
            t.kind = kindOf(st.st_mode);
            t.path = current;
            return t;
        }
        char buf[4096];
        const ssize_t n = ::readlink(p.constData(), buf, sizeof buf - 1);
        if (n < 0) {
            t.error = errnoText(errno);
            return t;
        }
        // readlink() adds no terminating zero, so the length has to come from `n`.
        const QString target = QFile::decodeName(QByteArray(buf, int(n)));
        // A relative link counts from the folder that holds it, not from the working directory:
        // /a/b pointing to ../c/d becomes /a/../c/d.
        current = QDir::isAbsolutePath(target) ? target
                                               : QFileInfo(current).absoluteDir().filePath(target);
    }
    // Links that point at each other end here: lstat() doesn't follow the last link, so only the
    // hop count stops them.
    t.error = errnoText(ELOOP);
    return t;
}

QString syncDescriptor(int fd)
{
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // Devices and pipes that keep nothing take no sync.
        if (errno == EINVAL || errno == EROFS || errno == ENOTSUP)
            return QString();
        return errnoText(errno);
    }
    return QString();
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    const Target t = inspect(path);
    if (!t.error.isEmpty())
        return QStringLiteral("cannot write %1: %2").arg(path, t.error);
    switch (t.kind) {
    case Kind::Directory:
        return QStringLiteral("cannot write %1: it is a folder").arg(path);
    case Kind::Other:
        return QStringLiteral("cannot write %1: it is neither a file nor a device").arg(path);
    case Kind::Device:
    case Kind::Fifo:
        return writeInPlace(t, path, bytes);
    case Kind::Missing:
    case Kind::Regular:
        break;
    }

    const bool existed = t.kind == Kind::Regular;
    // True only until the rename, so failed(), which appends it, must not be used after that.
    const QString kept = existed ? QStringLiteral("; the file there before is unchanged")
                                 : QStringLiteral("; no file was made");
    const QFileInfo target(t.path);
    // The temporary file sits in the target's own folder because rename() can't cross file
    // systems. For data.csv the pattern is .data.csv.XXXXXX.
    QByteArray temp = QFile::encodeName(
        target.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX").arg(target.fileName())));
    // mkostemp() writes the name it chose over the X's, so from here on `temp` holds the real file
    // name.
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot write %1: %2%3").arg(path, errnoText(errno), kept);
    auto failed = [&](const QString& what) {
        ::unlink(temp.constData());
        return QStringLiteral("cannot write %1: %2%3").arg(path, what, kept);
    };
    // The new file keeps the old one's permissions; a new one gets the
    // usual ones (0666 less the umask), not the temporary file's 0600.
    struct stat old {
    };
    mode_t mode = 0;
    if (existed && ::stat(QFile::encodeName(t.path).constData(), &old) == 0) {
        // The mask keeps the permission, set-id and sticky bits and drops the file type.
        mode = old.st_mode & 07777;
    } else {
        // umask() can't be read without being set, so it is set to 0 and put back at once.
        // fchmod() ignores the umask, hence the sum by hand: 0666 with a umask of 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        mode = 0666 & ~mask;
    }
    if (::fchmod(fd, mode) != 0) {
        // Kept before close(), which may overwrite errno.
        const int e = errno;
        ::close(fd);
        return failed(errnoText(e));
    }
    if (const int e = writeAll(fd, bytes); e != 0) {
        ::close(fd);
        return failed(errnoText(e));
    }
    // The data must be on the disk before the rename; otherwise a crash could leave the target's
    // name on a file with missing content.
    if (const QString e = syncDescriptor(fd); !e.isEmpty()) {
        ::close(fd);
        return failed(e);
    }
    // Some file systems report a failed write only at close, so this too is checked while the old
    // file still stands.
    if (::close(fd) != 0)
        return failed(errnoText(errno));
    // Replaces the target in one step: whoever opens it gets the old content or the new, not a
    // mixture.
    if (::rename(temp.constData(), QFile::encodeName(t.path).constData()) != 0)
        return failed(errnoText(errno));
    // The rename itself is on the disk once the folder is synced.
    const int dir = ::open(QFile::encodeName(target.absolutePath()).constData(),
                           O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that can't be opened is left unsynced without an error. If its sync fails, the text
    // returned is not empty although the new content is already in place.
    if (dir >= 0) {
        const QString e = syncDescriptor(dir);
        ::close(dir);
        if (!e.isEmpty())
            return QStringLiteral("%1 was written, but its folder could not be synced: %2")
                .arg(path, e);
    }
    return QString();
}

#else // not Q_OS_UNIX

Target inspect(const QString& path)
{
    Target t;
    const QFileInfo info(path);
    // A link to nothing doesn't count as existing, so it keeps its own path and comes out as
    // Missing.
    t.path = info.exists() && info.isSymLink() ? info.symLinkTarget() : path;
    const QFileInfo target(t.path);
    if (!target.exists())
        t.kind = Kind::Missing;
    else if (target.isDir())
        t.kind = Kind::Directory;
    else if (target.isFile())
        t.kind = Kind::Regular;
    else
        t.kind = Kind::Other;
    return t;
}

QString syncDescriptor(int)
{
    // Nothing is synced here, and the empty string reads as success.
    return QString();
}

QString writeFile(const QString& path, const QByteArray& bytes)
{
    const Target t = inspect(path);
    if (t.kind == Kind::Directory)
        return QStringLiteral("cannot write %1: it is a folder").arg(path);
    if (t.kind == Kind::Other)
        return QStringLiteral("cannot write %1: it is not a regular file").arg(path);
    // QSaveFile writes a temporary file and renames it over the old one on
    // commit(), which flushes it to the disk first.
    QSaveFile out(t.path);
    // The steps run in order and stop at the first failure, a short write included; without
    // commit() QSaveFile discards its temporary file.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        return QStringLiteral("cannot write %1: %2; the file there before is unchanged")
            .arg(path, out.errorString());
    return QString();
}

#endif

} // namespace files
