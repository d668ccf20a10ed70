// The simulated TK40-M: its registers, its answers to Modbus RTU requests and
// the slow drift of its readings. Pure logic: no line, no clock of its own;
// the caller passes the time since the simulation began.
#pragma once

#include "linesettings.h"

#include <QByteArray>

#include <array>
#include <chrono>
#include <optional>
#include <random>

namespace sim
{

using Millis = std::chrono::milliseconds;

/// Modbus exception codes the module answers with.
enum class ModbusException : quint8 {
    IllegalFunction = 0x01,
    IllegalAddress = 0x02,
    IllegalValue = 0x03,
    DeviceFailure = 0x04,
};

/// A channel that reads wrong by a known amount: its reading (before the
/// module's own offset register) is reading × gain + offset, plus a noise drawn
/// uniformly within ±noise at each read (from the module's seed, so a run
/// with the same seed reads the same). Offset and noise are in the channel's
/// unit.
struct ChannelError {
    double offset = 0;
    double gain = 1;
    double noise = 0;
    bool operator==(const ChannelError& o) const
    {
        return offset == o.offset && gain == o.gain && noise == o.noise;
    }
};

struct ModuleConfig {
    LineSettings line;  ///< line settings in force at power-up
    quint8 station = 1; ///< station address at power-up
    quint16 hardwareId = 0x3A7C;
    std::array<quint8, 4> inputTypes{{0x00, 0x10, 0x42, 0x23}};
    bool drift = true;
    quint32 seed = 1;
    std::array<ChannelError, 4> errors{};
    /// After power-up (or a restart) the reset word is accepted for this long.
    Millis resetWindow{2000};
};

/// What the module does with one received frame.
struct Outcome {
    /// The reply frame with its CRC; nothing when the module stays silent.
    std::optional<QByteArray> reply;
    /// The line settings the reply goes out with (those in force when the
    /// request came, even if the request changed them).
    LineSettings replyLine;
    /// The request restarted the module (the restart word).
    bool restarted = false;
};

class Module
{
public:
    explicit Module(const ModuleConfig& config, Millis now = Millis(0));

    /// Answers one received frame (CRC included). Silent for a bad CRC, a
    /// frame too short, or another station than its own or 00.
    Outcome handle(const QByteArray& frame, Millis now);

    /// True when the module would take `frame` as a request to it: good CRC,
    /// its own station or 00.
    bool addressed(const QByteArray& frame) const;
    /// The exception reply to `frame` with `code`.
    static QByteArray exceptionReply(const QByteArray& frame, quint8 code);

    /// Restarts the module: the stored line settings and station address take
    /// effect and the reset window opens again.
    void restart(Millis now);

    /// Lets the readings drift up to `now` (no-op with drift off).
    void advance(Millis now);

    const LineSettings& line() const { return activeLine_; }
    quint8 station() const { return activeStation_; }
    /// The settings written to the registers, in force after the next restart.
    const LineSettings& storedLine() const { return storedLine_; }
    quint8 storedStation() const { return storedStation_; }
    bool inResetWindow(Millis now) const;

    void setOpenSensor(int ch, bool open);
    bool openSensor(int ch) const;
    /// The measured quantity of a channel: degrees Celsius for thermometers,
    /// mV, V or mA for the analog ranges. Also the value it drifts around.
    void setSignal(int ch, double value);
    double signal(int ch) const;
    /// The channel's reading error (see ChannelError); {0, 1, 0} reads true.
    void setError(int ch, const ChannelError& error);
    ChannelError error(int ch) const;
    void setModuleTemperature(double celsius);
    double moduleTemperature() const { return moduleTemp_; }
    void setDrift(bool on) { drift_ = on; }
    bool drift() const { return drift_; }
    quint8 inputTypeCode(int ch) const;

    /// One holding register as function 3 reads it; nothing when undefined.
    std::optional<quint16> holdingRegister(quint16 reg) const;
    /// One input register as function 4 reads it; nothing when undefined.
    std::optional<quint16> inputRegister(quint16 reg) const;
    /// The 32-bit forms read with count 2 (RegTemp100, BaseAd32 + ch).
    std::optional<qint32> value32(quint16 reg) const;
    /// Writes one register as function 6 does; the exception on refusal.
    std::optional<ModbusException> write(quint16 reg, quint16 value, Millis now);

    /// Converter-value forms of a channel at its present signal.
    struct Converter {
        quint16 protocol1; ///< function 3, 32767 stands for zero
        quint16 protocol2; ///< function 4, unsigned or two's complement
        qint16 tenths;     ///< tenths form (0x0190 + ch)
        qint32 wide;       ///< 32-bit form (0x0334 + ch), ten times finer
    };
    Converter converter(int ch) const;
    /// Channel temperature register in tenths (engineering value for the
    /// analog ranges), -2048 for an open sensor.
    qint16 temperatureTenths(int ch) const;

private:
    struct Channel {
        quint8 type = 0;
        qint16 upper = 1000;
        qint16 lower = 0;
        qint16 offset = 0;
        quint16 rate = 0;
        bool open = false;
        double signal = 0;
        double target = 0;
        ChannelError error;
    };

    QByteArray read(const QByteArray& frame, quint8 function);
    void resetSignal(Channel& c);
    void step();
    double hundredths(int ch) const;

    std::array<Channel, 4> channels_;
    LineSettings activeLine_;
    LineSettings storedLine_;
    quint8 activeStation_;
    quint8 storedStation_;
    quint16 hardwareId_;
    quint16 autoSendState_ = 0;
    quint16 autoSendInterval_ = 10;
    quint16 autoSendProtocol_ = 0;
    double moduleTemp_ = 28.5;
    bool drift_;
    Millis resetWindow_;
    Millis poweredUp_;
    Millis lastStep_;
    std::mt19937 rng_;
    /// Draws the reading noise of ChannelError; a read is const to callers.
    mutable std::mt19937 noiseRng_;
};

} // namespace sim
