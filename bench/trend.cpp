// Trend figures against the module simulator on a pseudo-terminal:
//   bench_trend rate SIM BAUD SAMPLES    — the sampling engine alone, four
//       channels back to back (interval 0): samples per second and each
//       transaction's latency beside the line limit;
//   bench_trend memory SIM BAUD SAMPLES  — the console window's trend with
//       its chart and CSV log: memory and descriptors as samples pile up,
//       and every good sample found in the file, in order;
//   bench_trend hours HOURS BAUD         — the same window in virtual time
//       (the link on a manual clock, a module that answers at once): HOURS
//       of sampling at the least interval, memory and descriptors as the
//       chart fills and after, beside the communication log's ring.
#include "ccomm.h"
#include "codec.h"
#include "csvlog.h"
#include "frmmain.h"
#include "linebackend.h"
#include "link.h"
#include "porttable.h"
#include "sampler.h"
#include "serialbackend.h"
#include "timebase.h"
#include "trendwindow.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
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

// Resident memory of this process in kB, read from Linux's /proc; -1 if the file cannot be opened
// or has no VmRSS line.
long rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // A line such as "VmRSS:   51200 kB" loses its six-character label and the padding, then
        // its first word, 51200, is the result.
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// Works from the entries of /proc/self/fd that the filter lets through, so a figure says most
// beside another one from the same run.
int fds()
{
    return int(QDir(QStringLiteral("/proc/self/fd"))
                   .entryList(QDir::NoDotAndDotDot | QDir::System)
                   .size());
}

// Starts the simulator at the given baud rate and takes the first line it prints as the path of
// its terminal. The wait is at most 10 s for the process and about 10 s more for the line; without
// a line the path is empty and the result false. On success the process is left running, and the
// caller ends it.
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

// The p-quantile by nearest rank, 0 for no values. The vector is a copy, so sorting it leaves the
// caller's order alone.
double pct(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // Adding 0.5 before the cast rounds to the nearest index: of 10 values, p = 0.5 gives 0.5 * 9
    // + 0.5 = 5, the sixth smallest, and p = 1.0 gives index 9, the largest. The min keeps the
    // index inside the vector.
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

int rate(const QString& path, int baud, int samples)
{
    // The sampling engine alone, four channels back to back: in one read a
    // round (as the trend reads a module that answers it), then one read a
    // channel (as before, and for a module that refuses the block).
    for (const bool block : {true, false}) {
        auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, path}});
        cComm comm(backend);
        QTimer pollTimer; // the window's 50 ms poll runs beside the engine, as in the console
        comm.InitObject(&pollTimer);
        if (comm.OpenComm(1, baud, 0, 0) != cComm::OpenOk) {
            std::fprintf(stderr, "cannot open %s\n", qPrintable(path));
            return 1;
        }
        // Sampler, link and comm are each built on the one before, so their order of declaration
        // matters: they are destroyed in reverse, the sampler first. Each pass of the loop builds
        // its own set.
        linking::Link link(&comm);
        sampling::Sampler sampler(&link);
        std::vector<double> latency;
        // Room for the largest possible count is taken now, so the vector does not reallocate
        // while the transactions are being timed.
        latency.reserve(size_t(samples));
        int failed = 0, taken = 0;
        QElapsedTimer clock;
        // The handler holds references to locals of this pass, which is sound as the pass goes on
        // only after the sampler has stopped. Failed samples count towards the total too, so
        // failures do not lengthen the run.
        QObject::connect(&sampler, &sampling::Sampler::sampleTaken, &sampler,
                         [&](const sampling::Sample& s) {
                             // A block's channels share its transaction: one latency a round.
                             if (!block || s.channel == 0) {
                                 // Only answered transactions enter the latencies, so a time-out
                                 // does not distort the percentiles; failures show in their own
                                 // count, one for each channel's sample.
                                 if (s.ok())
                                     latency.push_back(double(s.latency.count()) / 1000.0);
                             }
                             failed += s.ok() ? 0 : 1;
                             if (++taken >= samples)
                                 sampler.stop();
                         });
        QEventLoop loop;
        // The loop ends on the sampler's stopped signal rather than on the last sample, so the
        // measured time includes the stop itself.
        QObject::connect(&sampler, &sampling::Sampler::stopped, &loop, &QEventLoop::quit);
        sampling::Plan plan;
        plan.interval = milliseconds(0);
        plan.blockReads = block;
        clock.start();
        sampler.start(plan, baud);
        loop.exec();
        const double secs = double(clock.nsecsElapsed()) / 1e9;
        // A transaction: the request (8 bytes), the reply (5 + 2 a register)
        // at 10 bits a byte, the simulator's 3 ms turnaround; a pseudo-
        // terminal passes the request at once.
        const int replyBytes = block ? 13 : 7;
        // For the block read at 9600 baud, 8 + 13 = 21 bytes take about 21.9 ms, so with the
        // turnaround the limit is about 24.9 ms for four samples. A read of one channel has 15
        // bytes, about 18.6 ms for a single sample.
        const double line =
            double(sampling::Sampler::lineTime(8 + replyBytes, baud, 10).count()) / 1000.0 + 3.0;
        // Only the reply is charged here: 13 bytes at 9600 baud are about 13.5 ms, which makes a
        // limit of about 16.5 ms.
        const double pty =
            double(sampling::Sampler::lineTime(replyBytes, baud, 10).count()) / 1000.0 + 3.0;
        // Converts between transactions and samples: a limit of 24.9 ms a transaction allows about
        // 40 transactions a second, which is 161 samples in blocks of four.
        const int perTransaction = block ? 4 : 1;
        std::printf("baud %d, %s: %d samples (4 channels, interval 0) in %.2f s: %.1f samples/s "
                    "(%.3f ms a sample), %d failed\n",
                    baud, block ? "CH1-CH4 in one read" : "one read a channel", taken, secs,
                    taken / secs, secs * 1000 / taken, failed);
        std::printf("  latency of a transaction, ms: median %.3f  p95 %.3f  max %.3f\n",
                    pct(latency, 0.5), pct(latency, 0.95), pct(latency, 1.0));
        std::printf("  line limit %.3f ms a transaction (%.1f samples/s); pty limit %.3f ms "
                    "(%.1f samples/s)\n",
                    line, 1000.0 * perTransaction / line, pty, 1000.0 * perTransaction / pty);
        // The last ratio comes from the whole run's time, so unlike the median latency it includes
        // the gaps between transactions. For example 4000 block samples in 17 s are 1000
        // transactions of 17 ms, 1.03 times a limit of 16.5 ms.
        std::printf("  median / line limit %.2f, / pty limit %.2f; time a transaction / pty "
                    "limit %.2f (goal: at most 1.10)\n",
                    pct(latency, 0.5) / line, pct(latency, 0.5) / pty,
                    secs * 1000 * perTransaction / taken / pty);
    }
    // The goal is only printed: a run that misses it still returns 0.
    return 0;
}

// Drives the console through its own widgets, as a user would, then reads the CSV log back and
// compares it with the samples the sampler reported. Returns 0 only if the good rows match in
// content and order and the file has one row for each sample; memory and descriptors are printed,
// not judged.
int memory(const QString& path, int baud, int samples)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    const QString log = dir.filePath(QStringLiteral("trend.csv"));
    // The map's port 1 is the simulator's terminal, so COM1 has to be the port chosen below.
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
    // The path function is set before the button is clicked, so that the click finds this path.
    trend->askLogPath = [log] { return log; };
    trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();

    // A digest of every good sample's row, in order, to find them in the file.
    QCryptographicHash good(QCryptographicHash::Sha256);
    qint64 goodCount = 0, taken = 0;
    QElapsedTimer clock;
    // The rows go into a running digest instead of a list, because a list would grow with the
    // samples and show up in the very memory figures this mode reports.
    QObject::connect(
        trend->sampler(), &sampling::Sampler::sampleTaken, trend, [&](const sampling::Sample& s) {
            ++taken;
            if (s.ok()) {
                // The row is added without a line end; the reading side below chops the newline
                // off each line so that both digests cover the same bytes.
                good.addData(sampling::csvRow(s).toUtf8());
                ++goodCount;
            }
            // A line comes at 1000 samples, at each tenth of the run and at its end: with 50000
            // samples that is 1000, 5000, 10000 and so on.
            if (taken == 1000 || taken % (samples / 10) == 0 || taken == samples)
                std::printf("  %7lld samples %7.1f s  RSS %6ld kB  fds %d  chart points CH1 %d\n",
                            taken, clock.elapsed() / 1000.0, rssKb(), fds(), trend->pointCount(0));
            std::fflush(stdout);
            if (taken >= samples)
                trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
        });
    // Quitting on samplingStopped, not on the last sample, means the log is read only after the
    // window has reported its stop.
    QObject::connect(trend, &TrendWindow::samplingStopped, qApp, &QCoreApplication::quit);
    std::printf(
        "baud %d, window trend with chart and CSV log, %d samples; at start RSS %ld kB, fds %d\n",
        baud, samples, rssKb(), fds());
    // Started before the button is clicked, since the handler above reads this clock from the
    // first reports on.
    clock.start();
    trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    qApp->exec();
    std::printf("  stopped after %.1f s: %s; interval used: %s\n", clock.elapsed() / 1000.0,
                qPrintable(trend->statusText()),
                qPrintable(trend->intervalNote().replace('\n', ' ')));

    // The window is still open at this point, so what is counted here is what has reached the file
    // by the time sampling stopped.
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
        // The first line holds the column names and is neither counted nor hashed.
        if (header) {
            header = false;
            continue;
        }
        ++rows;
        // Only complete rows with the status ok are hashed; rows of failed samples count in rows
        // alone, which is compared with all samples taken.
        if (line.endsWith(",ok\n")) {
            inFile.addData(line.chopped(1));
            ++okRows;
        }
    }
    // The digest runs over the rows one after another, so a good row that is lost, altered or out
    // of place gives NO.
    std::printf("  file: %lld rows for %lld samples; %lld good rows for %lld good samples; "
                "good rows in order: %s; %lld bytes\n",
                rows, taken, okRows, goodCount, inFile.result() == good.result() ? "yes" : "NO",
                qint64(file.size()));
    std::printf(
        "  counters: requests %lld good %lld no reply %lld CRC %lld exceptions %lld; messages %d\n",
        trend->sampler()->counters().requests, trend->sampler()->counters().good,
        trend->sampler()->counters().noReply, trend->sampler()->counters().crcErrors,
        trend->sampler()->counters().exceptions, int(messages.size()));
    // Closed before the last figures are taken, so they can be set beside those printed at the
    // start.
    w.close();
    std::printf("  after the window closed: RSS %ld kB, fds %d\n", rssKb(), fds());
    return inFile.result() == good.result() && rows == taken ? 0 : 1;
}

/// A module on a line of no time: every read answered at once with its
/// registers (temperatures 25.0 °C and up, PT100 input types), nothing kept.
class InstantModule final : public serial::SerialBackend
{
public:
    // Only port 1 opens, the one virtualHours chooses as COM1.
    int open(int port) override { return port == 1 ? serial::Ok : serial::Failed; }
    void close(int) override {}
    // The baud code is the only line setting kept, because baudRate() has to turn it back into a
    // rate for its caller.
    int setLine(int, int baudCode, int) override
    {
        m_baudCode = baudCode;
        return serial::Ok;
    }
    int setFlowControl(int, int) override { return serial::Ok; }
    int setDtr(int, int) override { return serial::Ok; }
    int setRts(int, int) override { return serial::Ok; }
    qint32 baudRate(int) override { return serial::BaudRateOfCode(m_baudCode); }
    milliseconds writeTimeout(int) override { return m_timeout; }
    void setWriteTimeout(int, milliseconds timeout) override { m_timeout = timeout; }
    // The whole reply is built during the write and queued for read(). The request has to arrive
    // in one call: anything but an 8-byte frame with function 3 is accepted with Ok but queues
    // nothing, so the caller gets no answer. The request's CRC is not checked.
    int write(int, const char* data, int length) override
    {
        const QByteArray frame(data, length);
        if (frame.size() != 8 || frame[1] != 3)
            return serial::Ok;
        // The register address is sent high byte first. For the count the low byte is enough, as a
        // Modbus read asks for at most 125 registers; twice that, 250, also fits the reply's
        // one-byte length.
        const int reg = quint8(frame[2]) << 8 | quint8(frame[3]);
        const int count = quint8(frame[5]);
        QByteArray reply = frame.left(2) + char(2 * count);
        for (int i = 0; i < count; ++i) {
            // Input types (0x00DC..): PT100 (0); temperatures drift a tenth.
            const int value = reg >= 0xDC ? 0 : 250 + 10 * (reg + i - 0x28) + int(++m_n % 3);
            // High byte first, as Modbus sends registers. The very first value for register 0x28
            // is 250 + 0 + 1 = 251, that is 25.1 °C, sent as 0x00 0xFB; the next register in the
            // same read gives 250 + 10 + 2 = 262.
            reply += char(value >> 8);
            reply += char(value & 0xFF);
        }
        // Appended rather than assigned, so a reply not yet read in full stays ahead of this one.
        m_pending += codec::appendCrc(reply);
        return serial::Ok;
    }
    // Hands over at most capacity bytes and keeps the rest: a 13-byte reply read with room for 10
    // gives 10, then 3, then 0. Zero means nothing is queued; the call does not wait.
    int read(int, char* buffer, int capacity) override
    {
        const int n = std::min(capacity, int(m_pending.size()));
        std::copy_n(m_pending.constData(), n, buffer);
        m_pending.remove(0, n);
        return n;
    }

private:
    int m_baudCode = 12;
    milliseconds m_timeout{0};
    QByteArray m_pending;
    quint64 m_n = 0;
};

/// HOURS of the window's trend at the least interval in virtual time.
int virtualHours(double hours, int baud)
{
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    const QString log = dir.filePath(QStringLiteral("trend.csv"));
    // This one clock is shared with the window and moves only when the loop below advances it;
    // epoch marks its zero for the ticks, the reports and the end.
    auto time = std::make_shared<linking::ManualTimebase>();
    const auto epoch = time->now();
    frmMain w(
        std::make_shared<InstantModule>(),
        [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [](const QString&, const QString&, QMessageBox::Icon) {}, nullptr, time);
    // Gives comm its milliseconds from the same manual clock, so that they agree with the window's
    // time instead of the wall clock's. The 32-bit count wraps after about 49.7 days, or 1193
    // virtual hours.
    w.comm()->setTickSource([time, epoch] {
        return quint32(duration_cast<milliseconds>(time->now() - epoch).count());
    });
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    port->setCurrentIndex(port->findText(QStringLiteral("COM1")));
    auto* rate = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    rate->setCurrentIndex(rate->findText(QString::number(baud)));
    w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"))->click();
    if (!w.comm()->PortOpen()) {
        std::fprintf(stderr, "the port did not open\n");
        return 1;
    }
    w.action(QStringLiteral("actionTrend"))->trigger();
    TrendWindow* trend = w.trendWindow();
    trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(0);
    trend->askLogPath = [log] { return log; };
    trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();
    qint64 taken = 0, good = 0;
    QObject::connect(trend->sampler(), &sampling::Sampler::sampleTaken, trend,
                     [&](const sampling::Sample& s) {
                         ++taken;
                         good += s.ok() ? 1 : 0;
                     });
    std::printf("trend in virtual time: %.1f h at %d baud, the least interval, chart and CSV "
                "log; window open: RSS %ld kB, fds %d\n",
                hours, baud, rssKb(), fds());
    trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
    // Tested here because the main loop runs only while sampling is on; without this a failed
    // start would look like a very short run.
    if (!trend->isSampling()) {
        std::fprintf(stderr, "the trend did not start: %s\n", qPrintable(trend->statusText()));
        return 1;
    }
    std::printf("  %s\n", qPrintable(trend->intervalNote().replace('\n', ' ')));
    std::printf("  %9s %10s %9s %4s %9s %9s %s\n", "virtual", "samples", "RSS kB", "fds", "CH1 pts",
                "log kept", "since the last line");
    // The hours may be fractional: 0.5 becomes 1800 s before the conversion to the clock's
    // nanoseconds.
    const auto end = epoch + duration_cast<nanoseconds>(duration<double, std::ratio<3600>>(hours));
    const auto filled = [&] { return trend->pointCount(0) >= TrendWindow::MaxPoints; };
    QElapsedTimer wall;
    wall.start();
    // -1 in filledRss means that the chart has not been full yet; the summary tests for it.
    long lastRss = rssKb(), filledRss = -1;
    // Prints one line of the table and then makes its memory figure the new base, so each line
    // shows the change since the one before. The code below also relies on lastRss being fresh
    // after a call.
    auto line = [&](const char* note) {
        const long rss = rssKb();
        std::printf("  %8.2fh %10lld %9ld %4d %9d %9d %+8ld kB %s\n",
                    duration<double, std::ratio<3600>>(time->now() - epoch).count(), taken, rss,
                    fds(), trend->pointCount(0), w.commLog().size(), rss - lastRss, note);
        std::fflush(stdout);
        lastRss = rss;
    };
    bool wasFilled = false;
    int steps = 0;
    // Sixteen reports spread over the run: 24 hours give one every 1.5 hours.
    const auto report = duration_cast<nanoseconds>(duration<double, std::ratio<3600>>(hours / 16));
    auto nextReport = epoch + report;
    while (time->now() < end && trend->isSampling()) {
        // The clock fires every timer on the way (the link's reads each
        // millisecond, the rounds' starts); the window's events run every
        // RedrawMs. The chart is redrawn every 10 s of the clock rather than
        // at the window's 5 a second: a redraw replaces the curves whole, and
        // drawing them is most of the wall time.
        time->advance(milliseconds(TrendWindow::RedrawMs));
        QCoreApplication::processEvents();
        // At the window's 5 redraws a second a step is 200 ms, so this is every 50th step.
        if (++steps % (10000 / TrendWindow::RedrawMs) == 0)
            trend->redraw();
        if (!wasFilled && filled()) {
            wasFilled = true;
            line("the chart is full");
            // Taken after line(), which has just set lastRss to the memory at the moment the chart
            // filled.
            filledRss = lastRss;
        }
        if (time->now() >= nextReport) {
            // Moved on by a fixed amount instead of being set from the current time, so the
            // overshoot of a step does not add up over the run.
            nextReport += report;
            line(w.commLog().size() >= commlog::Log::Capacity ? "(log ring full)" : "");
        }
    }
    // This call also brings lastRss up to date, which makes the growth in the summary run to the
    // end of sampling.
    line("end");
    trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    // The growth per 1000 samples divides by all samples of the run, not just those after the
    // chart filled: 300 kB over 600000 samples is 0.5. It is given as 0 if the chart never filled.
    std::printf("  %lld samples, %lld good, in %.1f s of wall time; after the chart filled RSS "
                "grew %ld kB (%.3f kB per 1000 samples; goal: flat), the log holds %d of its %d "
                "transactions, the trend's share %d (%lld dropped)\n",
                taken, good, wall.elapsed() / 1000.0, lastRss - filledRss,
                filledRss < 0 ? 0.0 : double(lastRss - filledRss) / (double(taken) / 1000.0),
                w.commLog().size(), commlog::Log::Capacity, TrendWindow::LogShare,
                w.commLog().dropped());
    w.close();
    // Success needs at least one sample and no failed one; memory growth is left to the reader.
    return good == taken && taken > 0 ? 0 : 1;
}

/// The trend window after a run of `seconds` at 500 ms with a gap of no
/// reply in the middle (the simulator's SIGUSR1 toggles its no-reply fault),
/// the mouse over the chart; saved to `out`.
int shot(QProcess& sim, const QString& path, int baud, int seconds, const QString& out)
{
    // Declared before the window, so the directory with the settings and the log goes only after
    // the window that uses them.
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
    // The signal toggles the fault, so a second one 1200 ms later takes it back. With 20 seconds
    // the gap starts at 8 s and ends at 9.2 s, two or three rounds at 500 ms, well before the
    // picture at 20 s.
    QTimer::singleShot(seconds * 400, trend, [pid] { ::kill(pid_t(pid), SIGUSR1); });
    QTimer::singleShot(seconds * 400 + 1200, trend, [pid] { ::kill(pid_t(pid), SIGUSR1); });
    // The references captured here and in the inner timer stay valid because this function remains
    // in exec() until the inner one quits.
    QTimer::singleShot(seconds * 1000, trend, [&] {
        trend->redraw();
        QWidget* view = trend->findChild<QWidget*>(QStringLiteral("chartView"));
        const QPointF at(view->width() * 0.6, view->height() * 0.45);
        QMouseEvent move(QEvent::MouseMove, at, view->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        // The event goes to the viewport because a QGraphicsView, which QChartView is, takes its
        // mouse events there. The cast requires the widget named chartView to be a QChartView.
        QApplication::sendEvent(static_cast<QChartView*>(view)->viewport(), &move);
        // The picture waits another 300 ms in the event loop, so that what the mouse move sets off
        // can be painted first.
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
    // The hours mode needs no simulator, so it has its own argument count and is told apart before
    // the general check.
    const bool virtualTime = argc == 4 && QByteArray(argv[1]) == "hours";
    if (argc < 5 && !virtualTime) {
        std::fprintf(stderr, "usage: bench_trend rate|memory SIM BAUD SAMPLES | shot SIM BAUD "
                             "SECONDS OUT.png | hours HOURS BAUD\n");
        return 2;
    }
    // Only a default, unlike a plain set: a platform named in the environment is kept. It has to
    // be in place before QApplication is built.
    if (qgetenv("QT_QPA_PLATFORM").isEmpty())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (virtualTime)
        return virtualHours(atof(argv[2]), atoi(argv[3]));
    const QString mode = QString::fromLocal8Bit(argv[1]);
    QProcess sim;
    QString path;
    // The same argument sets the simulator's rate and, below, the console's, so both ends of the
    // line agree.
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
    // Anything other than rate, with shot handled above, runs the memory check. The mode returns
    // before the simulator is ended, so its window and port objects are gone by then.
    const int rc = mode == QLatin1String("rate") ? rate(path, atoi(argv[3]), atoi(argv[4]))
                                                 : memory(path, atoi(argv[3]), atoi(argv[4]));
    sim.terminate();
    sim.waitForFinished(5000);
    return rc;
}
