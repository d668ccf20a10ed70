// Request building for every command button of the console, as plain
// functions: the values of the window's controls go in, the pending code, the
// fields to clear, a message or the request text come out. The window applies
// the result, and 读取全部 runs the buttons' own rows. The command-line client
// builds its requests from the device layer (src/device), not from these.
#pragma once

#include "request.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <QtGlobal>

#include <optional>

namespace protocol
{

// ---------------------------------------------------------------------------
// The window's lists. Their entries are the device layer's name lists, except
// where the window has entries of its own.

QStringList baudNames();     ///< "不支持", "不支持", "1200" … "115200": the module's rates
QStringList protocolNames(); ///< "协议1", "协议2"

/// The module's type code of list index `intype`, stored into `outData`; an
/// index outside 0..20 leaves `outData` as it was.
void ListIndex_to_type(quint8 intype, quint8& outData);
/// The list index of type code `code`, stored into `outData`; a code that
/// names no input type leaves `outData` as it was.
void type_to_ListIndex(quint8 intype, quint8& outData);

/// The type code of list index `index`, or nothing for an index outside 0..20.
std::optional<quint8> inputTypeCode(int index);

// The device layer's names, as the window's code uses them.
using device::BaudCount;
using device::ChannelCount;
using device::channelNames;
using device::FirstSignalType;
using device::InputTypeCount;
using device::inputTypeIndex;
using device::inputTypeNames;
using device::InputTypes;
using device::parityNames;
using device::parseDecimal;
using device::rateNames;
using device::roundHalfEven;
inline QStringList stopNames()
{
    return device::stopBitNames();
}

// ---------------------------------------------------------------------------
// Pending request codes (PendingCmd). Each button's code is in its row of the
// command table; only the two codes that belong to no row are named here.

namespace pending
{
constexpr qint32 Detection = -1; ///< a detection scan runs
constexpr qint32 None = 0;       ///< writes: the reply is only logged
} // namespace pending

// ---------------------------------------------------------------------------
// What the window applies.

/// One change of one window control, named by its objectName.
struct FieldChange {
    enum Kind {
        Text,      ///< text box text; value is a QString
        Selection, ///< list selection; value is an int, -1 for no entry
        FillColor, ///< shape fill; value is an int colour number 0x00BBGGRR
                   ///< (red in the lowest byte), see colourToRgb()
        Caption,   ///< label caption; value is a QString
    };
    QString control;
    Kind kind = Text;
    QVariant value;

    bool operator==(const FieldChange& o) const
    {
        return control == o.control && kind == o.kind && value == o.value;
    }
};

/// A colour number (red lowest byte, then green, then blue) as 0xRRGGBB, the
/// order QColor::fromRgb(QRgb) expects (it ignores the top byte).
constexpr quint32 colourToRgb(qint64 colourNumber)
{
    const quint32 n = quint32(colourNumber) & 0xFFFFFFu;
    return ((n & 0xFFu) << 16) | (n & 0xFF00u) | ((n >> 16) & 0xFFu);
}

/// The colour number of the auto-send lamp before a read has lit it: dark
/// grey, RGB(64, 64, 64).
constexpr qint64 UnlitColourNumber = 0x404040;

/// The values of the window's controls that the buttons read. Lists hold their
/// index, -1 for no entry.
struct RequestInputs {
    QString Slaveaddr = QStringLiteral("0");
    int CHx = -1;
    int IN_Type = -1;
    int UP_speed1 = -1;
    int bt = -1;
    int usart_PS = -1;
    int usart_stop = -1;
    int protocol = -1;
    QString fhGPRSaddr;
    QString SNEDTIME = QStringLiteral("10");
    QString tadjust;
    QString Conversion_H;
    QString Conversion_L;
    bool AD_High = false;
};

/// What one button press does, to be applied in this order: set PendingCmd
/// (when present), apply the clears, then either show the message (and send
/// nothing) or send the request text.
struct RequestAction {
    std::optional<qint32> pendingCmd;
    QVector<FieldChange> clears;
    std::optional<QString> message;
    /// Six bytes of hex text, no CRC: "01 03 00 29 00 01".
    std::optional<QString> requestText;
    /// The request that text spells, to check its reply against.
    std::optional<device::Request> request;
};

// ---------------------------------------------------------------------------
// Messages.

/// No channel chosen in CHx.
QString msgChooseChannel();
/// No entry chosen in a list that a write takes its value from.
QString msgChooseEntry();
/// The baud write with "43000" shown (read from a module): a PC can't use it.
QString msgBaud43000();
QString msgBadStation();    ///< Slaveaddr not a whole number 0..255
QString msgBadNewStation(); ///< fhGPRSaddr not a whole number 0..65535
QString msgBadInterval();   ///< SNEDTIME not a whole number 0..65535
QString msgBadOffset();     ///< tadjust tenths outside −32768..32767
QString msgBadUpperLimit(); ///< Conversion_H tenths outside −32768..32767
QString msgBadLowerLimit(); ///< Conversion_L tenths outside −32768..32767

// ---------------------------------------------------------------------------
// Request building.

/// The objectNames of every request button, in no particular order.
QStringList requestButtons();

/// How a read's reply fills its field: the one decoding of each kind.
enum class Shows : quint8 {
    Nothing,     ///< a write: its echo is only checked
    Number,      ///< the register value as it is (station, hardware number, interval)
    Temperature, ///< tenths, "错误" for an open sensor
    Hundredths,  ///< hundredths of a degree, "错误" for an open sensor
    Tenths,      ///< tenths of the channel's unit (offset, limits)
    Entry,       ///< the list's entry by the register's low byte
    InputType,   ///< the input type list's entry by its code; none for an unknown code
    Baud,        ///< the baud list's entry, with a note for 43000
    Lamp,        ///< the lamp's colour, lit by the register's low byte
    Converter,   ///< the counts, and the signal they scale to in MAV
    ResetEcho,   ///< a write's echo: "复位成功" when it carries the reset word
};

/// Which reads 读取全部 asks.
enum class Sweep : quint8 {
    None,    ///< not asked
    Module,  ///< the module's own settings and readings
    Channel, ///< the chosen channel's
};

/// What a row of the command table says of its reply: the item asked, the
/// code (PendingCmd) its reply is decoded under, the field it fills and how,
/// and whether 读取全部 asks it. One row per button; a new read is one row.
struct ReadRow {
    const char* button;
    device::Item item;
    qint32 pending;
    const char* field; ///< nullptr for the reset's echo
    Shows shows;
    Sweep sweep;
};

/// The read row of pending code `code` (nothing for the writes' codes).
std::optional<ReadRow> readRowOf(qint32 code);
/// The row whose reply is decoded under pending code `code`: a read's, or the
/// reset's, whose echo is confirmed; nothing for 0, -1 and codes of no row.
std::optional<ReadRow> decodedRowOf(qint32 code);
/// The read row of `item`: the button that reads it and the field it fills.
/// Nothing when no button reads it, Converter32 too: the converter's button
/// asks for it while AD_High is ticked.
std::optional<ReadRow> readRowOf(device::Item item);
/// The buttons of the reads marked `sweep`, in the order 读取全部 asks them:
/// the table's order, with a channel's input type first (the converter reads
/// after it are scaled by it).
QStringList sweepButtons(Sweep sweep);

/// What pressing `button` does with the controls' values `in`. An unknown
/// button gives an empty action (nothing set, nothing sent).
RequestAction prepareRequest(const QString& button, const RequestInputs& in);

/// H(x): the low eight bits of x as two upper-case hex digits (H(256) "00",
/// H(-1) "FF").
QString H(qint64 x);

/// The six-byte request text of `request`: station, function, register, count
/// or value, as hex text.
QString requestText(const device::Request& request);

/// The frame of a request text: its bytes followed by the CRC, low byte first.
/// Empty for a text that is not hex.
QByteArray requestFrame(const QString& requestText);

// ---------------------------------------------------------------------------
// Numbers typed by the technician (read by device::parseDecimal).

/// The whole number in `text` when it lies in `min`..`max`; nothing for a
/// fraction ("1.5", not rounded to 2), a number outside, or no number.
std::optional<qint64> wholeNumber(const QString& text, qint64 min, qint64 max);

} // namespace protocol
