#include "qtserialbackend.h"

#include "portlock.h"
#include "porttable.h"

#include <QLoggingCategory>
#include <QSerialPort>

#include <QFile>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#endif

Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace serial
{

using std::chrono::milliseconds;

QtSerialBackend::QtSerialBackend(PortMap map, QObject* parent)
    : QObject(parent), m_map(std::move(map))
{
}

QtSerialBackend::~QtSerialBackend()
{
    const auto ports = m_open.keys();
    for (int port : ports)
        close(port);
}

int QtSerialBackend::open(int port)
{
    if (m_open.contains(port))
        return Failed;
    const QString path = m_map.value(port);
    if (path.isEmpty())
        return Failed;
    auto* sp = new QSerialPort(this);
    sp->setPortName(path);
    if (!sp->open(QIODevice::ReadWrite)) {
        qCDebug(lcSerial) << "cannot open" << path << sp->errorString();
        delete sp;
        return Failed;
    }
    // QSerialPort took its lock file and the kernel's exclusive mode; the
    // advisory lock on the device is what the client honours, whatever path
    // it names the device by. (Elsewhere the system opens a port for one
    // program only.)
    auto lock = std::make_unique<PortLock>();
#ifdef Q_OS_UNIX
    if (const QString refused = lock->take(int(sp->handle()), path, false); !refused.isEmpty()) {
        qCWarning(lcSerial) << "cannot open" << path << refused;
        sp->close();
        delete sp;
        return Failed;
    }
#endif
    // QSerialPort reports a read error whenever a read notification finds
    // nothing to read: with the line set up as it is (VMIN and VTIME 0) a
    // read then returns 0, which it takes for a failure. That happens on a
    // healthy line when a write's wait has already taken the bytes that the
    // notification was for (two requests close together). So an error means
    // the device is gone only when it really is: its node has disappeared,
    // the line is hung up (a pseudo-terminal whose far end closed, an adapter
    // pulled out), or the error keeps coming without a byte in between.
    connect(sp, &QSerialPort::errorOccurred, this,
            [this, port, sp](QSerialPort::SerialPortError e) {
                if (e != QSerialPort::ResourceError && e != QSerialPort::DeviceNotFoundError &&
                    e != QSerialPort::ReadError)
                    return;
                auto it = m_open.find(port);
                if (it == m_open.end() || it->port != sp || it->gone)
                    return;
                const bool gone = e == QSerialPort::DeviceNotFoundError ||
                                  deviceGone(m_map.value(port), sp) ||
                                  ++it->errorsInARow >= PersistingErrors;
                if (!gone) {
                    qCDebug(lcSerial)
                        << "device" << sp->portName() << "transient error" << e << "cleared";
                    sp->clearError();
                    return;
                }
                qCWarning(lcSerial) << "device" << sp->portName() << "gone, error" << e << "after"
                                    << it->errorsInARow << "in a row";
                it->gone = true;
                sp->close();
            });
    m_open.insert(port, Open{sp, milliseconds(100), false, 0});
    m_locks[port] = std::move(lock);
    return Ok;
}

void QtSerialBackend::close(int port)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return;
    QSerialPort* sp = it->port;
    m_open.erase(it);
    sp->disconnect(this);
    sp->close();
    m_locks.erase(port);
    sp->deleteLater();
}

bool QtSerialBackend::deviceGone(const QString& path, QSerialPort* sp)
{
    if (!QFile::exists(path))
        return true;
#ifdef Q_OS_UNIX
    pollfd p{int(sp->handle()), POLLIN, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)))
        return true;
#endif
    return false;
}

int QtSerialBackend::setLine(int port, int baudCode, int modeWord)
{
    auto it = m_open.find(port);
    if (it == m_open.end() || it->gone)
        return NotOpen;
    QSerialPort* sp = it->port;
    const qint32 rate = BaudRateOfCode(baudCode);
    if (rate <= 0)
        return Failed;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    if ((modeWord & mode::ParityMask) == mode::ParityEven)
        parity = QSerialPort::EvenParity;
    else if ((modeWord & mode::ParityMask) == mode::ParityOdd)
        parity = QSerialPort::OddParity;
    const QSerialPort::StopBits stop =
        (modeWord & mode::StopBits2) ? QSerialPort::TwoStop : QSerialPort::OneStop;
    const bool ok = sp->setBaudRate(rate) && sp->setDataBits(QSerialPort::Data8) &&
                    sp->setParity(parity) && sp->setStopBits(stop);
    if (!ok) {
        sp->clearError();
        return Failed;
    }
    return Ok;
}

int QtSerialBackend::setFlowControl(int port, int flowMode)
{
    auto it = m_open.find(port);
    if (it == m_open.end() || it->gone)
        return NotOpen;
    QSerialPort::FlowControl fc = QSerialPort::NoFlowControl;
    if (flowMode & 3)
        fc = QSerialPort::HardwareControl;
    else if (flowMode & 12)
        fc = QSerialPort::SoftwareControl;
    if (!it->port->setFlowControl(fc)) {
        it->port->clearError();
        return Failed;
    }
    return Ok;
}

int QtSerialBackend::modemLine(int port, bool dtr, int state)
{
    auto it = m_open.find(port);
    if (it == m_open.end() || it->gone)
        return NotOpen;
    QSerialPort* sp = it->port;
#ifdef Q_OS_UNIX
    // Pseudo-terminals have no modem lines: the ioctl fails with ENOTTY (or
    // EINVAL on some drivers). That is a missing line, not a failed port.
    int status = 0;
    if (::ioctl(int(sp->handle()), TIOCMGET, &status) == -1 && (errno == ENOTTY || errno == EINVAL))
        return NoSuchLine;
#endif
    const bool ok = dtr ? sp->setDataTerminalReady(state != 0) : sp->setRequestToSend(state != 0);
    if (!ok) {
        sp->clearError();
        return Failed;
    }
    return Ok;
}

int QtSerialBackend::setDtr(int port, int state)
{
    return modemLine(port, true, state);
}

int QtSerialBackend::setRts(int port, int state)
{
    return modemLine(port, false, state);
}

qint32 QtSerialBackend::baudRate(int port)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return 0;
    return it->port->baudRate();
}

milliseconds QtSerialBackend::writeTimeout(int port)
{
    auto it = m_open.find(port);
    return it == m_open.end() ? milliseconds(0) : it->writeTimeout;
}

void QtSerialBackend::setWriteTimeout(int port, milliseconds timeout)
{
    auto it = m_open.find(port);
    if (it != m_open.end())
        it->writeTimeout = timeout;
}

int QtSerialBackend::write(int port, const char* data, int length)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return NotOpen;
    if (it->gone)
        return Gone;
    QSerialPort* sp = it->port;
    if (length <= 0)
        return Ok;
    if (sp->write(data, length) != length) {
        sp->clearError();
        return Failed;
    }
    // A short frame leaves at once; the wait ends early when it has.
    const milliseconds timeout = it->writeTimeout;
    while (sp->bytesToWrite() > 0) {
        if (!sp->waitForBytesWritten(int(timeout.count()))) {
            auto again = m_open.find(port);
            if (again == m_open.end() || again->gone)
                return Gone;
            const auto err = sp->error();
            sp->clearError();
            return (err == QSerialPort::ResourceError || err == QSerialPort::DeviceNotFoundError)
                       ? Gone
                       : Failed;
        }
    }
    return Ok;
}

int QtSerialBackend::read(int port, char* buffer, int capacity)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return NotOpen;
    if (it->gone)
        return Gone;
    const qint64 n = it->port->read(buffer, capacity);
    if (n < 0) {
        it->port->clearError();
        return Failed;
    }
    if (n > 0)
        it->errorsInARow = 0;
    return int(n);
}

} // namespace serial
