// One run of the command-line client as the client tests see it: its exit
// code and what it wrote, and the text a failed check shows of it.
#pragma once

#include <QString>
#include <QStringList>

namespace testsupport
{

struct CliRun {
    int exitCode = -1;
    QString out;
    QString err;
};

/// "tk40m ARGS", the exit code, standard output and standard error.
inline QString describe(const QStringList& args, const CliRun& r)
{
    return QStringLiteral("tk40m %1\nexit %2\nstdout:\n%3\nstderr:\n%4")
        .arg(args.join(QLatin1Char(' ')))
        .arg(r.exitCode)
        .arg(r.out, r.err);
}

} // namespace testsupport
