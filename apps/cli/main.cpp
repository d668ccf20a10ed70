// tk40m: command-line client of the TK40-M transmitter module.
#include "client.h"
#include "options.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <cstdio>
#include <memory>

namespace
{

/// Whether the command line asks for a certificate, whose PDF needs Qt Gui's
/// fonts: then the client runs as a GUI application on the offscreen platform
/// (it never shows a window, and needs no display).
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
    std::unique_ptr<QCoreApplication> application;
    if (needsGui(argc, argv)) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication& app = *application;
    QString error;
    const auto options = cli::parseArguments(app.arguments().mid(1), &error);
    if (!options) {
        std::fprintf(stderr, "tk40m: %s\nTry 'tk40m --help'.\n", error.toLocal8Bit().constData());
        if (cli::wantsJson(app.arguments().mid(1))) {
            QJsonObject o;
            o.insert(QStringLiteral("error"), error);
            o.insert(QStringLiteral("exit"), int(cli::ExitUsage));
            const QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
            if (std::fwrite(line.constData(), 1, size_t(line.size()), stdout) !=
                    size_t(line.size()) ||
                std::fflush(stdout) != 0)
                std::fprintf(stderr, "tk40m: cannot write the output: %s\n", std::strerror(errno));
        }
        return cli::ExitUsage;
    }
    cli::installInterruptHandler();
    return cli::Client(*options).run();
}
