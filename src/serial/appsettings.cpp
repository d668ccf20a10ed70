/*
 * Opens the per-user native settings store under the executable's base name, falling back to the
 * application name when that is empty.
 */
#include "appsettings.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace serial {

std::unique_ptr<QSettings> openAppSettings()
{
    QString name = QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
    if (name.isEmpty())
        name = QCoreApplication::applicationName();
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope, name);
}

} // namespace serial
