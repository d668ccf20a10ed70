// The listening address of the simulator's gateways, as its options give it:
// parsed with the system's own address-literal reader, on every system (the
// options are read by the module library, which is built everywhere).
#include "network.h"

#include <QtGlobal>

#ifdef Q_OS_WIN
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

namespace sim
{

std::optional<ListenAddress> parseListenAddress(const QString& text, QString* error)
{
    auto fail = [&](const QString& why) -> std::optional<ListenAddress> {
        if (error)
            *error = QStringLiteral("%1: %2").arg(why, text);
        return std::nullopt;
    };
    const int colon = int(text.lastIndexOf(QLatin1Char(':')));
    if (colon < 0)
        return fail(QStringLiteral("a listening address is ADDR:PORT or :PORT"));
    ListenAddress a;
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    else if (host.contains(QLatin1Char(':')))
        return fail(QStringLiteral("an IPv6 address goes in brackets"));
    if (!host.isEmpty()) {
        in_addr v4{};
        in6_addr v6{};
        const QByteArray h = host.toLatin1();
        if (inet_pton(AF_INET, h.constData(), &v4) != 1 &&
            inet_pton(AF_INET6, h.constData(), &v6) != 1)
            return fail(QStringLiteral("not an IP address (names are not resolved)"));
        a.host = host;
    }
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("not a port 0..65535"));
    a.port = quint16(port);
    return a;
}

} // namespace sim
