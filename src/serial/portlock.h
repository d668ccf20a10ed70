// Taking a serial port for one program alone. Two programs on one line would
// each take the other's replies for their own; so every program of the
// project takes the port exclusively, in every way the others honour:
//
// - an advisory lock on the open device (flock, LOCK_EX): the client and the
//   console both take it, whatever path they opened the device by;
// - the lock file QSerialPort takes (/var/lock/LCK..ttyUSB0, holding the
//   owner's PID and program name), which the console's QSerialPort and other
//   Qt programs honour;
// - the kernel's exclusive mode (TIOCEXCL): further opens fail with EBUSY
//   (except for root). Pseudo-terminals take it too.
//
// Linux (POSIX) only; elsewhere nothing is taken and nothing refused.
#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace serial
{

class PortLock
{
public:
    PortLock();
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    /// Takes the device `device`, open as `fd`: the advisory lock, the
    /// kernel's exclusive mode and, when `lockFile`, QSerialPort's lock file.
    /// Empty on success; else a message that names the port and, where it
    /// can be found, the program that holds it, and nothing stays taken.
    QString take(int fd, const QString& device, bool lockFile = true);
    /// Gives the lock file back (the advisory lock and the exclusive mode go
    /// with the descriptor's close).
    void release();

    /// The lock file QSerialPort takes for `device` ("/var/lock/LCK..pts_3"
    /// for /dev/pts/3), empty when no lock folder can be used.
    static QString lockFilePath(const QString& device);
    /// "tk40m, PID 1234": who holds the port at `device`: the advisory lock
    /// on it (from /proc/locks), else QSerialPort's lock file for it (by the
    /// path given and by the device's own path); empty when unknown.
    static QString holder(const QString& device);
    /// The refusal for `device` when another program holds it: "… is in use
    /// by another program (tk40m, PID 1234); close it there first, or use
    /// another port", the holder left out when it can't be found.
    static QString inUse(const QString& device);

private:
    std::unique_ptr<QLockFile> file_;
};

} // namespace serial
