#include "networkports.h"

#include "mbap.h"

namespace netport
{

bool isNetworkDevice(const QString& device)
{
    return codec::looksLikeNetworkAddress(device);
}

QString openText(const QString& entry, const QString& device)
{
    return QStringLiteral("%1 %2 网络端口（波特率、停止位和校验由网关设定）").arg(entry, device);
}

QString chosenText(const QString& entry, const QString& device)
{
    return QStringLiteral("%1 是网络端口 %2：不用波特率、停止位和校验（由网关设定）")
        .arg(entry, device);
}

QString reasonText(const QString& reason)
{
    struct Known {
        const char* english;
        const char* user;
    };
    static const Known known[] = {
        {"connection refused", "连接被拒绝"},
        {"host name not found", "找不到主机名"},
        {"connection closed by the gateway", "网关关闭了连接"},
        {"connection closed", "连接已关闭"},
        {"connection timed out", "连接超时"},
        {"network unreachable or connection lost", "网络不可达或连接中断"},
    };
    for (const Known& k : known) {
        if (reason.contains(QLatin1String(k.english)))
            return QString::fromUtf8(k.user);
    }
    return reason.isEmpty() ? QStringLiteral("连接已断开") : reason;
}

QString lostMessage(const QString& entry, const QString& device, const QString& reason)
{
    return QStringLiteral("网络端口 %1 (%2): %3。端口已关闭。请检查地址、网关和网络后重新打开。")
        .arg(entry, device, reasonText(reason));
}

QString detectionNote(int port, const QString& device)
{
    return QStringLiteral("COM-%1 是网络端口 %2：波特率由网关设定，只试这一个连接")
        .arg(port)
        .arg(device);
}

QString badAddressMessage(const QString& entry, const QString& device)
{
    return QStringLiteral("无法打开网络端口 %1: 地址 \"%2\" 无效，应为 tcp://主机:端口 或 "
                          "modbus-tcp://主机:端口。")
        .arg(entry, device);
}

} // namespace netport
