/*
 * Drives one serial::Line at a time: the LineSource makes a new one for each open() and close()
 * drops it. The line counts as open once it has connected; before that line_ is null, which
 * write(), read() and discardInput() don't check, so a successful open() must come first. Settings
 * and trace are kept here too and so outlast the line.
 */
#include "portline.h"

#include <QCoreApplication>
#include <QEvent>

#include <utility>

namespace cli
{

std::unique_ptr<serial::Line> LineSource::make(const QString& device, serial::SerialKind kind)
{
    return serial::makeLine(device, kind);
}

std::shared_ptr<LineSource> LineSource::system()
{
    // One source for the whole process, made at the first call and shared by each PortLine that is
    // given none.
    static const std::shared_ptr<LineSource> lines = std::make_shared<LineSource>();
    return lines;
}

PortLine::PortLine(std::shared_ptr<LineSource> source)
    : source_(source ? std::move(source) : LineSource::system())
{
}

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
    // Held locally until it is connected, so a failed open leaves the port closed and the
    // half-opened line destroyed.
    std::unique_ptr<serial::Line> line = source_->make(device, *kind);
    line->setTrace(trace_);
    if (!line->open(device, settings, error) ||
        !line->waitConnected(source_->now() + ConnectTimeout, error))
        return false;
    line_ = std::move(line);
    return true;
}

bool PortLine::configure(const serial::LineSettings& settings, QString* error)
{
    // With no line open the settings are still kept, but the result is false and `error` stays as
    // it was.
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
