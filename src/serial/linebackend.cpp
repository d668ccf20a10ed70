/*
 * Keeps a map from port number to its open Line and turns the numbered calls of the serial port
 * object into calls on that line, with results such as Ok, Failed, NotOpen or Gone. Lines report
 * back through the events set in open(), which become signals, error texts and the arrival
 * callback. A handler of such a report may call back in and close the port, so close() parks the
 * line in m_retired, and a later open(), read(), write() or close() destroys it once no line is
 * busy.
 */
#include "linebackend.h"

#include "networkline.h"
#include "porttable.h"

#include <QLoggingCategory>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace serial
{

using std::chrono::milliseconds;

// The lambda leaves makeLine()'s second argument at its default; a std::function with one
// parameter could not hold the plain function.
LineBackend::LineBackend(PortMap map, QObject* parent)
    : LineBackend(
          std::move(map), [](const QString& device) { return makeLine(device); }, parent)
{
}

LineBackend::LineBackend(PortMap map, LineMaker makeLine, QObject* parent)
    : QObject(parent), m_map(std::move(map)), m_makeLine(std::move(makeLine)),
      m_connectTimeout(NetworkLine::DefaultConnectTimeout)
{
}

LineBackend::~LineBackend()
{
    // Events go first, so that closing a line can't emit signals from an object already being
    // destroyed.
    for (auto& [port, open] : m_open) {
        open.line->setEvents({});
        open.line->close();
    }
    m_open.clear();
    m_retired.clear();
}

bool LineBackend::isNetworkPort(int port) const
{
    return codec::looksLikeNetworkAddress(m_map.value(port));
}

// One lookup for const and non-const callers. The pointer holds until this port is closed: opening
// or closing other ports doesn't move a std::map entry.
LineBackend::Open* LineBackend::find(int port) const
{
    auto it = m_open.find(port);
    return it == m_open.end() ? nullptr : const_cast<Open*>(&it->second);
}

Line* LineBackend::line(int port) const
{
    const Open* o = find(port);
    return o ? o->line.get() : nullptr;
}

void LineBackend::dropRetired()
{
    // m_calls counts calls in progress, and they may nest; an active ReportScope means a line is
    // still telling someone something. In either case a retired line may be on the call stack, so
    // the list stays for a later call.
    if (m_calls == 0 && !ReportScope::active())
        m_retired.clear();
}

int LineBackend::open(int port)
{
    dropRetired();
    if (m_open.count(port))
        return Failed;
    const QString device = m_map.value(port);
    if (device.isEmpty()) {
        m_errors.insert(port, QStringLiteral("COM%1 stands for no device").arg(port));
        return Failed;
    }
    std::unique_ptr<Line> line = m_makeLine(device);
    // Set before open(), which starts the connect timer with this value.
    if (auto* network = dynamic_cast<NetworkLine*>(line.get()))
        network->setConnectTimeout(m_connectTimeout);
    // The handlers hold the port number and not the map entry, which doesn't exist yet. m_arrival
    // is looked up at each report, so a callback set after open() is used too.
    line->setEvents({
        [this, port] { emit lineConnected(port); },
        [this, port](const QString& reason) {
            qCWarning(lcSerial) << "port" << port << "gone:" << reason;
            m_errors.insert(port, reason);
            emit lineGone(port, reason);
        },
        [this, port](const codec::MbapDrops& drops) { emit answerDropped(port, drops); },
        [this, port] {
            if (m_arrival)
                m_arrival(port);
        },
    });
    // The settings of a port not yet set up; the serial port object sets its
    // own at once.
    QString error;
    bool opened = false;
    {
        const Busy busy(m_calls);
        opened = line->open(device, LineSettings{}, &error);
    }
    if (!opened) {
        m_errors.insert(port, error);
        qCDebug(lcSerial) << "port" << port << "not opened:" << error;
        return Failed;
    }
    m_errors.remove(port);
    // The entry is made only after a successful open, so a port that failed stays unknown to
    // find() and can be opened again.
    m_open.emplace(port, Open{std::move(line), {}, milliseconds(100)});
    return Ok;
}

void LineBackend::close(int port)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return;
    // Out of the map first: from here on the port counts as closed. The events are then cleared
    // before close(), so a close asked for from above is not reported as a loss.
    std::unique_ptr<Line> line = std::move(it->second.line);
    m_open.erase(it);
    line->setEvents({});
    line->close();
    m_retired.push_back(std::move(line));
    dropRetired();
}

int LineBackend::setLine(int port, int baudCode, int modeWord)
{
    Open* o = find(port);
    if (!o || !o->line->lostReason().isEmpty())
        return NotOpen;
    LineSettings settings;
    settings.baud = BaudRateOfCode(baudCode);
    // A code without a positive baud rate fails here, before the line is touched.
    if (settings.baud <= 0)
        return Failed;
    // The parity bits are compared as one value; whatever is neither even nor odd becomes None.
    const int parity = modeWord & mode::ParityMask;
    settings.parity = parity == mode::ParityEven  ? Parity::Even
                      : parity == mode::ParityOdd ? Parity::Odd
                                                  : Parity::None;
    settings.stopBits = (modeWord & mode::StopBits2) ? 2 : 1;
    QString error;
    const Busy busy(m_calls);
    if (!o->line->configure(settings, &error)) {
        m_errors.insert(port, error);
        qCWarning(lcSerial) << "port" << port << error;
        return Failed;
    }
    return Ok;
}

int LineBackend::setFlowControl(int port, int flowMode)
{
    const Open* o = find(port);
    if (!o)
        return NotOpen;
    // A gateway holds its line's flow control.
    return flowMode == 0 || o->line->isNetwork() ? Ok : Failed;
}

int LineBackend::setModemLine(int port, bool dtr, int state)
{
    Open* o = find(port);
    if (!o || !o->line->lostReason().isEmpty())
        return NotOpen;
    if (!o->line->hasModemLines())
        return NoSuchLine;
    QString error;
    const Busy busy(m_calls);
    if (o->line->setModemLine(dtr, state != 0, &error))
        return Ok;
    // A driver that refused the line (a virtual COM port) has none: as a
    // pseudo-terminal, the port is no less usable for it.
    if (!o->line->hasModemLines()) {
        qCDebug(lcSerial) << "port" << port << error;
        return NoSuchLine;
    }
    return Failed;
}

int LineBackend::setDtr(int port, int state)
{
    return setModemLine(port, true, state);
}

int LineBackend::setRts(int port, int state)
{
    return setModemLine(port, false, state);
}

qint32 LineBackend::baudRate(int port)
{
    const Open* o = find(port);
    if (!o || o->line->isNetwork())
        return 0;
    return o->line->settings().baud;
}

milliseconds LineBackend::writeTimeout(int port)
{
    const Open* o = find(port);
    return o ? o->writeTimeout : milliseconds(0);
}

void LineBackend::setWriteTimeout(int port, milliseconds timeout)
{
    if (Open* o = find(port)) {
        // Kept here for writeTimeout() to answer, and passed on for the line to apply. A port that
        // isn't open ignores the call.
        o->writeTimeout = timeout;
        o->line->setWriteAllowance(timeout);
    }
}

int LineBackend::write(int port, const char* data, int length)
{
    dropRetired();
    Open* o = find(port);
    if (!o)
        return NotOpen;
    // Held apart from the entry: a handler that runs during the write may close the port and erase
    // `o`. The line itself then lives on in m_retired while Busy counts the call, so it can still
    // be asked for its lostReason() below.
    Line* line = o->line.get();
    if (!line->lostReason().isEmpty())
        return Gone;
    // Comes after the loss check, so an empty write to a lost port still answers Gone.
    if (length <= 0)
        return Ok;
    QString error;
    const Busy busy(m_calls);
    if (line->write(QByteArray(data, length), &error))
        return Ok;
    m_errors.insert(port, error);
    qCWarning(lcSerial) << "port" << port << "write failed:" << error;
    // A refused write, such as a full send queue, leaves the port usable and is Failed; only a
    // lost line makes it Gone.
    return line->lostReason().isEmpty() ? Failed : Gone;
}

int LineBackend::read(int port, char* buffer, int capacity)
{
    dropRetired();
    Open* o = find(port);
    if (!o)
        return NotOpen;
    if (capacity <= 0)
        return 0;
    // The line is asked only when nothing is left over. With 300 bytes received and a capacity of
    // 100, the first call reads the line and keeps 200, and the next two are served from `held`.
    if (o->held.isEmpty()) {
        Line* line = o->line.get();
        QString error;
        QByteArray bytes;
        {
            const Busy busy(m_calls);
            // What has come, without waiting: the time to wait until is now.
            bytes = line->read(Clock::now(), &error);
        }
        // Whoever the line told that it was lost may have closed the port.
        o = find(port);
        // Comparing the line also catches a port closed and opened again meanwhile. The old line
        // is still in m_retired, so the new one can't have the same address.
        if (!o || o->line.get() != line)
            return NotOpen;
        o->held = bytes;
    }
    const int n = std::min(capacity, int(o->held.size()));
    if (n > 0) {
        std::copy_n(o->held.constData(), n, buffer);
        o->held.remove(0, n);
        return n;
    }
    // Reached only with `held` empty, so bytes that came before a loss are handed out before Gone
    // is reported.
    return o->line->lostReason().isEmpty() ? 0 : Gone;
}

bool LineBackend::isConnected(int port) const
{
    const Open* o = find(port);
    return o && o->line->isConnected();
}

std::optional<codec::NetworkAddress> LineBackend::address(int port) const
{
    // Parsed from the port map, so it answers for a port that isn't open as well.
    return codec::parseNetworkAddress(m_map.value(port)).address;
}

codec::MbapDrops LineBackend::drops(int port) const
{
    const Open* o = find(port);
    return o ? o->line->drops() : codec::MbapDrops{};
}

int LineBackend::bufferedBytes(int port) const
{
    const Open* o = find(port);
    if (!o)
        return 0;
    const auto* network = dynamic_cast<const NetworkLine*>(o->line.get());
    // For example, 200 bytes left over here and 40 in the network line make 240; for other lines
    // only `held` counts.
    return int(o->held.size()) + (network ? network->bufferedBytes() : 0);
}

qint64 LineBackend::overflowFrames(int port) const
{
    const Open* o = find(port);
    const auto* network = o ? dynamic_cast<const NetworkLine*>(o->line.get()) : nullptr;
    return network ? network->overflowFrames() : 0;
}

} // namespace serial
