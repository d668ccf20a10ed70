// The window follows the module after a line change made from the form:
// after the line settings or the station are written and 重启模块 pressed, or
// after "复位成功", it offers to set the port and the station box to where the
// module now answers; agreed, the next read is answered there; declined,
// nothing changes. End to end against the module simulator.
#include "simprocess.h"

#include <QtTest>

class tst_console_follow : public QObject
{
    Q_OBJECT
private slots:
    void followsARestart_data();
    void followsARestart();
    void followsAReset();
    void sameSettingsAskNothing();
    void unusableSettingsAreTold();
};

namespace
{
/// The window asks; `answer` is given, the questions are kept.
void answerWith(ConsoleRig& rig, bool answer, QStringList* asked)
{
    rig.w->askQuestion = [answer, asked](const QString&, const QString& text) {
        *asked << text;
        return answer;
    };
}
} // namespace

void tst_console_follow::followsARestart_data()
{
    QTest::addColumn<QString>("list");    // the form's field or list written ("" none)
    QTest::addColumn<QString>("value");   // what it is set to
    QTest::addColumn<QString>("write");   // the button that writes it
    QTest::addColumn<QString>("line");    // the port's line after following
    QTest::addColumn<QString>("station"); // the station box after following
    QTest::addColumn<bool>("agree");
    QTest::newRow("baud 19200") << "bt"
                                << "19200"
                                << "Command6"
                                << "19200 8N1"
                                << "1" << true;
    QTest::newRow("parity odd") << "usart_PS"
                                << "ODD"
                                << "Command60"
                                << "9600 8O1"
                                << "1" << true;
    QTest::newRow("two stop bits") << "usart_stop"
                                   << "2.0"
                                   << "Command64"
                                   << "9600 8N2"
                                   << "1" << true;
    QTest::newRow("station 7") << "fhGPRSaddr"
                               << "7"
                               << "Command21"
                               << "9600 8N1"
                               << "7" << true;
    QTest::newRow("baud 19200, declined") << "bt"
                                          << "19200"
                                          << "Command6"
                                          << "9600 8N1"
                                          << "1" << false;
}

void tst_console_follow::followsARestart()
{
    QFETCH(QString, list);
    QFETCH(QString, value);
    QFETCH(QString, write);
    QFETCH(QString, line);
    QFETCH(QString, station);
    QFETCH(bool, agree);
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    QStringList asked;
    answerWith(rig, agree, &asked);
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(list, value));
    QVERIFY(rig.clickAndWait(write));
    QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("写入已确认")),
             qPrintable(rig.w->statusOutcome()));
    // Written, not yet in force: nothing to follow before the restart.
    QVERIFY(asked.isEmpty());
    QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
    QVERIFY2(asked.first().contains(QStringLiteral("模块已重启")), qPrintable(asked.first()));
    QVERIFY2(asked.first().contains(line.left(line.indexOf(' '))) || !agree,
             qPrintable(asked.first()));
    QVERIFY(rig.w->comm()->PortOpen());
    QVERIFY2(rig.w->statusPort().endsWith(line), qPrintable(rig.w->statusPort()));
    QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), station);
    // The next read: answered where the window now is, or (declined) not at all.
    const qsizetype before = rig.replies->size();
    rig.button(QStringLiteral("Command7"))->click();
    if (agree) {
        QVERIFY(rig.replies->size() > before || rig.replies->wait(5000));
        QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("应答")),
                 qPrintable(rig.w->statusOutcome()));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(!rig.w->awaitingReply(), 5000);
        QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("无应答")),
                 qPrintable(rig.w->statusOutcome()));
    }
    QCOMPARE(asked.size(), 1);
}

void tst_console_follow::followsAReset()
{
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    QStringList asked;
    answerWith(rig, true, &asked);
    // The module at 19200 8O1, station 5, and the window with it.
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("bt"), QStringLiteral("19200")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command6")));
    QVERIFY(rig.set(QStringLiteral("usart_PS"), QStringLiteral("ODD")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command60")));
    QVERIFY(rig.set(QStringLiteral("fhGPRSaddr"), QStringLiteral("5")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command21")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
    QVERIFY2(rig.w->statusPort().endsWith(QStringLiteral("19200 8O1")),
             qPrintable(rig.w->statusPort()));
    QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), QStringLiteral("5"));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));

    // Within 2 s of its power-up the module takes the reset: 9600 8N1, station 1.
    QVERIFY(sim.command(QStringLiteral("restart")).startsWith(QLatin1String("ok")));
    rig.messages.clear();
    QVERIFY(rig.clickAndWait(QStringLiteral("Command28")));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 2, 5000);
    // After the box that says so.
    QVERIFY2(rig.messages.join('\n').contains(QStringLiteral("复位成功")),
             qPrintable(rig.messages.join('\n')));
    QVERIFY2(asked.last().contains(QStringLiteral("9600 8N1，站地址 1")), qPrintable(asked.last()));
    QVERIFY2(rig.w->statusPort().endsWith(QStringLiteral("9600 8N1")),
             qPrintable(rig.w->statusPort()));
    QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), QStringLiteral("1"));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));
    QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("9600"));
}

void tst_console_follow::sameSettingsAskNothing()
{
    // A restart with nothing written, and a write of the settings the port
    // already has: nothing to follow, nothing asked.
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    QStringList asked;
    answerWith(rig, true, &asked);
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
    QVERIFY(rig.set(QStringLiteral("bt"), QStringLiteral("9600")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command6")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
    QTest::qWait(100);
    QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));
    QVERIFY2(asked.isEmpty(), qPrintable(asked.join('\n')));
}

void tst_console_follow::unusableSettingsAreTold()
{
    // One and a half stop bits: no PC port setting for them, so nothing is
    // offered, and the status bar says why after the restart's outcome.
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    QStringList asked;
    answerWith(rig, true, &asked);
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("usart_stop"), QStringLiteral("1.5")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command64")));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
    QTest::qWait(100);
    QVERIFY(asked.isEmpty());
    QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("写入已确认")),
             qPrintable(rig.w->statusOutcome()));
    QVERIFY2(
        rig.w->statusOutcome().endsWith(QStringLiteral("模块的新通信参数本软件的串口无法使用")),
        qPrintable(rig.w->statusOutcome()));
    QVERIFY2(rig.w->statusPort().endsWith(QStringLiteral("9600 8N1")),
             qPrintable(rig.w->statusPort()));
}

QTEST_MAIN(tst_console_follow)
#include "tst_console_follow.moc"
