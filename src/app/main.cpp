#include "appsettings.h"
#include "fonts.h"
#include "frmmain.h"
#include "language.h"
#include "linebackend.h"
#include "portmap.h"
#include "startup.h"
#include "tk40m_version.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{

/// A window program on Windows has no console: what it prints for --help
/// and --version goes to the one it was started from, unless its output
/// goes somewhere already (a pipe, a file).
void printToParentConsole()
{
#ifdef Q_OS_WIN
    const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
    if ((out == nullptr || out == INVALID_HANDLE_VALUE) && ::AttachConsole(ATTACH_PARENT_PROCESS)) {
        std::freopen("CONOUT$", "w", stdout);
        std::freopen("CONOUT$", "w", stderr);
    }
#endif
}

// Where the port and rate chosen are kept.
#ifdef Q_OS_WIN
constexpr const char* SettingsPlace =
    "the registry, HKEY_CURRENT_USER\\Software\\tk40m-console\\Config;\n"
    "its key Ports";
#else
constexpr const char* SettingsPlace = "~/.config/tk40m-console.conf; section [Ports]\n"
                                      "there";
#endif

} // namespace

int main(int argc, char* argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // Answered before the window system is asked for, so that they work
    // without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            printToParentConsole();
            std::printf("tk40m-console %s\n", tk40m::Version);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printToParentConsole();
            std::fputs("Usage: tk40m-console [--lang en|zh] [Qt options]\n"
                       "Configuration and test console of the TK40-M transmitter module: a window\n"
                       "that reads and writes the module's settings and readings over a serial\n"
                       "port (Modbus RTU) and shows every frame in a traffic monitor.\n"
                       "\n"
                       "  -h, --help     this text\n"
                       "      --version  the version\n"
                       "      --lang L   the interface language of this run: zh (Chinese) or\n"
                       "                 en (English); otherwise [Config] Language of the\n"
                       "                 settings file, Chinese when it is not set\n"
                       "\n"
                       "Qt's own options (-platform, -style, ...) are accepted. The chosen port\n"
                       "and baud rate are kept in ",
                       stdout);
            std::fputs(SettingsPlace, stdout);
            std::fputs(" maps port numbers COMn to devices or to network gateways\n"
                       "(COM9=tcp://HOST:PORT for RTU over TCP, COM10=modbus-tcp://HOST:PORT).\n",
                       stdout);
            return 0;
        }
    }
    // A bad value is refused before any window is made.
    if (const auto bad = language::choose(args, language::Language::Chinese);
        !bad.error.isEmpty()) {
        std::fprintf(stderr, "tk40m-console: %s\n", qPrintable(bad.error));
        return 2;
    }
    QApplication app(argc, argv);
    fonts::installFontSubstitutions();
    auto settings = serial::openAppSettings();
    language::setUp(args, *settings);
    // Ports named in [Ports] as tcp://HOST:PORT or modbus-tcp://HOST:PORT are
    // network lines, every other port a serial one.
    const serial::PortMap map = serial::buildPortMap(serial::presentSerialDevices(),
                                                     serial::portOverridesFromSettings(*settings));
    auto backend = std::make_shared<serial::LineBackend>(map);
    Main([backend]() -> QWidget* {
        auto* window = new frmMain(backend);
        QObject::connect(backend.get(), &serial::LineBackend::lineGone, window,
                         &frmMain::noteLineGone);
        return window;
    });
    return app.exec();
}
