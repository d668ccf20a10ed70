// The window follows the module after a line change made from the form:
// after the line settings or the station are written and 重启模块 pressed, or
// after "复位成功", it offers to set the port and the station box to where the
// module now answers; agreed, the next read is answered there; declined,
// nothing changes. Against the module simulator, its logic in virtual time and
// end to end on a pseudo-terminal.
#include "simline.h"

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
const QStringList SimArgs{QStringLiteral("--no-drift")};

/// The window asks; `answer` is given, the questions are kept.
template <class Rig> void answerWith(Rig& rig, bool answer, QStringList* asked)
{
    rig.w->askQuestion = [answer, asked](const QString&, const QString& text) {
        *asked << text;
        return answer;
    };
}
} // namespace

void tst_console_follow::followsARestart_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("list");    // the form's field or list written ("" none)
    QTest::addColumn<QString>("value");   // what it is set to
    QTest::addColumn<QString>("write");   // the button that writes it
    QTest::addColumn<QString>("line");    // the port's line after following
    QTest::addColumn<QString>("station"); // the station box after following
    QTest::addColumn<bool>("agree");
    QTest::newRow("baud 19200") << false << "bt"
                                << "19200"
                                << "Command6"
                                << "19200 8N1"
                                << "1" << true;
    QTest::newRow("parity odd") << false << "usart_PS"
                                << "ODD"
                                << "Command60"
                                << "9600 8O1"
                                << "1" << true;
    QTest::newRow("two stop bits") << false << "usart_stop"
                                   << "2.0"
                                   << "Command64"
                                   << "9600 8N2"
                                   << "1" << true;
    QTest::newRow("station 7") << false << "fhGPRSaddr"
                               << "7"
                               << "Command21"
                               << "9600 8N1"
                               << "7" << true;
    QTest::newRow("baud 19200, declined") << false << "bt"
                                          << "19200"
                                          << "Command6"
                                          << "9600 8N1"
                                          << "1" << false;
    // On the real line: followed, and declined.
    QTest::newRow("baud 19200, on the line") << true << "bt"
                                             << "19200"
                                             << "Command6"
                                             << "19200 8N1"
                                             << "1" << true;
    QTest::newRow("baud 19200, declined, on the line") << true << "bt"
                                                       << "19200"
                                                       << "Command6"
                                                       << "9600 8N1"
                                                       << "1" << false;
}

void tst_console_follow::followsARestart()
{
    QFETCH(bool, onLine);
    QFETCH(QString, list);
    QFETCH(QString, value);
    QFETCH(QString, write);
    QFETCH(QString, line);
    QFETCH(QString, station);
    QFETCH(bool, agree);
    onRig(onLine, SimArgs, [&](auto& rig) {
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
        QVERIFY(rig.waitFor([&] { return asked.size() == 1; }, 5000));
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
            QVERIFY(rig.waitFor([&] { return rig.replies->size() > before; }, 5000));
            QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("应答")),
                     qPrintable(rig.w->statusOutcome()));
        } else {
            QVERIFY(rig.waitFor([&] { return !rig.w->awaitingReply(); }, 5000));
            QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("无应答")),
                     qPrintable(rig.w->statusOutcome()));
        }
        QCOMPARE(asked.size(), 1);
    });
}

void tst_console_follow::followsAReset()
{
    onRig(false, SimArgs, [&](auto& rig) {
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
        QVERIFY(rig.waitFor([&] { return asked.size() == 1; }, 5000));
        QVERIFY2(rig.w->statusPort().endsWith(QStringLiteral("19200 8O1")),
                 qPrintable(rig.w->statusPort()));
        QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), QStringLiteral("5"));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));

        // Within 2 s of its power-up the module takes the reset: 9600 8N1, station 1.
        QVERIFY(rig.sim->command(QStringLiteral("restart")).startsWith(QLatin1String("ok")));
        rig.messages.clear();
        QVERIFY(rig.clickAndWait(QStringLiteral("Command28")));
        QVERIFY(rig.waitFor([&] { return asked.size() == 2; }, 5000));
        // After the box that says so.
        QVERIFY2(rig.messages.join('\n').contains(QStringLiteral("复位成功")),
                 qPrintable(rig.messages.join('\n')));
        QVERIFY2(asked.last().contains(QStringLiteral("9600 8N1，站地址 1")),
                 qPrintable(asked.last()));
        QVERIFY2(rig.w->statusPort().endsWith(QStringLiteral("9600 8N1")),
                 qPrintable(rig.w->statusPort()));
        QCOMPARE(rig.shown(QStringLiteral("Slaveaddr")), QStringLiteral("1"));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));
        QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("9600"));
    });
}

void tst_console_follow::sameSettingsAskNothing()
{
    // A restart with nothing written, and a write of the settings the port
    // already has: nothing to follow, nothing asked.
    onRig(false, SimArgs, [&](auto& rig) {
        QStringList asked;
        answerWith(rig, true, &asked);
        QVERIFY(rig.open());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
        QVERIFY(rig.set(QStringLiteral("bt"), QStringLiteral("9600")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command6")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
        rig.pass(100);
        QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));
        QVERIFY2(asked.isEmpty(), qPrintable(asked.join('\n')));
    });
}

void tst_console_follow::unusableSettingsAreTold()
{
    // One and a half stop bits: no PC port setting for them, so nothing is
    // offered, and the status bar says why after the restart's outcome.
    onRig(false, SimArgs, [&](auto& rig) {
        QStringList asked;
        answerWith(rig, true, &asked);
        QVERIFY(rig.open());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        QVERIFY(rig.set(QStringLiteral("usart_stop"), QStringLiteral("1.5")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command64")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
        rig.pass(100);
        QVERIFY(asked.isEmpty());
        QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("写入已确认")),
                 qPrintable(rig.w->statusOutcome()));
        QVERIFY2(
            rig.w->statusOutcome().endsWith(QStringLiteral("模块的新通信参数本软件的串口无法使用")),
            qPrintable(rig.w->statusOutcome()));
        QVERIFY2(rig.w->statusPort().endsWith(QStringLiteral("9600 8N1")),
                 qPrintable(rig.w->statusPort()));
    });
}

QTEST_MAIN(tst_console_follow)
#include "tst_console_follow.moc"
