// Modbus facts shared by every part that speaks to the module.
#pragma once

#include <QString>

#include <cstdint>

namespace modbus {

/// A reply whose function code has its top bit set is an exception reply:
/// station, function | 0x80, exception code, CRC (five bytes).
constexpr quint8 ExceptionBit = 0x80;
constexpr int ExceptionReplyLength = 5;

/// True when `reply` (CRC already checked) is an exception reply.
bool isExceptionReply(const QByteArray& reply);

/// English name of a Modbus exception code ("illegal data address"), or
/// "unknown exception" for codes the standard does not define.
QString exceptionName(quint8 code);

/// Chinese name of a Modbus exception code, for the traffic monitor.
QString exceptionNameZh(quint8 code);

} // namespace modbus
