#include "networkline.h"

#include "codec.h"
#include "mbap.h"

#include <QLoggingCategory>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

// What the line does is told to whoever drives it (the console's port
// backend logs it, the client prints it in its own words): its own log is for
// asking, off unless QT_LOGGING_RULES turns it on.
Q_LOGGING_CATEGORY(lcNetworkLine, "tk40m.line.network", QtWarningMsg)

namespace serial
{

using std::chrono::milliseconds;

namespace
{

QString timedOut(const QString& where, milliseconds after)
{
    return QStringLiteral("%1: timed out after %2 ms").arg(where).arg(after.count());
}

} // namespace

NetworkLine::NetworkLine() = default;

NetworkLine::~NetworkLine()
{
    close();
}

bool NetworkLine::open(const QString& device, const LineSettings& settings, QString* error)
{
    close();
    const codec::NetworkAddressResult parsed = codec::parseNetworkAddress(device);
    if (!parsed.address) {
        *error = QStringLiteral("\"%1\": %2").arg(device, parsed.error);
        return false;
    }
    device_ = device;
    address_ = *parsed.address;
    settings_ = settings;
    framing_ = framingFor(address_.mode, MaxReadBuffer);
    framing_->setTrace([this](const QString& text) { trace(text); });
    held_.clear();
    connected_ = false;
    lost_.clear();

    socket_ = std::make_unique<QTcpSocket>();
    socket_->setReadBufferSize(MaxReadBuffer);
    connectTimer_ = std::make_unique<QTimer>();
    connectTimer_->setSingleShot(true);

    QTcpSocket* s = socket_.get();
    // Each handler tells last: whoever is told may close and drop the line.
    QObject::connect(s, &QTcpSocket::connected, s, [this] {
        const ReportScope inReport;
        connectionUp();
    });
    QObject::connect(s, &QTcpSocket::errorOccurred, s, [this](QAbstractSocket::SocketError e) {
        // A connection that takes too long is given up by the connect
        // time-out here, or by the wait for it.
        if (e == QAbstractSocket::SocketTimeoutError)
            return;
        const ReportScope inReport;
        lose(socketLoss());
    });
    QObject::connect(s, &QTcpSocket::disconnected, s, [this] {
        const ReportScope inReport;
        lose(QStringLiteral("%1: the connection was closed by the peer").arg(device_));
    });
    QObject::connect(s, &QTcpSocket::readyRead, s, [this] {
        const ReportScope inReport;
        if (framing_->takesOnArrival() && takeAnswers())
            tellDropped(framing_->drops());
        tellArrived();
    });
    QObject::connect(connectTimer_.get(), &QTimer::timeout, s, [this] {
        const ReportScope inReport;
        if (!connected_)
            lose(timedOut(device_, connectTimeout_));
    });

    // The name is resolved and the connection made in the background: open()
    // returns at once, so the console never waits on the network.
    connectTimer_->start(connectTimeout_);
    s->connectToHost(address_.host, address_.port);
    return true;
}

bool NetworkLine::waitConnected(Clock::time_point until, QString* error)
{
    if (!socket_)
        return false;
    if (!connected_ && lost_.isEmpty()) {
        // One wait for all of it: QTcpSocket gives up a connection whose wait
        // ran out, so it can't be waited for in slices.
        const auto wait =
            std::max(milliseconds(1), std::chrono::ceil<milliseconds>(until - Clock::now()));
        if (!socket_->waitForConnected(int(wait.count())) && lost_.isEmpty())
            lose(socket_->error() == QAbstractSocket::SocketTimeoutError ? timedOut(device_, wait)
                                                                         : socketLoss());
    }
    if (!lost_.isEmpty()) {
        *error = lost_;
        return false;
    }
    return connected_;
}

bool NetworkLine::configure(const LineSettings& settings, QString* error)
{
    Q_UNUSED(error);
    settings_ = settings;
    return true;
}

void NetworkLine::close()
{
    if (connectTimer_) {
        connectTimer_->stop();
        dispose(connectTimer_.release());
    }
    if (socket_) {
        socket_->disconnect();
        socket_->abort();
        // The socket may be the one whose signal is being handled.
        dispose(socket_.release());
    }
    connected_ = false;
    held_.clear();
    if (framing_) {
        earlierDrops_ += framing_->drops();
        framing_->reset();
    }
}

void NetworkLine::connectionUp()
{
    if (!lost_.isEmpty())
        return;
    connectTimer_->stop();
    connected_ = true;
    // A request goes out at once, not held back to join the next.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    qCDebug(lcNetworkLine) << "connected to" << device_;
    if (!held_.isEmpty()) {
        socket_->write(held_);
        socket_->flush();
        held_.clear();
    }
    tellConnected();
}

QString NetworkLine::socketLoss() const
{
    switch (socket_->error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return QStringLiteral("%1: connection refused").arg(device_);
    case QAbstractSocket::HostNotFoundError:
        return QStringLiteral("%1: the name %2 does not resolve (%3)")
            .arg(device_, address_.host, socket_->errorString());
    case QAbstractSocket::RemoteHostClosedError:
        return QStringLiteral("%1: the connection was closed by the peer").arg(device_);
    case QAbstractSocket::SocketTimeoutError:
        return timedOut(device_, connectTimeout_);
    default:
        return QStringLiteral("%1: the connection was lost (%2)")
            .arg(device_, socket_->errorString());
    }
}

void NetworkLine::lose(const QString& reason)
{
    if (!lost_.isEmpty() || !socket_)
        return;
    lost_ = reason;
    connectTimer_->stop();
    held_.clear();
    // Answers that came before the connection closed are still handed over.
    const bool dropped = framing_->takesOnArrival() && takeAnswers();
    if (!connected_)
        socket_->abort();
    qCInfo(lcNetworkLine) << "lost:" << reason;
    if (dropped)
        tellDropped(framing_->drops());
    tellLost(reason);
}

bool NetworkLine::takeAnswers()
{
    const codec::MbapDrops before = framing_->drops();
    bool dropped = false;
    char chunk[512];
    qint64 n = 0;
    // An aborted socket is closed and holds nothing; reading it would only warn.
    while (socket_->isOpen() && (n = socket_->read(chunk, sizeof chunk)) > 0)
        dropped = framing_->in(QByteArray(chunk, int(n))) || dropped;
    // Said once per connection: a flood would otherwise flood the log too.
    if (dropped && before.total() == 0) {
        const codec::MbapDrops& d = framing_->drops();
        qCInfo(lcNetworkLine) << device_ << "answers dropped: protocol id" << d.wrongProtocol
                              << "transaction id" << d.wrongTransaction << "length" << d.badLength;
    }
    return dropped;
}

bool NetworkLine::queue(const QByteArray& bytes, QString* error)
{
    const qint64 waiting = connected_ ? socket_->bytesToWrite() : held_.size();
    if (waiting + bytes.size() > MaxPendingWrite) {
        *error = QStringLiteral("%1: more than %2 bytes wait to be sent")
                     .arg(device_)
                     .arg(MaxPendingWrite);
        return false;
    }
    if (!connected_) {
        held_.append(bytes);
        return true;
    }
    if (socket_->write(bytes) != bytes.size()) {
        *error =
            QStringLiteral("%1: the connection was lost (%2)").arg(device_, socket_->errorString());
        return false;
    }
    // Out now, without waiting for the event loop; what the system can't
    // take yet leaves from the next wait or the event loop.
    socket_->flush();
    return true;
}

bool NetworkLine::write(const QByteArray& bytes, QString* error)
{
    if (!lost_.isEmpty()) {
        *error = lost_;
        return false;
    }
    if (bytes.isEmpty())
        return true;
    QString why;
    const QByteArray out = framing_->out(bytes, &why);
    if (out.isEmpty()) {
        *error = QStringLiteral("%1: %2").arg(device_, why);
        qCInfo(lcNetworkLine) << "frame not sent:" << *error;
        return false;
    }
    return queue(out, error);
}

QByteArray NetworkLine::read(Clock::time_point until, QString* error)
{
    for (;;) {
        // Bytes that came with the peer's close are still handed over.
        if (takeAnswers())
            tellDropped(framing_->drops());
        if (framing_->buffered() > 0) {
            if (QByteArray frames = framing_->take(); !frames.isEmpty())
                return frames;
        }
        if (lost_.isEmpty() && connected_ && socket_->state() != QAbstractSocket::ConnectedState)
            lose(socketLoss());
        if (!lost_.isEmpty()) {
            *error = lost_;
            return {};
        }
        if (interruptRequested() || Clock::now() >= until)
            return {};
        // A wait that ends with nothing read (its time is up, or the system
        // woke it early) is looked at again above.
        socket_->waitForReadyRead(waitSliceMs(until, WaitSlice));
    }
}

void NetworkLine::discardInput()
{
    if (!socket_)
        return;
    // What the system holds is taken in without waiting, then dropped with
    // what the socket already had.
    while (socket_->state() == QAbstractSocket::ConnectedState && socket_->waitForReadyRead(0)) {
    }
    if (socket_->isOpen())
        socket_->readAll();
    // A part of an earlier answer must not join the next one; what was
    // dropped stays counted.
    earlierDrops_ += framing_->drops();
    framing_->reset();
}

int NetworkLine::bufferedBytes() const
{
    if (!socket_)
        return 0;
    return int(socket_->bytesAvailable() + framing_->buffered());
}

codec::MbapDrops NetworkLine::drops() const
{
    codec::MbapDrops all = earlierDrops_;
    if (framing_)
        all += framing_->drops();
    return all;
}

bool NetworkLine::mayEcho() const
{
    // The scheme's row says it: RTU bytes may come back as they went.
    return !framing_ || codec::networkScheme(address_.mode).mayEcho;
}

qint64 NetworkLine::overflowFrames() const
{
    return framing_ ? framing_->overflowFrames() : 0;
}

} // namespace serial
