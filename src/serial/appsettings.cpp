#include "appsettings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace serial
{

std::unique_ptr<QSettings> openAppSettings()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    return openSettingsOf(name);
}

std::unique_ptr<QSettings> openSettingsOf(const QString& name)
{
#ifdef Q_OS_WIN
    // By organization alone QSettings would keep them one key further down,
    // under OrganizationDefaults.
    return std::make_unique<QSettings>(QStringLiteral("HKEY_CURRENT_USER\\Software\\") + name,
                                       QSettings::NativeFormat);
#else
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name);
#endif
}

} // namespace serial
