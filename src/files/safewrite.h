// Writing a whole file safely. A regular file (or a new one) is written to a
// temporary file in the same folder, flushed and synced to the disk, and only
// then renamed over the old one: a full disk, a failed sync or a crash leaves
// the earlier file as it was. A path that is no regular file is never
// replaced: a device (a serial port, /dev/full) or a FIFO is written in
// place, a directory or a socket is refused. A symbolic link is followed: the
// file it points to is replaced, the link stays.
#pragma once

#include <QByteArray>
#include <QString>

namespace files
{

/// What a path names, after its symbolic links are followed.
enum class Kind {
    Missing,   ///< nothing there yet (its folder may exist)
    Regular,   ///< a regular file
    Device,    ///< a character or block device
    Fifo,      ///< a named pipe
    Directory, ///< a folder
    Other,     ///< a socket or anything else
};

struct Target {
    Kind kind = Kind::Missing;
    QString path;  ///< where the bytes go: the path with its links followed
    QString error; ///< the path could not be looked at (a loop of links, no permission)
};

/// Looks at `path`, following symbolic links (a link to nothing names the
/// file it would create).
Target inspect(const QString& path);

/// Writes `bytes` to `path` as described above. Empty on success, else a
/// message that names the path and says what failed and what was left.
QString writeFile(const QString& path, const QByteArray& bytes);

/// Syncs a file open for writing (`fd` its descriptor) to the disk; empty on
/// success, else the reason. A device or pipe that takes no sync is no error.
QString syncDescriptor(int fd);

} // namespace files
