// tk40m: command-line client of the TK40-M transmitter module.
#include "client.h"
#include "options.h"

#include <QCoreApplication>
#include <QGuiApplication>

#include <csignal>

#include <cstdio>
#include <memory>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace
{

#ifdef Q_OS_WIN
/// The client writes UTF-8 ("°C"): a Windows console shows it as such while
/// the client runs, and gets its own code page back when it ends.
class ConsoleCodePage
{
public:
    ConsoleCodePage() : previous_(::GetConsoleOutputCP())
    {
        if (previous_ != 0 && previous_ != CP_UTF8)
            ::SetConsoleOutputCP(CP_UTF8);
    }
    ~ConsoleCodePage()
    {
        if (previous_ != 0 && previous_ != CP_UTF8)
            ::SetConsoleOutputCP(previous_);
    }
    ConsoleCodePage(const ConsoleCodePage&) = delete;
    ConsoleCodePage& operator=(const ConsoleCodePage&) = delete;

private:
    UINT previous_;
};
#endif

/// Whether the command line asks for a certificate, whose PDF needs Qt Gui's
/// fonts: then the client runs as a GUI application (it never shows a
/// window), on Linux on the offscreen platform, which needs no display and
/// finds the system's fonts there; on Windows on the platform's own, which
/// finds them where the offscreen platform finds none.
bool needsGui(int argc, char* argv[])
{
    bool verify = false;
    bool certificate = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        verify = verify || a == "verify";
        certificate = certificate || a == "--certificate" || a.startsWith("--certificate=");
    }
    return verify && certificate;
}

} // namespace

int main(int argc, char* argv[])
{
#ifdef Q_OS_WIN
    const ConsoleCodePage utf8;
#endif
    std::unique_ptr<QCoreApplication> application;
    if (needsGui(argc, argv)) {
#ifndef Q_OS_WIN
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    const auto options = cli::parseCommandLine(app.arguments().mid(1), stdout, stderr);
    if (!options)
        return cli::ExitUsage;
    cli::installInterruptHandler();
#ifdef SIGPIPE
    // A closed output pipe ("tk40m config apply f.json | head -1") is an
    // output error the run tells and ends on at a safe point, not a signal
    // that kills it between two writes to the module.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    return cli::Client(*options).run();
}
