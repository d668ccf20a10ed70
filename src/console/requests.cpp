#include "requests.h"

#include "codec.h"
#include "tk40m.h"

#include <array>
#include <cmath>
#include <iterator>

namespace protocol
{

const InputType InputTypes[21] = {
    {"PT100", 0x00},  {"PT1000", 0x01}, {"K", 0x10},       {"J", 0x11},      {"R", 0x12},
    {"S", 0x13},      {"T", 0x14},      {"E", 0x15},       {"B", 0x16},      {"N", 0x17},
    {"0~15mV", 0x20}, {"±15mV", 0x21},  {"0~100mV", 0x22}, {"±100mV", 0x23}, {"0~1V", 0x26},
    {"±1V", 0x27},    {"0~2V", 0x28},   {"±2V", 0x29},     {"0~20mA", 0x40}, {"±20mA", 0x41},
    {"4~20mA", 0x42},
};
static_assert(std::size(InputTypes) == InputTypeCount);

namespace
{

QStringList fromUtf8List(std::initializer_list<const char*> names)
{
    QStringList out;
    for (const char* n : names)
        out << QString::fromUtf8(n);
    return out;
}

} // namespace

QStringList inputTypeNames()
{
    QStringList out;
    for (const InputType& t : InputTypes)
        out << QString::fromUtf8(t.name);
    return out;
}

QStringList rateNames()
{
    return fromUtf8List({"20HZ", "40HZ", "90HZ", "160HZ", "300HZ", "600HZ", "1000HZ"});
}

QStringList parityNames()
{
    return fromUtf8List({"NONE", "ODD", "EVEN"});
}

QStringList stopNames()
{
    return fromUtf8List({"1.0", "1.5", "2.0"});
}

QStringList baudNames()
{
    static_assert(std::size(tk40m::ModuleBaudRates) == BaudCount);
    QStringList out;
    for (const qint32 rate : tk40m::ModuleBaudRates)
        out << (rate == 0 ? QString::fromUtf8("不支持") : QString::number(rate));
    return out;
}

QStringList protocolNames()
{
    return fromUtf8List({"协议1", "协议2"});
}

QStringList channelNames()
{
    return fromUtf8List({"CH1", "CH2", "CH3", "CH4"});
}

std::optional<quint8> inputTypeCode(int index)
{
    if (index < 0 || index >= InputTypeCount)
        return std::nullopt;
    return InputTypes[index].code;
}

std::optional<int> inputTypeIndex(int code)
{
    for (int i = 0; i < InputTypeCount; ++i) {
        if (InputTypes[i].code == code)
            return i;
    }
    return std::nullopt;
}

void ListIndex_to_type(quint8 intype, quint8& outData)
{
    if (const auto code = inputTypeCode(intype))
        outData = *code;
}

void type_to_ListIndex(quint8 intype, quint8& outData)
{
    if (const auto index = inputTypeIndex(intype))
        outData = quint8(*index);
}

// ---------------------------------------------------------------------------

QString msgChooseChannel()
{
    return QString::fromUtf8("请先选择通道");
}
QString msgChooseEntry()
{
    return QString::fromUtf8("请先选择\r\n");
}
QString msgBadStation()
{
    return QString::fromUtf8("站地址必须是0到255之间的整数");
}
QString msgBadNewStation()
{
    return QString::fromUtf8("新站地址必须是0到65535之间的整数");
}
QString msgBadInterval()
{
    return QString::fromUtf8("自动发送时间间隔必须是0到65535之间的整数");
}
QString msgBadOffset()
{
    return QString::fromUtf8("偏移值必须是-3276.8到3276.7之间的数");
}
QString msgBadUpperLimit()
{
    return QString::fromUtf8("上限值必须是-3276.8到3276.7之间的数");
}
QString msgBadLowerLimit()
{
    return QString::fromUtf8("下限值必须是-3276.8到3276.7之间的数");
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

QString P(quint16 v)
{
    return H(v / 256) + QLatin1Char(' ') + H(v % 256);
}

QString T(qint16 t)
{
    return P(quint16(t));
}

QString requestText(quint8 station, quint8 function, quint16 reg, quint16 value)
{
    return H(station) + QLatin1Char(' ') + H(function) + QLatin1Char(' ') + P(reg) +
           QLatin1Char(' ') + P(value);
}

QByteArray requestFrame(const QString& text)
{
    const auto body = codec::GetByteArrForHexString(text, QStringLiteral(" "));
    return body ? codec::appendCrc(*body) : QByteArray();
}

// ---------------------------------------------------------------------------

std::optional<double> parseDecimal(const QString& text)
{
    QString s = text.trimmed();
    // A Chinese input method may type full-width forms; they are the same
    // characters shifted by 0xFEE0 from ASCII.
    for (QChar& c : s) {
        const char16_t u = c.unicode();
        if ((u >= 0xFF10 && u <= 0xFF19) || u == 0xFF0B || u == 0xFF0D || u == 0xFF0E)
            c = QChar(char16_t(u - 0xFEE0));
    }
    int i = 0;
    if (i < s.size() && (s[i] == QLatin1Char('+') || s[i] == QLatin1Char('-')))
        ++i;
    int digits = 0;
    int points = 0;
    for (; i < s.size(); ++i) {
        if (s[i] >= QLatin1Char('0') && s[i] <= QLatin1Char('9'))
            ++digits;
        else if (s[i] == QLatin1Char('.') && points == 0)
            ++points;
        else
            return std::nullopt;
    }
    if (digits == 0)
        return std::nullopt;
    bool ok = false;
    const double v = s.toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double roundHalfEven(double x)
{
    const double lower = std::floor(x);
    const double diff = x - lower;
    if (diff < 0.5)
        return lower;
    if (diff > 0.5)
        return lower + 1;
    return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::optional<qint64> wholeNumber(const QString& text, qint64 min, qint64 max)
{
    const auto v = parseDecimal(text);
    if (!v)
        return std::nullopt;
    const double r = roundHalfEven(*v);
    if (r < double(min) || r > double(max))
        return std::nullopt;
    return qint64(r);
}

std::optional<qint16> signedTenths(const QString& text)
{
    const auto v = parseDecimal(text);
    if (!v)
        return std::nullopt;
    // The value is scaled in double precision before rounding: 0.25 gives 2,
    // 0.35 gives 4.
    const double t = roundHalfEven(*v * 10.0);
    if (t < -32768.0 || t > 32767.0)
        return std::nullopt;
    return qint16(t);
}

// ---------------------------------------------------------------------------
// The command table.

namespace
{

/// Where the last two bytes of a request come from.
enum class Value : quint8 {
    Count,         ///< a read: the register count `constant` (two with AD_High)
    Constant,      ///< a write of the fixed value `constant`
    BaudIndex,     ///< list index of bt
    ParityIndex,   ///< list index of usart_PS
    StopIndex,     ///< list index of usart_stop
    RateIndex,     ///< list index of UP_speed1
    ProtocolIndex, ///< list index of protocol
    TypeCode,      ///< type code of the IN_Type entry
    NewStation,    ///< whole number in fhGPRSaddr
    Interval,      ///< whole number in SNEDTIME
    Offset,        ///< signed tenths in tadjust
    UpperLimit,    ///< signed tenths in Conversion_H
    LowerLimit,    ///< signed tenths in Conversion_L
};

/// One step of a button's handler; the steps run in the order of the row.
enum class Step : quint8 {
    End,
    SetPending, ///< PendingCmd = the row's code
    Clear,      ///< the row's display fields are cleared
    Channel,    ///< a channel must be chosen
    Entry,      ///< the value's list must have an entry chosen
    Convert,    ///< the value box is read as a number
    Send,       ///< Slaveaddr is read, the text built and sent
};

/// How a display field is cleared before its read is sent.
enum class ClearAs : quint8 {
    None,
    Empty,   ///< text ""
    Blank,   ///< text " "
    NoEntry, ///< list selection -1
    Dashes,  ///< caption "---"
};

struct Clear {
    const char* control;
    ClearAs as;
};

/// A handler's steps in order, ended by Step::End.
using Steps = std::array<Step, 5>;

struct CommandRow {
    const char* button;
    quint8 function;
    quint16 reg; ///< register, or base of a channel's register
    bool perChannel;
    Value value;
    quint16 constant;
    qint32 pending;
    Clear clears[2];
    Steps steps;
    bool station00 = false; ///< sent to station 00, Slaveaddr not read
    quint16 wideReg = 0;    ///< base read with count 2 while AD_High is ticked
};

constexpr quint8 Read = 0x03;
constexpr quint8 ReadInput = 0x04;
constexpr quint8 Write = 0x06;

using S = Step;
constexpr Clear NoClear{nullptr, ClearAs::None};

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

// clang-format off
const CommandRow Commands[] = {
    // Station address, line settings.
    {"Command21", Write, tk40m::RegStation, false, Value::NewStation, 0, pending::None,
     {NoClear, NoClear}, ValueWrite},
    {"Command20", Read, tk40m::RegStation, false, Value::Count, 1, pending::Station,
     {{"fhGPRSaddr", ClearAs::Blank}, NoClear}, PlainRead},
    {"Command6", Write, tk40m::RegBaudCode, false, Value::BaudIndex, 0, pending::None,
     {NoClear, NoClear}, ListWrite},
    {"Command7", Read, tk40m::RegBaudCode, false, Value::Count, 1, pending::Baud,
     {NoClear, NoClear}, PlainRead},
    {"Command60", Write, tk40m::RegParityCode, false, Value::ParityIndex, 0, pending::None,
     {NoClear, NoClear}, ListWrite},
    {"Command55", Read, tk40m::RegParityCode, false, Value::Count, 1, pending::Parity,
     {{"usart_PS", ClearAs::NoEntry}, NoClear}, PlainRead},
    {"Command64", Write, tk40m::RegStopCode, false, Value::StopIndex, 0, pending::None,
     {NoClear, NoClear}, ListWrite},
    {"Command65", Read, tk40m::RegStopCode, false, Value::Count, 1, pending::StopBits,
     {{"usart_stop", ClearAs::NoEntry}, NoClear}, PlainRead},

    // Module control and module readings.
    {"Command28", Write, tk40m::RegResetComm, false, Value::Constant, tk40m::ResetWord,
     pending::Reset, {NoClear, NoClear}, PlainWrite},
    {"Command38", Write, tk40m::RegRestart, false, Value::Constant, tk40m::RestartWord,
     pending::None, {NoClear, NoClear}, PlainWrite},
    {"Command36", Read, tk40m::RegRandomId, false, Value::Count, 1, pending::RandomId,
     {{"random_ID", ClearAs::Blank}, NoClear}, PlainRead},
    {"Command25", Read, tk40m::RegModuleTemp, false, Value::Count, 1, pending::ModuleTemp,
     {NoClear, NoClear}, PlainRead, true},
    {"Command11", Read, tk40m::RegTemp100, false, Value::Count, 2, pending::Temp100,
     {{"tempdata", ClearAs::Empty}, NoClear}, PlainRead},

    // Auto-send group.
    {"Command19", Write, tk40m::RegAutoSendState, false, Value::Constant, 1, pending::None,
     {NoClear, NoClear}, PlainWrite},
    {"Command22", Write, tk40m::RegAutoSendState, false, Value::Constant, 0, pending::None,
     {NoClear, NoClear}, PlainWrite},
    {"Command2", Read, tk40m::RegAutoSendState, false, Value::Count, 1, pending::AutoSend,
     {NoClear, NoClear}, PlainRead},
    // Like the other list writes, the protocol write wants an entry chosen.
    {"Command3", Write, tk40m::RegAutoSendProtocol, false, Value::ProtocolIndex, 0,
     pending::None, {NoClear, NoClear}, ListWrite},
    {"Command24", Read, tk40m::RegAutoSendProtocol, false, Value::Count, 1, pending::Protocol,
     {NoClear, NoClear}, PlainRead},
    {"Command27", Write, tk40m::RegAutoSendInterval, false, Value::Interval, 0, pending::None,
     {NoClear, NoClear}, ValueWrite},
    {"Command26", Read, tk40m::RegAutoSendInterval, false, Value::Count, 1, pending::Interval,
     {{"SNEDTIME", ClearAs::Blank}, NoClear}, PlainRead},

    // Channel reads.
    {"Command8", Read, tk40m::BaseTemperature, true, Value::Count, 1, pending::Temperature,
     {{"TC", ClearAs::Empty}, NoClear}, ChannelRead},
    {"Command18", Read, tk40m::BaseAdTenths, true, Value::Count, 1, pending::Converter,
     {{"ADCH1", ClearAs::Blank}, {"MAV", ClearAs::Dashes}}, ChannelRead, false,
     tk40m::BaseAd32},
    {"Command47", Read, tk40m::BaseAd16, true, Value::Count, 1, pending::Protocol1,
     {{"CH_data16Bit", ClearAs::Blank}, {"MAV", ClearAs::Dashes}}, ChannelRead},
    {"Command46", ReadInput, tk40m::BaseAd16, true, Value::Count, 1, pending::Protocol2,
     {{"CH_data16BitX2", ClearAs::Blank}, {"MAV", ClearAs::Dashes}}, ChannelRead},
    {"Command12", Read, tk40m::BaseInputType, true, Value::Count, 1, pending::InputType,
     {{"IN_Type", ClearAs::NoEntry}, NoClear}, ChannelRead},
    {"Command10", Read, tk40m::BaseOffset, true, Value::Count, 1, pending::Offset,
     {{"tadjust", ClearAs::Empty}, NoClear}, ChannelRead},
    {"Command14", Read, tk40m::BaseUpperLimit, true, Value::Count, 1, pending::UpperLimit,
     {{"Conversion_H", ClearAs::Blank}, NoClear}, ChannelRead},
    {"Command16", Read, tk40m::BaseLowerLimit, true, Value::Count, 1, pending::LowerLimit,
     {{"Conversion_L", ClearAs::Blank}, NoClear}, ChannelRead},
    {"Command35", Read, tk40m::BaseRate, true, Value::Count, 1, pending::Rate,
     {{"UP_speed1", ClearAs::NoEntry}, NoClear}, ChannelRead},

    // Channel writes.
    {"Command13", Write, tk40m::BaseInputType, true, Value::TypeCode, 0, pending::None,
     {NoClear, NoClear}, ChannelListWrite},
    {"Command34", Write, tk40m::BaseRate, true, Value::RateIndex, 0, pending::None,
     {NoClear, NoClear}, ChannelListWrite},
    {"Command9", Write, tk40m::BaseOffset, true, Value::Offset, 0, pending::None,
     {NoClear, NoClear}, OffsetWrite},
    {"Command15", Write, tk40m::BaseUpperLimit, true, Value::UpperLimit, 0, pending::None,
     {NoClear, NoClear}, LimitWrite},
    {"Command17", Write, tk40m::BaseLowerLimit, true, Value::LowerLimit, 0, pending::None,
     {NoClear, NoClear}, LimitWrite},
};
// clang-format on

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
    case ClearAs::None:
        break;
    }
    return {};
}

/// The list index that a list-valued write sends, or nothing when the list
/// has no entry chosen (an index outside the list counts as none).
std::optional<int> listValue(Value value, const RequestInputs& in)
{
    auto within = [](int index, int count) -> std::optional<int> {
        if (index < 0 || index >= count)
            return std::nullopt;
        return index;
    };
    switch (value) {
    case Value::BaudIndex:
        return within(in.bt, BaudCount);
    case Value::ParityIndex:
        return within(in.usart_PS, ParityCount);
    case Value::StopIndex:
        return within(in.usart_stop, StopCount);
    case Value::RateIndex:
        return within(in.UP_speed1, RateCount);
    case Value::ProtocolIndex:
        return within(in.protocol, ProtocolCount);
    case Value::TypeCode:
        if (const auto code = inputTypeCode(in.IN_Type))
            return *code;
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

/// The value that a number-box write sends, or the message that refuses it.
struct Converted {
    std::optional<quint16> value;
    QString message;
};

Converted convertValue(Value value, const RequestInputs& in)
{
    switch (value) {
    case Value::NewStation:
        if (const auto v = wholeNumber(in.fhGPRSaddr, 0, 65535))
            return {quint16(*v), {}};
        return {std::nullopt, msgBadNewStation()};
    case Value::Interval:
        if (const auto v = wholeNumber(in.SNEDTIME, 0, 65535))
            return {quint16(*v), {}};
        return {std::nullopt, msgBadInterval()};
    case Value::Offset:
        if (const auto t = signedTenths(in.tadjust))
            return {quint16(*t), {}};
        return {std::nullopt, msgBadOffset()};
    case Value::UpperLimit:
        if (const auto t = signedTenths(in.Conversion_H))
            return {quint16(*t), {}};
        return {std::nullopt, msgBadUpperLimit()};
    case Value::LowerLimit:
        if (const auto t = signedTenths(in.Conversion_L))
            return {quint16(*t), {}};
        return {std::nullopt, msgBadLowerLimit()};
    default:
        return {std::nullopt, {}};
    }
}

} // namespace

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

    const bool wide = row->wideReg != 0 && in.AD_High;
    quint16 value = row->constant;
    if (row->value == Value::Count && wide)
        value = 2;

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
            if (in.CHx < 0 || in.CHx >= ChannelCount) {
                action.message = msgChooseChannel();
                return action;
            }
            break;
        case Step::Entry:
            if (const auto v = listValue(row->value, in)) {
                value = quint16(*v);
            } else {
                action.message = msgChooseEntry();
                return action;
            }
            break;
        case Step::Convert: {
            const Converted c = convertValue(row->value, in);
            if (!c.value) {
                action.message = c.message;
                return action;
            }
            value = *c.value;
            break;
        }
        case Step::Send: {
            quint8 station = 0;
            if (!row->station00) {
                // Station 00 is answered by every module on the line, so an
                // address that is not 0..255 must not be cut to its low byte.
                const auto n = wholeNumber(in.Slaveaddr, 0, 255);
                if (!n) {
                    action.message = msgBadStation();
                    return action;
                }
                station = quint8(*n);
            }
            quint16 reg = wide ? row->wideReg : row->reg;
            if (row->perChannel)
                reg = quint16(reg + in.CHx);
            action.requestText = requestText(station, row->function, reg, value);
            return action;
        }
        }
    }
    return action;
}

} // namespace protocol
