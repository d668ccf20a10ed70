/*
 * Opens the listening socket of a Modbus TCP gateway and translates between MBAP requests and RTU
 * replies. takeRequest() cuts one request off a client's byte buffer, and gatewayAnswer() wraps
 * what the line brought back under that request's transaction and unit id. The functions share no
 * state: the caller keeps the buffer and owns the returned descriptor.
 */
#include "network.h"

#include "codec.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace sim
{

int listenOn(const ListenAddress& address, QString* bound, QString* error)
{
    const QByteArray h = address.host.toLatin1();
    sockaddr_storage storage{};
    socklen_t size = 0;
    // Both pointers view the same storage; the family that parses decides which one is valid from
    // here on.
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    int family = AF_INET;
    if (inet_pton(AF_INET, h.constData(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(address.port);
        size = sizeof *v4;
    } else if (inet_pton(AF_INET6, h.constData(), &v6->sin6_addr) == 1) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(address.port);
        size = sizeof *v6;
    } else {
        *error = QStringLiteral("not an IP address: %1").arg(address.host);
        return -1;
    }
    const int fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    if (fd >= 0)
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // errno is read for the message before close() can change it.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&storage), size) != 0 ||
        ::listen(fd, 16) != 0) {
        *error = QStringLiteral("cannot listen on %1:%2: %3")
                     .arg(address.host)
                     .arg(address.port)
                     .arg(QString::fromLocal8Bit(strerror(errno)));
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &size);
    // getsockname() has refilled storage, so a configured port 0 shows here as the port the kernel
    // picked.
    const quint16 port = ntohs(family == AF_INET ? v4->sin_port : v6->sin6_port);
    *bound = (family == AF_INET6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2"))
                 .arg(address.host)
                 .arg(port);
    return fd;
}

// Incomplete and Garbage leave the buffer untouched; bytes after a taken request stay for the next
// call.
MbapTake takeRequest(QByteArray& buffer, codec::MbapAdu* request)
{
    if (buffer.size() < codec::mbap::HeaderSize)
        return MbapTake::Incomplete;
    const auto u16 = [&](int at) {
        return quint16((quint8(buffer[at]) << 8) | quint8(buffer[at + 1]));
    };
    const quint16 protocol = u16(2);
    const int length = u16(4);
    if (protocol != codec::mbap::ProtocolId || length < codec::mbap::MinLengthField ||
        length > codec::mbap::MaxLengthField)
        return MbapTake::Garbage;
    // The length field counts the unit id and the PDU.
    const int total = codec::mbap::HeaderSize - 1 + length;
    // With a length field of 6, total is 7 - 1 + 6 = 12 bytes, because the unit id is counted in
    // both header and length.
    if (buffer.size() < total)
        return MbapTake::Incomplete;
    request->transaction = u16(0);
    request->unit = quint8(buffer[6]);
    request->pdu = buffer.mid(codec::mbap::HeaderSize, total - codec::mbap::HeaderSize);
    buffer.remove(0, total);
    return MbapTake::Request;
}

std::optional<QByteArray> gatewayAnswer(const codec::MbapAdu& request, const QByteArray& received)
{
    const int n = int(received.size());
    if (n < codec::mbap::MinRtuFrame || n > codec::mbap::MaxRtuFrame ||
        !codec::CheckCRC(received, n) || quint8(received[0]) != request.unit)
        return std::nullopt;
    // Drops the station byte and two CRC bytes: an 8-byte frame yields a 5-byte PDU.
    return codec::buildAdu(request.transaction, request.unit, received.mid(1, n - 3));
}

} // namespace sim
