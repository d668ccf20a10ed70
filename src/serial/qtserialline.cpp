#include "qtserialline.h"

#include <QFile>
#include <QFileInfo>
#include <QSerialPort>

#include <algorithm>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

namespace serial
{

using std::chrono::milliseconds;

namespace
{

/// Why QSerialPort could not open `device`, naming it.
QString openRefusal(const QString& device, QSerialPort::SerialPortError e, const QString& text)
{
    if (e != QSerialPort::PermissionError)
        return QStringLiteral("cannot open %1: %2").arg(device, text);
#ifdef Q_OS_UNIX
    // A device this user may not open and a port another program holds (its
    // lock file, the kernel's exclusive mode) both come as a permission
    // error: the device's own permissions tell them apart.
    const QFileInfo info(device);
    if (info.exists() && !info.isWritable() && PortLock::holder(device).isEmpty()) {
        QString error = QStringLiteral("cannot open %1: %2").arg(device, text);
#ifdef Q_OS_LINUX
        // On Debian serial devices belong to the group dialout.
        error += QStringLiteral("; to use serial ports, add yourself to the group dialout "
                                "with 'sudo adduser $USER dialout', then log in again");
#endif
        return error;
    }
#endif
    // Elsewhere a port another program has open is refused as access denied.
    return PortLock::inUse(device);
}

/// Marks the line as in one of QSerialPort's own blocking waits while it
/// lives.
class WaitScope
{
public:
    explicit WaitScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~WaitScope() { flag_ = was_; }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace

QtSerialLine::QtSerialLine() = default;

QtSerialLine::~QtSerialLine()
{
    close();
}

bool QtSerialLine::open(const QString& device, const LineSettings& settings, QString* error)
{
    close();
    auto port = std::make_unique<QSerialPort>();
    port->setPortName(device);
    if (!port->open(QIODevice::ReadWrite)) {
        *error = openRefusal(device, port->error(), port->errorString());
        return false;
    }
#ifdef Q_OS_UNIX
    // QSerialPort took its lock file and the kernel's exclusive mode; the
    // advisory lock on the device is what the project's other lines honour,
    // whatever path they name the device by.
    if (const QString refused = lock_.take(int(port->handle()), device, false);
        !refused.isEmpty()) {
        port->close();
        *error = refused;
        return false;
    }
#endif
    // QSerialPort reports a read error whenever a read notification of the
    // event loop finds nothing to read: with the line set up as it is (VMIN
    // and VTIME 0) a read then returns 0, which it takes for a failure. That
    // happens on a healthy line when a write's wait has already taken the
    // bytes that the notification was for (two requests close together). So
    // a report means the device is gone only when it really is: its node has
    // disappeared, the line is hung up (a pseudo-terminal whose far end
    // closed, an adapter pulled out), or the reports keep coming without a
    // byte in between. The line's own waits judge their errors themselves.
    QObject::connect(port.get(), &QSerialPort::errorOccurred, port.get(),
                     [this](QSerialPort::SerialPortError e) { errorReported(int(e)); });
    // Bytes the port has read for us: told at once (a blocking wait of the
    // client's reads them itself; it sets no events).
    QObject::connect(port.get(), &QSerialPort::readyRead, port.get(), [this] {
        const ReportScope inReport;
        tellArrived();
    });
    port_ = std::move(port);
    device_ = device;
    notes_.clear();
    modemLinesRefused_ = false;
    errorsInARow_ = 0;
    reportsInARow_ = 0;
    lost_.clear();
    if (!configure(settings, error)) {
        close();
        return false;
    }
    raiseModemLines();
#ifdef Q_OS_UNIX
    // USB adapters hold received bytes until their latency timer runs out
    // (16 ms by default) unless the driver is told to hand them on at once.
    lowLatencyRefusal_ = askLowLatency(port_->handle());
#else
    lowLatencyRefusal_ = askLowLatency(-1);
#endif
    discardInput();
    return true;
}

bool QtSerialLine::configure(const LineSettings& settings, QString* error)
{
    const QSerialPort::Parity parity = settings.parity == Parity::None  ? QSerialPort::NoParity
                                       : settings.parity == Parity::Odd ? QSerialPort::OddParity
                                                                        : QSerialPort::EvenParity;
    const QSerialPort::StopBits stop =
        settings.stopBits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop;
    bool ok = port_->setBaudRate(settings.baud) && port_->setDataBits(QSerialPort::Data8);
    if (ok && !port_->setParity(parity)) {
        ok = parityDroppedByTerminal();
        if (ok)
            port_->clearError();
    }
    ok = ok && port_->setStopBits(stop) && port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        *error = QStringLiteral("cannot set up %1 at %2: %3")
                     .arg(device_, settings.text(), port_->errorString());
        port_->clearError();
        return false;
    }
    parityKept_ = true;
#ifdef Q_OS_UNIX
    // As on the POSIX line, a byte with a parity error reads as 0 and the CRC
    // then refuses the frame; QSerialPort would pass it on as it came.
    termios t{};
    if (::tcgetattr(int(port_->handle()), &t) == 0) {
        if (settings.parity == Parity::None) {
            t.c_iflag &= ~tcflag_t(INPCK);
        } else {
            t.c_iflag &= ~tcflag_t(IGNPAR | PARMRK);
            t.c_iflag |= INPCK;
        }
        // A pseudo-terminal took the parity bit and dropped it.
        parityKept_ = settings.parity == Parity::None || (t.c_cflag & PARENB);
        ok = ::tcsetattr(int(port_->handle()), TCSANOW, &t) == 0;
    } else {
        ok = false;
    }
    if (!ok) {
        *error = QStringLiteral("cannot set up %1 at %2: %3")
                     .arg(device_, settings.text(), QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
#endif
    settings_ = settings;
    return true;
}

bool QtSerialLine::hasModemLines() const
{
    if (!port_ || !port_->isOpen() || modemLinesRefused_)
        return false;
#ifdef Q_OS_UNIX
    // A pseudo-terminal has none: asking for them fails with ENOTTY (EINVAL
    // on some drivers).
    int status = 0;
    return !(::ioctl(int(port_->handle()), TIOCMGET, &status) == -1 &&
             (errno == ENOTTY || errno == EINVAL));
#else
    return true;
#endif
}

bool QtSerialLine::parityDroppedByTerminal() const
{
#ifdef Q_OS_UNIX
    // A pseudo-terminal takes the settings and drops the parity bit; the C
    // library, reading them back, then calls them an invalid argument.
    termios t{};
    return !hasModemLines() && ::tcgetattr(int(port_->handle()), &t) == 0 && !(t.c_cflag & PARENB);
#else
    return false;
#endif
}

bool QtSerialLine::setModemLine(bool dtr, bool state, QString* error)
{
    if (!hasModemLines())
        return Line::setModemLine(dtr, state, error);
    if (dtr ? port_->setDataTerminalReady(state) : port_->setRequestToSend(state))
        return true;
    *error = QStringLiteral("%1 not set on %2: %3")
                 .arg(dtr ? QStringLiteral("DTR") : QStringLiteral("RTS"), device_,
                      port_->errorString());
    if (modemLineRefused())
        notes_ << *error;
    port_->clearError();
    return false;
}

bool QtSerialLine::modemLineRefused()
{
#ifdef Q_OS_UNIX
    // hasModemLines() asked the terminal already.
    return false;
#else
    // Windows can't be asked: a driver without the lines (many virtual COM
    // ports) refuses the request, as a vanished device does not.
    if (port_->error() == QSerialPort::ResourceError || port_->error() == QSerialPort::NoError)
        return false;
    modemLinesRefused_ = true;
    return true;
#endif
}

void QtSerialLine::raiseModemLines()
{
    // A missing line is no failed port.
    if (!hasModemLines()) {
        notes_ << QStringLiteral("%1 has no modem lines (DTR, RTS)").arg(device_);
        return;
    }
    if (!port_->setDataTerminalReady(true)) {
        notes_ << QStringLiteral("DTR not raised on %1: %2").arg(device_, port_->errorString());
        const bool none = modemLineRefused();
        port_->clearError();
        if (none)
            return;
    }
    if (!port_->setRequestToSend(true)) {
        notes_ << QStringLiteral("RTS not raised on %1: %2").arg(device_, port_->errorString());
        port_->clearError();
    }
}

void QtSerialLine::close()
{
    // QSerialPort's close ends the kernel's exclusive mode and gives its lock
    // file back; the advisory lock goes with the descriptor.
    if (port_) {
        port_->disconnect();
        port_->close();
        // The port may be the one whose report is being handled.
        dispose(port_.release());
    }
    lock_.release();
    lost_.clear();
}

void QtSerialLine::markLost(const QString& reason)
{
    if (!lost_.isEmpty())
        return;
    lost_ = reason;
    port_->clearError();
    if (port_->isOpen())
        port_->close();
}

void QtSerialLine::errorReported(int error)
{
    const auto e = QSerialPort::SerialPortError(error);
    if (waiting_ || !lost_.isEmpty() || !port_)
        return;
    if (e != QSerialPort::ResourceError && e != QSerialPort::DeviceNotFoundError &&
        e != QSerialPort::ReadError)
        return;
    QString reason = e == QSerialPort::DeviceNotFoundError
                         ? QStringLiteral("%1 is gone").arg(device_)
                         : probeLost();
    if (reason.isEmpty() && ++reportsInARow_ >= PersistingErrorReports)
        reason = QStringLiteral("cannot read from %1: %2 errors in a row and no byte read")
                     .arg(device_)
                     .arg(reportsInARow_);
    if (reason.isEmpty()) {
        port_->clearError();
        return;
    }
    const ReportScope inReport;
    markLost(reason);
    // The last thing done here: whoever is told may close and drop the line.
    tellLost(reason);
}

QString QtSerialLine::probeLost() const
{
    if (!port_->isOpen())
        return QStringLiteral("%1 is gone").arg(device_);
#ifdef Q_OS_UNIX
    pollfd p{int(port_->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) == 1) {
        if (p.revents & (POLLERR | POLLNVAL))
            return QStringLiteral("%1 is gone").arg(device_);
        // A pseudo-terminal whose far end has closed reports POLLHUP for good.
        if ((p.revents & POLLHUP) && !(p.revents & POLLIN))
            return QStringLiteral("%1: the far end has hung up").arg(device_);
    }
    if (port_->error() == QSerialPort::DeviceNotFoundError || !QFile::exists(device_))
        return QStringLiteral("%1 is gone").arg(device_);
#else
    // An adapter pulled out.
    if (port_->error() == QSerialPort::ResourceError ||
        port_->error() == QSerialPort::DeviceNotFoundError)
        return QStringLiteral("%1 is gone").arg(device_);
#endif
    return QString();
}

bool QtSerialLine::write(const QByteArray& bytes, QString* error)
{
    if (!lost_.isEmpty()) {
        *error = lost_;
        return false;
    }
    if (port_->write(bytes) != bytes.size()) {
        *error = QStringLiteral("cannot write to %1: %2").arg(device_, port_->errorString());
        port_->clearError();
        return false;
    }
    // The frame's own time on the line and the allowance (a second unless
    // set): a driver that has not taken it by then is stuck.
    const auto limit = Clock::now() + settings_.charTime() * bytes.size() + writeAllowance();
    const WaitScope inWait(waiting_);
    while (port_->bytesToWrite() > 0) {
        if (Clock::now() >= limit) {
            *error = QStringLiteral("cannot write to %1: the driver took %2 of %3 bytes")
                         .arg(device_)
                         .arg(bytes.size() - port_->bytesToWrite())
                         .arg(bytes.size());
            return false;
        }
        if (port_->waitForBytesWritten(waitSliceMs(limit, WaitSlice)))
            continue;
        // A wait may also have read bytes, or found none where the driver
        // said there were some; only a failed write or a lost port ends it.
        const QSerialPort::SerialPortError e = port_->error();
        if (e == QSerialPort::ResourceError || e == QSerialPort::DeviceNotFoundError) {
            *error = QStringLiteral("cannot write to %1: %2").arg(device_, port_->errorString());
            markLost(*error);
            return false;
        }
        if (e == QSerialPort::WriteError) {
            *error = QStringLiteral("cannot write to %1: %2").arg(device_, port_->errorString());
            port_->clearError();
            return false;
        }
        if (const QString lost = probeLost(); !lost.isEmpty()) {
            *error = lost;
            markLost(lost);
            return false;
        }
        port_->clearError();
    }
    return true;
}

QByteArray QtSerialLine::read(Clock::time_point until, QString* error)
{
    for (;;) {
        if (port_->bytesAvailable() > 0) {
            errorsInARow_ = 0;
            reportsInARow_ = 0;
            return port_->readAll();
        }
        if (!lost_.isEmpty()) {
            *error = lost_;
            return {};
        }
        if (interruptRequested())
            return {};
        if (Clock::now() >= until)
            return {};
        {
            const WaitScope inWait(waiting_);
            if (port_->waitForReadyRead(waitSliceMs(until, WaitSlice)))
                continue;
        }
        if (port_->bytesAvailable() > 0)
            continue;
        if (const QString lost = probeLost(); !lost.isEmpty()) {
            *error = lost;
            markLost(lost);
            return {};
        }
        const QSerialPort::SerialPortError e = port_->error();
        const QString text = port_->errorString();
        port_->clearError();
        if (e == QSerialPort::TimeoutError)
            continue;
        // A wait that ended early with nothing read: the driver said bytes
        // were there and handed none over. Once may be a race; again and
        // again, with no byte between, the port has failed.
        if (++errorsInARow_ >= PersistingErrors) {
            *error = QStringLiteral("cannot read from %1: %2")
                         .arg(device_, e == QSerialPort::NoError
                                           ? QStringLiteral("the driver reports bytes and hands "
                                                            "none over")
                                           : text);
            return {};
        }
    }
}

void QtSerialLine::discardInput()
{
    if (!port_->isOpen())
        return;
    // The driver's bytes and those QSerialPort already took in.
    port_->clear(QSerialPort::Input);
    port_->readAll();
}

} // namespace serial
