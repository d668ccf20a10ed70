// The trend window against the module simulator (its logic on the fake backend
// in virtual time, and end to end on a pseudo-terminal) — start, samples, stop, the main
// window's buttons while a trend runs, the log file's rows, and what each
// fault of the line or the file does to the trend.
#include "simline.h"

#include "csvlog.h"
#include "requests.h"
#include "screenshot.h"
#include "trendwindow.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QtCharts/QChartView>
#include <QtCharts/QDateTimeAxis>
#include <QtCharts/QLineSeries>
#include <QtTest>

namespace
{

const QStringList SimArgs{QStringLiteral("--no-drift")};

/// The window's port open at 9600, station 1.
template <class Rig> void prepare(Rig& rig)
{
    QVERIFY(rig.open(QStringLiteral("9600")));
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
}

/// The trend window opened from the menu.
template <class Rig> TrendWindow* openTrend(Rig& rig)
{
    QAction* action = rig.w->action(QStringLiteral("actionTrend"));
    if (!action || !action->isEnabled())
        return nullptr;
    action->trigger();
    return rig.w->trendWindow();
}

/// Which of the main window's request controls are enabled, as "name=0/1".
template <class Rig> QStringList requestControls(Rig& rig)
{
    QStringList out;
    for (const QString& name : protocol::requestButtons() + QStringList{QStringLiteral("Command1")})
        out << name + (rig.button(name)->isEnabled() ? QStringLiteral("=1") : QStringLiteral("=0"));
    out << QStringLiteral("actionDetect=%1")
               .arg(rig.w->action(QStringLiteral("actionDetect"))->isEnabled());
    return out;
}

/// Each row in virtual time, and with `onLine` set on the real line.
void rigColumn()
{
    QTest::addColumn<bool>("onLine");
}

QList<QByteArray> fileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll().split('\n');
}

sampling::Sample sampleAt(const QSignalSpy& spy, int i)
{
    return spy.at(i).first().value<sampling::Sample>();
}

} // namespace

class tst_trend_sim : public QObject
{
    Q_OBJECT
private slots:
    void startSampleStop_data();
    void startSampleStop();
    void waitsForAJobHoldingTheLine();
    void moduleRefusingBlockReads();
    void fault_data();
    void fault();
    void unitsPerChannel_data();
    void unitsPerChannel();
    void startsAgainAfterAnyStop_data();
    void startsAgainAfterAnyStop();
    void besidePosition_data();
    void besidePosition();
    void besideGeometry_data();
    void besideGeometry();
    void keepsItsSizeAndReadoutHasItsUnit();
};

void tst_trend_sim::besidePosition_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QPoint>("at");
    const QSize trend(928, 640);
    const QRect wide(0, 0, 1920, 1040);
    const QRect laptop(0, 0, 1366, 728);
    // The main window (702 x 640 with its frame) centred, or moved aside.
    QTest::newRow("1920, room on the right")
        << QRect(200, 200, 702, 640) << trend << wide << QPoint(902, 200);
    QTest::newRow("1920, main on the right: left of it")
        << QRect(1200, 100, 702, 640) << trend << wide << QPoint(272, 100);
    QTest::newRow("1366, centred: at the right edge")
        << QRect(332, 44, 702, 640) << trend << laptop << QPoint(438, 44);
    QTest::newRow("1366, main at the left: beside it")
        << QRect(0, 44, 702, 640) << QSize(600, 500) << laptop << QPoint(702, 44);
    QTest::newRow("low main: kept on the screen")
        << QRect(200, 600, 702, 640) << trend << wide << QPoint(902, 400);
    QTest::newRow("screen smaller than the window")
        << QRect(0, 0, 702, 640) << trend << QRect(0, 0, 800, 600) << QPoint(0, 0);
}

void tst_trend_sim::besidePosition()
{
    QFETCH(QRect, main);
    QFETCH(QSize, size);
    QFETCH(QRect, area);
    QFETCH(QPoint, at);
    QCOMPARE(TrendWindow::besidePosition(main, size, area), at);
}

void tst_trend_sim::besideGeometry_data()
{
    QTest::addColumn<QRect>("main");
    QTest::addColumn<int>("clearUntil");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<QRect>("placed");
    const QRect laptop(0, 0, 1366, 728);
    // The main window's port controls end 238 px into its frame.
    QTest::newRow("1366, centred: narrowed, right of the port controls")
        << QRect(332, 44, 702, 640) << 332 + 238 << laptop << QRect(571, 44, 795, 640);
    QTest::newRow("1366, main at the left: its port controls clear at full size")
        << QRect(0, 44, 702, 640) << 238 << laptop << QRect(438, 44, 928, 640);
    QTest::newRow("1366, main far right: no narrower than the minimum")
        << QRect(600, 44, 702, 640) << 600 + 238 << laptop << QRect(1366 - 760, 44, 760, 640);
    QTest::newRow("1920: beside, untouched")
        << QRect(200, 200, 702, 640) << 438 << QRect(0, 0, 1920, 1040) << QRect(902, 200, 928, 640);
    QTest::newRow("nothing to keep clear")
        << QRect(332, 44, 702, 640) << 331 << laptop << QRect(438, 44, 928, 640);
}

void tst_trend_sim::besideGeometry()
{
    QFETCH(QRect, main);
    QFETCH(int, clearUntil);
    QFETCH(QRect, area);
    QFETCH(QRect, placed);
    QCOMPARE(TrendWindow::besideGeometry(main, QSize(928, 640), area, clearUntil, 760), placed);
}

void tst_trend_sim::keepsItsSizeAndReadoutHasItsUnit()
{
    onRig(false, SimArgs, [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        const bool picture = !qEnvironmentVariableIsEmpty("TK40M_SCREENSHOT_DIR");
        if (picture) {
            // As a window manager puts it: centred on the screen.
            rig.w->show();
            const QRect area = rig.w->screen()->availableGeometry();
            rig.w->move(area.center() - rig.w->rect().center());
            QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
        }
        TrendWindow* trend = openTrend(rig);
        QVERIFY(trend);
        QVERIFY(QTest::qWaitForWindowExposed(trend));
        const QSize before = trend->size();
        QCOMPARE(trend->findChild<QComboBox*>(QStringLiteral("cboQuantity"))->itemText(0),
                 QStringLiteral("通道温度（温度通道为 °C）"));
        for (const char* box : {"chkCH2", "chkCH3", "chkCH4"})
            trend->findChild<QCheckBox*>(QLatin1String(box))->setChecked(false);
        trend->findChild<QCheckBox*>(QStringLiteral("chkCH1"))->setChecked(true);
        trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(200);
        QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        QVERIFY(rig.waitFor([&] { return samples.size() >= 3; }, 20000));
        trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
        trend->redraw();
        auto* view = trend->findChild<QChartView*>();
        QVERIFY(view);
        QMouseEvent move(QEvent::MouseMove, QPointF(view->width() / 2.0, view->height() / 2.0),
                         view->mapToGlobal(QPointF(view->width() / 2.0, view->height() / 2.0)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(view->viewport(), &move);
        const QString readout = trend->findChild<QLabel*>(QStringLiteral("lblCursor"))->text();
        // CH1 is a PT100 channel: the value under the mouse and CH1's are in °C.
        QVERIFY2(readout.section(QLatin1Char('\n'), 0, 0).endsWith(QStringLiteral(" °C")),
                 qPrintable(readout));
        QVERIFY2(readout.section(QLatin1Char('\n'), 1, 1).startsWith(QStringLiteral("CH1: ")) &&
                     readout.section(QLatin1Char('\n'), 1, 1).endsWith(QStringLiteral(" °C")),
                 qPrintable(readout));
        rig.pass(100);
        QCOMPARE(trend->size(), before);
        if (picture) {
            trend->raise();
            screenshotScreen(QStringLiteral("trend-beside-main"));
        }
    });
}

void tst_trend_sim::startSampleStop_data()
{
    rigColumn();
    QTest::newRow("virtual time") << false;
    QTest::newRow("on the line") << true;
}

void tst_trend_sim::startSampleStop()
{
    QFETCH(bool, onLine);
    onRig(onLine, SimArgs, [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("trend.csv"));
        // The menu item waits for an open port.
        rig.button(QStringLiteral("cmdClosePort"))->click();
        QVERIFY(!rig.w->action(QStringLiteral("actionTrend"))->isEnabled());
        QVERIFY(rig.open(QStringLiteral("9600")));
        TrendWindow* trend = openTrend(rig);
        QVERIFY(trend);
        QVERIFY(trend->isVisible());
        QCOMPARE(trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->value(), 1000);
        QVERIFY2(trend->intervalNote().contains(QStringLiteral("83 ms")),
                 qPrintable(trend->intervalNote()));
        trend->askLogPath = [log] { return log; };
        trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();

        const QStringList idle = requestControls(rig);
        QVERIFY(!idle.contains(QStringLiteral("Command8=0")));
        const QString monitorBefore = rig.w->monitorText();
        QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        QVERIFY(trend->isSampling());
        // The trend has the request cycle: every request button and the scan wait.
        for (const QString& state : requestControls(rig))
            QVERIFY2(state.endsWith(QLatin1String("=0")), qPrintable(state));
        QVERIFY(!trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->isEnabled());

        // Three rounds of four channels, one a second.
        QVERIFY(rig.waitFor([&] { return samples.size() >= 12; }, 20000));
        trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
        QVERIFY(!trend->isSampling());
        // Given back once the line is quiet (the last request's wait at most).
        QVERIFY(rig.waitFor([&] { return requestControls(rig) == idle; }, 2000));
        // Not ticked for the monitor: the trend's frames stay out of it.
        QCOMPARE(rig.w->monitorText(), monitorBefore);

        const qint64 n = samples.size();
        // The four input types are read first, then the samples: the four
        // channels of a round in one request, each round's samples whole.
        QCOMPARE(n % 4, 0);
        const qint64 requests = n / 4 + 4;
        QCOMPARE(trend->sampler()->counters().requests, requests);
        QCOMPARE(trend->sampler()->counters().good, requests);
        // Counted apart from the main window's own and logged as the trend's.
        QCOMPARE(rig.w->jobCounts(),
                 QStringLiteral("任务的请求 %1  成功 %1  失败 0").arg(requests));
        QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 0  成功 0  失败 0"));
        QCOMPARE(rig.w->commLog().size(), int(requests));
        for (int i = 0; i < requests; ++i) {
            QCOMPARE(rig.w->commLog().at(i).source, QStringLiteral("趋势记录"));
            QVERIFY(!rig.w->commLog().at(i).failed);
        }
        for (int i = 0; i < n; ++i) {
            const sampling::Sample s = sampleAt(samples, i);
            QCOMPARE(s.channel, i % 4);
            QVERIFY(s.ok());
            // The value is the module's register, nothing else.
            const qint16 reg = qint16(
                rig.sim->read(QStringLiteral("3 0x%1").arg(0x28 + s.channel, 0, 16)).toInt());
            QCOMPARE(s.valueText(), QString::number(reg / 10.0, 'f', 1));
            if (i >= 4 && i % 4 == 0) {
                const qint64 gap = sampleAt(samples, i - 4).time.msecsTo(s.time);
                QVERIFY2(gap >= 900 && gap <= 1500, qPrintable(QString::number(gap)));
            }
        }
        for (int c = 0; c < 4; ++c) {
            QCOMPARE(trend->pointCount(c), int(n / 4));
            QCOMPARE(trend->segmentCount(c), 1);
        }

        const QList<QByteArray> lines = fileLines(log);
        QCOMPARE(lines.size(), n + 2); // header, rows, and the empty rest after the last line end
        QCOMPARE(lines.first(), sampling::CsvHeader.toUtf8());
        QVERIFY(lines.last().isEmpty());
        for (int i = 0; i < n; ++i)
            QCOMPARE(lines.at(i + 1), sampling::csvRow(sampleAt(samples, i)).toUtf8());

        // Ticked, the frames go to the monitor too.
        trend->findChild<QCheckBox*>(QStringLiteral("chkMonitor"))->setChecked(true);
        samples.clear();
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        // The first run's log is kept: the second run's rows follow it, and the
        // window says so.
        QVERIFY2(trend->statusText().contains(QStringLiteral("追加到已有文件")) &&
                     trend->statusText().contains(QStringLiteral("原有 %1 行").arg(n)),
                 qPrintable(trend->statusText()));
        QVERIFY(rig.waitFor([&] { return samples.size() >= 1; }, 10000));
        trend->close();
        QVERIFY(!trend->isSampling());
        QVERIFY(rig.waitFor([&] { return requestControls(rig) == idle; }, 2000));
        const QList<QByteArray> both = fileLines(log);
        QCOMPARE(both.mid(0, lines.size() - 1), lines.mid(0, lines.size() - 1));
        QVERIFY2(both.at(lines.size() - 1).endsWith(",,,,," + sampling::ResumedStatus.toUtf8()),
                 both.at(lines.size() - 1).constData());
        QCOMPARE(both.size(), lines.size() + 1 + samples.size());
        for (int i = 0; i < samples.size(); ++i)
            QCOMPARE(both.at(lines.size() + i), sampling::csvRow(sampleAt(samples, i)).toUtf8());
        QVERIFY2(rig.w->monitorText().contains(
                     ConsoleRig::sentLines(QStringLiteral("01 03 00 28 00 04 C4 01"))),
                 qPrintable(rig.w->monitorText().right(300)));
        // The window's own requests work again.
        QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
    });
}

// A trend window left open while a configuration job or a bus survey holds
// the request cycle must not start sampling on the same line.
void tst_trend_sim::waitsForAJobHoldingTheLine()
{
    onRig(false, SimArgs, [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        TrendWindow* trend = openTrend(rig);
        QVERIFY(trend);
        QVERIFY(rig.w->lendCycle(QStringLiteral("job")));
        const int requestsBefore = rig.sim->requests().size();
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        QVERIFY(!trend->isSampling());
        QVERIFY2(trend->statusText().contains(QStringLiteral("其他任务")),
                 qPrintable(trend->statusText()));
        rig.pass(300);
        QCOMPARE(rig.sim->requests().size(), requestsBefore);
        rig.w->returnCycle();
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        QVERIFY(trend->isSampling());
        trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
    });
}

// A module that reads one register at a time: the trend's first block read
// is refused, and from that round on each channel is read on its own; every
// sample is its channel's register.
void tst_trend_sim::moduleRefusingBlockReads()
{
    onRig(false, SimArgs + QStringList{QStringLiteral("--fault"), QStringLiteral("single-reads")},
          [&](auto& rig) {
              prepare(rig);
              if (QTest::currentTestFailed())
                  return;
              TrendWindow* trend = openTrend(rig);
              QVERIFY(trend);
              trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(100);
              QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
              trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
              QVERIFY(trend->isSampling());
              QVERIFY(rig.waitFor([&] { return samples.size() >= 12; }, 20000));
              trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
              for (int i = 0; i < 12; ++i) {
                  const sampling::Sample s = sampleAt(samples, i);
                  QCOMPARE(s.channel, i % 4);
                  QVERIFY2(s.ok(), qPrintable(sampling::statusWord(s.status)));
                  const qint16 reg = qint16(
                      rig.sim->read(QStringLiteral("3 0x%1").arg(0x28 + s.channel, 0, 16)).toInt());
                  QCOMPARE(s.valueText(), QString::number(reg / 10.0, 'f', 1));
              }
              // The block asked once, refused (counted as the exception it was), then
              // one read a channel.
              QStringList reads;
              for (const QString& r : rig.sim->requests()) {
                  if (r.startsWith(QLatin1String("01 03 00 2")))
                      reads << r.left(17);
              }
              QVERIFY(reads.size() >= 12);
              QCOMPARE(reads.first(), QStringLiteral("01 03 00 28 00 04"));
              QCOMPARE(int(reads.count(QStringLiteral("01 03 00 28 00 04"))), 1);
              for (int i = 1; i < 13; ++i)
                  QCOMPARE(reads.at(i),
                           QStringLiteral("01 03 00 2%1 00 01").arg(QChar("89AB"[(i - 1) % 4])));
              QCOMPARE(trend->sampler()->counters().exceptions, qint64(1));
          });
}

void tst_trend_sim::fault_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("fault");      // what happens after three good samples
    QTest::addColumn<bool>("goesOn");        // the trend keeps sampling
    QTest::addColumn<QString>("statusWord"); // the failed sample's status ("" none)
    QTest::addColumn<QString>("counter");    // the counter that counts it
    QTest::addColumn<QString>("said");       // what the trend window or a message says
    QTest::addColumn<QString>("logPath");    // "" a fresh file; else this one

    QTest::newRow("no reply") << false << "fault noreply once" << true << "no-reply"
                              << "noReply"
                              << ""
                              << "";
    QTest::newRow("bad CRC") << false << "fault badcrc once" << true << "bad-reply"
                             << "crcErrors"
                             << ""
                             << "";
    QTest::newRow("exception") << false << "fault exception 2 once" << true << "exception"
                               << "exceptions"
                               << ""
                               << "";
    // The terminal gone: on the real line.
    QTest::newRow("port lost, on the line") << true << "unplug" << false << ""
                                            << ""
                                            << "趋势已停止：串口连接已丢失"
                                            << "";
    QTest::newRow("port closed") << false << "close port" << false << ""
                                 << ""
                                 << "趋势已停止：串口已关闭"
                                 << "";
    QTest::newRow("window closed") << false << "close window" << false << ""
                                   << ""
                                   << "已停止"
                                   << "";
    QTest::newRow("disk full") << false << "" << true << ""
                               << ""
                               << "无法写入记录文件 /dev/full"
                               << "/dev/full";
}

void tst_trend_sim::fault()
{
    QFETCH(bool, onLine);
    QFETCH(QString, fault);
    QFETCH(bool, goesOn);
    QFETCH(QString, statusWord);
    QFETCH(QString, counter);
    QFETCH(QString, said);
    QFETCH(QString, logPath);
    if (logPath == QLatin1String("/dev/full") && !QFile::exists(logPath))
        QSKIP("no /dev/full here");
    onRig(onLine, SimArgs, [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        QTemporaryDir dir;
        const QString log = logPath.isEmpty() ? dir.filePath(QStringLiteral("trend.csv")) : logPath;
        TrendWindow* trend = openTrend(rig);
        QVERIFY(trend);
        for (int c = 2; c <= 4; ++c)
            trend->findChild<QCheckBox*>(QStringLiteral("chkCH%1").arg(c))->setChecked(false);
        trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(200);
        trend->askLogPath = [log] { return log; };
        trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();
        const QStringList idle = requestControls(rig);
        QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
        QSignalSpy stopped(trend, &TrendWindow::samplingStopped);
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        QVERIFY(trend->isSampling());
        QVERIFY(rig.waitFor([&] { return samples.size() >= 3; }, 10000));

        if (fault == QLatin1String("close port"))
            rig.button(QStringLiteral("cmdClosePort"))->click();
        else if (fault == QLatin1String("close window"))
            trend->close();
        else if (!fault.isEmpty())
            QCOMPARE(rig.sim->command(fault), QStringLiteral("ok"));

        if (goesOn) {
            const int before = int(samples.size());
            QVERIFY(rig.waitFor([&] { return samples.size() >= before + 5; }, 15000));
            QVERIFY(trend->isSampling());
            trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
        } else {
            QVERIFY(rig.waitFor([&] { return !stopped.isEmpty(); }, 15000));
        }
        QVERIFY(!trend->isSampling());
        QVERIFY2(trend->statusText().contains(said) || rig.messages.join('\n').contains(said),
                 qPrintable(trend->statusText() + " | " + rig.messages.join('\n')));
        // Whatever stopped it, the main window has its request cycle back.
        QVERIFY(rig.waitFor([&] { return !rig.w->cycleLent(); }, 2000));
        QStringList back = requestControls(rig);
        if (!rig.w->comm()->PortOpen()) {
            // With the port gone the scan is free again, as after any close.
            QVERIFY(back.removeAll(QStringLiteral("Command1=1")) == 1);
            QVERIFY(back.removeAll(QStringLiteral("actionDetect=1")) == 1);
            QVERIFY(idle.contains(QStringLiteral("Command1=0")));
            back << QStringLiteral("Command1=0") << QStringLiteral("actionDetect=0");
            back.sort();
            QStringList idleSorted = idle;
            idleSorted.sort();
            QCOMPARE(back, idleSorted);
            QVERIFY(!rig.w->action(QStringLiteral("actionTrend"))->isEnabled());
        } else {
            QCOMPARE(back, idle);
        }

        // The failed sample: counted, a gap in the curve, a row with no value.
        int failedAt = -1;
        for (int i = 0; i < samples.size(); ++i) {
            if (!sampleAt(samples, i).ok()) {
                QCOMPARE(failedAt, -1);
                failedAt = i;
            }
        }
        const sampling::Counters& c = trend->sampler()->counters();
        if (statusWord.isEmpty()) {
            QCOMPARE(failedAt, -1);
            QCOMPARE(trend->segmentCount(0), 1);
        } else {
            QVERIFY(failedAt >= 3);
            QCOMPARE(sampling::statusWord(sampleAt(samples, failedAt).status), statusWord);
            const QMap<QString, qint64> counts{
                {"noReply", c.noReply}, {"crcErrors", c.crcErrors}, {"exceptions", c.exceptions}};
            QCOMPARE(counts.value(counter), 1);
            QCOMPARE(trend->segmentCount(0), 2);
        }
        // CH1's input type read first, then the samples.
        QCOMPARE(c.requests, qint64(samples.size()) + 1);
        QCOMPARE(trend->pointCount(0), int(samples.size()) - (failedAt >= 0 ? 1 : 0));

        if (logPath.isEmpty()) {
            // The file is complete: every sample a whole row, in order.
            QVERIFY(!trend->log()->isOpen());
            const QList<QByteArray> lines = fileLines(log);
            QCOMPARE(lines.size(), samples.size() + 2);
            for (int i = 0; i < samples.size(); ++i)
                QCOMPARE(lines.at(i + 1), sampling::csvRow(sampleAt(samples, i)).toUtf8());
            if (failedAt >= 0)
                QVERIFY2(lines.at(failedAt + 1).endsWith(",,°C," + statusWord.toUtf8()),
                         lines.at(failedAt + 1).constData());
        } else {
            QVERIFY(!trend->log()->isOpen());
            QCOMPARE(rig.messages.size(), 1);
        }
    });
}

void tst_trend_sim::unitsPerChannel_data()
{
    QTest::addColumn<int>("quantity"); ///< the entry of cboQuantity
    QTest::addColumn<QString>("unit1");
    QTest::addColumn<QString>("unit2");
    QTest::addColumn<QStringList>("axes");
    // CH1 a thermometer (PT100), CH2 a 4~20 mA loop.
    QTest::newRow("temperatures") << 0 << QString::fromUtf8("°C") << QString()
                                  << QStringList{QString::fromUtf8("°C"),
                                                 QStringLiteral("量程值（无单位）")};
    QTest::newRow("converter values")
        << 1 << QString() << QStringLiteral("mA")
        << QStringList{QStringLiteral("计数（无单位）"), QStringLiteral("mA")};
}

// Each value carries the unit it has: a signal channel's temperature register
// is a value of its scaled range (no unit), a thermometer's converter value
// counts; each unit has its own value axis, and the CSV says the same.
void tst_trend_sim::unitsPerChannel()
{
    QFETCH(int, quantity);
    QFETCH(QString, unit1);
    QFETCH(QString, unit2);
    QFETCH(QStringList, axes);
    onRig(false, SimArgs, [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
        QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("4~20mA")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command13")));
        QCOMPARE(rig.sim->read(QStringLiteral("3 0xDD")), QStringLiteral("66"));
        QCOMPARE(rig.sim->command(QStringLiteral("signal 2 12")), QStringLiteral("ok"));

        QTemporaryDir dir;
        const QString log = dir.filePath(QStringLiteral("units.csv"));
        TrendWindow* trend = openTrend(rig);
        QVERIFY(trend);
        for (int c = 3; c <= 4; ++c)
            trend->findChild<QCheckBox*>(QStringLiteral("chkCH%1").arg(c))->setChecked(false);
        trend->findChild<QComboBox*>(QStringLiteral("cboQuantity"))->setCurrentIndex(quantity);
        trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(200);
        trend->askLogPath = [log] { return log; };
        trend->findChild<QPushButton*>(QStringLiteral("btnLogFile"))->click();
        QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
        trend->findChild<QPushButton*>(QStringLiteral("btnStart"))->click();
        QVERIFY(rig.waitFor([&] { return samples.size() >= 4; }, 10000));
        trend->findChild<QPushButton*>(QStringLiteral("btnStop"))->click();
        QVERIFY2(!trend->isSampling(), qPrintable(trend->statusText()));
        // The types were read from the module: PT100 on CH1, 4~20mA on CH2.
        QCOMPARE(trend->sampler()->inputType(0), 0);
        QCOMPARE(trend->sampler()->inputType(1), 20);

        for (int i = 0; i < samples.size(); ++i) {
            const sampling::Sample s = sampleAt(samples, i);
            QVERIFY(s.ok());
            QCOMPARE(QString::fromUtf8(device::unitSymbol(s.unit)), s.channel == 0 ? unit1 : unit2);
        }
        const QList<QByteArray> lines = fileLines(log);
        QVERIFY(lines.size() >= 3);
        QVERIFY2(lines.at(1).contains(",1,") && lines.at(1).endsWith("," + unit1.toUtf8() + ",ok"),
                 lines.at(1).constData());
        QVERIFY2(lines.at(2).contains(",2,") && lines.at(2).endsWith("," + unit2.toUtf8() + ",ok"),
                 lines.at(2).constData());

        // One value axis per unit, titled by it.
        QChartView* view = trend->findChild<QChartView*>(QStringLiteral("chartView"));
        QVERIFY(view);
        QStringList titles;
        for (QAbstractAxis* axis : view->chart()->axes(Qt::Vertical)) {
            if (axis->isVisible())
                titles << axis->titleText();
        }
        titles.sort();
        axes.sort();
        QCOMPARE(titles, axes);
        // No two ticks of the time axis read alike (the run spans about a second).
        const auto* time =
            qobject_cast<QDateTimeAxis*>(view->chart()->axes(Qt::Horizontal).first());
        QVERIFY(time);
        QStringList labels;
        const qint64 from = time->min().toMSecsSinceEpoch();
        const qint64 span = time->max().toMSecsSinceEpoch() - from;
        for (int i = 0; i < time->tickCount(); ++i)
            labels << QDateTime::fromMSecsSinceEpoch(from + span * i / (time->tickCount() - 1))
                          .toString(time->format());
        QCOMPARE(QSet<QString>(labels.cbegin(), labels.cend()).size(), int(labels.size()));
        // Each channel's curve on the axis of its own unit.
        for (QAbstractSeries* series : view->chart()->series()) {
            auto* line = qobject_cast<QLineSeries*>(series);
            if (!line || line->count() == 0)
                continue;
            // The time axis and its unit's value axis.
            QCOMPARE(line->attachedAxes().size(), 2);
        }
        if (!qEnvironmentVariableIsEmpty("TK40M_SCREENSHOT_DIR")) {
            trend->show();
            QVERIFY(QTest::qWaitForWindowExposed(trend));
            screenshot(trend, QStringLiteral("trend-units-%1").arg(quantity));
        }
        trend->close();
    });
}

void tst_trend_sim::startsAgainAfterAnyStop_data()
{
    QTest::addColumn<QString>("stop"); // what ends the first run
    // The line itself gone: on the real line; the others in virtual time.
    QTest::newRow("cable pulled, plugged in again") << "unplug";
    QTest::newRow("simulator killed, a new one started") << "new simulator";
    QTest::newRow("port closed") << "close port";
    QTest::newRow("window closed") << "close window";
    QTest::newRow("stop button") << "stop";
}

namespace
{
/// A first run ended by `stop` (`breakLine` ends it from the line's side,
/// `mendLine` puts the line right afterwards), then the trend starts again
/// once the port is open.
template <class Rig, class Break, class Mend>
void checkStartsAgain(Rig& rig, const QString& stop, Break breakLine, Mend mendLine)
{
    QVERIFY(rig.open(QStringLiteral("9600")));
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    TrendWindow* trend = openTrend(rig);
    QVERIFY(trend);
    for (int c = 2; c <= 4; ++c)
        trend->findChild<QCheckBox*>(QStringLiteral("chkCH%1").arg(c))->setChecked(false);
    trend->findChild<QSpinBox*>(QStringLiteral("spnInterval"))->setValue(200);
    auto* start = trend->findChild<QPushButton*>(QStringLiteral("btnStart"));
    auto* stopButton = trend->findChild<QPushButton*>(QStringLiteral("btnStop"));
    QSignalSpy samples(trend->sampler(), &sampling::Sampler::sampleTaken);
    QSignalSpy stopped(trend, &TrendWindow::samplingStopped);
    QVERIFY(start->isEnabled());
    start->click();
    QVERIFY(trend->isSampling());
    QVERIFY(rig.waitFor([&] { return samples.size() >= 3; }, 10000));

    if (stop == QLatin1String("close port"))
        rig.button(QStringLiteral("cmdClosePort"))->click();
    else if (stop == QLatin1String("close window"))
        trend->close();
    else if (stop == QLatin1String("stop"))
        stopButton->click();
    else
        breakLine();
    QVERIFY(rig.waitFor([&] { return !stopped.isEmpty(); }, 15000));
    QVERIFY(!trend->isSampling());
    QVERIFY(!stopButton->isEnabled());
    QVERIFY(rig.waitFor([&] { return !rig.w->cycleLent(); }, 2000));

    if (stop == QLatin1String("unplug") || stop == QLatin1String("new simulator")) {
        QVERIFY(rig.waitFor([&] { return !rig.w->comm()->PortOpen(); }, 5000));
        QVERIFY(!start->isEnabled()); // no port to sample
        mendLine();
    } else if (stop == QLatin1String("close port")) {
        QVERIFY(!start->isEnabled());
    }
    if (QTest::currentTestFailed())
        return;
    if (!rig.w->comm()->PortOpen())
        QVERIFY(rig.open(QStringLiteral("9600")));
    if (stop == QLatin1String("close window")) {
        trend = openTrend(rig);
        QVERIFY(trend && trend->isVisible());
    }

    // Once the port is open the trend starts again, and samples.
    QVERIFY(start->isEnabled());
    QVERIFY(!stopButton->isEnabled());
    const int before = int(samples.size());
    start->click();
    QVERIFY(trend->isSampling());
    QVERIFY(stopButton->isEnabled());
    QVERIFY(!start->isEnabled());
    QVERIFY(rig.waitFor([&] { return samples.size() >= before + 3; }, 10000));
    for (int i = before; i < samples.size(); ++i)
        QVERIFY(sampleAt(samples, i).ok());
    if (stop == QLatin1String("new simulator"))
        screenshot(trend, QStringLiteral("trend-restarted"));
    stopButton->click();
    QVERIFY(rig.waitFor([&] { return !rig.w->cycleLent(); }, 2000));
    QVERIFY(start->isEnabled());
}
} // namespace

void tst_trend_sim::startsAgainAfterAnyStop()
{
    QFETCH(QString, stop);
    if (stop != QLatin1String("unplug") && stop != QLatin1String("new simulator")) {
        VirtualRig rig;
        QVERIFY(rig.start(SimArgs));
        checkStartsAgain(
            rig, stop, [] {}, [] {});
        return;
    }
    auto sim = std::make_unique<SimProcess>();
    if (!sim->start(SimArgs))
        QSKIP("no pseudo-terminal for the module simulator here");
    // COM1 is a link of the test's own, so that a new simulator can stand
    // behind the same port name.
    QTemporaryDir dir;
    const QString port = dir.filePath(QStringLiteral("com1"));
    QVERIFY(QFile::link(sim->link(), port));
    ConsoleRig rig(port, dir.path());
    checkStartsAgain(
        rig, stop,
        [&] {
            if (stop == QLatin1String("unplug"))
                QCOMPARE(sim->command(QStringLiteral("unplug")), QStringLiteral("ok"));
            else
                sim.reset(); // its terminal goes with it
        },
        [&] {
            if (stop == QLatin1String("unplug")) {
                QVERIFY(sim->command(QStringLiteral("plug")).startsWith(QLatin1String("ok")));
                return;
            }
            sim = std::make_unique<SimProcess>();
            QVERIFY(sim->start(SimArgs));
            QVERIFY(QFile::remove(port));
            QVERIFY(QFile::link(sim->link(), port));
        });
}

QTEST_MAIN(tst_trend_sim)
#include "tst_trend_sim.moc"
