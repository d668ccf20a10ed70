// The per-user settings store of the program: named after the executable's
// base name (tk40m-console), so on Linux it is
// $XDG_CONFIG_HOME/tk40m-console.conf (by default ~/.config/tk40m-console.conf)
// and on Windows the registry key HKEY_CURRENT_USER\Software\tk40m-console.
#pragma once

#include <QSettings>

#include <memory>

namespace serial
{

std::unique_ptr<QSettings> openAppSettings();

/// The settings store of the program `name` (the client reads the
/// console's [Ports] from it): ~/.config/NAME.conf, or on Windows
/// HKEY_CURRENT_USER\Software\NAME, whose subkeys are its sections
/// (…\tk40m-console\Config, …\Ports).
std::unique_ptr<QSettings> openSettingsOf(const QString& name);

} // namespace serial
