// Tools → 总线扫描… against the module simulator (its logic on the fake backend
// in virtual time, and end to end on a pseudo-terminal): the stations of
// a range asked one by one through the window's request cycle, a module found
// with its ID and input types, bytes that make no reply listed as collision or
// noise, the stop button, and a double click that puts a station into
// Slaveaddr.
#include "simline.h"

#include "registers.h"
#include "screenshot.h"
#include "surveywindow.h"

#include <QAction>
#include <QProgressBar>
#include <QSpinBox>
#include <QTableWidget>
#include <QtTest>

namespace
{

/// The start of a found module's row: its station and ID as the module holds them.
template <class Line> QString moduleRowStart(Line& sim, int station)
{
    return QStringLiteral("%1|%2|").arg(station).arg(sim.read(QStringLiteral("3 0x21")));
}

/// Four input types, each one of the module's names.
bool fourTypes(const QString& cell)
{
    const QStringList types = cell.split(QStringLiteral(", "));
    if (types.size() != 4)
        return false;
    for (const QString& t : types) {
        if (!device::inputTypeNames().contains(t))
            return false;
    }
    return true;
}

} // namespace

class tst_surveywindow : public QObject
{
    Q_OBJECT
private slots:
    void survey_data();
    void survey();
    void surveyOfABus_data();
    void surveyOfABus();
    void noStationSkippedNextToASlowModule_data();
    void noStationSkippedNextToASlowModule();
    void stopAndDoubleClick();
    void cablePulledMidSurvey();
};

void tst_surveywindow::survey_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<QString>("expected"); ///< "module" or "noise" or "none"
    QTest::newRow("module at 3 of 1..4, on the line")
        << true << 3 << QString() << 1 << 4 << QStringLiteral("module");
    QTest::newRow("module at 3 of 1..4")
        << false << 3 << QString() << 1 << 4 << QStringLiteral("module");
    QTest::newRow("module outside the range")
        << false << 9 << QString() << 1 << 3 << QStringLiteral("none");
    QTest::newRow("bad CRC is noise")
        << false << 2 << QStringLiteral("fault badcrc") << 1 << 3 << QStringLiteral("noise");
    QTest::newRow("an exception is present") << false << 2 << QStringLiteral("fault exception 2")
                                             << 2 << 2 << QStringLiteral("exception");
}

void tst_surveywindow::survey()
{
    QFETCH(bool, onLine);
    QFETCH(int, station);
    QFETCH(QString, fault);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(QString, expected);
    onRig(onLine,
          QStringList{QStringLiteral("--no-drift"), QStringLiteral("--station"),
                      QString::number(station)},
          [&](auto& rig) {
              QVERIFY(rig.open());
              const QString rowStart = moduleRowStart(*rig.sim, station);
              if (!fault.isEmpty())
                  QCOMPARE(rig.sim->command(fault), QStringLiteral("ok"));

              rig.w->action(QStringLiteral("actionSurvey"))->trigger();
              SurveyWindow* w = rig.w->template findChild<SurveyWindow*>();
              QVERIFY(w);
              QVERIFY(w->isVisible());
              w->fromBox()->setValue(from);
              w->toBox()->setValue(to);
              QSignalSpy done(w, &SurveyWindow::finished);
              w->startButton()->click();
              QVERIFY(w->running());
              // The window's own request buttons wait while the survey has the line.
              QVERIFY(!rig.button(QStringLiteral("Command20"))->isEnabled());
              QVERIFY(!w->startButton()->isEnabled());
              QVERIFY(rig.waitFor([&] { return done.size() > 0; }, 60000));
              QVERIFY(!w->running());
              QVERIFY(rig.button(QStringLiteral("Command20"))->isEnabled());
              QCOMPARE(w->progress()->value(), to - from + 1);

              // Every station of the range was asked, each request in the monitor.
              const QStringList asked = rig.sim->requests();
              for (int s = from; s <= to; ++s) {
                  const QString frame =
                      QStringLiteral("%1 03 00 21 00 01").arg(s, 2, 16, QLatin1Char('0')).toUpper();
                  QVERIFY2(rig.w->monitorText().contains(QStringLiteral("发送: \r\n") + frame),
                           qPrintable(frame));
              }
              Q_UNUSED(asked)
              const QStringList rows = w->rows();
              if (expected == QLatin1String("none")) {
                  QVERIFY2(rows.isEmpty(), qPrintable(rows.join(QLatin1Char('\n'))));
              } else if (expected == QLatin1String("module")) {
                  QCOMPARE(rows.size(), 1);
                  QVERIFY2(rows.first().startsWith(rowStart), qPrintable(rows.first()));
                  QVERIFY2(fourTypes(rows.first().section(QLatin1Char('|'), 2, 2)),
                           qPrintable(rows.first()));
                  QVERIFY(rows.first().endsWith(QLatin1Char('|')));
              } else if (expected == QLatin1String("exception")) {
                  QCOMPARE(rows.size(), 1);
                  QVERIFY2(rows.first().startsWith(QStringLiteral("%1|异常 02|").arg(station)),
                           qPrintable(rows.first()));
              } else {
                  QCOMPARE(rows.size(), 1);
                  QVERIFY2(rows.first().startsWith(QStringLiteral("%1|||冲突或干扰").arg(station)),
                           qPrintable(rows.first()));
              }
              QVERIFY2(w->status().startsWith(QStringLiteral("扫描完成")), qPrintable(w->status()));
              QVERIFY(rig.messages.isEmpty());
              // Its requests are counted apart from the window's own (its absent
              // stations are no failures of the window's) and logged, each with what
              // came back; its "总线扫描中…" is gone with it.
              const qint64 requests = rig.w->commLog().total();
              QVERIFY(requests >= to - from + 1);
              QVERIFY2(
                  rig.w->jobCounts().startsWith(QStringLiteral("任务的请求 %1 ").arg(requests)),
                  qPrintable(rig.w->jobCounts()));
              QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 0  成功 0  失败 0"));
              for (int i = 0; i < rig.w->commLog().size(); ++i)
                  QCOMPARE(rig.w->commLog().at(i).source, w->windowTitle());
              QVERIFY2(!rig.w->statusOutcome().contains(QStringLiteral("总线扫描中")),
                       qPrintable(rig.w->statusOutcome()));
          });
}

void tst_surveywindow::surveyOfABus_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("simArgs");
    QTest::addColumn<int>("to");
    /// Each row's start, in the order of the stations: "station|ID|" for a
    /// module (its four input types are checked), "station|||冲突或干扰" for
    /// noise.
    QTest::addColumn<QStringList>("rows");
    // The hardware numbers count up from --id in the order of --stations.
    QTest::newRow("none in the range")
        << false << "--stations 50,51 --seed 1" << 40 << QStringList{};
    QTest::newRow("three") << false << "--stations 1,2,7 --seed 1 --id 100" << 12
                           << QStringList{"1|100|", "2|101|", "7|102|"};
    QTest::newRow("two modules at one station")
        << false << "--stations 1,3,3,5 --seed 2 --id 10" << 8
        << QStringList{"1|10|", "3|||冲突或干扰", "5|13|"};
    // A fast module answers first, so the wait has come down to its floor
    // when the slow one is asked; its answer comes during a later station's
    // wait, or within the last station's.
    for (const bool onLine : {false, true})
        QTest::addRow("slow module beyond the floor after a fast one%s",
                      onLine ? ", on the line" : "")
            << onLine
            << "--stations 1,5 --seed 1 --id 50 --station-turnaround 1:0 --station-turnaround 5:30"
            << 12 << QStringList{"1|50|", "5|51|"};
    QTest::newRow("slow module last in the range")
        << false
        << "--stations 1,12 --seed 1 --id 50 --station-turnaround 1:0 --station-turnaround 12:30"
        << 12 << QStringList{"1|50|", "12|51|"};
}

void tst_surveywindow::surveyOfABus()
{
    // Several modules on one line: each found with its ID and input types, a
    // shared address as noise, a slow module found though the wait had
    // adapted to a fast one.
    QFETCH(bool, onLine);
    QFETCH(QString, simArgs);
    QFETCH(int, to);
    QFETCH(QStringList, rows);
    onRig(onLine,
          QStringList{QStringLiteral("--no-drift")} +
              simArgs.split(QLatin1Char(' '), Qt::SkipEmptyParts),
          [&](auto& rig) {
              QVERIFY(rig.open());
              SurveyWindow* w = SurveyWindow::open(rig.w.get());
              w->fromBox()->setValue(1);
              w->toBox()->setValue(to);
              QSignalSpy done(w, &SurveyWindow::finished);
              const qint64 started = rig.nowMs();
              QVERIFY(w->start());
              QVERIFY(rig.waitFor([&] { return done.size() > 0; }, 60000));
              const qint64 ms = rig.nowMs() - started;
              const QStringList got = w->rows();
              QVERIFY2(got.size() == rows.size(), qPrintable(got.join(QLatin1Char('\n'))));
              for (int i = 0; i < rows.size(); ++i) {
                  QVERIFY2(got[i].startsWith(rows[i]), qPrintable(got.join(QLatin1Char('\n'))));
                  if (!rows[i].contains(QStringLiteral("冲突或干扰")))
                      QVERIFY2(fourTypes(got[i].section(QLatin1Char('|'), 2, 2)),
                               qPrintable(got[i]));
              }
              QVERIFY2(w->status().startsWith(QStringLiteral("扫描完成")), qPrintable(w->status()));
              QCOMPARE(w->progress()->value(), to);
              QVERIFY(rig.messages.isEmpty());
              // The wait adapts: below the ceiling once a module answered, never below
              // its floor.
              if (!rows.isEmpty()) {
                  const auto ch = std::chrono::nanoseconds(10'000'000'000LL / 9600);
                  QVERIFY(w->currentWait() >=
                          survey::floorWait(9600, ch) - std::chrono::microseconds(1));
                  QVERIFY(w->currentWait() < SurveyWindow::Ceiling);
              }
              // No station waits the window's own reply timing (over 300 ms at
              // 9600 baud): a bound that catches it, far above the few
              // milliseconds a station takes (on the line with a margin for a
              // loaded machine).
              const qint64 margin = onLine ? 5000 : 0;
              QVERIFY2(ms < to * SurveyWindow::Ceiling.count() + margin,
                       qPrintable(QString::number(ms)));
          });
}

void tst_surveywindow::noStationSkippedNextToASlowModule_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::newRow("virtual time") << false;
    QTest::newRow("on the line") << true;
}

void tst_surveywindow::noStationSkippedNextToASlowModule()
{
    QFETCH(bool, onLine);
    // Station 2 answers after 40 ms, when the wait has come down to a few
    // milliseconds: stations 3 and 4 were asked while its answer was on its
    // way, and are asked again. (The wait may reach its ceiling here on a
    // busy machine, so it is checked in virtual time only.)
    onRig(onLine,
          QStringList{QStringLiteral("--no-drift"), QStringLiteral("--stations"),
                      QStringLiteral("1,2,3,4"), QStringLiteral("--seed"), QStringLiteral("1"),
                      QStringLiteral("--id"), QStringLiteral("100"),
                      QStringLiteral("--station-turnaround"), QStringLiteral("2:40")},
          [&](auto& rig) {
              QVERIFY(rig.open());
              SurveyWindow* w = SurveyWindow::open(rig.w.get());
              w->fromBox()->setValue(1);
              w->toBox()->setValue(8);
              QSignalSpy done(w, &SurveyWindow::finished);
              QVERIFY(w->start());
              QVERIFY(rig.waitFor([&] { return done.size() > 0; }, 60000));
              const QStringList got = w->rows();
              const QStringList rows{"1|100|", "2|101|", "3|102|", "4|103|"};
              QVERIFY2(got.size() == rows.size(), qPrintable(got.join(QLatin1Char('\n'))));
              for (int i = 0; i < rows.size(); ++i) {
                  QVERIFY2(got[i].startsWith(rows[i]), qPrintable(got.join(QLatin1Char('\n'))));
                  QVERIFY2(fourTypes(got[i].section(QLatin1Char('|'), 2, 2)), qPrintable(got[i]));
              }
              QVERIFY2(w->status().startsWith(QStringLiteral("扫描完成")), qPrintable(w->status()));
              QCOMPARE(w->progress()->value(), 8);
              if (!onLine)
                  QVERIFY(w->currentWait() < SurveyWindow::Ceiling);
              QVERIFY(rig.messages.isEmpty());
          });
}

void tst_surveywindow::stopAndDoubleClick()
{
    onRig(
        false,
        QStringList{QStringLiteral("--no-drift"), QStringLiteral("--station"), QStringLiteral("2")},
        [&](auto& rig) {
            QVERIFY(rig.open());
            SurveyWindow* w = SurveyWindow::open(rig.w.get());
            w->fromBox()->setValue(1);
            w->toBox()->setValue(247);
            QSignalSpy done(w, &SurveyWindow::finished);
            QVERIFY(w->start());
            // Stop once station 2 is listed.
            QVERIFY(rig.waitFor([&] { return w->rows().size() == 1; }, 30000));
            w->stopButton()->click();
            QVERIFY(rig.waitFor([&] { return done.size() == 1; }, 10000));
            QVERIFY2(w->status().startsWith(QStringLiteral("已停止")), qPrintable(w->status()));
            QVERIFY(w->progress()->value() < 247);
            QVERIFY(!w->running());

            rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1"));
            emit w->table()->cellDoubleClicked(0, 1);
            QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), QStringLiteral("2"));
            screenshot(w, "survey");
            // And the window's buttons reach that station.
            QVERIFY(rig.clickAndWait(QStringLiteral("Command20")));
            QVERIFY(rig.lastReply().startsWith(QStringLiteral("02 03 02 00 02")));
        });
}

void tst_surveywindow::cablePulledMidSurvey()
{
    SimProcess sim;
    if (!sim.start(
            {QStringLiteral("--no-drift"), QStringLiteral("--station"), QStringLiteral("2")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    QVERIFY(rig.open());
    SurveyWindow* w = SurveyWindow::open(rig.w.get());
    w->fromBox()->setValue(1);
    w->toBox()->setValue(247);
    QSignalSpy done(w, &SurveyWindow::finished);
    QVERIFY(w->start());
    QTRY_VERIFY_WITH_TIMEOUT(w->rows().size() == 1, 30000);
    QCOMPARE(sim.command(QStringLiteral("unplug")), QStringLiteral("ok"));
    // The survey ends and says why; nothing made up from the silence.
    QVERIFY(done.size() == 1 || done.wait(10000));
    QCOMPARE(w->status(), QStringLiteral("串口已关闭，扫描中止。"));
    QVERIFY(!w->running());
    QCOMPARE(w->rows().size(), 1);
    QVERIFY(w->progress()->value() < 247);
    QVERIFY(!rig.w->comm()->PortOpen());
    QTRY_VERIFY(!rig.messages.isEmpty());
    QVERIFY(w->startButton()->isEnabled());
}

QTEST_MAIN(tst_surveywindow)
#include "tst_surveywindow.moc"
