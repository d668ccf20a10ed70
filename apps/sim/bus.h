// Several simulated modules on one RS-485 line: each hears every request and
// answers its own station and station 00 in its own time; what the master
// receives is the line's mix of every module driving it, so replies that
// overlap collide as they do on a real bus.
#pragma once

#include "simulator.h"

#include <QString>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

namespace sim
{

/// One character on the line: when its start bit begins, how long it takes,
/// its byte, and which module sent it.
struct LineChar {
    std::chrono::nanoseconds start{0};
    std::chrono::nanoseconds length{0};
    std::chrono::nanoseconds bit{0}; ///< one bit's time at the sender's rate
    quint8 byte = 0;
    int source = 0;
};

/// One byte as a receiver on the line gets it, when its stop bit is out.
struct LineByte {
    std::chrono::nanoseconds due{0};
    char byte = 0;
};

/// What a receiver makes of `chars`. Characters of one module follow one
/// another; where characters of several modules overlap, the receiver
/// synchronises on the first start bit and samples the middle of each bit,
/// and the line carries the wired AND of every driver's level (a driver
/// sending 0 pulls the line down): the overlapping characters make one byte
/// of garbage. A module still sending when that byte is complete goes on
/// driving the line: its next 0 bit is taken as a start bit, and the rest of
/// its character makes a further byte (mixed again with whatever overlaps
/// it). Parity bits are not sampled.
std::vector<LineByte> mixOnLine(std::vector<LineChar> chars);

/// The modules on one line.
class Bus
{
public:
    explicit Bus(const Options& options, Millis now = Millis(0));

    struct Answer {
        int module = 0; ///< index of the module in the order of --stations
        Transmission transmission;
    };
    /// Every module's answer to one frame received while the far end's line
    /// settings were `farEnd` (nothing: taken as matching); silent modules
    /// give none.
    std::vector<Answer> onFrame(const QByteArray& frame, const std::optional<LineSettings>& farEnd,
                                Millis now);

    /// The characters the answers put on the line, times from the end of the
    /// request. When several modules answer, each further one starts one bit
    /// to two characters after the first, as no two modules turn round alike
    /// to the bit.
    std::vector<LineChar> lineChars(const std::vector<Answer>& answers);

    /// A module that restarts after its answer, and when: once its last
    /// character is out, and not before its turnaround; from the end of the
    /// request, as lineChars().
    struct Restart {
        int module = 0;
        std::chrono::nanoseconds after{0};
    };
    /// The restarts `answers` (whose characters are `chars`) ask for.
    static std::vector<Restart> restarts(const std::vector<Answer>& answers,
                                         const std::vector<LineChar>& chars);

    /// One line of the control protocol. Commands that set or read a module
    /// take an optional last word naming the modules it applies to: a station,
    /// a list (1-4,7) or "all"; without it a switch applies to every module
    /// and "status" and "read" answer for the first module.
    QString command(const QString& line, Millis now, RunnerAction* action);

    int size() const { return int(modules_.size()); }
    Simulator& module(int i) { return *modules_[size_t(i)]; }
    /// The first module's line settings: the terminal starts with them.
    const LineSettings& line() const { return modules_.front()->line(); }
    void setPtyPath(const QString& path);
    void restartNow(int module, Millis now) { modules_[size_t(module)]->restartNow(now); }
    /// "1,2,7": the modules' stations in force.
    QString stationsText() const;

private:
    std::vector<std::unique_ptr<Simulator>> modules_;
    std::mt19937 rng_;
};

} // namespace sim
