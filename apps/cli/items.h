// The module's settings and readings under the names a technician uses on
// the command line. Requests are built and replies decoded by the device
// layer; this file reads the technician's values and presents the module's
// typed values in their units.
#pragma once

#include "exchange.h"
#include "reply.h"
#include "request.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cli
{

/// Exit codes of the client.
enum ExitCode {
    ExitOk = 0,
    ExitFailure = 1,        ///< anything not listed below
    ExitUsage = 2,          ///< bad command line or value; nothing was sent
    ExitPort = 3,           ///< the port can't be opened, set up or used
    ExitNoReply = 4,        ///< no reply after the retries
    ExitBadReply = 5,       ///< a reply with a wrong CRC, or a write not echoed
    ExitException = 6,      ///< the module answered with an exception
    ExitInvalidReading = 7, ///< the module reports no valid value (open sensor…)
    ExitNotFound = 8,       ///< scan: no module answered
    ExitDiffers = 9,        ///< config diff / --verify: the module differs from the file
    ExitNotRecorded = 10,   ///< the job passed, its record could not be written
    ExitInterrupted = 130,  ///< Ctrl-C before the command was done
};

/// How the technician gives a value for a write.
enum class Setter {
    None,      ///< read only
    Number,    ///< a decimal number in the item's unit
    Baud,      ///< a rate of the module's baud list
    Parity,    ///< none, odd, even
    StopBits,  ///< 1, 1.5, 2
    Rate,      ///< a sampling rate: 20 … 1000 (Hz)
    InputType, ///< an input type by name
    Protocol,  ///< 1 or 2
    OnOff,     ///< on or off
};

/// How a value read is presented.
enum class Presentation {
    Text,        ///< the number as the module holds it
    Temperature, ///< tenths or hundredths; the error value is an open sensor
    Selection,   ///< the name of the entry the code names
    Baud,        ///< the module's baud code, as a rate
    OnOff,       ///< the auto-send state
    Converter,   ///< a converter reading, converted when the type is a signal
};

struct Item {
    const char* name; ///< "temperature", the module's item name
    device::Item dev;
    bool perChannel;
    Presentation presentation;
    Setter setter;
    const char* unit; ///< unit of the value, "" for none
    const char* help;

    bool writable() const { return setter != Setter::None; }
};

/// Every item, module items first, then the channel items.
const std::vector<Item>& items();
/// The item called `name`, or nullptr.
const Item* findItem(const QString& name);

/// A request ready to send, or the reason it is refused (in English; nothing
/// is sent then).
struct PreparedRequest {
    std::optional<device::Request> request;
    QString error;
};

/// The read of `item` at `station` on `channel` (0..3, -1 for a module item).
PreparedRequest readRequest(const Item& item, quint8 station, int channel);
/// The write of the technician's `value` to `item`: the value is checked
/// against the module's ranges first (checkWriteValue()), then read as the
/// item's setter says.
PreparedRequest writeRequest(const Item& item, const QString& value, quint8 station, int channel);
/// The command `command` (Restart or ResetLine) at `station`.
PreparedRequest commandRequest(device::Item command, quint8 station);

/// The value a write request carries, as the module will hold it: the number
/// of a number item (tenths shown as such: "0.2" for an offset typed as 0.25),
/// the name of the entry chosen for a list item ("K", "300HZ", "19200").
QString writtenValue(const Item& item, const device::Request& request);

/// Checks a number for a write against the module's own ranges (the device
/// layer's: station 1..247, auto-send interval 1..65535, offset -12.8..12.7)
/// before anything is built or sent: empty when the module takes it, else the
/// reason.
QString checkWriteValue(const Item& item, const QString& value);

/// The station of the command line (-a), checked as the module answers it:
/// a whole number 0..247 (0 reaches any module); the reason in `error`.
std::optional<int> parseStation(const QString& text, QString* error);

/// Several stations: "1,2,5", "1-4,7" or one station; each 1..247, in the
/// order given, each once. The reason in `error`.
std::optional<QList<int>> parseStationList(const QString& text, QString* error);

/// "illegal data value (exception 03)", "exception 200 (0xC8)".
QString exceptionText(quint8 code);

/// The list index of input type `name` ("K", "pt100", "4-20mA", "+-15mV").
std::optional<int> inputTypeByName(const QString& name);

/// The unit of the tenths a channel of input type `typeIndex` shows:
/// "°C" for a temperature sensor, else the signal's unit.
QString unitOfType(int typeIndex);
/// The unit of a channel's temperature, zero offset and range limits under
/// the type at `typeIndex`: °C for a thermometer; none for a signal, whose
/// value is the one the range limits scale it to ("" when not known).
QString rangeUnitOfType(int typeIndex);

/// A value read from the module, ready to show; or why there is none.
struct Presented {
    ExitCode code = ExitOk;
    QString error;
    QString value; ///< "25.3", "K", "12.345"
    QString unit;  ///< "°C", "mA", ""
    QString raw;   ///< the number the module sent, where it differs from value
    /// Several modules answered (their answers collided): every request at
    /// the station would.
    bool collision = false;
    /// What the transaction engine decided of the read, when it went to the
    /// line, and the bytes it took (the reply, or what came instead).
    std::optional<linking::Outcome> outcome;
    QByteArray bytes;
};

/// Presents the reply of a read of `item` for a channel of input type
/// `typeIndex` (-1 when not known) from the module's typed value.
Presented present(const Item& item, const QByteArray& reply, int typeIndex);

} // namespace cli
