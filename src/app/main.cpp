#include "appsettings.h"
#include "fonts.h"
#include "frmmain.h"
#include "portmap.h"
#include "qtserialbackend.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    fonts::installFontSubstitutions();
    installQtTranslations();
    auto settings = serial::openAppSettings();
    auto backend = std::make_shared<serial::QtSerialBackend>(serial::buildPortMap(
        serial::presentSerialDevices(), serial::portOverridesFromSettings(*settings)));
    Main([backend]() -> QWidget* { return new frmMain(backend); });
    return app.exec();
}
