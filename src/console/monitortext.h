// Texts that the console writes to its traffic monitor.
#pragma once

#include <QByteArray>
#include <QString>

namespace monitor {

inline const QString SentLabel = QStringLiteral("发送: ");
inline const QString ReceivedLabel = QStringLiteral("接收: ");

/// The line naming a Modbus exception reply, e.g.
/// "异常应答: 功能码 03, 异常码 02 非法数据地址 (illegal data address)".
QString exceptionLine(const QByteArray& reply);

} // namespace monitor
