// 读取全部 (工具 → 读取全部, Ctrl+R) against the module simulator on a
// pseudo-terminal at 9600 baud: the time of each run beside the line time of
// its requests and replies, and the same reads pressed one button after
// another (each waits for its reply with the buttons' quiet time and timer).
//
//   bench_read_all SIM [RUNS] [SIM OPTIONS...]
//   bench_read_all build/apps/sim/tk40m-sim 5
#include "ccomm.h"
#include "frmmain.h"
#include "linebackend.h"
#include "readall.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>

namespace
{
/// Runs the event loop until `signal` of `sender` or `ms` passed; false on time-out.
template <typename Sender, typename Signal> bool waitFor(Sender* sender, Signal signal, int ms)
{
    QEventLoop loop;
    bool fired = false;
    const auto c = QObject::connect(sender, signal, &loop, [&] {
        fired = true;
        loop.quit();
    });
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    QObject::disconnect(c);
    return fired;
}
} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_read_all SIM [RUNS] [SIM OPTIONS...]\n");
        return 2;
    }
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    QStringList simArgs{QStringLiteral("--no-drift")};
    for (int i = 3; i < argc; ++i)
        simArgs << QString::fromLocal8Bit(argv[i]);

    QProcess sim;
    sim.setProgram(QString::fromLocal8Bit(argv[1]));
    sim.setArguments(simArgs);
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start();
    if (!sim.waitForStarted(10000))
        return 1;
    for (int i = 0; i < 100 && !sim.canReadLine(); ++i)
        sim.waitForReadyRead(100);
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    if (!path.startsWith(QLatin1String("/dev/"))) {
        std::fprintf(stderr, "the simulator gave no terminal\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, path}});
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [](const QString&, const QString& text, QMessageBox::Icon) {
            std::fprintf(stderr, "message: %s\n", qPrintable(text));
        });
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    port->setCurrentIndex(port->findText(QStringLiteral("COM1")));
    auto* rate = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    rate->setCurrentIndex(rate->findText(QStringLiteral("9600")));
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    if (!w.comm()->PortOpen()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    w.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"))->setText(QStringLiteral("1"));
    w.findChild<QComboBox*>(QStringLiteral("CHx"))->setCurrentIndex(0);

    ReadAll* all = w.readAll();
    std::printf("读取全部 at 9600 baud 8N1, %d reads (module and CH1), simulator %s\n",
                int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size()),
                qPrintable(simArgs.join(' ')));
    // A pseudo-terminal hands the requests over at once, while the simulator
    // paces its replies at the rate: on a real line each request's own bytes
    // take their time too (8 bytes at 10 bits).
    const int reads = int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size());
    const double requestsMs = reads * 8 * 10 * 1000.0 / 9600;
    double worst = 0;
    double worstReal = 0;
    for (int run = 1; run <= runs; ++run) {
        if (!all->start())
            return 1;
        if (!waitFor(all, &ReadAll::finished, 30000))
            return 1;
        const double line = double(all->lineTime().count()) / 1000.0;
        const double ratio = double(all->elapsedMs()) / line;
        const double real = (double(all->elapsedMs()) + requestsMs) / line;
        worst = std::max(worst, ratio);
        worstReal = std::max(worstReal, real);
        std::printf("run %d: %lld ms for %d reads, %d failed; line time %.1f ms; %.2f x line time "
                    "(%.2f x with the requests' own %.0f ms of a real line)\n",
                    run, qint64(all->elapsedMs()), all->done(), int(all->failed().size()), line,
                    ratio, real, requestsMs);
    }
    std::printf("worst: %.2f x line time; %.2f x with the requests' time\n", worst, worstReal);

    // The same reads, one button after another.
    QElapsedTimer clock;
    clock.start();
    int answered = 0;
    for (const QString& name : ReadAll::moduleButtons() + ReadAll::channelButtons()) {
        w.findChild<QPushButton*>(name)->click();
        if (waitFor(&w, &frmMain::TransactionEnded, 5000))
            ++answered;
    }
    const qint64 buttons = clock.elapsed();
    std::printf("buttons one by one: %lld ms for %d reads (%d answered), %.0f ms each\n", buttons,
                int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size()), answered,
                double(buttons) /
                    double(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size()));
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
