// A tiny tmpfs mounted for a test, to fill a disk for real: the writes that
// fail there fail as on a full production-line PC. Mounting needs root (or a
// user namespace); a test without it is skipped with the reason.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>

namespace testsupport
{

class TinyFs
{
public:
    /// Mounts a tmpfs of `size` ("16k") on a fresh folder; why not in error().
    explicit TinyFs(const char* size = "16k")
    {
        const QByteArray options = QByteArray("size=") + size;
        if (!dir_.isValid()) {
            error_ = QStringLiteral("no temporary folder");
        } else if (::mount("tk40m-test", QFile::encodeName(dir_.path()).constData(), "tmpfs", 0,
                           options.constData()) != 0) {
            error_ = QStringLiteral("mounting a %1 tmpfs was refused (%2): run the test as root "
                                    "to check a full disk")
                         .arg(QLatin1String(size), QString::fromLocal8Bit(std::strerror(errno)));
        } else {
            mounted_ = true;
        }
    }
    ~TinyFs()
    {
        if (mounted_)
            ::umount2(QFile::encodeName(dir_.path()).constData(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    QString error() const { return error_; }
    QString path(const QString& name) const { return dir_.filePath(name); }

    /// Fills the disk to its last byte with a file named `name`.
    void fill(const QString& name = QStringLiteral("filler"))
    {
        QFile f(path(name));
        if (!f.open(QIODevice::WriteOnly))
            return;
        const QByteArray block(512, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        // The last partial block.
        for (int i = 0; i < 512 && f.write("x", 1) == 1 && f.flush(); ++i) {
        }
    }

private:
    QTemporaryDir dir_;
    bool mounted_ = false;
    QString error_;
};

} // namespace testsupport
