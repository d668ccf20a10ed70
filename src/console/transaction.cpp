#include "transaction.h"

#include "modbus.h"

namespace transaction
{

namespace
{
constexpr int StationByte = 0;
constexpr int FunctionByte = 1;
constexpr int CountByte = 2;
constexpr int RequestQuantityHigh = 4;
constexpr int RequestQuantityLow = 5;
constexpr int RequestFrameLength = 8; // six bytes and the CRC
constexpr int ReadReplyOverhead = 5;  // station, function, count, CRC (2)
constexpr quint8 ReadHolding = 3;
constexpr quint8 ReadInput = 4;
constexpr quint8 WriteSingle = 6;

quint8 at(const QByteArray& a, int i)
{
    return quint8(a.at(i));
}
} // namespace

int expectedReplyLength(const QByteArray& request)
{
    if (request.size() < RequestFrameLength)
        return 0;
    const quint8 function = at(request, FunctionByte);
    if (function == ReadHolding || function == ReadInput) {
        const int count = at(request, RequestQuantityHigh) * 256 + at(request, RequestQuantityLow);
        return ReadReplyOverhead + 2 * count;
    }
    if (function == WriteSingle)
        return RequestFrameLength;
    return 0;
}

Match matchReply(const QByteArray& request, const QByteArray& reply)
{
    if (request.size() < RequestFrameLength || reply.size() < 2)
        return Match::Mismatch;
    const quint8 station = at(request, StationByte);
    if (station != 0 && at(reply, StationByte) != station)
        return Match::Mismatch;
    const quint8 function = at(request, FunctionByte);
    if (at(reply, FunctionByte) == (function | modbus::ExceptionBit))
        return reply.size() == modbus::ExceptionReplyLength ? Match::Exception : Match::Mismatch;
    if (at(reply, FunctionByte) != function)
        return Match::Mismatch;
    if (function == WriteSingle)
        return reply == request ? Match::Data : Match::Mismatch;
    if (function == ReadHolding || function == ReadInput) {
        const int expected = expectedReplyLength(request);
        if (reply.size() != expected || reply.size() <= CountByte ||
            at(reply, CountByte) != expected - ReadReplyOverhead)
            return Match::Mismatch;
        return Match::Data;
    }
    return Match::Mismatch;
}

std::chrono::milliseconds lineTime(int bytes, qint32 baud, int bitsPerByte)
{
    if (baud <= 0 || bytes <= 0)
        return std::chrono::milliseconds(0);
    const qint64 bits = qint64(bytes) * bitsPerByte;
    return std::chrono::milliseconds((bits * 1000 + baud - 1) / baud);
}

QString outcomeText(Outcome outcome, qint64 ms, quint8 exceptionCode)
{
    switch (outcome) {
    case Outcome::Waiting:
        return QStringLiteral("等待应答…");
    case Outcome::Reply:
        return QStringLiteral("应答 %1 ms").arg(ms);
    case Outcome::WriteConfirmed:
        return QStringLiteral("写入已确认（回显一致）%1 ms").arg(ms);
    case Outcome::NoReply:
        return QStringLiteral("无应答（等待 %1 ms）").arg(ms);
    case Outcome::CrcError:
        return QStringLiteral("CRC 错误，应答已丢弃");
    case Outcome::Mismatch:
        return QStringLiteral("应答与请求不符，已丢弃");
    case Outcome::OtherChannel:
        return QStringLiteral("通道已切换，应答未显示");
    case Outcome::PortClosed:
        return QStringLiteral("串口已关闭，请求未得到应答");
    case Outcome::Exception:
        return QStringLiteral("异常应答: %1 (异常码 %2)")
            .arg(modbus::exceptionNameZh(exceptionCode))
            .arg(exceptionCode, 2, 16, QLatin1Char('0'))
            .toUpper();
    }
    return {};
}

} // namespace transaction
