// Ports that stand for a network gateway (`tcp://HOST:PORT`, RTU over TCP,
// or `modbus-tcp://HOST:PORT`, Modbus TCP) as the window shows them: the
// status bar's note, and the messages when the connection can't be made or
// goes away, each naming the address.
#pragma once

#include <QString>

namespace netport
{

/// True when a port's device is a network address rather than a device path.
bool isNetworkDevice(const QString& device);

/// The status bar's port text for an open network port: "COM9 tcp://…:4001
/// 网络端口（波特率、停止位和校验由网关设定）".
QString openText(const QString& entry, const QString& device);
/// The status bar's note while a network port is chosen but not open.
QString chosenText(const QString& entry, const QString& device);

/// What went wrong, in the user's words, from the network layer's reason
/// ("tcp://h:1: connection refused" → "连接被拒绝").
QString reasonText(const QString& reason);

/// The message when the connection of `entry` (`device`) failed or was lost.
QString lostMessage(const QString& entry, const QString& device, const QString& reason);

/// The monitor's note when detection reaches network port `port`: one
/// connection is tried, no rates.
QString detectionNote(int port, const QString& device);

/// The message when `device` is not a network address the console can use.
QString badAddressMessage(const QString& entry, const QString& device);

} // namespace netport
