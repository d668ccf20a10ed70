/*
 * Makes a TCP connection to a gateway look like a serial port. Each open port has an Open record
 * in m_open, holding its socket, connect timer and buffers; open() only starts the connection, and
 * socket signals later mark it connected or gone. In RTU-over-TCP mode bytes pass through
 * unchanged, while in Modbus TCP mode the session wraps requests and takeAnswers turns replies
 * back into RTU frames for read(). A lost port keeps its record, so buffered answers can still be
 * read, until close() removes it.
 */
#include "networkbackend.h"

#include "codec.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

Q_DECLARE_LOGGING_CATEGORY(lcSerial)

namespace serial
{

using std::chrono::milliseconds;

namespace
{

QString goneReason(QAbstractSocket::SocketError e, const QString& address, const QString& detail)
{
    switch (e) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("%1: connection refused").arg(address);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("%1: host name not found").arg(address);
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("%1: connection closed by the gateway").arg(address);
    case QAbstractSocket::SocketTimeoutError:
        return QStringLiteral("%1: connection timed out").arg(address);
    case QAbstractSocket::NetworkError:
        return QStringLiteral("%1: network unreachable or connection lost (%2)")
            .arg(address, detail);
    default:
        return QStringLiteral("%1: %2").arg(address, detail);
    }
}

} // namespace

NetworkBackend::NetworkBackend(PortMap map, QObject* parent)
    : QObject(parent), m_map(std::move(map))
{
}

NetworkBackend::~NetworkBackend()
{
    // Works on a copy of the keys, since close() erases from m_open.
    const auto ports = m_open.keys();
    for (int port : ports)
        close(port);
}

int NetworkBackend::open(int port)
{
    if (m_open.contains(port))
        return Failed;
    const QString text = m_map.value(port);
    const auto parsed = codec::parseNetworkAddress(text);
    if (!parsed.address) {
        // The reason stays in m_errors after close(), until an open with a valid address clears
        // it.
        m_errors.insert(port, QStringLiteral("\"%1\": %2").arg(text, parsed.error));
        qCWarning(lcSerial) << "port" << port << "not opened:" << m_errors.value(port);
        return Failed;
    }
    m_errors.remove(port);

    auto* o = new Open;
    o->address = *parsed.address;
    o->socket = new QTcpSocket(this);
    // Bounds what Qt buffers; once it is full, TCP flow control holds the gateway back.
    o->socket->setReadBufferSize(MaxReadBuffer);
    o->connectTimer = new QTimer(this);
    o->connectTimer->setSingleShot(true);
    // Must precede the connection attempt, because each slot below finds its record through
    // m_open.
    m_open.insert(port, o);

    QTcpSocket* s = o->socket;
    const QString name = o->address.toString();
    // The slots look the record up again instead of capturing it, because close() deletes it.
    // Comparing sockets also rejects a signal from an earlier connection after the same port
    // number was reopened.
    connect(s, &QTcpSocket::connected, this, [this, port, s]() {
        auto it = m_open.find(port);
        if (it == m_open.end() || (*it)->socket != s || (*it)->gone)
            return;
        Open& o = **it;
        o.connectTimer->stop();
        o.connected = true;
        // Turns off Nagle's algorithm, so a short request is not held back to be merged with later
        // data.
        s->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        qCDebug(lcSerial) << "port" << port << "connected to" << o.address.toString();
        if (!o.held.isEmpty()) {
            // Sends what queue() gathered during the connection attempt, in the order it was
            // written.
            s->write(o.held);
            o.held.clear();
        }
        emit lineConnected(port);
    });
    connect(s, &QTcpSocket::errorOccurred, this,
            [this, port, s, name](QAbstractSocket::SocketError e) {
                auto it = m_open.find(port);
                if (it == m_open.end() || (*it)->socket != s)
                    return;
                markGone(port, goneReason(e, name, s->errorString()));
            });
    connect(s, &QTcpSocket::disconnected, this, [this, port, s, name]() {
        auto it = m_open.find(port);
        if (it == m_open.end() || (*it)->socket != s)
            return;
        // Qt reports a remote close as an error first, and markGone keeps the first reason, so
        // this general text serves only a disconnect without an earlier error.
        markGone(port, QStringLiteral("%1: connection closed").arg(name));
    });
    connect(s, &QTcpSocket::readyRead, this, [this, port, s]() {
        auto it = m_open.find(port);
        if (it == m_open.end() || (*it)->socket != s)
            return;
        // In RTU-over-TCP mode the bytes stay in the socket until read() fetches them.
        if ((*it)->address.mode == codec::NetworkAddress::Mode::ModbusTcp)
            takeAnswers(port);
    });
    connect(o->connectTimer, &QTimer::timeout, this, [this, port, s, name]() {
        auto it = m_open.find(port);
        if (it == m_open.end() || (*it)->socket != s || (*it)->connected)
            return;
        // Marked before the abort, so that signals from the abort cannot replace the time-out as
        // the reason. The socket can still be used if a lineGone slot closes the port, as close()
        // only schedules its deletion.
        markGone(port, goneReason(QAbstractSocket::SocketTimeoutError, name, {}));
        s->abort();
    });

    o->connectTimer->start(m_connectTimeout);
    // The name is resolved and the connection made in the background; open()
    // returns at once so the window never waits on the network.
    s->connectToHost(o->address.host, o->address.port);
    return Ok;
}

void NetworkBackend::close(int port)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return;
    Open* o = *it;
    m_open.erase(it);
    // Disconnected before the abort, so that a deliberate close does not report a lost line.
    o->socket->disconnect(this);
    o->connectTimer->disconnect(this);
    o->socket->abort();
    // Deleted later because close() may be running inside a slot of this very socket.
    o->socket->deleteLater();
    o->connectTimer->deleteLater();
    delete o;
}

void NetworkBackend::markGone(int port, const QString& reason)
{
    auto it = m_open.find(port);
    if (it == m_open.end() || (*it)->gone)
        return;
    Open& o = **it;
    // Set first: a nested or later call returns above, so each connection reports one loss, with
    // its first reason.
    o.gone = true;
    o.connectTimer->stop();
    // Requests that never left are discarded, not kept for a later connection.
    o.held.clear();
    // Answers that arrived before the connection closed are still handed up.
    if (o.address.mode == codec::NetworkAddress::Mode::ModbusTcp)
        takeAnswers(port);
    m_errors.insert(port, reason);
    qCWarning(lcSerial) << "port" << port << "gone:" << reason;
    // Emitted last, since a slot may call close(), which deletes the record behind o.
    emit lineGone(port, reason);
}

void NetworkBackend::takeAnswers(int port)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return;
    Open& o = **it;
    // Comparing totals around the whole loop gives at most one answerDropped per call, however
    // many answers were dropped.
    const qint64 droppedBefore = o.session.drops().total();
    char chunk[512];
    qint64 n = 0;
    // An aborted socket is closed and holds nothing; reading it would only warn.
    while (o.socket->isOpen() && (n = o.socket->read(chunk, sizeof chunk)) > 0) {
        for (const codec::MbapAdu& adu : o.session.receive(chunk, int(n))) {
            const QByteArray frame = codec::aduToRtu(adu);
            // A frame that does not fit is dropped whole; a cut one would run into the next frame
            // in this plain byte queue. A shorter frame after it may still fit.
            if (o.frames.size() + frame.size() > MaxReadBuffer) {
                ++o.overflowFrames;
                continue;
            }
            o.frames.append(frame);
        }
    }
    if (o.session.drops().total() != droppedBefore) {
        // Said once per connection: a flood would otherwise flood the log too.
        const auto& d = o.session.drops();
        if (droppedBefore == 0)
            qCWarning(lcSerial) << "port" << port << "answers dropped: protocol id"
                                << d.wrongProtocol << "transaction id" << d.wrongTransaction
                                << "length" << d.badLength;
        else
            qCDebug(lcSerial) << "port" << port << "answers dropped: protocol id" << d.wrongProtocol
                              << "transaction id" << d.wrongTransaction << "length" << d.badLength;
        emit answerDropped(port, o.session.drops());
    }
}

int NetworkBackend::setLine(int port, int baudCode, int modeWord)
{
    Q_UNUSED(baudCode)
    Q_UNUSED(modeWord)
    if (!m_open.contains(port))
        return NotOpen;
    // Ok is needed although nothing is set, because cComm::SetupPort refuses the port on any other
    // result.
    qCDebug(lcSerial) << "port" << port << "is a network port: the gateway holds the line settings";
    return Ok;
}

int NetworkBackend::setFlowControl(int port, int flowMode)
{
    Q_UNUSED(flowMode)
    return m_open.contains(port) ? Ok : NotOpen;
}

int NetworkBackend::setDtr(int port, int state)
{
    // cComm::SetupPort accepts NoSuchLine for DTR and RTS, so the missing modem lines do not stop
    // the open.
    Q_UNUSED(state)
    return m_open.contains(port) ? NoSuchLine : NotOpen;
}

int NetworkBackend::setRts(int port, int state)
{
    Q_UNUSED(state)
    return m_open.contains(port) ? NoSuchLine : NotOpen;
}

qint32 NetworkBackend::baudRate(int port)
{
    // Zero means the port has no rate of its own. cComm then counts 1 ms per baud unit, which
    // gives a 100 ms time-out at setup and 512 ms for each frame.
    Q_UNUSED(port)
    return 0;
}

milliseconds NetworkBackend::writeTimeout(int port)
{
    auto it = m_open.find(port);
    return it == m_open.end() ? milliseconds(0) : (*it)->writeTimeout;
}

void NetworkBackend::setWriteTimeout(int port, milliseconds timeout)
{
    auto it = m_open.find(port);
    // Kept so that cComm can save and restore it; queue() never waits and does not consult it.
    if (it != m_open.end())
        (*it)->writeTimeout = timeout;
}

int NetworkBackend::queue(Open& o, const QByteArray& bytes)
{
    if (!o.connected) {
        // A frame is taken whole or refused whole, here and below, so no partial request is queued
        // by the limit.
        if (o.held.size() + bytes.size() > MaxPendingWrite)
            return Failed;
        o.held.append(bytes);
        return Ok;
    }
    if (o.socket->bytesToWrite() + bytes.size() > MaxPendingWrite)
        return Failed;
    // Ok means the socket has accepted the bytes, not that they have arrived; a later failure
    // shows up through markGone.
    return o.socket->write(bytes) == bytes.size() ? Ok : Failed;
}

int NetworkBackend::write(int port, const char* data, int length)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return NotOpen;
    Open& o = **it;
    if (o.gone)
        return Gone;
    // Returns before the session is touched, so an empty write does not start a new request and
    // make the outstanding answer late.
    if (length <= 0)
        return Ok;
    const QByteArray bytes(data, length);
    if (o.address.mode == codec::NetworkAddress::Mode::RtuOverTcp)
        return queue(o, bytes);

    // One request outstanding: an answer to an earlier one is late and dropped.
    const auto adu = o.session.request(bytes);
    // An empty result means the session could not wrap the frame. cComm::SendData treats this
    // Failed like any other write failure and closes the port.
    if (adu.adu.isEmpty()) {
        m_errors.insert(port, QStringLiteral("%1: %2").arg(o.address.toString(), adu.error));
        qCWarning(lcSerial) << "port" << port << "frame not sent:" << adu.error;
        return Failed;
    }
    return queue(o, adu.adu);
}

int NetworkBackend::read(int port, char* buffer, int capacity)
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return NotOpen;
    Open& o = **it;
    if (capacity <= 0)
        return 0;
    if (o.address.mode == codec::NetworkAddress::Mode::ModbusTcp) {
        // Also collects answers here, so a poll need not wait for readyRead to be delivered.
        takeAnswers(port);
        // The frames form one byte stream: a small capacity may split one, and the rest comes with
        // the next read.
        const int n = qMin(capacity, int(o.frames.size()));
        if (n > 0) {
            std::copy_n(o.frames.constData(), n, buffer);
            o.frames.remove(0, n);
            return n;
        }
        // Gone is held back until the queue is empty: with 300 bytes left and capacity 1024, one
        // read returns 300 and the next returns Gone.
        return o.gone ? Gone : 0;
    }
    const qint64 n = o.socket->isOpen() ? o.socket->read(buffer, capacity) : 0;
    if (n > 0)
        return int(n);
    return o.gone ? Gone : 0;
}

std::optional<codec::NetworkAddress> NetworkBackend::address(int port) const
{
    // Parsed afresh from the map, so it also answers for a port that is not open; empty when the
    // text is no valid address.
    return codec::parseNetworkAddress(m_map.value(port)).address;
}

bool NetworkBackend::isConnected(int port) const
{
    auto it = m_open.find(port);
    return it != m_open.end() && (*it)->connected && !(*it)->gone;
}

codec::MbapDrops NetworkBackend::drops(int port) const
{
    auto it = m_open.find(port);
    // The counts belong to one connection: after close() they read as zero, and a reopened port
    // starts anew.
    return it == m_open.end() ? codec::MbapDrops{} : (*it)->session.drops();
}

int NetworkBackend::bufferedBytes(int port) const
{
    auto it = m_open.find(port);
    if (it == m_open.end())
        return 0;
    const Open& o = **it;
    // Adds up received data at its three stages: unread in the socket, queued as RTU frames, and
    // held in the session. Outgoing bytes are not counted.
    return int(o.socket->bytesAvailable() + o.frames.size() + o.session.buffered());
}

qint64 NetworkBackend::overflowFrames(int port) const
{
    auto it = m_open.find(port);
    return it == m_open.end() ? 0 : (*it)->overflowFrames;
}

} // namespace serial
