// Replies of the module: whether a reply answers a request, and what a read
// reply says as typed values — a number in its unit, or why there is none.
#pragma once

#include "modbus.h"
#include "request.h"

#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace device
{

/// Byte layout of Modbus RTU frames.
namespace frame = modbus::frame;

/// How a reply stands to a request.
enum class ReplyCheck {
    Data,           ///< the normal reply: read values, or the echo of the write
    Exception,      ///< the module refused the request (exceptionCode())
    TooShort,       ///< fewer than five bytes
    BadCrc,         ///< the last two bytes are not the CRC of the others
    WrongStation,   ///< another station answered (any may answer a read at station 00)
    WrongFunction,  ///< neither the request's function nor its exception
    WrongLength,    ///< not as long as the reply to this request is
    WrongByteCount, ///< a read reply whose byte count is not 2 × count
    WrongEcho,      ///< a write echo with another register or value
};

/// Checks `reply` (the whole reply, CRC included) against `request`; the
/// checks run in the order of ReplyCheck and the first that fails is told.
ReplyCheck checkReply(const Request& request, const QByteArray& reply);
/// True when `reply` is the reply to `request` or its exception reply.
bool replyMatches(const Request& request, const QByteArray& reply);

/// The exception code of an exception reply (function with its top bit set,
/// five bytes or more); nothing for any other reply.
std::optional<quint8> exceptionCode(const QByteArray& reply);
/// The value a write echo carries (bytes 4 and 5); nothing for an exception
/// reply or a reply without those bytes.
std::optional<quint16> echoedValue(const QByteArray& reply);

/// Whether a value is a reading.
enum class Validity {
    Ok,          ///< a reading
    SensorOpen,  ///< a temperature of an open or missing sensor
    LoopOpen,    ///< a "4~20mA" loop that is open
    LoopShorted, ///< a "4~20mA" loop that is shorted
    OutOfRange,  ///< a converter value beyond the module's range
    UnknownCode, ///< a code that names nothing in the module's table
};

/// A number in its unit, or why there is none.
struct Reading {
    Validity validity = Validity::Ok;
    /// The value in `unit`; NaN unless validity is Ok.
    double number = 0;
    Unit unit = Unit::None;
    /// Digits after the point the value has: 1 for tenths, 2 for hundredths,
    /// 0 for counts and codes; for a signal those of the form read: the
    /// converter form's count (0.1 mV of a volt range: 4; 1 µV of 15 mV: 3;
    /// 10 µV of 100 mV: 2; 3 for the current ranges), 3 or 2 for the
    /// protocol forms (3 for a limited one).
    int decimals = 0;
    bool ok() const { return validity == Validity::Ok; }
};

/// One item's value as a read reply carries it.
struct Value {
    Item item = Item::Station;
    /// The register value as the item reads it: N (unsigned 16 bits), S
    /// (signed 16 bits) or L (signed 32 bits, two registers, high word first).
    qint64 raw = 0;
    /// What the register says: for a converter item its counts, which are
    /// OutOfRange beyond Ad16Max / Ad32Max.
    Reading reading;
    /// Code items: the entry the code names (the index in InputTypes for the
    /// input type, the code itself for the others); -1 for none or others.
    int entry = -1;
    /// Converter items of a channel whose input type is a signal: the signal
    /// in mV, V or mA, scaled as the input type's table says (LoopOpen or
    /// LoopShorted for the 16-bit and 32-bit forms under "4~20mA"). Nothing for
    /// a thermometer or an unknown input type.
    std::optional<Reading> signal;
};

/// What the decoding needs besides the reply.
struct Context {
    /// The channel's input type code (as read from the channel, or as the
    /// caller believes it is): it scales the converter items into a signal
    /// and gives the channel's temperature, offset and limits their unit.
    std::optional<quint8> inputTypeCode;
};

/// The value `reply` carries for a read of `item`. The reply's bytes from
/// frame::FirstValueByte on are read; the station, function and byte count are
/// not looked at (check them with checkReply()). Nothing for an exception
/// reply, a reply too short for the item's registers, or an item not read.
///
/// Units: temperatures, offsets and limits are tenths of a degree Celsius for
/// a thermometer channel or one whose type isn't given; for a channel of a
/// signal type (in `context`) they are tenths of the value its range limits
/// scale the signal to, which has no unit (rangeUnit()). The
/// interval is in seconds, the rate in Hz, the baud rate in baud, the stop
/// bits 1, 1.5 or 2, the auto-send protocol 1 or 2; other codes are the code.
std::optional<Value> decode(Item item, const QByteArray& reply, const Context& context = {});

/// The one text of a read value's number, for every output (the client's
/// text, JSON, CSV and dump alike): a number of tenths or hundredths (an
/// offset, a limit, a temperature, the interval) as the shortest decimal that
/// reads back as it (2.5, -1.2, 100), whatever its unit; a plain number or a
/// code as the register value. Never the register's tenths for the number.
QString valueText(const Value& value);
/// The shortest decimal that reads back as `number` (25.3, -0.5, 12): the
/// digits of valueText().
QString numberText(double number);
/// The one text of a number at `decimals` digits after the point, for every
/// output (a signal, a mean, an error, a % of span): the decimal the number
/// stands for rounded half away from zero (1.875 at two digits is 1.88,
/// however it was computed), no sign on a value that shows as zero.
QString fixedText(double value, int decimals);
/// The same for the item of `request`; nothing when `request` is a write.
std::optional<Value> decode(const Request& request, const QByteArray& reply,
                            const Context& context = {});

/// The reply the read of one channel's item would have had, as the reply to
/// a block read (blockReadRequest()) carries it: station, function, the byte
/// count of the one item, the channel's words (`index` from 0 counts from the
/// block's first channel) and their CRC. Nothing unless `reply` is the normal
/// reply to `block` (checkReply() gives Data) and `index` within the block.
std::optional<QByteArray> channelReply(const Request& block, const QByteArray& reply, int index);

/// L / 10 rounded to the nearest whole number, an exact half to the even one:
/// 25 gives 2, 35 gives 4, -25 gives -2 (the 32-bit converter form's R).
qint32 tenthsRounded(qint32 l);

/// The signal of converter value `x` by `scale` at `decimals`, limit step
/// applied; `x` is already taken by the scale's origin.
Reading scaled(const Scale& scale, double x, Unit unit, int decimals);

} // namespace device
