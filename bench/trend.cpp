// Trend figures against the module simulator on a pseudo-terminal:
//   bench_trend rate SIM BAUD SAMPLES    — the sampling engine alone, four
//       channels back to back (interval 0): samples per second and each
//       transaction's latency beside the line limit;
//   bench_trend memory SIM BAUD SAMPLES  — the console window's trend with
//       its chart and CSV log: memory and descriptors as samples pile up,
//       and every good sample found in the file, in order.
#include "ccomm.h"
#include "link.h"
#include "csvlog.h"
#include "frmmain.h"
#include "linebackend.h"
#include "sampler.h"
#include "trendwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>
#include <QtCharts/QChartView>

#include <csignal>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace std::chrono;

namespace
{

long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

int fds()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

bool startSim(QProcess& sim, const QString& program, int baud, QString* path)
{
    sim.setProgram(program);
    sim.setArguments({QStringLiteral("--baud"), QString::number(baud)});
    sim.start();
    if (!sim.waitForStarted(10000))
        return false;
    for (int i = 0; i < 100 && !sim.canReadLine(); ++i)
        sim.waitForReadyRead(100);
    *path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    return path->startsWith(QLatin1String("/dev/"));
}

double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

int rate(const QString& path, int baud, int samples)
{
    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, path}});
    cComm comm(backend);
    QTimer pollTimer; // the window's 50 ms poll runs beside the engine, as in the console
    comm.InitObject(&pollTimer);
    if (comm.OpenComm(1, baud, 0, 0) != cComm::OpenOk) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    linking::Link link(&comm);
    sampling::Sampler sampler(&link);
    std::vector<double> latency;
    latency.reserve(size_t(samples));
    int failed = 0;
    QElapsedTimer clock;
    QObject::connect(&sampler, &sampling::Sampler::sampleTaken, &sampler,
                     [&](const sampling::Sample& s) {
                         if (s.ok())
                             latency.push_back(double(s.latency.count()) / 1000.0);
                         else
                             ++failed;
                         if (int(latency.size()) + failed >= samples)
                             sampler.stop();
                     });
    QObject::connect(&sampler, &sampling::Sampler::stopped, qApp, &QCoreApplication::quit);
    sampling::Plan plan;
    plan.interval = milliseconds(0);
    clock.start();
    sampler.start(plan, baud);
    qApp->exec();
    const double secs = double(clock.nsecsElapsed()) / 1e9;
    const double line = double(sampling::Sampler::lineTime(15, baud, 10).count()) / 1000.0 +
                        3.0; // sim turnaround 3 ms
    const double pty = double(sampling::Sampler::lineTime(7, baud, 10).count()) / 1000.0 + 3.0;
    std::printf(
        "baud %d: %d samples (4 channels, interval 0) in %.2f s: %.1f samples/s, %d failed\n", baud,
        int(latency.size()) + failed, secs, (latency.size() + failed) / secs, failed);
    std::printf("  latency ms: median %.3f  p95 %.3f  max %.3f\n", pct(latency, 0.5),
                pct(latency, 0.95), pct(latency, 1.0));
    std::printf("  line limit %.3f ms a transaction (%.1f samples/s); pty limit %.3f ms (%.1f/s)\n",
                line, 1000.0 / line, pty, 1000.0 / pty);
    std::printf("  median / line limit %.2f, / pty limit %.2f\n", pct(latency, 0.5) / line,
                pct(latency, 0.5) / pty);
    return 0;
}

int memory(const QString& path, int baud, int samples)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    const QString log = dir.filePath(QStringLiteral("trend.csv"));
    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, path}});
    QStringList messages;
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [&messages](const QString&, const QString& text, QMessageBox::Icon) { messages << text; });
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    port->setCurrentIndex(port->findText(QStringLiteral("COM1")));
    auto* rate = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    rate->setCurrentIndex(rate->findText(QString::number(baud)));
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    if (!w.comm()->PortOpen()) {
        std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
        return 1;
    }
    w.action(QStringLiteral("actionTrend"))->trigger();
    TrendWindow* trend = w.trendWindow();
    trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))
        ->setValue(0); // the least the line allows
    trend->askLogPath = [log] { return log; };
    trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();

    // A digest of every good sample's row, in order, to find them in the file.
    QCryptographicHash good(QCryptographicHash::Sha256);
    qint64 goodCount = 0, taken = 0;
    QElapsedTimer clock;
    QObject::connect(
        trend->sampler(), &sampling::Sampler::sampleTaken, trend, [&](const sampling::Sample& s) {
            ++taken;
            if (s.ok()) {
                good.addData(sampling::csvRow(s).toUtf8());
                ++goodCount;
            }
            if (taken == 1000 || taken % (samples / 10) == 0 || taken == samples)
                std::printf("  %7lld samples %7.1f s  RSS %6ld kB  fds %d  chart points CH1 %d\n",
                            taken, clock.elapsed() / 1000.0, rssKb(), fds(), trend->pointCount(0));
            std::fflush(stdout);
            if (taken >= samples)
                trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
        });
    QObject::connect(trend, &TrendWindow::samplingStopped, qApp, &QCoreApplication::quit);
    std::printf(
        "baud %d, window trend with chart and CSV log, %d samples; at start RSS %ld kB, fds %d\n",
        baud, samples, rssKb(), fds());
    clock.start();
    trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    qApp->exec();
    std::printf("  stopped after %.1f s: %s; interval used: %s\n", clock.elapsed() / 1000.0,
                qPrintable(trend->statusText()),
                qPrintable(trend->intervalNote().replace('\n', ' ')));

    QFile file(log);
    if (!file.open(QIODevice::ReadOnly)) {
        std::printf("  log file missing\n");
        return 1;
    }
    QCryptographicHash inFile(QCryptographicHash::Sha256);
    qint64 rows = 0, okRows = 0;
    bool header = true;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (header) {
            header = false;
            continue;
        }
        ++rows;
        if (line.endsWith(",ok\n")) {
            inFile.addData(line.chopped(1));
            ++okRows;
        }
    }
    std::printf("  file: %lld rows for %lld samples; %lld good rows for %lld good samples; "
                "good rows in order: %s; %lld bytes\n",
                rows, taken, okRows, goodCount, inFile.result() == good.result() ? "yes" : "NO",
                qint64(file.size()));
    std::printf(
        "  counters: requests %lld good %lld no reply %lld CRC %lld exceptions %lld; messages %d\n",
        trend->sampler()->counters().requests, trend->sampler()->counters().good,
        trend->sampler()->counters().noReply, trend->sampler()->counters().crcErrors,
        trend->sampler()->counters().exceptions, int(messages.size()));
    w.close();
    std::printf("  after the window closed: RSS %ld kB, fds %d\n", rssKb(), fds());
    return inFile.result() == good.result() && rows == taken ? 0 : 1;
}

/// The trend window after a run of `seconds` at 500 ms with a gap of no
/// reply in the middle (the simulator's SIGUSR1 toggles its no-reply fault),
/// the mouse over the chart; saved to `out`.
int shot(QProcess& sim, const QString& path, int baud, int seconds, const QString& out)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, path}});
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [](const QString&, const QString&, QMessageBox::Icon) {});
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    port->setCurrentIndex(port->findText(QStringLiteral("COM1")));
    auto* rate = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    rate->setCurrentIndex(rate->findText(QString::number(baud)));
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    w.show();
    w.action(QStringLiteral("actionTrend"))->trigger();
    TrendWindow* trend = w.trendWindow();
    trend->resize(1100, 640);
    trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(500);
    trend->askLogPath = [&dir] { return dir.filePath(QStringLiteral("trend.csv")); };
    trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();
    trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    const qint64 pid = sim.processId();
    QTimer::singleShot(seconds * 400, trend, [pid] { ::kill(pid_t(pid), SIGUSR1); });
    QTimer::singleShot(seconds * 400 + 1200, trend, [pid] { ::kill(pid_t(pid), SIGUSR1); });
    QTimer::singleShot(seconds * 1000, trend, [&] {
        trend->redraw();
        QWidget* view = trend->findChild<QWidget*>(QStringLiteral("chartView"));
        const QPointF at(view->width() * 0.6, view->height() * 0.45);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(static_cast<QChartView*>(view)->viewport(), &move);
        QTimer::singleShot(300, trend, [&] {
            trend->grab().save(out, "PNG");
            std::printf("saved %s\n", qPrintable(out));
            qApp->quit();
        });
    });
    qApp->exec();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fprintf(
            stderr,
            "usage: bench_trend rate|memory SIM BAUD SAMPLES | shot SIM BAUD SECONDS OUT.png\n");
        return 2;
    }
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString mode = QString::fromLocal8Bit(argv[1]);
    QProcess sim;
    QString path;
    if (!startSim(sim, QString::fromLocal8Bit(argv[2]), atoi(argv[3]), &path)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    if (mode == QLatin1String("shot")) {
        const int rc =
            shot(sim, path, atoi(argv[3]), atoi(argv[4]),
                 argc > 5 ? QString::fromLocal8Bit(argv[5]) : QStringLiteral("trend.png"));
        sim.terminate();
        sim.waitForFinished(5000);
        return rc;
    }
    const int rc = mode == QLatin1String("rate") ? rate(path, atoi(argv[3]), atoi(argv[4]))
                                                 : memory(path, atoi(argv[3]), atoi(argv[4]));
    sim.terminate();
    sim.waitForFinished(5000);
    return rc;
}
