// Who made the console and where to find it: shown in the main window's
// caption and on the splash screen.
#pragma once

#include <QCoreApplication>
#include <QString>

namespace branding
{

/// The maker's web address, as shown on the splash screen's link.
inline constexpr char WebAddress[] = "www.tk40m-console.example";
/// The maker's name, as shown in the splash screen's product line.
inline constexpr char MakerName[] = QT_TRANSLATE_NOOP("branding", "TK40-M 控制台项目");
/// The version that caption and product line carry.
inline constexpr char Version[] = "V1.0";

inline QString webAddress()
{
    return QString::fromUtf8(WebAddress);
}
inline QString makerName()
{
    return QCoreApplication::translate("branding", MakerName);
}
inline QString version()
{
    return QString::fromUtf8(Version);
}

} // namespace branding
