// Modbus facts shared by every part that speaks to the module.
#pragma once

#include <QString>

#include <cstdint>

namespace modbus
{

/// A reply whose function code has its top bit set is an exception reply:
/// station, function | 0x80, exception code, CRC (five bytes).
constexpr quint8 ExceptionBit = 0x80;
constexpr int ExceptionReplyLength = 5;

/// Byte layout of Modbus RTU frames, for every part that cuts or reads one.
namespace frame
{
constexpr int StationByte = 0;
constexpr int FunctionByte = 1;
constexpr int RegisterByte = 2;      ///< request: register, high byte first
constexpr int WordByte = 4;          ///< request: count or value, high byte first
constexpr int ByteCountByte = 2;     ///< read reply: bytes of register values
constexpr int ExceptionCodeByte = 2; ///< exception reply
constexpr int FirstValueByte = 3;    ///< read reply: the first register, high byte first
constexpr int EchoRegisterByte = 2;  ///< write echo: register, high byte first
constexpr int EchoValueByte = 4;     ///< write echo: value, high byte first
constexpr int RequestWordByte = 4;   ///< request: count (reads) or value (writes), high byte first
constexpr int RequestBodyLength = 6; ///< request: station, function, register, word
constexpr int ReadOverhead = 5;      ///< read reply: station, function, byte count, CRC
constexpr int WriteEchoLength = 8;
constexpr quint8 ExceptionBit = modbus::ExceptionBit;
constexpr int ExceptionLength = ExceptionReplyLength; ///< station, function | 0x80, code, CRC
constexpr int CrcLength = 2;
} // namespace frame

/// True when `reply` (CRC already checked) is an exception reply.
bool isExceptionReply(const QByteArray& reply);

/// English name of a Modbus exception code ("illegal data address"), or
/// "unknown exception" for codes the standard does not define.
QString exceptionName(quint8 code);

/// Chinese name of a Modbus exception code, for the traffic monitor.
QString exceptionNameZh(quint8 code);

} // namespace modbus
