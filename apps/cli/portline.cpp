#include "portline.h"

#include <QCoreApplication>
#include <QEvent>

namespace cli
{

std::optional<serial::SerialKind> PortLine::chosenKind(QString* error)
{
#ifdef Q_OS_LINUX
    const QString chosen = qEnvironmentVariable("TK40M_SERIAL_LINE");
    if (chosen.isEmpty() || chosen == QLatin1String("posix"))
        return serial::SerialKind::Posix;
    if (chosen == QLatin1String("qt"))
        return serial::SerialKind::Qt;
    *error = QStringLiteral("TK40M_SERIAL_LINE=%1: no such line (posix or qt)").arg(chosen);
    return std::nullopt;
#else
    Q_UNUSED(error);
    return serial::SerialKind::Qt;
#endif
}

bool PortLine::open(const QString& device, const serial::LineSettings& settings, QString* error)
{
    close();
    const std::optional<serial::SerialKind> kind = chosenKind(error);
    if (!kind)
        return false;
    settings_ = settings;
    std::unique_ptr<serial::Line> line = serial::makeLine(device, *kind);
    line->setTrace(trace_);
    if (!line->open(device, settings, error) ||
        !line->waitConnected(serial::Clock::now() + ConnectTimeout, error))
        return false;
    line_ = std::move(line);
    return true;
}

bool PortLine::configure(const serial::LineSettings& settings, QString* error)
{
    settings_ = settings;
    return line_ && line_->configure(settings, error);
}

void PortLine::close()
{
    if (!line_)
        return;
    line_->close();
    line_.reset();
    // With no event loop to run them, the deletions a line left for later
    // (a socket, a port) are done here.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

bool PortLine::write(const QByteArray& bytes, QString* error)
{
    return line_->write(bytes, error);
}

QByteArray PortLine::read(serial::Clock::time_point until, QString* error)
{
    return line_->read(until, error);
}

void PortLine::discardInput()
{
    line_->discardInput();
}

} // namespace cli
