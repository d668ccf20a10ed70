#include "portline.h"

#include "codec.h"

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

/// How long a connection may take before it counts as timed out.
constexpr int ConnectTimeoutMs = 3000;

QString errnoText(int e)
{
    return QString::fromLocal8Bit(std::strerror(e));
}

} // namespace

bool PortLine::open(const QString& device, const serial::LineSettings& settings, QString* error)
{
    close();
    if (!codec::looksLikeNetworkAddress(device)) {
        network_ = false;
        return serial_.open(device, settings, error);
    }
    const codec::NetworkAddressResult parsed = codec::parseNetworkAddress(device);
    if (!parsed.address) {
        *error = QStringLiteral("%1: %2").arg(device, parsed.error);
        return false;
    }
    address_ = *parsed.address;
    const QString where = address_.toString();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const QByteArray host = address_.host.toUtf8();
    const QByteArray port = QByteArray::number(address_.port);
    if (const int rc = ::getaddrinfo(host.constData(), port.constData(), &hints, &found); rc != 0) {
        *error = QStringLiteral("%1: the name %2 does not resolve (%3)")
                     .arg(where, address_.host, QString::fromLocal8Bit(::gai_strerror(rc)));
        return false;
    }
    QString lastError = QStringLiteral("no address");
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
            const int n = ::poll(&p, 1, ConnectTimeoutMs);
            if (n == 0) {
                lastError = QStringLiteral("timed out after %1 ms").arg(ConnectTimeoutMs);
                ::close(fd);
                continue;
            }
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
        *error = QStringLiteral("%1: %2").arg(where, lastError);
        return false;
    }
    network_ = true;
    settings_ = settings;
    session_.reset();
    return true;
}

bool PortLine::configure(const serial::LineSettings& settings, QString* error)
{
    if (!network_)
        return serial_.configure(settings, error);
    settings_ = settings;
    return true;
}

void PortLine::close()
{
    serial_.close();
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

bool PortLine::write(const QByteArray& bytes, QString* error)
{
    if (!network_)
        return serial_.write(bytes, error);
    QByteArray out = bytes;
    if (address_.mode == codec::NetworkAddress::Mode::ModbusTcp) {
        const codec::AduResult adu = session_.request(bytes);
        if (adu.adu.isEmpty()) {
            *error = adu.error;
            return false;
        }
        out = adu.adu;
        trace(QStringLiteral("# MBAP out: %1 | %2")
                  .arg(codec::GetHEXString(out.left(codec::mbap::HeaderSize)),
                       codec::GetHEXString(out.mid(codec::mbap::HeaderSize))));
    }
    qsizetype done = 0;
    while (done < out.size()) {
        const ssize_t n =
            ::send(fd_, out.constData() + done, size_t(out.size() - done), MSG_NOSIGNAL);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            ::poll(&p, 1, 1000);
            continue;
        }
        if (n <= 0) {
            *error = QStringLiteral("%1: the connection was lost (%2)")
                         .arg(address_.toString(), errnoText(errno));
            return false;
        }
        done += n;
    }
    return true;
}

QByteArray PortLine::read(serial::Clock::time_point until, QString* error)
{
    if (!network_)
        return serial_.read(until, error);
    using namespace std::chrono;
    for (;;) {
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
            *error = r == 0 ? QStringLiteral("%1: the connection was closed by the peer")
                                  .arg(address_.toString())
                            : QStringLiteral("%1: the connection was lost (%2)")
                                  .arg(address_.toString(), errnoText(errno));
            return QByteArray();
        }
        if (r < 0)
            continue;
        if (address_.mode == codec::NetworkAddress::Mode::RtuOverTcp)
            return QByteArray(buf, int(r));
        const codec::MbapDrops& drops = session_.drops();
        const qint64 dropsBefore = drops.total() + drops.garbageBytes;
        const QVector<codec::MbapAdu> answers = session_.receive(buf, int(r));
        for (const codec::MbapAdu& adu : answers)
            trace(QStringLiteral("# MBAP in: transaction %1, unit %2, %3")
                      .arg(adu.transaction)
                      .arg(adu.unit)
                      .arg(codec::GetHEXString(adu.pdu)));
        if (drops.total() + drops.garbageBytes != dropsBefore)
            trace(QStringLiteral("# MBAP dropped: wrong protocol %1, wrong transaction %2, bad "
                                 "length %3, garbage bytes %4")
                      .arg(drops.wrongProtocol)
                      .arg(drops.wrongTransaction)
                      .arg(drops.badLength)
                      .arg(drops.garbageBytes));
        const QByteArray rtu = codec::MbapSession::rtuFrames(answers);
        if (!rtu.isEmpty())
            return rtu;
    }
}

void PortLine::discardInput()
{
    if (!network_) {
        serial_.discardInput();
        return;
    }
    char buf[512];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
    // A part of an earlier answer must not join the next one.
    if (address_.mode == codec::NetworkAddress::Mode::ModbusTcp)
        session_.reset();
}

} // namespace cli
