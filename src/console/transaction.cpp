/*
 * Turns the engine's verdict on a request into the window's own outcome, and an outcome into the
 * text the user reads. windowOutcome yields the type that outcomeText takes, so the two form one
 * path from verdict to status line. lineTime stands apart and works out how long bytes occupy the
 * line. None of them keeps any state.
 */
#include "transaction.h"

#include <QCoreApplication>

#include "modbus.h"

namespace transaction
{

// Adding baud - 1 before dividing rounds up: 8 bytes of 10 bits at 9600 baud give 89599 / 9600, so
// 9 ms and not 8. The 64-bit product leaves room for long frames.
std::chrono::milliseconds lineTime(int bytes, qint32 baud, int bitsPerByte)
{
    // Also keeps a zero rate out of the division.
    if (baud <= 0 || bytes <= 0)
        return std::chrono::milliseconds(0);
    const qint64 bits = qint64(bytes) * bitsPerByte;
    return std::chrono::milliseconds((bits * 1000 + baud - 1) / baud);
}

// `write` splits a good reply in two; `bytesCame` tells silence from a reply cut short.
Outcome windowOutcome(linking::Outcome judged, bool write, bool bytesCame)
{
    switch (judged) {
    case linking::Outcome::Reply:
        return write ? Outcome::WriteConfirmed : Outcome::Reply;
    case linking::Outcome::Exception:
        return Outcome::Exception;
    case linking::Outcome::Mismatch:
        return Outcome::Mismatch;
    case linking::Outcome::BadCrc:
    case linking::Outcome::Collision:
        return Outcome::CrcError;
    case linking::Outcome::NoReply:
    case linking::Outcome::Interrupted:
        return bytesCame ? Outcome::CrcError : Outcome::NoReply;
    case linking::Outcome::LineLost:
        return Outcome::PortClosed;
    }
    return Outcome::NoReply;
}

QString outcomeText(Outcome outcome, qint64 ms, quint8 exceptionCode)
{
    switch (outcome) {
    case Outcome::Waiting:
        return QCoreApplication::translate("Transaction", "等待应答…");
    case Outcome::Reply:
        // From the request's write to the reply's fields filled: the line,
        // the module, the quiet time and the reply timer.
        return QCoreApplication::translate("Transaction", "应答 %1 ms（从发送请求到显示应答）")
            .arg(ms);
    case Outcome::WriteConfirmed:
        return QCoreApplication::translate("Transaction",
                                           "写入已确认（回显一致），从发送请求到确认 %1 ms")
            .arg(ms);
    case Outcome::NoReply:
        return QCoreApplication::translate("Transaction", "无应答（等待 %1 ms）").arg(ms);
    case Outcome::CrcError:
        return QCoreApplication::translate("Transaction", "CRC 错误，应答已丢弃");
    case Outcome::Mismatch:
        return QCoreApplication::translate("Transaction", "应答与请求不符，已丢弃");
    case Outcome::OtherChannel:
        return QCoreApplication::translate("Transaction", "通道已切换，应答未显示");
    case Outcome::PortClosed:
        return QCoreApplication::translate("Transaction", "串口已关闭，请求未得到应答");
    case Outcome::Exception: {
        // The name begins the phrase: sentence case in English, the code in
        // upper-case hex.
        QString name = modbus::exceptionNameZh(exceptionCode);
        if (!name.isEmpty())
            name[0] = name[0].toUpper();
        // Two hex digits, zero-filled: code 2 shows as 02, code 10 as 0A.
        return QCoreApplication::translate("Transaction", "异常应答: %1 (异常码 %2)")
            .arg(name, QStringLiteral("%1").arg(exceptionCode, 2, 16, QLatin1Char('0')).toUpper());
    }
    }
    return {};
}

} // namespace transaction
