#include "requests.h"

#include <QCoreApplication>

#include "codec.h"
#include "registers.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <iterator>

namespace protocol
{

QStringList baudNames()
{
    QStringList out;
    for (const qint32 rate : device::ModuleBaudRates)
        out << (rate == 0 ? QCoreApplication::translate("protocol", "不支持")
                          : QString::number(rate));
    return out;
}

QStringList protocolNames()
{
    return {QCoreApplication::translate("protocol", "协议1"),
            QCoreApplication::translate("protocol", "协议2")};
}

std::optional<quint8> inputTypeCode(int index)
{
    if (index < 0 || index >= device::InputTypeCount)
        return std::nullopt;
    return device::InputTypes[index].code;
}

void ListIndex_to_type(quint8 intype, quint8& outData)
{
    if (const auto code = inputTypeCode(intype))
        outData = *code;
}

void type_to_ListIndex(quint8 intype, quint8& outData)
{
    if (const auto index = device::inputTypeIndex(intype))
        outData = quint8(*index);
}

// ---------------------------------------------------------------------------

QString msgChooseChannel()
{
    return QCoreApplication::translate("protocol", "请先选择通道");
}
QString msgChooseEntry()
{
    return QCoreApplication::translate("protocol", "请先选择\r\n");
}
QString msgBaud43000()
{
    return QCoreApplication::translate("protocol", "PC 串口不支持 43000 波特率，请选择其他波特率");
}
QString msgBadStation()
{
    return QCoreApplication::translate("protocol", "站地址必须是0到255之间的整数");
}
QString msgBadNewStation()
{
    return QCoreApplication::translate("protocol", "新站地址必须是0到65535之间的整数");
}
QString msgBadInterval()
{
    return QCoreApplication::translate("protocol", "自动发送时间间隔必须是0到65535之间的整数");
}
QString msgBadOffset()
{
    return QCoreApplication::translate("protocol", "偏移值必须是-3276.8到3276.7之间的数");
}
QString msgBadUpperLimit()
{
    return QCoreApplication::translate("protocol", "上限值必须是-3276.8到3276.7之间的数");
}
QString msgBadLowerLimit()
{
    return QCoreApplication::translate("protocol", "下限值必须是-3276.8到3276.7之间的数");
}

// ---------------------------------------------------------------------------

QString H(qint64 x)
{
    static const char digits[] = "0123456789ABCDEF";
    const unsigned b = unsigned(x) & 0xFFu;
    QString out(2, QLatin1Char('0'));
    out[0] = QLatin1Char(digits[b >> 4]);
    out[1] = QLatin1Char(digits[b & 0x0F]);
    return out;
}

QString requestText(const device::Request& request)
{
    return codec::GetHEXString(request.body());
}

QByteArray requestFrame(const QString& text)
{
    const auto body = codec::GetByteArrForHexString(text, QStringLiteral(" "));
    return body ? codec::appendCrc(*body) : QByteArray();
}

// ---------------------------------------------------------------------------

std::optional<qint64> wholeNumber(const QString& text, qint64 min, qint64 max)
{
    const auto v = device::parseDecimal(text);
    // "1.5" is no station: rounding it would address another module.
    if (!v || std::trunc(*v) != *v)
        return std::nullopt;
    if (*v < double(min) || *v > double(max))
        return std::nullopt;
    return qint64(*v);
}

// ---------------------------------------------------------------------------
// The command table.

namespace
{

using device::Item;

/// Where the value of a write comes from.
enum class Value : quint8 {
    None,     ///< a read, or a command item's fixed word
    Constant, ///< the row's `constant`
    Entry,    ///< the chosen entry of the item's list (the type code for IN_Type)
    Whole,    ///< the whole number in the item's text box
    Tenths,   ///< the tenths of the number in the item's text box
};

/// One step of a button's handler; the steps run in the order of the row.
enum class Step : quint8 {
    End,
    SetPending, ///< PendingCmd = the row's code
    Clear,      ///< the row's display fields are cleared
    Channel,    ///< a channel must be chosen
    Entry,      ///< the value's list must have an entry chosen
    Convert,    ///< the value box is read as a number
    Send,       ///< Slaveaddr is read, the request built and sent
};

/// How a display field is cleared before its read is sent.
enum class ClearAs : quint8 {
    None,
    Empty,   ///< text ""
    Blank,   ///< text " "
    NoEntry, ///< list selection -1
    Dashes,  ///< caption "---"
    Unlit,   ///< shape fill: the dark grey the lamp has before any read
};

struct Clear {
    const char* control;
    ClearAs as;
};

/// A handler's steps in order, ended by Step::End.
using Steps = std::array<Step, 5>;

/// One button: the code (PendingCmd) its reply is decoded under, what it
/// sends, the fields it clears (the first is the field its reply fills), how
/// the reply fills it, and whether 读取全部 asks it.
struct CommandRow {
    const char* button;
    qint32 pending;
    Item item;
    bool write;
    Value value;
    quint16 constant;
    Clear clears[2];
    Steps steps;
    Shows shows = Shows::Nothing;
    Sweep sweep = Sweep::None;
};

using S = Step;
constexpr Clear NoClear{nullptr, ClearAs::None};
constexpr bool R = false;
constexpr bool W = true;

// Every read empties the field its reply fills before it is sent, so that a
// read that fails (no reply, a bad CRC, an exception, a reply to something
// else) never leaves an earlier value looking like its answer.
// Reads set the code and clear their field first, then check what they need;
// list writes check first and leave PendingCmd alone when refused; the value
// writes set the code, then check the channel and convert in their own order.
constexpr Steps PlainRead{S::SetPending, S::Clear, S::Send};
constexpr Steps ChannelRead{S::SetPending, S::Clear, S::Channel, S::Send};
constexpr Steps PlainWrite{S::SetPending, S::Send};
constexpr Steps ListWrite{S::Entry, S::SetPending, S::Send};
constexpr Steps ChannelListWrite{S::Channel, S::Entry, S::SetPending, S::Send};
constexpr Steps ValueWrite{S::SetPending, S::Convert, S::Send};
constexpr Steps OffsetWrite{S::SetPending, S::Channel, S::Convert, S::Send};
constexpr Steps LimitWrite{S::SetPending, S::Convert, S::Channel, S::Send};

// The converter read (Command18) asks for the 32-bit form while AD_High is
// ticked. The writes set code 0 (the reply is only logged), the reset 4 (its
// echo is confirmed); each read has a code of its own.
// What each CommandN reads or writes and which field its reply fills: the
// table "The window's names" in docs/design.md.
// clang-format off
constexpr CommandRow Commands[] = {
    // button, PendingCmd, item, read/write, value of a write, its constant,
    // fields cleared before the read, steps, how the reply shows, 读取全部.

    // Station address, line settings.
    {"Command21", 0, Item::Station, W, Value::Whole, 0, {NoClear, NoClear}, ValueWrite},
    {"Command20", 9, Item::Station, R, Value::None, 0,
     {{"fhGPRSaddr", ClearAs::Blank}, NoClear}, PlainRead, Shows::Number, Sweep::Module},
    {"Command6", 0, Item::BaudCode, W, Value::Entry, 0, {NoClear, NoClear}, ListWrite},
    {"Command7", 10, Item::BaudCode, R, Value::None, 0,
     {{"bt", ClearAs::NoEntry}, NoClear}, PlainRead, Shows::Baud, Sweep::Module},
    {"Command60", 0, Item::Parity, W, Value::Entry, 0, {NoClear, NoClear}, ListWrite},
    {"Command55", 51, Item::Parity, R, Value::None, 0,
     {{"usart_PS", ClearAs::NoEntry}, NoClear}, PlainRead, Shows::Entry, Sweep::Module},
    {"Command64", 0, Item::StopBits, W, Value::Entry, 0, {NoClear, NoClear}, ListWrite},
    {"Command65", 50, Item::StopBits, R, Value::None, 0,
     {{"usart_stop", ClearAs::NoEntry}, NoClear}, PlainRead, Shows::Entry, Sweep::Module},

    // Module control and module readings.
    {"Command28", 4, Item::ResetLine, W, Value::None, 0, {NoClear, NoClear}, PlainWrite, Shows::ResetEcho},
    {"Command38", 0, Item::Restart, W, Value::None, 0, {NoClear, NoClear}, PlainWrite},
    {"Command36", 8, Item::RandomId, R, Value::None, 0,
     {{"random_ID", ClearAs::Blank}, NoClear}, PlainRead, Shows::Number, Sweep::Module},
    {"Command25", 11, Item::ModuleTemperature, R, Value::None, 0,
     {{"NtcTemp", ClearAs::Empty}, NoClear}, PlainRead, Shows::Temperature, Sweep::Module},
    {"Command11", 12, Item::Temperature100, R, Value::None, 0,
     {{"tempdata", ClearAs::Empty}, NoClear}, PlainRead, Shows::Hundredths, Sweep::None},

    // Auto-send group.
    {"Command19", 0, Item::AutoSendState, W, Value::Constant, 1, {NoClear, NoClear}, PlainWrite},
    {"Command22", 0, Item::AutoSendState, W, Value::Constant, 0, {NoClear, NoClear}, PlainWrite},
    {"Command2", 5, Item::AutoSendState, R, Value::None, 0,
     {{"autosenden", ClearAs::Unlit}, NoClear}, PlainRead, Shows::Lamp, Sweep::None},
    // Like the other list writes, the protocol write wants an entry chosen.
    {"Command3", 0, Item::AutoSendProtocol, W, Value::Entry, 0, {NoClear, NoClear}, ListWrite},
    {"Command24", 6, Item::AutoSendProtocol, R, Value::None, 0,
     {{"protocol", ClearAs::NoEntry}, NoClear}, PlainRead, Shows::Entry, Sweep::None},
    {"Command27", 0, Item::AutoSendInterval, W, Value::Whole, 0, {NoClear, NoClear}, ValueWrite},
    {"Command26", 13, Item::AutoSendInterval, R, Value::None, 0,
     {{"SNEDTIME", ClearAs::Blank}, NoClear}, PlainRead, Shows::Number, Sweep::None},

    // Channel reads.
    {"Command8", 2, Item::Temperature, R, Value::None, 0,
     {{"TC", ClearAs::Empty}, NoClear}, ChannelRead, Shows::Temperature, Sweep::Channel},
    {"Command18", 37, Item::Converter, R, Value::None, 0,
     {{"ADCH1", ClearAs::Blank}, {"MAV", ClearAs::Dashes}}, ChannelRead, Shows::Converter, Sweep::Channel},
    {"Command47", 60, Item::Protocol1, R, Value::None, 0,
     {{"CH_data16Bit", ClearAs::Blank}, {"MAV", ClearAs::Dashes}}, ChannelRead, Shows::Converter, Sweep::Channel},
    {"Command46", 61, Item::Protocol2, R, Value::None, 0,
     {{"CH_data16BitX2", ClearAs::Blank}, {"MAV", ClearAs::Dashes}}, ChannelRead, Shows::Converter, Sweep::Channel},
    {"Command12", 7, Item::InputType, R, Value::None, 0,
     {{"IN_Type", ClearAs::NoEntry}, NoClear}, ChannelRead, Shows::InputType, Sweep::Channel},
    {"Command10", 31, Item::Offset, R, Value::None, 0,
     {{"tadjust", ClearAs::Empty}, NoClear}, ChannelRead, Shows::Tenths, Sweep::Channel},
    {"Command14", 14, Item::UpperLimit, R, Value::None, 0,
     {{"Conversion_H", ClearAs::Blank}, NoClear}, ChannelRead, Shows::Tenths, Sweep::Channel},
    {"Command16", 15, Item::LowerLimit, R, Value::None, 0,
     {{"Conversion_L", ClearAs::Blank}, NoClear}, ChannelRead, Shows::Tenths, Sweep::Channel},
    {"Command35", 36, Item::Rate, R, Value::None, 0,
     {{"UP_speed1", ClearAs::NoEntry}, NoClear}, ChannelRead, Shows::Entry, Sweep::Channel},

    // Channel writes.
    {"Command13", 0, Item::InputType, W, Value::Entry, 0, {NoClear, NoClear}, ChannelListWrite},
    {"Command34", 0, Item::Rate, W, Value::Entry, 0, {NoClear, NoClear}, ChannelListWrite},
    {"Command9", 0, Item::Offset, W, Value::Tenths, 0, {NoClear, NoClear}, OffsetWrite},
    {"Command15", 0, Item::UpperLimit, W, Value::Tenths, 0, {NoClear, NoClear}, LimitWrite},
    {"Command17", 0, Item::LowerLimit, W, Value::Tenths, 0, {NoClear, NoClear}, LimitWrite},
};
// clang-format on

constexpr bool sameText(const char* a, const char* b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

/// The rules a row keeps, checked as the table is compiled: each button
/// once; a read fills a field and clears it first; a reply is decoded under
/// a code of its own row alone (not 0, which the writes set, nor -1, the
/// detection's); a write whose reply is only logged sets 0.
constexpr bool rowsAreSound()
{
    for (std::size_t i = 0; i < std::size(Commands); ++i) {
        const CommandRow& row = Commands[i];
        if (!row.write && (row.shows == Shows::Nothing || row.clears[0].control == nullptr))
            return false;
        if ((row.shows == Shows::Nothing) != (row.pending == pending::None))
            return false;
        if (row.pending == pending::Detection)
            return false;
        for (std::size_t j = i + 1; j < std::size(Commands); ++j) {
            if (sameText(row.button, Commands[j].button))
                return false;
            if (row.pending != pending::None && row.pending == Commands[j].pending)
                return false;
        }
    }
    return true;
}
static_assert(rowsAreSound(), "a command row breaks a rule of the table (see rowsAreSound)");

ReadRow readRow(const CommandRow& row)
{
    return ReadRow{row.button, row.item, row.pending, row.clears[0].control, row.shows, row.sweep};
}

const CommandRow* findRow(const QString& button)
{
    for (const CommandRow& row : Commands) {
        if (button == QLatin1String(row.button))
            return &row;
    }
    return nullptr;
}

FieldChange clearChange(const Clear& c)
{
    const QString control = QString::fromLatin1(c.control);
    switch (c.as) {
    case ClearAs::Empty:
        return {control, FieldChange::Text, QString()};
    case ClearAs::Blank:
        return {control, FieldChange::Text, QStringLiteral(" ")};
    case ClearAs::NoEntry:
        return {control, FieldChange::Selection, -1};
    case ClearAs::Dashes:
        return {control, FieldChange::Caption, QStringLiteral("---")};
    case ClearAs::Unlit:
        return {control, FieldChange::FillColor, UnlitColourNumber};
    case ClearAs::None:
        break;
    }
    return {};
}

/// The register value that a list write sends, or nothing when the item's list
/// has no entry chosen (an index outside the list counts as none).
std::optional<qint64> listValue(Item item, const RequestInputs& in)
{
    auto within = [](int index, int count) -> std::optional<qint64> {
        if (index < 0 || index >= count)
            return std::nullopt;
        return index;
    };
    switch (item) {
    case Item::BaudCode:
        return within(in.bt, device::BaudCount);
    case Item::Parity:
        return within(in.usart_PS, device::ParityCount);
    case Item::StopBits:
        return within(in.usart_stop, device::StopCount);
    case Item::Rate:
        return within(in.UP_speed1, device::RateCount);
    case Item::AutoSendProtocol:
        return within(in.protocol, device::ProtocolCount);
    case Item::InputType:
        if (const auto code = inputTypeCode(in.IN_Type))
            return *code;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

/// The text box a value write reads, and the message that refuses its text.
struct ValueBox {
    QString text;
    QString message;
};

ValueBox valueBox(Item item, const RequestInputs& in)
{
    switch (item) {
    case Item::Station:
        return {in.fhGPRSaddr, msgBadNewStation()};
    case Item::AutoSendInterval:
        return {in.SNEDTIME, msgBadInterval()};
    case Item::Offset:
        return {in.tadjust, msgBadOffset()};
    case Item::UpperLimit:
        return {in.Conversion_H, msgBadUpperLimit()};
    case Item::LowerLimit:
        return {in.Conversion_L, msgBadLowerLimit()};
    default:
        return {};
    }
}

/// The register value of a value box's text: its number (× 10 for tenths)
/// rounded half to even, when the register holds it; nothing otherwise.
std::optional<qint64> convertValue(const CommandRow& row, const QString& text)
{
    const auto v = device::parseDecimal(text);
    if (!v)
        return std::nullopt;
    // A station or an interval is a whole number: a fraction is refused, not
    // rounded to another station.
    if (row.value == Value::Whole && std::trunc(*v) != *v)
        return std::nullopt;
    // Scaled in double precision before rounding: 0.25 gives 2, 0.35 gives 4.
    const double r = device::roundHalfEven(row.value == Value::Tenths ? *v * 10.0 : *v);
    // Far beyond any register: refused before it is made a whole number.
    if (!(std::fabs(r) < 1e15))
        return std::nullopt;
    const qint64 raw = qint64(r);
    if (device::checkValue(row.item, raw, device::Limits::Register).kind !=
        device::RequestError::Kind::None)
        return std::nullopt;
    return raw;
}

device::Built build(const CommandRow& row, quint8 station, int channel, qint64 value, bool wide)
{
    if (!row.write)
        return device::readRequest(wide ? Item::Converter32 : row.item, station, channel);
    if (row.value == Value::None)
        return device::commandRequest(row.item, station);
    return device::writeRequest(row.item, station, channel, value, device::Limits::Register);
}

} // namespace

std::optional<ReadRow> readRowOf(qint32 code)
{
    for (const CommandRow& row : Commands) {
        if (!row.write && row.pending == code)
            return readRow(row);
    }
    return std::nullopt;
}

std::optional<ReadRow> decodedRowOf(qint32 code)
{
    for (const CommandRow& row : Commands) {
        if (row.shows != Shows::Nothing && row.pending == code)
            return readRow(row);
    }
    return std::nullopt;
}

std::optional<ReadRow> readRowOf(Item item)
{
    for (const CommandRow& row : Commands) {
        if (!row.write && row.item == item)
            return readRow(row);
    }
    return std::nullopt;
}

QStringList sweepButtons(Sweep sweep)
{
    QStringList out;
    for (const CommandRow& row : Commands) {
        if (row.write || row.sweep != sweep)
            continue;
        if (row.shows == Shows::InputType)
            out.prepend(QString::fromLatin1(row.button));
        else
            out << QString::fromLatin1(row.button);
    }
    return out;
}

QStringList requestButtons()
{
    QStringList out;
    for (const CommandRow& row : Commands)
        out << QString::fromLatin1(row.button);
    return out;
}

RequestAction prepareRequest(const QString& button, const RequestInputs& in)
{
    RequestAction action;
    const CommandRow* row = findRow(button);
    if (!row)
        return action;

    const bool wide = row->item == Item::Converter && in.AD_High;
    qint64 value = row->constant;
    for (const Step step : row->steps) {
        switch (step) {
        case Step::End:
            return action;
        case Step::SetPending:
            action.pendingCmd = row->pending;
            break;
        case Step::Clear:
            for (const Clear& c : row->clears) {
                if (c.as != ClearAs::None)
                    action.clears << clearChange(c);
            }
            break;
        case Step::Channel:
            if (in.CHx < 0 || in.CHx >= device::ChannelCount) {
                action.message = msgChooseChannel();
                return action;
            }
            break;
        case Step::Entry:
            if (row->item == Item::BaudCode && in.bt == device::BaudCode43000) {
                // Shown when the module has it; never written from a PC.
                action.message = msgBaud43000();
                return action;
            }
            if (const auto v = listValue(row->item, in)) {
                value = *v;
            } else {
                action.message = msgChooseEntry();
                return action;
            }
            break;
        case Step::Convert: {
            const ValueBox box = valueBox(row->item, in);
            const auto v = convertValue(*row, box.text);
            if (!v) {
                action.message = box.message;
                return action;
            }
            value = *v;
            break;
        }
        case Step::Send: {
            quint8 station = 0;
            if (!device::info(row->item).atStation00) {
                // Station 00 is answered by every module on the line, so an
                // address that is not 0..255 must not be cut to its low byte.
                const auto n = wholeNumber(in.Slaveaddr, 0, 255);
                if (!n) {
                    action.message = msgBadStation();
                    return action;
                }
                station = quint8(*n);
            }
            const device::Built built = build(*row, station, in.CHx, value, wide);
            if (built.request) {
                action.requestText = requestText(*built.request);
                action.request = built.request;
            }
            return action;
        }
        }
    }
    return action;
}

} // namespace protocol
