// tk40m-sim: a simulated TK40-M transmitter module on a pseudo-terminal.
#include "runner.h"
#include "simulator.h"
#include "tk40m_version.h"

#include <QStringList>

#include <cstdio>

int main(int argc, char* argv[])
{
    QStringList args;
    for (int i = 1; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // This option wins wherever it stands, because it is looked for before the others are parsed;
    // a wrong option beside it isn't reported.
    if (args.contains(QLatin1String("--version"))) {
        std::printf("tk40m-sim %s\n", tk40m::Version);
        return 0;
    }
    QString error;
    bool help = false;
    const auto options = sim::parseOptions(args, &error, &help);
    // Help is tested before the parse result, so asking for it ends with status 0 whatever the
    // parse returned. A parse error prints the usage to stderr and ends with 2.
    if (help) {
        std::fputs(sim::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    if (!options) {
        std::fprintf(stderr, "tk40m-sim: %s\n%s", error.toLocal8Bit().constData(),
                     sim::usage().toLocal8Bit().constData());
        return 2;
    }
    return sim::runSimulator(*options);
}
