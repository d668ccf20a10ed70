// The byte stream to a network gateway, driven blocking: POSIX sockets on
// Linux, QTcpSocket everywhere (and on Linux on demand). What goes through it
// (RTU frames as they are, or MBAP ADUs) is PortLine's business.
#pragma once

#include "blockingline.h"
#include "mbap.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>

namespace cli
{

class TcpStream
{
public:
    /// How long a connection may take before it counts as timed out.
    static constexpr std::chrono::milliseconds ConnectTimeout{3000};

    TcpStream() = default;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;
    virtual ~TcpStream() = default;

    /// Connects to `address` (any of the addresses its name resolves to),
    /// within ConnectTimeout. A name that doesn't resolve, a refused or
    /// timed-out connection give false and a message that names the address.
    virtual bool connect(const codec::NetworkAddress& address, QString* error) = 0;
    virtual void close() = 0;
    virtual bool isOpen() const = 0;

    /// Sends all of `bytes`; false with the reason, naming the address, in
    /// `error` (some of them may have gone).
    virtual bool send(const QByteArray& bytes, QString* error) = 0;
    /// Waits until bytes come or `until` has come; returns them (possibly
    /// none). Empty on an interrupt too, and when the connection was closed
    /// or lost (`error` set then, naming the address).
    virtual QByteArray receive(serial::Clock::time_point until, QString* error) = 0;
    /// Drops what has come and not been received.
    virtual void discardInput() = 0;
};

/// The stream on QTcpSocket in blocking use; on every system.
std::unique_ptr<TcpStream> makeQtTcpStream();
#ifdef Q_OS_LINUX
/// The stream on POSIX sockets, each wait a poll() that a byte or a signal
/// ends at once; Linux only.
std::unique_ptr<TcpStream> makePosixTcpStream();
#endif

} // namespace cli
