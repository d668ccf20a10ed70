// Texts that the console writes to its traffic monitor.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

namespace monitor
{

/// "发送: " before a request's frame, in the interface's language.
QString sentLabel();
/// "接收: " before a reply's frame, in the interface's language.
QString receivedLabel();

/// The line naming a Modbus exception reply, e.g.
/// "异常应答: 功能码 03, 异常码 02 非法数据地址 (illegal data address)".
QString exceptionLine(const QByteArray& reply);

/// The optional line for a request that got no reply in its wait of `ms`
/// (a write's says it may have been taken).
QString noReplyLine(qint64 ms, bool write);

} // namespace monitor
