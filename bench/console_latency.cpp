// Measures the console's reply latency: the time from a reply's last byte on
// the line to the moment the window has decoded it, over real pseudo-terminal
// I/O through the QSerialPort backend, and the console's idle CPU load with a
// port open.
#include "ccomm.h"
#include "codec.h"
#include "frmmain.h"
#include "linebackend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace
{

// Sums user and system time of the whole process, every thread included, so the difference of two
// calls is the CPU time spent between them.
double cpuSeconds()
{
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

} // namespace

int main(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? atoi(argv[1]) : 20;

    // The slave side can be opened only after grantpt and unlockpt; O_NOCTTY keeps the terminal
    // from becoming the process's controlling one.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("pty");
        return 1;
    }
    const QString slave = QString::fromLocal8Bit(ptsname(master));
    // The far end runs in the same event loop as the window, so a read without data must return
    // instead of blocking both.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);

    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, slave}});
    frmMain w(backend);
    w.showMessage = [](const QString&, const QString& text, QMessageBox::Icon) {
        fprintf(stderr, "message: %s\n", qPrintable(text));
    };
    if (w.comm()->OpenComm(1, 9600, 0, 0) != 0) {
        fprintf(stderr, "cannot open %s\n", qPrintable(slave));
        return 1;
    }

    // The far end answers every request at once, like a module with no turnaround.
    const QByteArray reply = QByteArray::fromHex("01030200057847");
    QElapsedTimer clock;
    clock.start();
    qint64 replySentAt = 0;
    QByteArray incoming;
    QSocketNotifier notifier(master, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &w, [&] {
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n > 0)
            incoming.append(buf, int(n));
        // A request is 8 bytes, the six given to SendCommand and a two-byte CRC, and may arrive in
        // pieces, so the answer waits for the full count.
        if (incoming.size() >= 8) {
            incoming.clear();
            // The time is taken after write returns, which keeps the cost of the write itself out
            // of the latency.
            if (write(master, reply.constData(), size_t(reply.size())) == reply.size())
                replySentAt = clock.nsecsElapsed();
        }
    });

    device::Request baudRead;
    baudRead.station = 1;
    baudRead.function = 3;
    baudRead.reg = 0x1F;
    baudRead.word = 1;
    std::vector<double> latencies;
    // The next request is scheduled from here, 20 ms after a reply, so requests do not overlap and
    // the single replySentAt belongs to the reply being handled.
    QObject::connect(&w, &frmMain::ReplyHandled, &w, [&](const QByteArray&) {
        latencies.push_back(double(clock.nsecsElapsed() - replySentAt) / 1e6);
        if (int(latencies.size()) < rounds) {
            QTimer::singleShot(20, &w, [&] { w.SendCommand("01 03 00 1F 00 01", baudRead); });
        } else {
            app.quit();
        }
    });
    w.PendingCmd = 10;
    QTimer::singleShot(100, &w, [&] { w.SendCommand("01 03 00 1F 00 01", baudRead); });
    // Ends the run if replies stop coming: 20 rounds give up after 40 s, and the figures then
    // cover the replies that did arrive.
    QTimer::singleShot(rounds * 2000, &app, [&] { app.quit(); });
    app.exec();

    if (latencies.empty()) {
        fprintf(stderr, "no replies\n");
        return 1;
    }
    std::sort(latencies.begin(), latencies.end());
    // With an even count this is the upper of the two middle values: index 10 of 0 to 19 for 20
    // replies.
    const double median = latencies[latencies.size() / 2];
    printf("reply latency over %zu requests (last reply byte -> decoded): median %.1f ms, "
           "min %.1f ms, max %.1f ms\n",
           latencies.size(), median, latencies.front(), latencies.back());

    // Idle: port open, nothing on the line, polls running.
    QObject::disconnect(&notifier, nullptr, nullptr, nullptr);
    const double cpu0 = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    QTimer::singleShot(10000, &app, [&] { app.quit(); });
    app.exec();
    const double cpu = cpuSeconds() - cpu0;
    // The wall time is measured, not assumed to be 10 s; 0.05 s of CPU over 10.0 s prints as 0.50
    // %.
    printf("idle with the port open: %.2f s CPU over %.1f s wall (%.2f %% of one core)\n", cpu,
           double(idle.elapsed()) / 1000.0, 100.0 * cpu / (double(idle.elapsed()) / 1000.0));
    close(master);
    return 0;
}
