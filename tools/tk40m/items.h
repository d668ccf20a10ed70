// The module's settings and readings under the names a technician uses on
// the command line, each tied to the console button that reads or writes it.
// Requests are built by the console's own request builder and replies decoded
// by its own reply decoding; this file only names them and presents the
// values in their units.
#pragma once

#include "requests.h"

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
    ExitInterrupted = 130,  ///< Ctrl-C before the command was done
};

/// How a value goes into the console's controls for a write.
enum class Setter {
    None,      ///< read only
    Text,      ///< typed into the text box named by `field`
    Baud,      ///< a rate of the module's baud list
    Parity,    ///< none, odd, even
    StopBits,  ///< 1, 1.5, 2
    Rate,      ///< a sampling rate: 20 … 1000 (Hz)
    InputType, ///< an input type by name
    Protocol,  ///< 1 or 2
    OnOff,     ///< on or off: one button each
};

/// How a reply is presented.
enum class Presentation {
    Text,        ///< the text the decoding puts into `field`
    Temperature, ///< tenths; the error value is an open sensor
    Selection,   ///< the entry of the list selected in `field`
    Baud,        ///< the module's baud code, as a rate
    OnOff,       ///< the auto-send state
    Converter,   ///< a converter reading, converted when the type is a signal
};

struct Item {
    const char* name;        ///< "temperature"
    const char* readButton;  ///< objectName of the button that reads it
    const char* writeButton; ///< … that writes it (the "on" one for OnOff)
    bool perChannel;
    Presentation presentation;
    Setter setter;
    const char* field; ///< the control that shows or supplies the value
    const char* unit;  ///< unit of the value, "" for none
    const char* help;
    bool wide = false;               ///< the 32-bit converter read (AD_High ticked)
    const char* offButton = nullptr; ///< OnOff: the button that writes "off"
};

/// Every item, module items first, then the channel items.
const std::vector<Item>& items();
/// The item called `name`, or nullptr.
const Item* findItem(const QString& name);

/// The request of button `button` under `inputs`, or the reason it is refused
/// (in English; nothing is sent then).
struct PreparedRequest {
    std::optional<QByteArray> frame;
    qint32 pendingCmd = protocol::pending::None;
    QString error;
};
PreparedRequest prepare(const QString& button, const protocol::RequestInputs& inputs);

/// Puts the technician's `value` for a write of `item` into `inputs` and
/// returns the button to press; on a value that names no entry, returns
/// nothing with the reason in `error`.
std::optional<QString> fillWrite(const Item& item, const QString& value,
                                 protocol::RequestInputs& inputs, QString* error);

/// The value a write request carries, as the module will hold it: the number
/// of a text item (tenths shown as such: "0.2" for an offset typed as 0.25),
/// the name of the entry chosen for a list item ("K", "300HZ", "19200").
/// `frame` is the request built for `inputs`.
QString writtenValue(const Item& item, const protocol::RequestInputs& inputs,
                     const QByteArray& frame);

/// Checks a value for a write against the module's own rules (the register
/// map: station 1..247, auto-send interval 1..65535, offset -12.8..12.7),
/// before anything is sent: empty when the module takes it, else the reason.
/// `frame` is the request built for the value, or empty before it is built.
QString checkWriteValue(const Item& item, const QString& value, const QByteArray& frame);

/// The station of the command line (-a), checked as the module answers it:
/// a whole number 0..247 (0 reaches any module); the reason in `error`.
std::optional<int> parseStation(const QString& text, QString* error);

/// "illegal data value (exception 03)", "exception 200 (0xC8)".
QString exceptionText(quint8 code);

/// The list index of input type `name` ("K", "pt100", "4-20mA", "+-15mV").
std::optional<int> inputTypeByName(const QString& name);

/// The unit of the tenths a channel of input type `typeIndex` shows:
/// "°C" for a temperature sensor, else the signal's unit.
QString unitOfType(int typeIndex);

/// A value read from the module, ready to show; or why there is none.
struct Presented {
    ExitCode code = ExitOk;
    QString error;
    QString value; ///< "25.3", "K", "12.345"
    QString unit;  ///< "°C", "mA", ""
    QString raw;   ///< the number the module sent, where it differs from value
};

/// Presents the reply of a read of `item` (pending code `pendingCmd`) for a
/// channel of input type `typeIndex` (-1 when not known).
Presented present(const Item& item, qint32 pendingCmd, const QByteArray& reply, int typeIndex);

} // namespace cli
