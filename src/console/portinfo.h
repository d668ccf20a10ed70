// What stands behind a port number of the list: the device path or network
// address and, for a serial adapter the system knows, its description,
// maker, USB ids and serial number — the tooltip of each entry of the port list.
#pragma once

#include <QList>
#include <QString>

namespace portinfo
{

/// What the system says about one serial device.
struct Adapter {
    QString location; ///< the device's path ("/dev/ttyUSB0", "COM3")
    QString description;
    QString manufacturer;
    QString serialNumber;
    int vendorId = -1; ///< -1 when not known
    int productId = -1;
};

/// The serial devices present now (QSerialPortInfo).
QList<Adapter> present();

/// The adapter that `device` is, by path or by the device a link leads to;
/// nullptr when none of `adapters` is.
const Adapter* find(const QList<Adapter>& adapters, const QString& device);

/// One line about an adapter: "FT232R USB UART, FTDI, USB 0403:6001, 序列号 A1"
/// (the parts the system knows; empty when it knows none).
QString describe(const Adapter& adapter);

/// The tooltip of a port-list entry: the device path or network address on
/// the first line, then what the system says about the adapter, if anything.
QString toolTip(const QString& device, const QList<Adapter>& adapters);

} // namespace portinfo
