// Requests to the module: one Modbus RTU request (function 3, 4 or 6) built
// from an item, a station, a channel and a value, with the value checked
// against the register or the module.
#pragma once

#include "item.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace device
{

/// One request: station, function, register, then the register count of a
/// read or the value of a write.
struct Request {
    Item item = Item::Station;
    int channel = -1; ///< 0..3 for a channel item, -1 for a module item
    quint8 station = 0;
    quint8 function = 0;
    quint16 reg = 0;
    quint16 word = 0; ///< count (reads) or value (writes)

    bool isWrite() const { return function == WriteSingle; }
    /// The six bytes before the CRC, high bytes first.
    QByteArray body() const;
    /// The eight-byte frame: body and CRC, low byte first.
    QByteArray frame() const;
    /// Bytes of the normal reply, CRC included: 5 + 2 × count for a read, 8
    /// for the echo of a write.
    int replyLength() const;

    bool operator==(const Request& o) const
    {
        return item == o.item && channel == o.channel && station == o.station &&
               function == o.function && reg == o.reg && word == o.word;
    }
};

/// Why no request was built.
struct RequestError {
    enum class Kind {
        None,
        NotReadable,  ///< the item is written only
        NotWritable,  ///< the item is read only
        NoChannel,    ///< a channel item without a channel 0..3
        BelowMinimum, ///< the value is below `limit`
        AboveMaximum, ///< the value is above `limit`
        NoSuchCode,   ///< the value names no entry of the item's table
    };
    Kind kind = Kind::None;
    qint64 limit = 0; ///< the limit broken, in register units (raw)

    bool operator==(const RequestError& o) const { return kind == o.kind && limit == o.limit; }
};

/// A request, or why there is none.
struct Built {
    std::optional<Request> request;
    RequestError error;
    explicit operator bool() const { return request.has_value(); }
};

/// Which values a write may carry.
enum class Limits {
    Register, ///< any value the register holds: 0..65535, or −32768..32767 when signed
    Module,   ///< only what the module takes (ItemInfo::min..max, known type codes)
};

/// The read of `item` at `station` (the module temperature is always asked at
/// station 00) on `channel` (0..3; ignored for module items).
Built readRequest(Item item, quint8 station, int channel = -1);

/// The read of `item` on `channels` channels from `firstChannel` on in one
/// request: the channels' registers are consecutive, so one read of
/// `channels` × the item's count asks for all of them. Kind::NoChannel unless
/// `item` is a channel item and the channels are within 0..3.
Built blockReadRequest(Item item, quint8 station, int firstChannel, int channels);

/// The write of register value `raw` (see rawOf()) to `item`.
Built writeRequest(Item item, quint8 station, int channel, qint64 raw,
                   Limits limits = Limits::Module);

/// The write of a command item's fixed word: RestartWord or ResetWord;
/// Kind::NoSuchCode for an item that is not a command.
Built commandRequest(Item item, quint8 station);

/// Why `raw` can't be written to `item` under `limits`; Kind::None when it can.
RequestError checkValue(Item item, qint64 raw, Limits limits);

/// The register value of `number` given in the unit of the item's value (the
/// inverse of decode()): tenths and seconds × 10, rounded half to even;
/// a rate in Hz, a baud rate or stop bits (1, 1.5, 2) to their codes; the
/// protocol number 1 or 2 to its code; other codes and numbers rounded half
/// to even. Nothing for a number that names no code, or is not finite.
std::optional<qint64> rawOf(Item item, double number);

/// `x` rounded to the nearest whole number, an exact half to the even one.
double roundHalfEven(double x);

/// A number typed by a technician, read as decimal: blanks around it are
/// ignored, then an optional "+" or "-", then digits with at most one decimal
/// point and at least one digit. Full-width digits, sign and point (as a
/// Chinese input method types them) count as their ASCII forms. Nothing for
/// anything else ("", "0x10", "1e3", "1,5").
std::optional<double> parseDecimal(const QString& text);

} // namespace device
