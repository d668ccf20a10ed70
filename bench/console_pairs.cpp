// Two figures of the window under a technician's timing.
//
//   bench_console_pairs pairs SIM_PATH [N] [GAP_MS]
//     N pairs of read buttons pressed GAP_MS apart (default 100 and 10) against
//     the module simulator: values shown in a field that is not their own (or
//     missing), and port losses reported while the simulator was alive.
//
//   bench_console_pairs memory [N]
//     The traffic monitor's memory for N requests (default 1,000) with their
//     replies: the process's resident memory before and after, with and
//     without an undo history in the monitor's document.
#include "ccomm.h"
#include "frmmain.h"
#include "linebackend.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

namespace
{

// Takes the number from the kernel's "VmRSS: ... kB" line: the label's 6 characters are cut, the
// padding trimmed and the first word converted. Returns -1 if the file cannot be opened or has no
// such line.
qint64 rssKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Takes one unhurried reading of each field as a reference, then compares both fields with it
// after every pair. The return value tells only whether the set-up worked; misplaced values and
// losses are printed and still give 0.
int pairs(const QString& simPath, int n, int gapMs)
{
    // Declared before the simulator and the window, so it is destroyed after them and the link,
    // control socket and settings file outlive their users.
    QTemporaryDir dir;
    QProcess sim;
    sim.start(simPath, {QStringLiteral("--no-drift"), QStringLiteral("--link"),
                        dir.filePath(QStringLiteral("tty")), QStringLiteral("--control"),
                        dir.filePath(QStringLiteral("control"))});
    // The simulator's first output is the sign that it is up. The line itself is read and dropped
    // below, since the terminal is reached through the link name chosen here.
    if (!sim.waitForStarted(5000) || !sim.waitForReadyRead(5000)) {
        std::fprintf(stderr, "simulator did not start\n");
        return 1;
    }
    sim.readLine();
    auto backend = std::make_shared<serial::LineBackend>(
        serial::PortMap{{1, dir.filePath(QStringLiteral("tty"))}});
    // A settings file inside the temporary directory keeps the run apart from the user's own
    // settings and from earlier runs.
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    frmMain w(
        backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
        [](const QString&, const QString& text, QMessageBox::Icon) {
            std::printf("message: %s\n", qPrintable(text));
        });
    auto* port = w.findChild<QComboBox*>(QStringLiteral("ComboPort"));
    auto* baud = w.findChild<QComboBox*>(QStringLiteral("Combt"));
    port->setCurrentIndex(0);
    baud->setCurrentIndex(baud->findText(QStringLiteral("9600")));
    auto* slave = w.findChild<QLineEdit*>(QStringLiteral("Slaveaddr"));
    auto* open = w.findChild<QPushButton*>(QStringLiteral("cmdOpenPort"));
    w.findChild<QComboBox*>(QStringLiteral("CHx"))->setCurrentIndex(0);
    slave->setText(QStringLiteral("1"));

    int losses = 0;
    QObject::connect(w.comm(), &cComm::PortLost, &w, [&losses] { ++losses; });
    // Counts up over the whole run and is never reset, so each wait below compares it with a
    // target.
    int replies = 0;
    QObject::connect(&w, &frmMain::ReplyHandled, &w, [&replies] { ++replies; });

    // CH1 temperature (reads 0, the simulator's CH1 at rest is shown as is)
    // and the module's own temperature: distinct values, so a swap shows.
    auto* tc = w.findChild<QLineEdit*>(QStringLiteral("TC"));
    auto* ntc = w.findChild<QLineEdit*>(QStringLiteral("NtcTemp"));
    auto* ch1 = w.findChild<QPushButton*>(QStringLiteral("Command8"));
    auto* module = w.findChild<QPushButton*>(QStringLiteral("Command25"));

    // Reference values from single, unhurried reads.
    open->click();
    if (!w.comm()->PortOpen()) {
        std::fprintf(stderr, "port did not open\n");
        return 1;
    }
    ch1->click();
    // The second button waits for the first reply here, so the two reference readings cannot
    // disturb each other.
    const bool first = QTest::qWaitFor([&] { return replies >= 1; }, 5000);
    module->click();
    if (!first || !QTest::qWaitFor([&] { return replies >= 2; }, 5000)) {
        std::fprintf(stderr, "no reference readings from the module\n");
        return 1;
    }
    const QString tcRef = tc->text();
    const QString ntcRef = ntc->text();
    std::printf("reference: TC %s, NtcTemp %s\n", qPrintable(tcRef), qPrintable(ntcRef));

    int misplaced = 0, unanswered = 0;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < n; ++i) {
        if (!w.comm()->PortOpen())
            open->click(); // what a technician does after a loss
        // Taken before the first click, so a reply that comes during the gap still counts: with 2
        // replies so far, the pair is complete at 4.
        const int before = replies;
        ch1->click();
        // qWait keeps the event loop running, so the window goes on sending and receiving during
        // the gap; a plain sleep would freeze it.
        QTest::qWait(gapMs);
        module->click();
        if (!QTest::qWaitFor([&] { return replies >= before + 2; }, 3000))
            ++unanswered;
        // Lets events still queued reach the fields before they are read.
        QTest::qWait(50);
        // The two fields are judged separately, so swapped values count as 2; that is why the
        // total is given out of 2 * n, 200 for 100 pairs.
        if (tc->text() != tcRef)
            ++misplaced;
        if (ntc->text() != ntcRef)
            ++misplaced;
    }
    // The time includes the fixed waits: 100 pairs with a 10 ms gap take at least 100 * (10 + 50)
    // ms, or 6 s.
    std::printf("pairs %d, gap %d ms: values misplaced or missing %d (of %d), port losses %d, "
                "pairs not fully answered %d, %.1f s\n",
                n, gapMs, misplaced, 2 * n, losses, unanswered, clock.elapsed() / 1000.0);
    sim.terminate();
    sim.waitForFinished(3000);
    return 0;
}

// Runs the same load on a fresh window twice, with the undo history and then without. Both passes
// share one process, so each takes its own baseline after its window is built.
int memory(int n)
{
    for (const bool undo : {true, false}) {
        frmMain w(std::make_shared<serial::LineBackend>(serial::PortMap{}), {},
                  [](const QString&, const QString&, QMessageBox::Icon) {});
        auto* monitor = w.findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
        monitor->document()->setUndoRedoEnabled(undo);
        // Work the new window has queued is done first, so that it does not count as growth of the
        // monitor.
        QCoreApplication::processEvents();
        const qint64 before = rssKb();
        for (int i = 0; i < n; ++i) {
            w.AppendMonitor(QStringLiteral("发送: \r\n01 03 00 28 00 01 04 02"));
            w.AppendMonitor(QStringLiteral("接收: \r\n01 03 02 00 FD 78 05"));
        }
        QCoreApplication::processEvents();
        const qint64 after = rssKb();
        // Read before the click on Command23, which empties the monitor.
        const qint64 characters = w.monitorText().size();
        w.findChild<QPushButton*>(QStringLiteral("Command23"))->click();
        QCoreApplication::processEvents();
        const qint64 cleared = rssKb();
        // Growth is divided by requests, not by monitor entries, of which each request adds two:
        // +2000 kB for 1,000 requests prints as 2.00 kB.
        std::printf("undo history %s: %d requests, monitor %lld characters, RSS %lld -> %lld kB "
                    "(+%lld kB, %.2f kB a request), after CLR %lld kB\n",
                    undo ? "on " : "off", n, characters, before, after, after - before,
                    double(after - before) / n, cleared);
    }
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Taken from the application after Qt has removed the options it handles itself, such as
    // -platform, so the positions below count only the bench's own arguments.
    const QStringList args = app.arguments();
    // value() gives an empty string for a missing argument, so no length check is needed for the
    // mode; pairs without SIM_PATH falls through to the usage text.
    if (args.value(1) == QLatin1String("pairs") && args.size() >= 3)
        return pairs(args.at(2), args.value(3, QStringLiteral("100")).toInt(),
                     args.value(4, QStringLiteral("10")).toInt());
    if (args.value(1) == QLatin1String("memory"))
        return memory(args.value(2, QStringLiteral("1000")).toInt());
    std::fprintf(stderr, "usage: %s pairs SIM_PATH [N] [GAP_MS] | memory [N]\n",
                 qPrintable(args.value(0)));
    return 2;
}
