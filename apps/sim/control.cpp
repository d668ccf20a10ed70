/*
 * Sends one newline-terminated command over a Unix stream socket and hands back the first line
 * that returns. The path is checked and copied into the address before the socket is opened. From
 * then on every way through the exchange reaches the single close at the end, and a failed connect
 * or send leaves the result empty.
 */
#include "control.h"

#include <QByteArray>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace sim
{

std::optional<QString> sendControl(const QString& path, const QString& command,
                                   std::chrono::milliseconds timeout)
{
    const QByteArray p = path.toLocal8Bit();
    sockaddr_un addr{};
    // The path must be shorter than sun_path, so that the zeroed rest of the array ends it as a
    // string.
    if (size_t(p.size()) >= sizeof addr.sun_path)
        return std::nullopt;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, p.constData(), size_t(p.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    std::optional<QString> answer;
    const QByteArray line = command.toUtf8() + '\n';
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, line.constData(), size_t(line.size()), MSG_NOSIGNAL) == line.size()) {
        QByteArray in;
        pollfd pfd{fd, POLLIN, 0};
        while (!in.contains('\n') && ::poll(&pfd, 1, int(timeout.count())) > 0) {
            char buf[512];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0)
                break;
            in.append(buf, int(n));
        }
        // Bytes that arrive without a newline, before the peer closes or falls silent, don't count
        // as an answer.
        if (in.contains('\n'))
            answer = QString::fromUtf8(in.left(in.indexOf('\n')));
    }
    ::close(fd);
    return answer;
}

} // namespace sim
