/*
 * Tells network ports from device paths and words what the window says about them. Texts are
 * translated when asked for, so they follow the language installed at that moment. lostMessage
 * passes the network layer's raw reason through reasonText before setting it into its sentence.
 */
#include "networkports.h"

#include <QCoreApplication>

#include "mbap.h"

namespace netport
{

bool isNetworkDevice(const QString& device)
{
    return codec::looksLikeNetworkAddress(device);
}

QString openText(const QString& entry, const QString& device)
{
    // Both values go in with one arg() call, so a percent sign in the address can't be taken for a
    // place marker.
    return QCoreApplication::translate("NetworkPorts",
                                       "%1 %2 网络端口（波特率、停止位和校验由网关设定）")
        .arg(entry, device);
}

QString chosenText(const QString& entry, const QString& device)
{
    return QCoreApplication::translate("NetworkPorts",
                                       "%1 是网络端口 %2：不用波特率、停止位和校验（由网关设定）")
        .arg(entry, device);
}

QString reasonText(const QString& reason)
{
    struct Known {
        const char* english;
        const char* user;
    };
    // What the network line says (serial::NetworkLine), in the user's words.
    static const Known known[] = {
        {"connection refused", QT_TRANSLATE_NOOP("NetworkPorts", "连接被拒绝")},
        {"does not resolve", QT_TRANSLATE_NOOP("NetworkPorts", "找不到主机名")},
        {"closed by the peer", QT_TRANSLATE_NOOP("NetworkPorts", "网关关闭了连接")},
        {"timed out", QT_TRANSLATE_NOOP("NetworkPorts", "连接超时")},
        {"the connection was lost", QT_TRANSLATE_NOOP("NetworkPorts", "网络不可达或连接中断")},
    };
    for (const Known& k : known) {
        if (reason.contains(QLatin1String(k.english)))
            return QCoreApplication::translate("NetworkPorts", k.user);
    }
    // An unlisted reason is shown as it came, so its detail isn't lost.
    return reason.isEmpty() ? QCoreApplication::translate("NetworkPorts", "连接已断开") : reason;
}

QString lostMessage(const QString& entry, const QString& device, const QString& reason)
{
    return QCoreApplication::translate(
               "NetworkPorts",
               "网络端口 %1 (%2): %3。端口已关闭。请检查地址、网关和网络后重新打开。")
        .arg(entry, device, reasonText(reason));
}

QString detectionNote(int port, const QString& device)
{
    // The number goes in before the address, so the address is never scanned for place markers.
    return QCoreApplication::translate("NetworkPorts",
                                       "COM-%1 是网络端口 %2：波特率由网关设定，只试这一个连接")
        .arg(port)
        .arg(device);
}

QString badAddressMessage(const QString& entry, const QString& device)
{
    return QCoreApplication::translate(
               "NetworkPorts", "无法打开网络端口 %1: 地址 \"%2\" 无效，应为 tcp://主机:端口 或 "
                               "modbus-tcp://主机:端口。")
        .arg(entry, device);
}

} // namespace netport
