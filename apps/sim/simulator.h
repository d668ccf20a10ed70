// The simulated module on its line: decides what goes out for each request
// frame (line-settings check, fault switches, the module's answer) and takes
// the text commands of the control socket. No I/O here; the runner does that.
#pragma once

#include "faults.h"
#include "linesettings.h"
#include "module.h"

#include <QString>

#include <array>
#include <chrono>
#include <optional>
#include <random>
#include <vector>

namespace sim
{

/// A setting given to the modules at some stations only ("--station-baud
/// 7:19200"): the option's name without "--station-", and its value.
struct StationSetting {
    std::vector<quint8> stations;
    QString option;
    QString value;
};

struct Options {
    QString link;    ///< symlink to make at the pseudo-terminal's path
    QString control; ///< path of the control socket, empty for none
    ModuleConfig module;
    std::chrono::microseconds turnaround{std::chrono::milliseconds(3)};
    std::chrono::milliseconds boot{0}; ///< deaf time after a restart
    Fault fault;
    bool noiseOnMismatch = false;
    std::array<bool, 4> openSensor{{false, false, false, false}};
    bool verbose = false;
    /// The modules on the line, by station address (repeats allowed: two
    /// modules at one address). Empty: one module at module.station.
    std::vector<quint8> stations;
    /// Settings of the modules at some stations, applied in this order over
    /// the ones above.
    std::vector<StationSetting> stationSettings;
    bool idGiven = false; ///< --id was given: the modules are numbered from it
    /// Network listeners, "ADDR:PORT" (checked), empty for none: RTU frames
    /// over TCP, and Modbus TCP.
    QString tcp;
    QString modbusTcp;
    bool noPty = false; ///< serve the listeners only, no pseudo-terminal
    /// The line echoes every byte the far end sends straight back, as a
    /// two-wire adapter with local echo does.
    bool echo = false;
};

/// Parses the command line (without the program name). Sets `help` when
/// --help was given; on failure returns nothing with a message in `error`.
std::optional<Options> parseOptions(const QStringList& args, QString* error, bool* help);
/// The usage text.
QString usage();

/// A list of stations: "1,2,7", "1-4,7" (repeats kept, in the order given),
/// or "all" when `all` is given (then every station in it). Nothing when a
/// number is outside 1..247 or the text is no list.
std::optional<std::vector<quint8>> parseStations(const QString& text,
                                                 const std::vector<quint8>& all = {});

/// The options of each module on the line, in the order of --stations: the
/// common settings, its station, its own hardware number and seed, and the
/// --station-… settings that name it.
std::vector<Options> moduleOptions(const Options& options);

/// What the runner must do after a control command.
enum class RunnerAction { None, Quit, Unplug, Plug };

/// What goes out on the line for one received frame.
struct Transmission {
    ReplyPlan plan;
    LineSettings line; ///< paced at this rate
    std::chrono::microseconds turnaround{0};
};

class Simulator
{
public:
    explicit Simulator(const Options& options, Millis now = Millis(0));

    /// One frame received while the far end's line settings were `farEnd`
    /// (nothing when they can't be read: taken as matching).
    Transmission onFrame(const QByteArray& frame, const std::optional<LineSettings>& farEnd,
                         Millis now);

    /// One line of the control protocol; the answer starts with "ok" or
    /// "error:". `action` tells the runner what it must do besides.
    QString command(const QString& line, Millis now, RunnerAction* action);

    /// The module's own line settings (for pacing and the gap between frames).
    const LineSettings& line() const { return module_.line(); }
    Module& module() { return module_; }
    const Fault& fault() const { return fault_; }
    bool deafUntilBooted(Millis now) const { return now < bootedAt_; }
    /// Text of the pseudo-terminal path for "status".
    void setPtyPath(const QString& path) { ptyPath_ = path; }
    /// Called by the runner when a plan with restartAfter is out.
    void restartNow(Millis now);

private:
    Options options_;
    Module module_;
    Fault fault_;
    std::mt19937 rng_;
    Millis bootedAt_{0};
    QString ptyPath_;
};

} // namespace sim
