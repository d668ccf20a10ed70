// tk40m: command-line client of the TK40-M transmitter module.
#include "client.h"
#include "options.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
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
