/*
 * Holds the module's settings, readings and commands as one constant table and answers lookups in
 * it. A caller gets a row by its enumerator through info, by its text name through findItem, or
 * walks the whole table from allItems. The two remaining functions derive from the item what a
 * configuration may hold and which texts its codes have, the latter taken from the register map's
 * name lists. Nothing changes after start-up, so the pointers and references handed out stay
 * valid.
 */
#include "item.h"

#include <iterator>

namespace device
{

namespace
{

using V = ValueKind;
constexpr quint8 R3 = ReadHolding;
constexpr quint8 R4 = ReadInput;
// Serves as the upper bound of the auto-send interval: 65535 tenths is 6553.5 s.
constexpr qint64 U16 = 0xFFFF;

// The write ranges are those the module accepts: it refuses other values with
// exception 03 (illegal data value).
// clang-format off
const ItemInfo Items[] = {
    {Item::Station, "station", false, RegStation, R3, 1, true, false, false, V::Number, Unit::None, 1, 247},
    {Item::BaudCode, "baud", false, RegBaudCode, R3, 1, true, false, false, V::Code, Unit::Baud, 2, BaudCount - 1},
    {Item::Parity, "parity", false, RegParityCode, R3, 1, true, false, false, V::Code, Unit::None, 0, ParityCount - 1},
    {Item::StopBits, "stop-bits", false, RegStopCode, R3, 1, true, false, false, V::Code, Unit::None, 0, StopCount - 1},
    {Item::AutoSendState, "auto-send", false, RegAutoSendState, R3, 1, true, false, false, V::Code, Unit::None, 0, 1},
    {Item::AutoSendProtocol, "auto-send-protocol", false, RegAutoSendProtocol, R3, 1, true, false, false, V::Code, Unit::None, 0, ProtocolCount - 1},
    {Item::AutoSendInterval, "auto-send-interval", false, RegAutoSendInterval, R3, 1, true, false, false, V::Interval, Unit::Second, 1, U16},
    {Item::ModuleTemperature, "module-temperature", false, RegModuleTemp, R3, 1, false, true, true, V::Temperature, Unit::Celsius, 0, 0},
    {Item::RandomId, "id", false, RegRandomId, R3, 1, false, false, false, V::Number, Unit::None, 0, 0},
    {Item::Temperature100, "temperature-hundredths", false, RegTemp100, R3, 2, false, true, false, V::Hundredths, Unit::Celsius, 0, 0},
    {Item::Restart, "restart", false, RegRestart, 0, 1, true, false, false, V::Command, Unit::None, RestartWord, RestartWord},
    {Item::ResetLine, "reset", false, RegResetComm, 0, 1, true, false, false, V::Command, Unit::None, ResetWord, ResetWord},

    {Item::InputType, "input-type", true, BaseInputType, R3, 1, true, false, false, V::Code, Unit::None, 0, 0xFF},
    {Item::Temperature, "temperature", true, BaseTemperature, R3, 1, false, true, false, V::Temperature, Unit::Celsius, 0, 0},
    // The offset is one signed byte of tenths: -12.8 to 12.7.
    {Item::Offset, "offset", true, BaseOffset, R3, 1, true, true, false, V::Tenths, Unit::Celsius, -128, 127},
    {Item::UpperLimit, "upper-limit", true, BaseUpperLimit, R3, 1, true, true, false, V::Tenths, Unit::Celsius, -32768, 32767},
    {Item::LowerLimit, "lower-limit", true, BaseLowerLimit, R3, 1, true, true, false, V::Tenths, Unit::Celsius, -32768, 32767},
    {Item::Rate, "rate", true, BaseRate, R3, 1, true, false, false, V::Code, Unit::Hertz, 0, RateCount - 1},
    {Item::Converter, "ad", true, BaseAdTenths, R3, 1, false, true, false, V::Converter16, Unit::None, 0, 0},
    {Item::Converter32, "ad32", true, BaseAd32, R3, 2, false, true, false, V::Converter32, Unit::None, 0, 0},
    {Item::Protocol1, "ad16-1", true, BaseAd16, R3, 1, false, false, false, V::Protocol1, Unit::None, 0, 0},
    {Item::Protocol2, "ad16-2", true, BaseAd16, R4, 1, false, false, false, V::Protocol2, Unit::None, 0, 0},
};
// clang-format on
static_assert(std::size(Items) == ItemCount);

} // namespace

const ItemInfo& info(Item item)
{
    // The enumerator is the row index, with no range check: Item::Offset is 14 and picks the
    // fifteenth row. Rows must therefore stand in the order of Item; the static_assert above
    // proves only their number.
    return Items[int(item)];
}

const ItemInfo* allItems()
{
    // There is no end marker, so a caller walking the rows must stop after ItemCount of them.
    return Items;
}

const ItemInfo* findItem(const QString& name)
{
    for (const ItemInfo& i : Items) {
        // The whole name must match: "AD16-1" finds Item::Protocol1, while "ad16" finds nothing.
        if (name.compare(QLatin1String(i.name), Qt::CaseInsensitive) == 0)
            return &i;
    }
    return nullptr;
}

bool isSetting(Item item)
{
    // Restart and ResetLine are writable too, so the kind test is what keeps these commands out of
    // a configuration.
    return info(item).writable && info(item).kind != ValueKind::Command;
}

QStringList entryNames(Item item)
{
    switch (item) {
    case Item::InputType:
        return inputTypeNames();
    case Item::Rate:
        return rateNames();
    case Item::Parity:
        return parityNames();
    case Item::StopBits:
        return stopBitNames();
    // Other code items, such as BaudCode and AutoSendState, also end here, so an empty list
    // doesn't mean that the item holds no code.
    default:
        return {};
    }
}

} // namespace device
