/*
 * Builds the monitor's labels and its lines for missing and exception replies, translated at each
 * call so that they follow the installed language.
 */
#include "monitortext.h"

#include "modbus.h"

namespace monitor
{
namespace
{
QString hex2(quint8 v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}
} // namespace

QString sentLabel()
{
    return QCoreApplication::translate("MonitorText", "发送: ");
}

QString receivedLabel()
{
    return QCoreApplication::translate("MonitorText", "接收: ");
}

QString noReplyLine(qint64 ms, bool write)
{
    return write ? QCoreApplication::translate("MonitorText",
                                               "无应答: 等待 %1 ms 未收到应答（写入可能已生效）")
                       .arg(ms)
                 : QCoreApplication::translate("MonitorText", "无应答: 等待 %1 ms 未收到应答")
                       .arg(ms);
}

QString exceptionLine(const QByteArray& reply)
{
    // An exception reply carries the function with its top bit set: 0x83 masked with 0x7F gives
    // 03. A reply too short to hold a byte shows 00 for it.
    const quint8 function = reply.size() > 1 ? quint8(reply[1]) & 0x7F : 0;
    const quint8 code = reply.size() > 2 ? quint8(reply[2]) : 0;
    // The name in the interface's language, then Modbus's own English one
    // (once only when the interface is English).
    const QString local = modbus::exceptionNameZh(code);
    const QString english = modbus::exceptionName(code);
    const QString names =
        local == english ? english : local + QStringLiteral(" (") + english + QLatin1Char(')');
    // One arg() call fills the three places in a single pass, so inserted text is never scanned
    // for place markers.
    return QCoreApplication::translate("MonitorText", "异常应答: 功能码 %1, 异常码 %2 %3")
        .arg(hex2(function), hex2(code), names);
}

} // namespace monitor
