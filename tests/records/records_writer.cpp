// Writes jobs into the records as one bench would, for the tests of several
// writers at once: records_writer WHERE WRITER COUNT. Each job is begun and
// finished with two points; its operator is "writer W job N" so that every
// job can be found once. Exit 0 when all were written, 1 on the first
// failure (told on standard error).
#include "store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4) {
        std::fprintf(stderr, "usage: records_writer WHERE WRITER COUNT\n");
        return 2;
    }
    QString error;
    auto store = records::Store::open(args[1], &error);
    if (!store) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    const int writer = args[2].toInt();
    const int count = args[3].toInt();
    for (int n = 0; n < count; ++n) {
        records::Job job = records::startingJob(records::Kind::Provision, QStringLiteral("writer"));
        job.operatorName = QStringLiteral("writer %1 job %2").arg(writer).arg(n);
        job.moduleId = quint16(writer * 10000 + n);
        job.station = writer;
        if (!store->begin(&job, &error)) {
            std::fprintf(stderr, "begin %d: %s\n", n, qPrintable(error));
            return 1;
        }
        job.outcome = records::outcome::Pass;
        for (int p = 0; p < 2; ++p) {
            records::Point pt;
            pt.channel = p;
            pt.reference = QStringLiteral("point %1").arg(p);
            pt.asFound = n + p / 10.0;
            pt.pass = true;
            job.points << pt;
        }
        if (!store->finish(&job, &error)) {
            std::fprintf(stderr, "finish %d: %s\n", n, qPrintable(error));
            return 1;
        }
    }
    return 0;
}
