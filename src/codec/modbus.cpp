/*
 * Recognises Modbus exception replies and names their codes, in fixed English and in Chinese text
 * that passes through Qt's translation; both switches cover the same codes, so a new code belongs
 * in both.
 */
#include "modbus.h"

#include <QByteArray>
#include <QCoreApplication>

namespace modbus
{

bool isExceptionReply(const QByteArray& reply)
{
    // The size is tested first because the function code is the second byte; a shorter reply
    // counts as no exception. The CRC isn't checked here.
    return reply.size() >= 2 && (quint8(reply[1]) & ExceptionBit) != 0;
}

QString exceptionName(quint8 code)
{
    switch (code) {
    case 0x01:
        return QStringLiteral("illegal function");
    case 0x02:
        return QStringLiteral("illegal data address");
    case 0x03:
        return QStringLiteral("illegal data value");
    case 0x04:
        return QStringLiteral("server device failure");
    case 0x05:
        return QStringLiteral("acknowledge");
    case 0x06:
        return QStringLiteral("server device busy");
    // 0x07 and 0x09 have no case and are named as unknown.
    case 0x08:
        return QStringLiteral("memory parity error");
    case 0x0A:
        return QStringLiteral("gateway path unavailable");
    case 0x0B:
        return QStringLiteral("gateway target device failed to respond");
    default:
        return QStringLiteral("unknown exception");
    }
}

QString exceptionNameZh(quint8 code)
{
    switch (code) {
    case 0x01:
        // The lookup happens at each call, so the text follows the translator installed at that
        // time; without a matching entry translate() returns the source text itself.
        return QCoreApplication::translate("modbus", "非法功能码");
    case 0x02:
        return QCoreApplication::translate("modbus", "非法数据地址");
    case 0x03:
        return QCoreApplication::translate("modbus", "非法数据值");
    case 0x04:
        return QCoreApplication::translate("modbus", "从站设备故障");
    case 0x05:
        return QCoreApplication::translate("modbus", "确认");
    case 0x06:
        return QCoreApplication::translate("modbus", "从站设备忙");
    case 0x08:
        return QCoreApplication::translate("modbus", "存储奇偶校验错误");
    case 0x0A:
        return QCoreApplication::translate("modbus", "网关路径不可用");
    case 0x0B:
        return QCoreApplication::translate("modbus", "网关目标设备无响应");
    default:
        return QCoreApplication::translate("modbus", "未知异常");
    }
}

} // namespace modbus
