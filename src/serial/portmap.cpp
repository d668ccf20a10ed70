/*
 * Turns device paths and fixed assignments into a map from number to path. The assignments go in
 * first; outside Windows the devices they name are left out and the rest, sorted, fill the free
 * numbers. On Windows the device list is ignored. No state is kept between calls, so plugging in a
 * device can shift the automatic numbers.
 */
#include "portmap.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSerialPortInfo>
#include <QSettings>

#include <algorithm>

namespace serial
{
namespace
{

// Ports by number on Windows are its own COMn; elsewhere the system's
// devices, sorted.
#ifndef Q_OS_WIN
struct SortKey {
    int group;
    QString prefix;
    qint64 number;
    QString path;
    bool operator<(const SortKey& o) const
    {
        return std::tie(group, prefix, number, path) <
               std::tie(o.group, o.prefix, o.number, o.path);
    }
};

SortKey keyOf(const QString& path)
{
    // The lazy first group leaves the whole run of trailing digits to the second: "ttyUSB10" gives
    // "ttyUSB" and 10, which sorts after 2 as a number, not before it as text.
    static const QRegularExpression re(QStringLiteral("^(.*?)(\\d+)$"));
    const QString name = QFileInfo(path).fileName();
    const auto m = re.match(name);
    const QString prefix = m.hasMatch() ? m.captured(1) : name;
    const qint64 number = m.hasMatch() ? m.captured(2).toLongLong() : -1;
    int group = 2;
    if (prefix == QLatin1String("ttyUSB"))
        group = 0;
    else if (prefix == QLatin1String("ttyACM"))
        group = 1;
    else if (prefix == QLatin1String("ttyS"))
        group = 3;
    return {group, prefix, number, path};
}

QString canonical(const QString& path)
{
    // The canonical path is empty when nothing exists there; the path as given then stands in, so
    // an absent device can still be compared.
    const QString c = QFileInfo(path).canonicalFilePath();
    return c.isEmpty() ? path : c;
}
#endif

} // namespace

PortMap buildPortMap(const QStringList& devices, const PortMap& overrides)
{
    PortMap map = overrides;
#ifdef Q_OS_WIN
    Q_UNUSED(devices)
    for (int n = 1; n <= 100; ++n) {
        if (!map.contains(n))
            map.insert(n, QStringLiteral("COM%1").arg(n));
    }
#else
    QStringList taken;
    for (const QString& path : overrides)
        taken << canonical(path);
    QVector<SortKey> keys;
    for (const QString& dev : devices) {
        if (!taken.contains(canonical(dev)))
            keys.append(keyOf(dev));
    }
    std::sort(keys.begin(), keys.end());
    int next = 1;
    for (const SortKey& k : keys) {
        // With 2 assigned, two devices get 1 and 3. The number just inserted is skipped here on
        // the next round.
        while (map.contains(next))
            ++next;
        map.insert(next, k.path);
    }
#endif
    return map;
}

QStringList presentSerialDevices()
{
    QStringList out;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports)
        out << info.systemLocation();
    return out;
}

PortMap portOverridesFromSettings(QSettings& settings)
{
    PortMap out;
    settings.beginGroup(QStringLiteral("Ports"));
    static const QRegularExpression re(QStringLiteral("^COM(\\d{1,3})$"),
                                       QRegularExpression::CaseInsensitiveOption);
    const QStringList keys = settings.childKeys();
    for (const QString& key : keys) {
        const auto m = re.match(key);
        if (!m.hasMatch())
            continue;
        const int n = m.captured(1).toInt();
        const QString path = settings.value(key).toString().trimmed();
        // The pattern lets through 0 and 101 to 999, so the range is checked here.
        if (n >= 1 && n <= 100 && !path.isEmpty())
            out.insert(n, path);
    }
    settings.endGroup();
    return out;
}

} // namespace serial
