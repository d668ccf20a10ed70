// The console's bus survey (工具 → 总线扫描…) against the module simulator on a
// pseudo-terminal: stations FROM..TO at 9600 baud, RUNS times, the time of
// each survey and per absent station beside the physical limit.
//
//   bench_survey_window SIM [RUNS] [FROM] [TO] [SIM OPTIONS...]
//   bench_survey_window build/apps/sim/tk40m-sim 3 1 247 --stations 1,2,7 --seed 1
#include "ccomm.h"
#include "frmmain.h"
#include "linebackend.h"
#include "surveywindow.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Set before QApplication is built, because the platform plugin is chosen there; a value from
    // the environment is overwritten.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: bench_survey_window SIM [RUNS] [FROM] [TO] [SIM OPTIONS...]\n");
        return 2;
    }
    // Arguments go by position: simulator options begin at argv[5], so passing any of them means
    // giving RUNS, FROM and TO as well.
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const int from = argc > 3 ? std::atoi(argv[3]) : 1;
    const int to = argc > 4 ? std::atoi(argv[4]) : 247;
    QStringList simArgs;
    for (int i = 5; i < argc; ++i)
        simArgs << QString::fromLocal8Bit(argv[i]);

    QProcess sim;
    sim.setProgram(QString::fromLocal8Bit(argv[1]));
    sim.setArguments(simArgs);
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    sim.start();
    if (!sim.waitForStarted(10000))
        return 1;
    // Up to 100 waits of 100 ms, about 10 s, for one whole line of the simulator's output. If none
    // comes, readLine gives an empty path and the /dev/ test below ends the run.
    for (int i = 0; i < 100 && !sim.canReadLine(); ++i)
        sim.waitForReadyRead(100);
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    if (!path.startsWith(QLatin1String("/dev/"))) {
        std::fprintf(stderr, "the simulator gave no terminal\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("console.conf"));
    // Port 1 of the map is the simulator's terminal, which is why COM1 is chosen in the window
    // below.
    auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{1, path}});
    // The settings go to a file in the temporary directory, which is declared before the window
    // and so is removed after it.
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

    SurveyWindow* survey = SurveyWindow::open(&w);
    survey->fromBox()->setValue(from);
    survey->toBox()->setValue(to);
    // One connection serves all the runs: each finished signal makes the app.exec() of that run
    // return.
    QObject::connect(survey, &SurveyWindow::finished, &app, &QCoreApplication::quit);
    // Request 8 bytes at 10 bits a byte, and the simulator's 3 ms turnaround.
    const double limitMs = 8 * 10 * 1000.0 / 9600 + 3.0;
    for (int run = 1; run <= runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        // Checked before app.exec(), which would otherwise wait for a finished signal with no
        // survey running to send it.
        if (!survey->start()) {
            std::fprintf(stderr, "the survey did not start: %s\n", qPrintable(survey->status()));
            return 1;
        }
        app.exec();
        const double secs = double(clock.nsecsElapsed()) / 1e9;
        const QStringList rows = survey->rows();
        std::printf("run %d: stations %d..%d in %.2f s, %d rows, wait %.2f ms: %s\n", run, from, to,
                    secs, int(rows.size()), double(survey->currentWait().count()) / 1e6,
                    qPrintable(survey->status()));
        for (const QString& r : rows)
            std::printf("  %s\n", qPrintable(r));
        // Each station without a row counts as absent: 1..247 with three rows gives 244. The
        // average below divides by all 247 stations, the present ones included, while the limit,
        // 8.33 + 3 = 11.3 ms, is that of an absent one.
        const int absent = to - from + 1 - int(rows.size());
        if (absent > 0)
            std::printf("  %.1f ms a station on average; the limit for an absent one %.1f ms\n",
                        secs * 1000.0 / (to - from + 1), limitMs);
    }
    survey->close();
    sim.terminate();
    sim.waitForFinished(5000);
    return 0;
}
