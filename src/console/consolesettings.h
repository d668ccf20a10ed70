// The console's remembered choices, filled from and written to the settings
// store in one place.
#pragma once

#include <QSettings>

#include <chrono>
#include <functional>
#include <memory>

struct ConsoleSettings {
    /// Index of the chosen entry of the port list; 0 when never stored.
    int comPort = 0;
    /// Index of the chosen entry of the PC baud list; 0 ("300") when never stored.
    int baudrate = 0;

    /// Reads section "Config", keys "ComPort" and "Baudrate" (decimal texts).
    /// A value that is not a whole number reads as the default.
    static ConsoleSettings load(QSettings& store);
    /// Writes both keys as decimal texts.
    void save(QSettings& store) const;
};

/// The jobs' reply wait: how long a request of the configuration window, the
/// register table, the verification or 读取全部 waits for its reply's first
/// byte after its last byte is on the line, for modules and gateways slower
/// than the window's buttons allow (their own cycle stays as it is). Section
/// "Jobs", key "ResponseTimeout" in milliseconds; absent or 0: each job's own
/// wait (the module's turnaround the buttons allow).
struct JobSettings {
    /// 0: each job's own wait.
    std::chrono::milliseconds responseTimeout{0};
    static constexpr std::chrono::milliseconds MaxResponseTimeout{10000};

    /// A value that is not a whole number from 0 to MaxResponseTimeout reads as 0.
    static JobSettings load(QSettings& store);
    void save(QSettings& store) const;
    /// The wait of a job whose own is `own`: the one chosen, else `own`.
    std::chrono::milliseconds firstByteWait(std::chrono::milliseconds own) const
    {
        return responseTimeout.count() > 0 ? responseTimeout : own;
    }
};

/// Opens the settings store; tests hand the window one of their own.
using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;
