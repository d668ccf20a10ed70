// Which device each port number stands for.
//
// On Windows port n is COMn. On Linux the serial devices that the system
// reports are numbered from 1 in a fixed order: USB adapters (/dev/ttyUSB0,
// ttyUSB1, ...), then USB modems and CDC devices (/dev/ttyACM*), then any other
// reported device by name, then the built-in ports (/dev/ttyS*), each group by
// its number. Numbers given explicitly in the settings (section "Ports", key
// "COM<n>", value a device path) take precedence; the devices they name are
// not numbered again, and automatic numbering skips the numbers they use.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QSettings;

namespace serial
{

using PortMap = QMap<int, QString>;

/// Builds the map from the devices present (`devices`, as system paths) and
/// the explicit assignments `overrides`.
PortMap buildPortMap(const QStringList& devices, const PortMap& overrides);

/// The serial devices that the system reports now, as system paths.
QStringList presentSerialDevices();

/// Reads the explicit assignments: every key "COM<n>" (n 1..100) of section
/// "Ports" of the application's settings whose value is not empty.
PortMap portOverridesFromSettings(QSettings& settings);

} // namespace serial
