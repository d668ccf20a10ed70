#include "appsettings.h"
#include "frmmain.h"
#include "portmap.h"
#include "qtserialbackend.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    auto settings = serial::openAppSettings();
    auto backend = std::make_shared<serial::QtSerialBackend>(
        serial::buildPortMap(serial::presentSerialDevices(), serial::portOverridesFromSettings(*settings)));
    frmMain window(backend);
    window.show();
    return app.exec();
}
