// The gateway stream on QTcpSocket in blocking use: no event loop, each wait
// QTcpSocket's own for what is left of the caller's deadline.
#include "tcpstream.h"

#include <QTcpSocket>

#include <algorithm>

namespace cli
{

namespace
{

using std::chrono::milliseconds;

/// The longest one wait lasts: QTcpSocket's waits don't end on a signal, so
/// Ctrl-C is seen within this.
constexpr milliseconds WaitSlice{50};

/// The rounded-up milliseconds to `until`, at least 1 and at most WaitSlice:
/// a wait must not end before the deadline it is for.
int waitMs(serial::Clock::time_point until)
{
    const auto left = std::chrono::ceil<milliseconds>(until - serial::Clock::now());
    return int(std::clamp(left, milliseconds(1), WaitSlice).count());
}

class QtTcpStream final : public TcpStream
{
public:
    ~QtTcpStream() override { close(); }

    bool connect(const codec::NetworkAddress& address, QString* error) override;
    void close() override
    {
        if (socket_)
            socket_->abort();
        socket_.reset();
    }
    bool isOpen() const override { return socket_ != nullptr; }
    bool send(const QByteArray& bytes, QString* error) override;
    QByteArray receive(serial::Clock::time_point until, QString* error) override;
    void discardInput() override;

private:
    /// Why the connection is no more, naming the address; empty while it is
    /// up.
    QString lostReason() const;

    std::unique_ptr<QTcpSocket> socket_;
    QString where_;
};

bool QtTcpStream::connect(const codec::NetworkAddress& address, QString* error)
{
    close();
    where_ = address.toString();
    auto socket = std::make_unique<QTcpSocket>();
    // The name is looked up, and each of its addresses tried, within the wait.
    socket->connectToHost(address.host, address.port);
    if (!socket->waitForConnected(int(ConnectTimeout.count()))) {
        switch (socket->error()) {
        case QAbstractSocket::HostNotFoundError:
            *error = QStringLiteral("%1: the name %2 does not resolve (%3)")
                         .arg(where_, address.host, socket->errorString());
            break;
        case QAbstractSocket::ConnectionRefusedError:
            *error = QStringLiteral("%1: connection refused").arg(where_);
            break;
        case QAbstractSocket::SocketTimeoutError:
            *error =
                QStringLiteral("%1: timed out after %2 ms").arg(where_).arg(ConnectTimeout.count());
            break;
        default:
            *error = QStringLiteral("%1: %2").arg(where_, socket->errorString());
            break;
        }
        return false;
    }
    // A request goes out at once, not held back to join the next.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_ = std::move(socket);
    return true;
}

QString QtTcpStream::lostReason() const
{
    if (socket_->state() == QAbstractSocket::ConnectedState)
        return QString();
    if (socket_->error() == QAbstractSocket::RemoteHostClosedError)
        return QStringLiteral("%1: the connection was closed by the peer").arg(where_);
    return QStringLiteral("%1: the connection was lost (%2)").arg(where_, socket_->errorString());
}

bool QtTcpStream::send(const QByteArray& bytes, QString* error)
{
    if (socket_->write(bytes) != bytes.size()) {
        *error =
            QStringLiteral("%1: the connection was lost (%2)").arg(where_, socket_->errorString());
        return false;
    }
    while (socket_->bytesToWrite() > 0) {
        if (socket_->waitForBytesWritten(int(WaitSlice.count())))
            continue;
        // A wait that timed out on a connection still up (a full send
        // buffer) goes on, as a blocking send would.
        if (const QString lost = lostReason(); !lost.isEmpty()) {
            *error = lost;
            return false;
        }
    }
    return true;
}

QByteArray QtTcpStream::receive(serial::Clock::time_point until, QString* error)
{
    for (;;) {
        // Bytes that came with the peer's close are still handed over.
        if (socket_->bytesAvailable() > 0)
            return socket_->readAll();
        if (const QString lost = lostReason(); !lost.isEmpty()) {
            *error = lost;
            return QByteArray();
        }
        if (serial::interruptRequested() || serial::Clock::now() >= until)
            return QByteArray();
        // A wait that ends with nothing read (its time is up, or the system
        // woke it early) is looked at again above.
        socket_->waitForReadyRead(waitMs(until));
    }
}

void QtTcpStream::discardInput()
{
    // What the system holds is taken in without waiting, then dropped with
    // what the socket already had.
    while (socket_->state() == QAbstractSocket::ConnectedState && socket_->waitForReadyRead(0)) {
    }
    socket_->readAll();
}

} // namespace

std::unique_ptr<TcpStream> makeQtTcpStream()
{
    return std::make_unique<QtTcpStream>();
}

} // namespace cli
