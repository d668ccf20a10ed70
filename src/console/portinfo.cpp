/*
 * Makes the tooltip of a port-list entry from its device string. toolTip has find look for the
 * device in a list such as present() returns, and describe puts the adapter found into one line.
 * The caller holds the list, so one reading of the system can serve many entries.
 */
#include "portinfo.h"

#include "networkports.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSerialPortInfo>

namespace portinfo
{

QList<Adapter> present()
{
    QList<Adapter> out;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        Adapter a;
        a.location = info.systemLocation();
        a.description = info.description();
        a.manufacturer = info.manufacturer();
        a.serialNumber = info.serialNumber();
        // Qt gives 0 for an id it doesn't know; the check keeps -1, which describe() leaves out.
        if (info.hasVendorIdentifier())
            a.vendorId = info.vendorIdentifier();
        if (info.hasProductIdentifier())
            a.productId = info.productIdentifier();
        out << a;
    }
    return out;
}

// The result points into `adapters`, so it is valid only while that list lives unchanged.
const Adapter* find(const QList<Adapter>& adapters, const QString& device)
{
    if (device.isEmpty())
        return nullptr;
    for (const Adapter& a : adapters) {
        if (a.location == device)
            return &a;
    }
    // A link (/dev/serial/by-id/…, a name in [Ports]) names the device it leads to.
    const QString real = QFileInfo(device).canonicalFilePath();
    // A path that doesn't exist resolves to an empty string, which would otherwise equal that of
    // an adapter whose path can't be resolved either.
    if (real.isEmpty())
        return nullptr;
    for (const Adapter& a : adapters) {
        if (QFileInfo(a.location).canonicalFilePath() == real)
            return &a;
    }
    return nullptr;
}

QString describe(const Adapter& a)
{
    QStringList parts;
    if (!a.description.trimmed().isEmpty())
        parts << a.description.trimmed();
    if (!a.manufacturer.trimmed().isEmpty() && a.manufacturer.trimmed() != a.description.trimmed())
        parts << a.manufacturer.trimmed();
    // Ids are padded to four hex digits: 0x403 is shown as "0403".
    if (a.vendorId >= 0 && a.productId >= 0)
        parts << QStringLiteral("USB %1:%2")
                     .arg(a.vendorId, 4, 16, QLatin1Char('0'))
                     .arg(a.productId, 4, 16, QLatin1Char('0'));
    if (!a.serialNumber.trimmed().isEmpty())
        parts << QCoreApplication::translate("portinfo", "序列号 %1").arg(a.serialNumber.trimmed());
    return parts.join(QStringLiteral(", "));
}

QString toolTip(const QString& device, const QList<Adapter>& adapters)
{
    if (device.isEmpty() || netport::isNetworkDevice(device))
        return device;
    const Adapter* a = find(adapters, device);
    const QString about = a ? describe(*a) : QString();
    return about.isEmpty() ? device : device + QLatin1Char('\n') + about;
}

} // namespace portinfo
