// The command-line client run in the test's own process on the simulator's
// modules in virtual time: the arguments parsed as the program parses them,
// its line a simulated bus (sim::Bus) whose answers come byte by byte at the
// times the line would carry them, and every wait of the client on the line's
// clock, which moves only as the client waits. The same modules, faults and
// control commands as tk40m-sim on a pseudo-terminal, without the wall clock.
#pragma once

#include "clirun.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <memory>

namespace testsupport
{

class VirtualBus;

class VirtualCli
{
public:
    /// The device the client is given for the simulated line.
    static QString device();

    VirtualCli();
    ~VirtualCli();
    VirtualCli(const VirtualCli&) = delete;
    VirtualCli& operator=(const VirtualCli&) = delete;

    /// The modules as tk40m-sim's arguments make them, powered up now;
    /// false when the simulator refuses the arguments.
    bool start(const QStringList& simArgs);

    /// "tk40m ARGS" ({pty} stands for device()): the exit code, standard
    /// output and standard error. What a run leaves on the line (a late
    /// answer still on its way, the requests left unanswered) is there for
    /// the next run.
    CliRun run(QStringList args);

    /// One control command, as the simulator's control socket takes it;
    /// those for the terminal or the program (unplug, plug, quit) are
    /// refused with an error.
    QString command(const QString& line);
    /// A register as the module holds it ("3 0x29").
    QString read(const QString& reg) { return command(QStringLiteral("read ") + reg).mid(3); }
    /// Gives `line`, a control command, when the client writes its `n`th
    /// frame from now, before the modules hear it (a fault in the middle of
    /// a run).
    void commandAtFrame(int n, const QString& line);
    /// Every request frame the modules received, as hex text.
    QStringList requests() const;
    /// The last of requests(), or "".
    QString lastRequest() const;

    /// Lets `time` pass on the line.
    void pass(std::chrono::milliseconds time);
    /// The virtual time since start().
    std::chrono::milliseconds elapsed() const;

private:
    std::shared_ptr<VirtualBus> bus_;
    /// Where the client leaves what it knows of the line between runs.
    QTemporaryDir runtime_;
};

} // namespace testsupport
