// The gateway stream on POSIX sockets (Linux).
#include "tcpstream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cli
{

namespace
{

// strerror() gives its text in the locale's encoding, so it is decoded as local 8-bit, not UTF-8.
QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

// The descriptor is non-blocking for its whole life: connect(), send() and receive() do their
// waiting in poll(), which is what lets each wait have a limit.
class PosixTcpStream final : public TcpStream
{
public:
    ~PosixTcpStream() override { close(); }

    bool connect(const codec::NetworkAddress& address, QString* error) override;
    void close() override
    {
        // Setting fd_ to -1 makes a repeated close harmless: connect() and the destructor both
        // call this, and the system may have given the old number to another file by then.
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    bool isOpen() const override { return fd_ >= 0; }
    bool send(const QByteArray& bytes, QString* error) override;
    QByteArray receive(serial::Clock::time_point until, QString* error) override;
    void discardInput() override;

private:
    int fd_ = -1;
    // Set before the name is looked up, so that a failed lookup names the address too; it outlives
    // close().
    QString where_;
};

bool PosixTcpStream::connect(const codec::NetworkAddress& address, QString* error)
{
    close();
    where_ = address.toString();
    const int timeoutMs = int(ConnectTimeout.count());
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address.host.toUtf8();
    const QByteArray port = QByteArray::number(address.port);
    if (const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0) {
        *error = QStringLiteral("%1: the name %2 does not resolve (%3)")
                     .arg(where_, address.host, QString::fromLocal8Bit(::gai_strerror(rc)));
        return false;
    }
    QString lastError = QStringLiteral("no address");
    // The first address that connects sets fd_ and so ends the loop. Each failure overwrites
    // lastError, so the error reported is that of the last address tried.
    for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
        const int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) {
            lastError = errnoText(errno);
            continue;
        }
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            // The limit holds for each address by itself: a name with two silent addresses takes
            // up to twice timeoutMs.
            const int n = ::poll(&p, 1, timeoutMs);
            if (n == 0) {
                lastError = QStringLiteral("timed out after %1 ms").arg(timeoutMs);
                ::close(fd);
                continue;
            }
            // Being writable says no more than that the attempt has ended; SO_ERROR tells how. It
            // is put into errno so that the check below treats a late refusal like an immediate
            // one.
            int soError = 0;
            socklen_t len = sizeof soError;
            ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len);
            rc = soError == 0 ? 0 : -1;
            errno = soError;
        }
        if (rc != 0) {
            lastError =
                errno == ECONNREFUSED ? QStringLiteral("connection refused") : errnoText(errno);
            ::close(fd);
            continue;
        }
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        fd_ = fd;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        *error = QStringLiteral("%1: %2").arg(where_, lastError);
        return false;
    }
    return true;
}

bool PosixTcpStream::send(const QByteArray& bytes, QString* error)
{
    // The system may take part of the bytes: if it takes 5 of 8, the next round sends 3 from
    // offset 5.
    qsizetype done = 0;
    while (done < bytes.size()) {
        // With MSG_NOSIGNAL a connection the peer has closed gives an error here instead of a
        // SIGPIPE, which would end the program.
        const ssize_t n =
            ::send(fd_, bytes.constData() + done, size_t(bytes.size() - done), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) {
            *error =
                QStringLiteral("%1: the connection was lost (%2)").arg(where_, errnoText(errno));
            return false;
        }
        done += n;
    }
    return true;
}

// An empty result with `error` untouched means that the time is up or a signal came; with `error`
// set, the connection is gone.
QByteArray PosixTcpStream::receive(serial::Clock::time_point until, QString* error)
{
    using namespace std::chrono;
    for (;;) {
        // The cast cuts off the fraction, so 1 ms is added lest the wait end early: 0.4 ms left
        // becomes 0, then 1. A deadline already past gives 0, and bytes that are waiting are still
        // read. The cap of 1000 ms bounds the time until the interrupt flag is looked at again.
        const auto left = duration_cast<milliseconds>(until - serial::Clock::now()).count();
        pollfd p{fd_, POLLIN, 0};
        const int n = ::poll(&p, 1, int(std::max<qint64>(0, std::min<qint64>(left + 1, 1000))));
        if (n < 0 && errno == EINTR)
            return QByteArray();
        if (n <= 0) {
            if (serial::Clock::now() >= until || serial::interruptRequested())
                return QByteArray();
            continue;
        }
        char buf[512];
        const ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EINTR)) {
            *error = r == 0
                         ? QStringLiteral("%1: the connection was closed by the peer").arg(where_)
                         : QStringLiteral("%1: the connection was lost (%2)")
                               .arg(where_, errnoText(errno));
            return QByteArray();
        }
        if (r < 0)
            continue;
        // At most one buffer is handed over; what is left stays in the socket for the next call.
        return QByteArray(buf, int(r));
    }
}

void PosixTcpStream::discardInput()
{
    char buf[512];
    // A close met here ends the loop without a word; the next receive() reports it.
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

} // namespace

std::unique_ptr<TcpStream> makePosixTcpStream()
{
    return std::make_unique<PosixTcpStream>();
}

} // namespace cli
