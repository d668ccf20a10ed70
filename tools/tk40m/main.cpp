// tk40m: command-line client of the TK40-M transmitter module.
#include "client.h"
#include "options.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QString error;
    // mid(1) drops the program name, which Qt lists first, so the parser sees only what the user
    // typed.
    const auto options = cli::parseArguments(app.arguments().mid(1), &error);
    if (!options) {
        std::fprintf(stderr, "tk40m: %s\nTry 'tk40m --help'.\n", error.toLocal8Bit().constData());
        return cli::ExitUsage;
    }
    // Must come before run(), so that Ctrl-C is already handled when the command starts; run()'s
    // result becomes the exit code.
    cli::installInterruptHandler();
    return cli::Client(*options).run();
}
