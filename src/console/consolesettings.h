// The console's remembered choices, filled from and written to the settings
// store in one place.
#pragma once

#include <QSettings>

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

/// Opens the settings store; tests hand the window one of their own.
using SettingsFactory = std::function<std::unique_ptr<QSettings>()>;
