// Fuzz target of the reply decoding: every pending code the console uses (and
// any other number), every IN_Type selection −1..20, the AD_High tick, and any
// reply bytes, with or without a right CRC.
//
// Properties: the decoding never reads beyond the reply and changes nothing
// for a reply too short for its code or for an exception reply; it changes
// only the fields of its own code, selects only entries that exist, and every
// number it shows is the number the reply carries (shown back in full, or
// within the full scale of the selected input type, in that type's unit).
#include "codec.h"
#include "decoding.h"
#include "fuzzsupport.h"

#include <QMap>
#include <QSet>

#include <cmath>

using protocol::FieldChange;

namespace
{

const qint32 Codes[] = {0, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 31, 36, 37, 50, 51, 60, 61};

/// The controls each code may change.
const QMap<qint32, QSet<QString>>& controlsOf()
{
    static const QMap<qint32, QSet<QString>> map{
        {2, {"TC"}},
        {5, {"autosenden"}},
        {6, {"protocol"}},
        {7, {"IN_Type"}},
        {8, {"random_ID"}},
        {9, {"fhGPRSaddr"}},
        {10, {"bt"}},
        {11, {"NtcTemp"}},
        {12, {"tempdata"}},
        {13, {"SNEDTIME"}},
        {14, {"Conversion_H"}},
        {15, {"Conversion_L"}},
        {31, {"tadjust"}},
        {36, {"UP_speed1"}},
        {37, {"ADCH1", "MAV"}},
        {50, {"usart_stop"}},
        {51, {"usart_PS"}},
        {60, {"CH_data16Bit", "MAV"}},
        {61, {"CH_data16BitX2", "MAV"}},
    };
    return map;
}

/// Full scale and unit of each signal type, index 10..20.
struct Scale {
    double low, high;
    const char* unit;
};
const Scale Scales[11] = {
    {-15, 15, "mV"}, {-15, 15, "mV"}, {-100, 100, "mV"}, {-100, 100, "mV"},
    {-1, 1, "V"},    {-1, 1, "V"},    {-2, 2, "V"},      {-2, 2, "V"},
    {-20, 20, "mA"}, {-20, 20, "mA"}, {4, 20, "mA"},
};

/// The number and unit of a caption such as "-1.250mV"; false when it is not
/// one.
bool splitReading(const QString& caption, double& value, QString& unit)
{
    int i = int(caption.size());
    while (i > 0 && caption[i - 1].isLetter())
        --i;
    unit = caption.mid(i);
    bool ok = false;
    value = caption.left(i).toDouble(&ok);
    return ok && std::isfinite(value) && !unit.isEmpty();
}

QString describe(const protocol::ReplyEffects& fx)
{
    QStringList parts;
    for (const FieldChange& c : fx.changes)
        parts << c.control + "=" + c.value.toString();
    return parts.join(", ");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Input in(data, size);
    const int pick = in.byte();
    const qint32 code =
        pick < int(std::size(Codes)) * 8 ? Codes[pick % std::size(Codes)] : qint32(in.u32());
    const int inType = in.range(-1, 20);
    const bool adHigh = in.flag();
    const bool withCrc = in.flag();
    QByteArray reply = in.rest();
    if (withCrc)
        reply = codec::appendCrc(reply);

    const protocol::ReplyEffects fx = protocol::decodeReply(code, reply, inType, adHigh);
    const QString where = QStringLiteral("code %1, IN_Type %2, AD_High %3, reply %4: %5")
                              .arg(code)
                              .arg(inType)
                              .arg(adHigh)
                              .arg(fuzz::hex(reply), describe(fx));

    // Nothing is remembered between replies.
    const protocol::ReplyEffects again = protocol::decodeReply(code, reply, inType, adHigh);
    FUZZ_CHECK(again.changes == fx.changes && again.messageBox == fx.messageBox &&
                   again.monitorNotes == fx.monitorNotes,
               "a second decoding differs: " + where);

    const bool exception = reply.size() >= 2 && (quint8(reply[1]) & 0x80);
    int needed = 5; // station, function, count, two value bytes
    if (code == 4)
        needed = 6;
    if (code == 12 || (code == 37 && adHigh))
        needed = 7;
    if (exception || reply.size() < needed || !controlsOf().contains(code)) {
        FUZZ_CHECK(fx.changes.isEmpty(), "a change from a reply that carries none: " + where);
        FUZZ_CHECK(code == 4 || !fx.messageBox,
                   "a message from a reply that carries none: " + where);
        if (code != 4 || exception || reply.size() < needed)
            FUZZ_CHECK(!fx.messageBox, "a message from a short reply: " + where);
        FUZZ_CHECK(fx.monitorNotes.isEmpty(), "a note from a reply that carries none: " + where);
        return 0;
    }

    FUZZ_CHECK(!fx.messageBox, "a message box from a read: " + where);

    const auto b = [&](int i) { return quint8(reply[i]); };
    const quint16 n = quint16(b(3) << 8 | b(4));
    // The module's rate of 43000 baud, which no PC port opens, is noted: the
    // rate list's entry is the value's low byte, so the note follows it.
    const bool baudNote = code == 10 && b(4) == 8;
    FUZZ_CHECK(code == 7 || baudNote || fx.monitorNotes.isEmpty(), "a note from a read: " + where);
    FUZZ_CHECK(!baudNote || fx.monitorNotes.size() == 1,
               "a module at 43000 baud without its one note: " + where);
    const qint16 s = qint16(n);
    const qint32 l =
        qint32(quint32(b(3)) << 24 | quint32(b(4)) << 16 |
               quint32(reply.size() > 6 ? b(5) : 0) << 8 | (reply.size() > 6 ? b(6) : 0));
    const QSet<QString> allowed = controlsOf().value(code);
    const protocol::ListSizes sizes;

    for (const FieldChange& c : fx.changes) {
        FUZZ_CHECK(allowed.contains(c.control), "a field of another code changed: " + where);
        const QString text = c.value.toString();
        switch (c.kind) {
        case FieldChange::Selection: {
            const int index = c.value.toInt();
            const QMap<QString, int> listSize{{"protocol", sizes.protocol},
                                              {"IN_Type", sizes.IN_Type},
                                              {"bt", sizes.bt},
                                              {"UP_speed1", sizes.UP_speed1},
                                              {"usart_stop", sizes.usart_stop},
                                              {"usart_PS", sizes.usart_PS}};
            FUZZ_CHECK(index < listSize.value(c.control), "an entry beyond the list: " + where);
            FUZZ_CHECK(index >= 0 || c.control == QLatin1String("IN_Type"),
                       "a list emptied by a reply: " + where);
            // The module's own rate is shown, 43000 too (the note says the PC can't open it).
            if (c.control != QLatin1String("IN_Type"))
                FUZZ_CHECK(index == b(4), "an entry the module did not send: " + where);
            else if (index >= 0)
                FUZZ_CHECK(device::InputTypes[index].code == b(4),
                           "an input type the module did not send: " + where);
            break;
        }
        case FieldChange::Text:
            if (code == 8 || code == 9 || code == 13) {
                FUZZ_CHECK(text == QString::number(n),
                           "a number the module did not send: " + where);
            } else if (code == 2 || code == 11) {
                if (s == -2048)
                    FUZZ_CHECK(text == QString::fromUtf8("错误"), "error value shown: " + where);
                else
                    FUZZ_CHECK(std::lround(text.toDouble() * 10) == s, "tenths differ: " + where);
            } else if (code == 14 || code == 15 || code == 31) {
                FUZZ_CHECK(std::lround(text.toDouble() * 10) == s, "tenths differ: " + where);
            } else if (code == 12) {
                if (l == -20480)
                    FUZZ_CHECK(text == QString::fromUtf8("错误"), "error value shown: " + where);
                else
                    FUZZ_CHECK(std::llround(text.toDouble() * 100) == l,
                               "hundredths differ: " + where);
            } else if (code == 37) {
                const qint64 value = adHigh ? qint64(l) : qint64(s);
                FUZZ_CHECK(text == QString::number(value) || text == QString::fromUtf8("错误"),
                           "a converter value the module did not send: " + where);
            } else if (code == 60 || code == 61) {
                FUZZ_CHECK(text == QString::number(n),
                           "a number the module did not send: " + where);
            }
            break;
        case FieldChange::Caption: {
            FUZZ_CHECK(inType >= device::FirstSignalType,
                       "a reading shown for a temperature type: " + where);
            if (text == QString::fromUtf8("开路") || text == QString::fromUtf8("短路")) {
                const qint64 r = adHigh ? device::tenthsRounded(l) : s;
                FUZZ_CHECK(code == 37 && inType == 20 && (r == 32752 || r == 32767),
                           "a loop state the module did not send: " + where);
                break;
            }
            double value = 0;
            QString unit;
            FUZZ_CHECK(splitReading(text, value, unit), "a caption that is no reading: " + where);
            const Scale& scale = Scales[inType - device::FirstSignalType];
            FUZZ_CHECK(unit == QLatin1String(scale.unit), "the wrong unit: " + where);
            // Code 37 shows what the converter counted, which may lie beyond
            // the range; the protocol forms are scaled to it.
            if (code != 37)
                FUZZ_CHECK(value >= scale.low - 0.001 && value <= scale.high + 0.001,
                           "a reading beyond the full scale: " + where);
            break;
        }
        case FieldChange::FillColor:
            FUZZ_CHECK(c.value.toLongLong() == b(4) * 255,
                       "a colour the module did not send: " + where);
            break;
        }
    }
    return 0;
}
