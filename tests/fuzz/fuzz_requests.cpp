// Fuzz target of the request building: every request button with any text in
// every text box and any list selections, and the number parsing under it.
//
// Properties: a press either tells a message or gives a six-byte request
// text, never both; the station byte is the whole number typed in Slaveaddr
// (0..255); a value write carries exactly the number typed, and a text that
// is not a decimal number is never sent; the number parsing accepts exactly
// the decimal texts (blanks around, optional sign, digits with at most one
// point, full-width forms as their ASCII ones).
#include "codec.h"
#include "fuzzsupport.h"
#include "requests.h"

#include <QRegularExpression>

#include <cmath>

namespace
{

/// The decimal texts, written out independently of the parser.
std::optional<double> referenceDecimal(const QString& text)
{
    QString s;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if ((u >= 0xFF10 && u <= 0xFF19) || u == 0xFF0B || u == 0xFF0D || u == 0xFF0E)
            c = QChar(char16_t(u - 0xFEE0));
        s += c;
    }
    s = s.trimmed();
    static const QRegularExpression decimal(QStringLiteral("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)$"));
    if (!decimal.match(s).hasMatch())
        return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

struct ValueBox {
    const char* button;
    QString protocol::RequestInputs::*box;
    bool tenths;
    qint64 max;
};
const ValueBox ValueBoxes[] = {
    {"Command21", &protocol::RequestInputs::fhGPRSaddr, false, 65535},
    {"Command27", &protocol::RequestInputs::SNEDTIME, false, 65535},
    {"Command9", &protocol::RequestInputs::tadjust, true, 0},
    {"Command15", &protocol::RequestInputs::Conversion_H, true, 0},
    {"Command17", &protocol::RequestInputs::Conversion_L, true, 0},
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QStringList buttons = protocol::requestButtons();
    fuzz::Input in(data, size);
    const QString button = buttons[in.byte() % buttons.size()];
    protocol::RequestInputs inputs;
    inputs.CHx = in.range(-2, 5);
    inputs.IN_Type = in.range(-2, 22);
    inputs.UP_speed1 = in.range(-2, 8);
    inputs.bt = in.range(-2, 13);
    inputs.usart_PS = in.range(-2, 4);
    inputs.usart_stop = in.range(-2, 4);
    inputs.protocol = in.range(-2, 3);
    inputs.AD_High = in.flag();
    inputs.Slaveaddr = fuzz::text(in.bytes(12));
    inputs.fhGPRSaddr = fuzz::text(in.bytes(24));
    inputs.SNEDTIME = fuzz::text(in.bytes(24));
    inputs.tadjust = fuzz::text(in.bytes(24));
    inputs.Conversion_H = fuzz::text(in.bytes(24));
    inputs.Conversion_L = fuzz::text(in.rest().left(64));

    const protocol::RequestAction action = protocol::prepareRequest(button, inputs);
    const QString where =
        QStringLiteral("%1 with Slaveaddr \"%2\" fhGPRSaddr \"%3\" SNEDTIME \"%4\" tadjust \"%5\" "
                       "Conversion_H \"%6\" Conversion_L \"%7\" CHx %8: %9")
            .arg(button, inputs.Slaveaddr, inputs.fhGPRSaddr, inputs.SNEDTIME, inputs.tadjust,
                 inputs.Conversion_H, inputs.Conversion_L)
            .arg(inputs.CHx)
            .arg(action.requestText.value_or(action.message.value_or(QStringLiteral("(nothing)"))));

    FUZZ_CHECK(action.message.has_value() != action.requestText.has_value(),
               "neither or both of a message and a request: " + where);

    // The parser against the reference, for every box of this input.
    for (const QString* t : {&inputs.Slaveaddr, &inputs.fhGPRSaddr, &inputs.SNEDTIME,
                             &inputs.tadjust, &inputs.Conversion_H, &inputs.Conversion_L}) {
        const auto got = device::parseDecimal(*t);
        const auto want = referenceDecimal(*t);
        FUZZ_CHECK(got.has_value() == want.has_value(),
                   QStringLiteral("\"%1\" read as %2").arg(*t, got ? "a number" : "no number"));
        if (got)
            FUZZ_CHECK(*got == *want, QStringLiteral("\"%1\" read as %2").arg(*t).arg(*got));
    }

    if (!action.requestText)
        return 0;
    const auto body = codec::GetByteArrForHexString(*action.requestText, QStringLiteral(" "));
    FUZZ_CHECK(body && body->size() == 6, "a request text that is not six bytes: " + where);
    const auto b = [&](int i) { return quint8(body->at(i)); };
    FUZZ_CHECK(b(1) == 3 || b(1) == 4 || b(1) == 6, "an unknown function: " + where);

    const auto station = referenceDecimal(inputs.Slaveaddr);
    if (button != QLatin1String("Command25")) {
        FUZZ_CHECK(station && device::roundHalfEven(*station) >= 0 &&
                       device::roundHalfEven(*station) <= 255 &&
                       b(0) == device::roundHalfEven(*station),
                   "sent to a station not typed: " + where);
    } else {
        FUZZ_CHECK(b(0) == 0, "the module temperature not read at station 00: " + where);
    }

    const quint16 value = quint16(b(4) << 8 | b(5));
    for (const ValueBox& box : ValueBoxes) {
        if (button != QLatin1String(box.button))
            continue;
        const auto typed = referenceDecimal(inputs.*box.box);
        FUZZ_CHECK(typed.has_value(), "a text that is no number was sent: " + where);
        if (box.tenths) {
            const double t = device::roundHalfEven(*typed * 10);
            FUZZ_CHECK(t >= -32768 && t <= 32767 && qint16(value) == t,
                       "a value not typed was sent: " + where);
        } else {
            const double w = device::roundHalfEven(*typed);
            FUZZ_CHECK(w >= 0 && w <= box.max && value == w,
                       "a value not typed was sent: " + where);
        }
    }
    return 0;
}
