#include "monitortext.h"

#include "modbus.h"

namespace monitor {
namespace {
QString hex2(quint8 v)
{
    return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper();
}
} // namespace

QString exceptionLine(const QByteArray& reply)
{
    const quint8 function = reply.size() > 1 ? quint8(reply[1]) & 0x7F : 0;
    const quint8 code = reply.size() > 2 ? quint8(reply[2]) : 0;
    return QStringLiteral("异常应答: 功能码 %1, 异常码 %2 %3 (%4)")
        .arg(hex2(function), hex2(code), modbus::exceptionNameZh(code), modbus::exceptionName(code));
}

} // namespace monitor
