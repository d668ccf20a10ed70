// One rule on every path, against the module simulator (end to end, or its
// logic on the fake backend in virtual time): a slow
// module's late reply never fills the next field (buttons and 读取全部 alike),
// a refusal shown while a reply is pending never stops the window, 读取全部's
// reads have the buttons' effects, and a written offset or limit shows what
// the module holds.
#include "simline.h"
#include "simprocess.h"

#include "readall.h"
#include "requests.h"

#include <QAction>
#include <QtTest>

namespace
{
const QStringList SimArgs{QStringLiteral("--no-drift"), QStringLiteral("--id"),
                          QStringLiteral("4660")};

template <class Rig> bool prepare(Rig& rig, const QString& channel = QStringLiteral("CH2"))
{
    return rig.open(QStringLiteral("9600")) &&
           rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")) &&
           rig.set(QStringLiteral("CHx"), channel);
}

template <class Rig> bool runReadAll(Rig& rig, int timeoutMs = 20000)
{
    ReadAll* all = rig.w->readAll();
    QSignalSpy finished(all, &ReadAll::finished);
    rig.w->action(QStringLiteral("actionReadAll"))->trigger();
    return rig.waitFor([&] { return !finished.isEmpty(); }, timeoutMs);
}

} // namespace

class tst_console_paths : public QObject
{
    Q_OBJECT
private slots:
    void lateReplyNeverFillsTheNextField_data();
    void lateReplyNeverFillsTheNextField();
    void lateReplyNeverFillsTheNextFieldOnTheLine();
    void readAllOnASlowModule();
    void refusalWhilePendingNeverStopsTheWindow_data();
    void refusalWhilePendingNeverStopsTheWindow();
    void refusalWhilePendingNeverStopsTheWindowOnTheLine_data();
    void refusalWhilePendingNeverStopsTheWindowOnTheLine();
    void writtenValueIsWhatTheModuleHolds_data();
    void writtenValueIsWhatTheModuleHolds();
    void readAllConfirmsTheScalingAsTheButtonDoes_data();
    void readAllConfirmsTheScalingAsTheButtonDoes();
};

void tst_console_paths::lateReplyNeverFillsTheNextField_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("turnaround");
    // 实时温度 读取, then at once 上限读取; 上限读取 then 下限读取; the
    // station read then the baud rate read.
    QTest::newRow("temperature, then upper limit") << "Command8"
                                                   << "Command14"
                                                   << "Conversion_H" << 700;
    QTest::newRow("upper limit, then lower limit") << "Command14"
                                                   << "Command16"
                                                   << "Conversion_L" << 700;
    QTest::newRow("station, then baud rate") << "Command20"
                                             << "Command7"
                                             << "bt" << 900;
}

namespace
{
/// `line` answers at `turnaround` ms, `fast` and `rig` make the window anew
/// on it: what the module holds is read with it answering at once, then the
/// second read is clicked while the first is late.
template <class Line, class Fast, class Slow>
void checkLateReply(Line& line, Fast fast, Slow slow, const QString& first, const QString& second,
                    const QString& field, int turnaround)
{
    // What the module holds, read from it while it answers at once.
    QString held;
    {
        auto& rig = fast();
        QCOMPARE(line.command(QStringLiteral("turnaround 3")), QStringLiteral("ok"));
        QVERIFY(prepare(rig));
        QVERIFY(rig.clickAndWait(second));
        held = rig.shown(field);
        QVERIFY(!held.trimmed().isEmpty());
        rig.button(QStringLiteral("cmdClosePort"))->click();
        QCOMPARE(line.command(QStringLiteral("turnaround %1").arg(turnaround)),
                 QStringLiteral("ok"));
    }
    auto& rig = slow();
    rig.w->AllowMonitor = true;
    QVERIFY(prepare(rig));
    QSignalSpy ended(rig.w.get(), &frmMain::TransactionEnded);
    rig.button(first)->click();
    rig.button(second)->click(); // held until the first has ended
    QVERIFY2(rig.waitFor([&] { return ended.size() >= 2; }, 15000),
             qPrintable(rig.w->monitorText()));
    // The first went unanswered in its wait; the second shows its own reply.
    QCOMPARE(ended.at(0).at(0).toInt(), int(transaction::Outcome::NoReply));
    QCOMPARE(ended.at(1).at(0).toInt(), int(transaction::Outcome::Reply));
    QCOMPARE(rig.shown(field), held);
    QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("应答")),
             qPrintable(rig.w->statusOutcome()));
    // The late reply is in the monitor as a reply no request awaited.
    QVERIFY2(rig.w->monitorText().contains(QStringLiteral("没有等待应答的请求，未解码")),
             qPrintable(rig.w->monitorText()));
    QVERIFY(rig.messages.isEmpty());
    // The window goes on: the next read waits as long as the module needs.
    const qsizetype before = rig.replies->size();
    rig.button(first)->click();
    QVERIFY(rig.waitFor([&] { return ended.size() >= 3; }, 15000));
    QCOMPARE(ended.at(2).at(0).toInt(), int(transaction::Outcome::Reply));
    QCOMPARE(rig.replies->size(), before + 1);
}
} // namespace

// In virtual time, against the simulated module on the fake backend.
void tst_console_paths::lateReplyNeverFillsTheNextField()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, field);
    QFETCH(int, turnaround);
    VirtualRig rig;
    QVERIFY(rig.start(SimArgs +
                      QStringList{QStringLiteral("--turnaround"), QString::number(turnaround)}));
    auto again = [&]() -> VirtualRig& {
        rig.load();
        return rig;
    };
    checkLateReply(*rig.sim, again, again, first, second, field, turnaround);
}

// The same on the real line, against the simulator on a pseudo-terminal.
void tst_console_paths::lateReplyNeverFillsTheNextFieldOnTheLine()
{
    const QString first = QStringLiteral("Command20"), second = QStringLiteral("Command7");
    const int turnaround = 900;
    SimProcess sim;
    if (!sim.start(SimArgs +
                   QStringList{QStringLiteral("--turnaround"), QString::number(turnaround)}))
        QSKIP("no pseudo-terminal for the module simulator here");
    std::unique_ptr<ConsoleRig> rig;
    auto again = [&]() -> ConsoleRig& {
        rig.reset();
        rig = std::make_unique<ConsoleRig>(sim.link(), sim.dir());
        return *rig;
    };
    checkLateReply(sim, again, again, first, second, QStringLiteral("bt"), turnaround);
}

void tst_console_paths::readAllOnASlowModule()
{
    // A module slower than 读取全部's first-byte wait plus its pause: each
    // answer comes while the next read, of the same shape, is on the line.
    // In virtual time: the same rule on the real line is the buttons' row
    // (lateReplyNeverFillsTheNextFieldOnTheLine).
    onRig(false, SimArgs, [&](auto& rig) {
        QVERIFY(prepare(rig));
        QVERIFY(runReadAll(rig));
        QVERIFY(rig.w->readAll()->failed().isEmpty());
        const QStringList fast = rig.snapshot();
        rig.button(QStringLiteral("cmdClosePort"))->click();

        QCOMPARE(rig.sim->command(QStringLiteral("turnaround 260")), QStringLiteral("ok"));
        rig.load();
        rig.w->AllowMonitor = true;
        QVERIFY(prepare(rig));
        QVERIFY(runReadAll(rig, 60000));
        // Every field shows its own read's value or nothing: never another's.
        const QStringList slow = rig.snapshot();
        for (int i = 0; i < slow.size(); ++i) {
            const QString value = slow.at(i).section(QLatin1Char('='), 1);
            QVERIFY2(slow.at(i) == fast.at(i) || value.trimmed().isEmpty() ||
                         value == QLatin1String("-1 ") || value == QLatin1String("---"),
                     qPrintable(slow.at(i) + QStringLiteral(" / ") + fast.at(i)));
        }
        // Once the module's pace is seen, the reads after it are answered.
        QVERIFY2(rig.w->readAll()->failed().size() <= 1,
                 qPrintable(rig.w->readAll()->failed().join(' ')));
        QVERIFY(rig.w->monitorText().contains(QStringLiteral("没有等待应答的请求，未解码")));
    });
}

void tst_console_paths::refusalWhilePendingNeverStopsTheWindow_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("state");
    for (const char* refusal : {"no channel", "bad station", "no list entry", "port closed"}) {
        for (const char* state : {"idle", "in flight", "reply timer"})
            QTest::addRow("%s, %s", refusal, state)
                << QString::fromLatin1(refusal) << QString::fromLatin1(state);
    }
}

namespace
{
template <class Rig> void checkRefusal(Rig& rig, const QString& refusal, const QString& state)
{
    // A refusal's box left open a while (its own event loop runs, as a modal
    // box's does) while a reply is pending: afterwards every button works.
    QVERIFY(prepare(rig));
    QStringList boxes;
    rig.w->showMessage = [&](const QString&, const QString& text, QMessageBox::Icon) {
        boxes << text;
        rig.pass(1000); // the user reads it, then presses 确定
    };
    QSignalSpy ended(rig.w.get(), &frmMain::TransactionEnded);
    if (state != QLatin1String("idle")) {
        rig.button(QStringLiteral("Command20"))->click();
        QVERIFY(rig.w->awaitingReply());
        if (state == QLatin1String("reply timer"))
            QVERIFY(rig.waitFor([&] { return rig.w->replyTimer()->isActive(); }, 3000));
    }
    QString expected;
    if (refusal == QLatin1String("no channel")) {
        rig.combo("CHx")->setCurrentIndex(-1);
        rig.button(QStringLiteral("Command8"))->click();
        expected = protocol::msgChooseChannel();
    } else if (refusal == QLatin1String("bad station")) {
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("2.5")));
        rig.button(QStringLiteral("Command8"))->click();
        expected = protocol::msgBadStation();
    } else if (refusal == QLatin1String("no list entry")) {
        rig.combo("bt")->setCurrentIndex(-1);
        rig.button(QStringLiteral("Command6"))->click();
        expected = protocol::msgChooseEntry();
    } else {
        // A request held behind the pending one, then the port closed under
        // both: neither is left waiting, and no box comes from their end.
        if (state != QLatin1String("idle"))
            rig.button(QStringLiteral("Command8"))->click();
        rig.button(QStringLiteral("cmdClosePort"))->click();
        QVERIFY(!rig.w->comm()->PortOpen());
        QCOMPARE(boxes, QStringList());
        rig.button(QStringLiteral("Command8"))->click();
        expected = QStringLiteral("串口未打开!");
    }
    QVERIFY(rig.waitFor([&] { return !boxes.isEmpty(); }, 3000));
    QCOMPARE(boxes.last(), expected);
    QCOMPARE(boxes.size(), 1);
    QVERIFY(
        rig.waitFor([&] { return !rig.w->awaitingReply() && rig.w->heldRequests() == 0; }, 5000));

    // Put right, every read goes out and is answered.
    if (!rig.w->comm()->PortOpen())
        QVERIFY(rig.open(QStringLiteral("9600")));
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    for (const QString& read : {QStringLiteral("Command8"), QStringLiteral("Command7")}) {
        const qsizetype before = ended.size();
        rig.button(read)->click();
        QVERIFY2(rig.w->awaitingReply(),
                 qPrintable(read + QLatin1Char(' ') + rig.w->statusOutcome()));
        QVERIFY(rig.waitFor([&] { return ended.size() > before; }, 5000));
        QCOMPARE(ended.last().at(0).toInt(), int(transaction::Outcome::Reply));
    }
    QCOMPARE(boxes.size(), 1);
}
} // namespace

// In virtual time, against the simulated module on the fake backend.
void tst_console_paths::refusalWhilePendingNeverStopsTheWindow()
{
    QFETCH(QString, refusal);
    QFETCH(QString, state);
    VirtualRig rig;
    QVERIFY(
        rig.start(SimArgs + QStringList{QStringLiteral("--turnaround"), QStringLiteral("200")}));
    checkRefusal(rig, refusal, state);
}

void tst_console_paths::refusalWhilePendingNeverStopsTheWindowOnTheLine_data()
{
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<QString>("state");
    QTest::newRow("bad station, in flight") << "bad station"
                                            << "in flight";
    QTest::newRow("port closed, reply timer") << "port closed"
                                              << "reply timer";
}

// The same on the real line, against the simulator on a pseudo-terminal.
void tst_console_paths::refusalWhilePendingNeverStopsTheWindowOnTheLine()
{
    QFETCH(QString, refusal);
    QFETCH(QString, state);
    SimProcess sim;
    if (!sim.start(SimArgs + QStringList{QStringLiteral("--turnaround"), QStringLiteral("200")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    checkRefusal(rig, refusal, state);
}

void tst_console_paths::writtenValueIsWhatTheModuleHolds_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("write");
    QTest::addColumn<QString>("read");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("held");
    QTest::newRow("offset -1.25, on the line") << true << "Command9"
                                               << "Command10"
                                               << "tadjust"
                                               << "-1.25"
                                               << "-1.2";
    QTest::newRow("offset -1.25") << false << "Command9"
                                  << "Command10"
                                  << "tadjust"
                                  << "-1.25"
                                  << "-1.2";
    QTest::newRow("upper limit 100.05") << false << "Command15"
                                        << "Command14"
                                        << "Conversion_H"
                                        << "100.05"
                                        << "100";
    QTest::newRow("lower limit 2.35") << false << "Command17"
                                      << "Command16"
                                      << "Conversion_L"
                                      << "2.35"
                                      << "2.4";
    QTest::newRow("lower limit 2.5 as typed") << false << "Command17"
                                              << "Command16"
                                              << "Conversion_L"
                                              << "2.5"
                                              << "2.5";
}

void tst_console_paths::writtenValueIsWhatTheModuleHolds()
{
    QFETCH(bool, onLine);
    QFETCH(QString, write);
    QFETCH(QString, read);
    QFETCH(QString, box);
    QFETCH(QString, typed);
    QFETCH(QString, held);
    onRig(onLine, SimArgs, [&](auto& rig) {
        QVERIFY(prepare(rig));
        QVERIFY(rig.set(box, typed));
        QVERIFY(rig.clickAndWait(write));
        QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("写入已确认")),
                 qPrintable(rig.w->statusOutcome()));
        QCOMPARE(rig.shown(box), held);
        // What the module holds, read back.
        QVERIFY(rig.clickAndWait(read));
        QCOMPARE(rig.shown(box), held);
    });
}

void tst_console_paths::readAllConfirmsTheScalingAsTheButtonDoes_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("read");
    QTest::newRow("converter (CH1读取)") << false << "Command18";
    QTest::newRow("protocol 1") << false << "Command47";
    QTest::newRow("protocol 2") << false << "Command46";
    QTest::newRow("protocol 2, on the line") << true << "Command46";
}

void tst_console_paths::readAllConfirmsTheScalingAsTheButtonDoes()
{
    // CH4 is ±100mV. Its type read by the button or by 读取全部, then
    // 0~15mV picked in the list without 设置: the converter reads are scaled
    // by the type the module has, either way.
    QFETCH(bool, onLine);
    QFETCH(QString, read);
    onRig(onLine, SimArgs + QStringList{QStringLiteral("--types"), QStringLiteral("00,10,42,23")},
          [&](auto& rig) {
              QVERIFY(prepare(rig, QStringLiteral("CH4")));
              QVERIFY(rig.clickAndWait(QStringLiteral("Command12")));
              QCOMPARE(rig.shown(QStringLiteral("IN_Type")), QStringLiteral("±100mV"));
              QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("0~15mV")));
              QVERIFY(rig.clickAndWait(read));
              const QString byButton = rig.shown(QStringLiteral("MAV"));
              const QString byButtonStatus = rig.w->statusOutcome();
              rig.button(QStringLiteral("cmdClosePort"))->click();
              QVERIFY2(byButton.endsWith(QStringLiteral("mV")), qPrintable(byButton));

              rig.load();
              QVERIFY(prepare(rig, QStringLiteral("CH4")));
              QVERIFY(runReadAll(rig));
              QVERIFY(rig.w->readAll()->failed().isEmpty());
              QCOMPARE(rig.shown(QStringLiteral("IN_Type")), QStringLiteral("±100mV"));
              QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("0~15mV")));
              QVERIFY(rig.clickAndWait(read));
              QCOMPARE(rig.shown(QStringLiteral("MAV")), byButton);
              QCOMPARE(rig.w->statusOutcome().section(QLatin1Char(' '), 0, 0),
                       byButtonStatus.section(QLatin1Char(' '), 0, 0));
          });
}

QTEST_MAIN(tst_console_paths)
#include "tst_console_paths.moc"
