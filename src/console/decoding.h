// Reply decoding as plain functions: the pending code, the reply's bytes and
// the selections the reading depends on go in; the changes the window applies
// come out. Nothing is remembered between replies.
#pragma once

#include "reply.h"
#include "requests.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVector>

#include <optional>

namespace protocol
{

/// The number of entries of each list the decoding selects in; a value at or
/// beyond a list's end is refused and leaves its selection alone.
struct ListSizes {
    int IN_Type = device::InputTypeCount;
    int bt = device::BaudCount;
    int usart_PS = device::ParityCount;
    int usart_stop = device::StopCount;
    int UP_speed1 = device::RateCount;
    int protocol = device::ProtocolCount;

    /// The size of the list named `control` (`otherwise` for another control).
    int of(const QString& control, int otherwise = 0) const
    {
        if (control == QLatin1String("IN_Type"))
            return IN_Type;
        if (control == QLatin1String("bt"))
            return bt;
        if (control == QLatin1String("usart_PS"))
            return usart_PS;
        if (control == QLatin1String("usart_stop"))
            return usart_stop;
        if (control == QLatin1String("UP_speed1"))
            return UP_speed1;
        if (control == QLatin1String("protocol"))
            return protocol;
        return otherwise;
    }
};

/// What one reply changes, applied in order: the field changes, then the
/// message box (with the application title, OK button, no icon). The notes
/// are extra lines for the traffic monitor.
struct ReplyEffects {
    QVector<FieldChange> changes;
    std::optional<QString> messageBox;
    QStringList monitorNotes;
};

/// Decodes `reply` (the whole reply, CRC included) under the pending code
/// `code`. `inTypeIndex` is the IN_Type selection at the time (-1 for none),
/// which scales the converter readings of codes 37, 60 and 61; `adHigh` is the
/// AD_High tick (code 37 reads a 32-bit value).
///
/// Never reads beyond the reply: a reply too short for its code's bytes
/// changes nothing. Exception replies (function code with its top bit set) and
/// codes without a decoding (0, -1, unknown) change nothing.
///
/// Code 10 selects the module's own rate, "43000" (entry 8) too, with a
/// monitor note that a PC port can't be opened at it. A type code outside the input-type table
/// (code 7) sets IN_Type to no entry and adds a monitor note.
ReplyEffects decodeReply(qint32 code, const QByteArray& reply, int inTypeIndex, bool adHigh,
                         const ListSizes& sizes = {});
/// Decodes `reply` by the command table's row `row` (decodedRowOf()), as
/// above.
ReplyEffects decodeReply(const ReadRow& row, const QByteArray& reply, int inTypeIndex, bool adHigh,
                         const ListSizes& sizes = {});

// ---------------------------------------------------------------------------
// Number texts of the window's fields (the client prints a value by
// device::valueText(), which gives the same digits for tenths).

/// S / 10 in its shortest decimal form (device::numberText(), the digits of
/// S / 10 in single precision too): 253 "25.3", 250 "25", 1 "0.1", -5 "-0.5".
QString tenthsText(qint16 s);
/// L / 100 in its shortest decimal form (device::numberText()): 2537 "25.37".
QString hundredthsText(qint32 l);
/// A reading with `decimals` digits after the point (rounded to the nearest)
/// and its unit, no blank: "1.250mV", "-0.50mV". A value that rounds to zero
/// is shown without a sign.
QString readingText(double value, int decimals, const QString& unit);
/// The MAV caption of a converter value's signal: its reading with its unit
/// ("12.345mA"), or "开路"/"短路" for an open or shorted "4~20mA" loop.
QString signalCaption(const device::Reading& signal);

// The device layer's and the framing's names, as the window's code uses them.
using device::tenthsRounded;
using modbus::frame::FirstValueByte;

} // namespace protocol
