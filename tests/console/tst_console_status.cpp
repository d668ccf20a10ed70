// One status at a time: while a reply's message box is open (the reset's
// confirmation or its refusal), the status bar already tells that reply's
// outcome, never "等待应答…", and the time it reports ends before the box
// opened: the user's reading of the box is not the module's latency. Against
// the module simulator, in virtual time and on a pseudo-terminal.
#include "simline.h"

#include <QRegularExpression>
#include <QtTest>

class tst_console_status : public QObject
{
    Q_OBJECT
private slots:
    void boxOpensAfterTheOutcome_data();
    void boxOpensAfterTheOutcome();
};

void tst_console_status::boxOpensAfterTheOutcome_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("setup");   // a simulator command before the click ("" none)
    QTest::addColumn<QString>("message"); // what the box says
    QTest::addColumn<QString>("status");  // what the status bar's outcome says
    // Within 2 s of the module's start the reset is taken and echoed.
    QTest::newRow("reset taken") << false << "restart"
                                 << "复位成功"
                                 << "写入已确认";
    // Past its first 2 s the module refuses it.
    QTest::newRow("reset refused") << false << ""
                                   << "模块拒绝了复位通信参数"
                                   << "复位被拒绝";
    QTest::newRow("reset taken, on the line") << true << "restart"
                                              << "复位成功"
                                              << "写入已确认";
}

void tst_console_status::boxOpensAfterTheOutcome()
{
    QFETCH(bool, onLine);
    QFETCH(QString, setup);
    QFETCH(QString, message);
    QFETCH(QString, status);
    onRig(onLine, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        QVERIFY(rig.open());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));

        // The user reads the box for 800 ms.
        constexpr int ReadingMs = 800;
        QString duringBox;
        QStringList boxes;
        qint64 clickedAt = 0;
        qint64 boxOpenedAt = -1;
        rig.w->showMessage = [&](const QString&, const QString& text, QMessageBox::Icon) {
            boxOpenedAt = rig.nowMs() - clickedAt;
            duringBox = rig.w->statusOutcome();
            boxes << text;
            rig.pass(ReadingMs);
        };
        if (!setup.isEmpty())
            QVERIFY(rig.sim->command(setup).startsWith(QLatin1String("ok")));
        else
            rig.pass(2200);
        clickedAt = rig.nowMs();
        rig.button(QStringLiteral("Command28"))->click();
        QVERIFY(rig.waitFor([&] { return !boxes.isEmpty(); }, 10000));
        QVERIFY2(boxes.first().contains(message), qPrintable(boxes.first()));
        // While the box is open the outcome is known and shown.
        QVERIFY2(!duringBox.contains(QStringLiteral("等待应答")), qPrintable(duringBox));
        QVERIFY2(!duringBox.isEmpty(), "no outcome while the box is open");
        if (!status.isEmpty())
            QVERIFY2(duringBox.contains(status), qPrintable(duringBox));
        // The box closed: the outcome stands, its time taken before the box opened.
        rig.pass(ReadingMs + 200);
        QCOMPARE(rig.w->statusOutcome(), duringBox);
        const QRegularExpressionMatch ms =
            QRegularExpression(QStringLiteral("(\\d+) ms")).match(duringBox);
        if (ms.hasMatch())
            QVERIFY2(ms.captured(1).toLongLong() <= boxOpenedAt, qPrintable(duringBox));
        // The window goes on: the next request is sent and answered.
        QVERIFY(rig.clickAndWait(QStringLiteral("Command2")));
        QVERIFY2(!rig.w->statusOutcome().contains(QStringLiteral("等待应答")),
                 qPrintable(rig.w->statusOutcome()));
    });
}

QTEST_MAIN(tst_console_status)
#include "tst_console_status.moc"
