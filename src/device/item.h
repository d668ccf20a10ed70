// The module's settings, readings and commands as items: one table says for
// each where it lives, how it is read or written, what its value means and
// which values the module takes.
#pragma once

#include "registers.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace device
{

enum class Item {
    // The module as a whole.
    Station,
    BaudCode,
    Parity,
    StopBits,
    AutoSendState,
    AutoSendProtocol,
    AutoSendInterval,
    ModuleTemperature,
    RandomId,
    Temperature100,
    Restart,
    ResetLine,
    // One channel each.
    InputType,
    Temperature,
    Offset,
    UpperLimit,
    LowerLimit,
    Rate,
    Converter,   ///< converter value, 16-bit tenths form
    Converter32, ///< converter value, 32-bit form
    Protocol1,   ///< converter value as auto-send protocol 1 sends it (function 3)
    Protocol2,   ///< converter value as auto-send protocol 2 sends it (function 4)
};

constexpr int ItemCount = int(Item::Protocol2) + 1;

/// What the register value of an item means.
enum class ValueKind {
    Number,      ///< N as it is (station address, hardware number)
    Interval,    ///< N tenths of a second
    Tenths,      ///< S tenths of the channel's unit, no special value
    Temperature, ///< S tenths of a degree; InvalidTemperature: sensor open
    Hundredths,  ///< L hundredths of a degree (two registers); InvalidTemp100: sensor open
    Code,        ///< a code of one of the module's tables
    Converter16, ///< S counts; the signal by the input type's converter scaling
    Converter32, ///< L counts (two registers); the signal from L / 10 rounded
    Protocol1,   ///< N; the signal by the input type's protocol-1 scaling
    Protocol2,   ///< N; the signal by the input type's protocol-2 scaling
    Command,     ///< a fixed command word, written only
};

struct ItemInfo {
    Item item;
    const char* name;    ///< ASCII identifier: "station", "input-type", "ad16-1"
    bool perChannel;     ///< register = `reg` + channel index
    quint16 reg;         ///< the register, or the base of the channel registers
    quint8 readFunction; ///< ReadHolding, ReadInput, or 0 when it can't be read
    quint16 count;       ///< registers a read asks for (2 for the 32-bit values)
    bool writable;       ///< written with WriteSingle
    bool isSigned;       ///< the register holds a two's-complement number
    bool atStation00;    ///< always read at station 00, whatever the station
    ValueKind kind;
    Unit unit; ///< of the value's number (Celsius: the channel's unit, see decode())
    /// The values the module takes in a write, in register units (raw); for
    /// the input type only the codes of InputTypes within it.
    qint64 min;
    qint64 max;
};

/// The row of `item`.
const ItemInfo& info(Item item);
/// Every item, module items first, in the order of Item.
const ItemInfo* allItems();
/// The item called `name` (ASCII case ignored), or nullptr.
const ItemInfo* findItem(const QString& name);

/// True for a setting a configuration holds: writable and not a command.
bool isSetting(Item item);

/// The name list of a code item whose codes have names: the input types
/// (entry i is InputTypes[i]), rate, parity, stop bits; empty for others.
QStringList entryNames(Item item);

} // namespace device
