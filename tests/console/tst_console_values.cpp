// Values that must not mislead, against the module simulator (end to end, or
// its logic on the fake backend in virtual time): a
// failed read leaves no earlier value in its field, the module's 43000 baud
// reads as 43000, converter values are scaled by the type the module has, the
// reset of the line settings has one outcome, and a write to station 0 on a
// bus says that several modules may have taken it.
#include "screenshot.h"
#include "simline.h"
#include "simprocess.h"

#include "requests.h"
#include "surveywindow.h"
#include "transaction.h"

#include <QLabel>
#include <QSpinBox>
#include <QtTest>

namespace
{

QString tail(const QString& monitor)
{
    return QStringLiteral("monitor ends: ") + monitor.right(300);
}

/// The simulator's arguments: readings still, plus `more`.
QStringList simArgs(const QStringList& more = {})
{
    return QStringList{QStringLiteral("--no-drift")} + more;
}

/// The window's port open at 9600, station 1 and CH2 chosen, CH2 at 25.3 °C.
template <class Rig> void prepare(Rig& rig)
{
    QVERIFY(rig.open(QStringLiteral("9600")));
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    QCOMPARE(rig.sim->command(QStringLiteral("signal 2 25.3")), QStringLiteral("ok"));
}

/// Each row in virtual time, and with `line` set also on the real line.
void rigColumn()
{
    QTest::addColumn<bool>("onLine");
}

/// With TK40M_SCREENSHOT_DIR set, shows `w` and saves its picture as NAME.png.
void picture(QWidget* w, const QString& name)
{
    if (qEnvironmentVariableIsEmpty("TK40M_SCREENSHOT_DIR"))
        return;
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    screenshot(w, name);
}

/// Every read button of the window, the control its reply fills and what the
/// button leaves there before it sends.
struct ReadButton {
    const char* button;
    const char* field;
    const char* cleared; ///< as ConsoleRig::shown() gives it
};
const ReadButton Reads[] = {
    {"Command20", "fhGPRSaddr", " "},
    {"Command7", "bt", ""},
    {"Command55", "usart_PS", ""},
    {"Command65", "usart_stop", ""},
    {"Command36", "random_ID", " "},
    {"Command25", "NtcTemp", ""},
    {"Command11", "tempdata", ""},
    {"Command2", "autosenden", "#404040"},
    {"Command24", "protocol", ""},
    {"Command26", "SNEDTIME", " "},
    {"Command8", "TC", ""},
    {"Command18", "ADCH1", " "},
    {"Command47", "CH_data16Bit", " "},
    {"Command46", "CH_data16BitX2", " "},
    {"Command12", "IN_Type", ""},
    {"Command10", "tadjust", ""},
    {"Command14", "Conversion_H", " "},
    {"Command16", "Conversion_L", " "},
    {"Command35", "UP_speed1", ""},
};

} // namespace

class tst_console_values : public QObject
{
    Q_OBJECT
private slots:
    void failedReadShowsNoEarlierValue_data();
    void failedReadShowsNoEarlierValue();
    void baud43000ReadsAs43000();
    void converterScaledByModulesType();
    void resetHasOneOutcome_data();
    void resetHasOneOutcome();
    void resetRefusedAfterTwoSeconds();
    void stationZeroWriteOnBus_data();
    void stationZeroWriteOnBus();
    void garbledEchoMayHaveBeenWritten_data();
    void garbledEchoMayHaveBeenWritten();
    void surveySaysSeveralModules();
};

namespace
{
/// Each read (of `buttons`, or all) first fills its field from a good reply;
/// the same read then fails with `fault` and the field must not show the
/// earlier value as if it were the answer.
template <class Rig>
void checkFailedReads(Rig& rig, const QStringList& buttons, const QString& fault, int outcome)
{
    // Settings that read as something other than the cleared field.
    QCOMPARE(rig.sim->command(QStringLiteral("module-temp 21.7")), QStringLiteral("ok"));
    std::vector<ReadButton> reads;
    for (const ReadButton& r : Reads) {
        if (buttons.isEmpty() || buttons.contains(QLatin1String(r.button)))
            reads.push_back(r);
    }
    QCOMPARE(int(reads.size()), buttons.isEmpty() ? int(std::size(Reads)) : int(buttons.size()));

    QStringList good;
    for (const ReadButton& r : reads) {
        const int o = rig.clickAndEnd(QLatin1String(r.button));
        QVERIFY2(o == int(transaction::Outcome::Reply),
                 qPrintable(QStringLiteral("%1: outcome %2; %3")
                                .arg(r.button)
                                .arg(o)
                                .arg(tail(rig.w->monitorText()))));
        const QString shown = rig.shown(QLatin1String(r.field));
        QVERIFY2(shown != QLatin1String(r.cleared),
                 qPrintable(QStringLiteral("%1 shows nothing after a good read").arg(r.field)));
        good << shown;
    }

    QCOMPARE(rig.sim->command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
    for (int i = 0; i < int(reads.size()); ++i) {
        const ReadButton& r = reads[i];
        const int o = rig.clickAndEnd(QLatin1String(r.button));
        QVERIFY2(
            o == outcome,
            qPrintable(QStringLiteral("%1: outcome %2, not %3").arg(r.button).arg(o).arg(outcome)));
        QVERIFY2(transaction::isFailure(transaction::Outcome(o)), r.button);
        const QString shown = rig.shown(QLatin1String(r.field));
        QVERIFY2(
            shown == QLatin1String(r.cleared),
            qPrintable(QStringLiteral("%1 after a failed %2 shows \"%3\" (the good read showed "
                                      "\"%4\")")
                           .arg(r.field, r.button, shown, good.at(i))));
    }
    QCOMPARE(rig.messages, QStringList());
}
} // namespace

void tst_console_values::failedReadShowsNoEarlierValue_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QStringList>("buttons");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("outcome");
    // Every read button with each failure, in virtual time.
    QTest::newRow("no reply") << false << QStringList() << "noreply"
                              << int(transaction::Outcome::NoReply);
    QTest::newRow("bad CRC") << false << QStringList() << "badcrc"
                             << int(transaction::Outcome::CrcError);
    QTest::newRow("exception 02") << false << QStringList() << "exception 2"
                                  << int(transaction::Outcome::Exception);
    // On the real line: a text box, a list, the lamp, a two-register read.
    QTest::newRow("bad CRC, on the line")
        << true
        << QStringList{QStringLiteral("Command20"), QStringLiteral("Command7"),
                       QStringLiteral("Command2"), QStringLiteral("Command18"),
                       QStringLiteral("Command46")}
        << "badcrc" << int(transaction::Outcome::CrcError);
}

void tst_console_values::failedReadShowsNoEarlierValue()
{
    QFETCH(bool, onLine);
    QFETCH(QStringList, buttons);
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    onRig(onLine, simArgs(), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        checkFailedReads(rig, buttons, fault, outcome);
    });
}

// The module's 43000 baud is shown as it is, with a note that the PC can't
// open it; the list's guard still keeps a technician from choosing it.
void tst_console_values::baud43000ReadsAs43000()
{
    onRig(false, simArgs(), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        // The rate is stored at once and takes effect at the next restart.
        rig.w->PendingCmd = 0;
        device::Request write;
        write.station = 1;
        write.function = 6;
        write.reg = 0x1F;
        write.word = 8;
        rig.w->SendCommand(QStringLiteral("01 06 00 1F 00 08"), write);
        QVERIFY(rig.waitFor([&] { return rig.sim->read(QStringLiteral("3 0x1F")) == "8"; }, 5000));
        QVERIFY(rig.waitFor([&] { return !rig.w->awaitingReply(); }, 5000));

        const QString before = rig.w->monitorText();
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command7")), int(transaction::Outcome::Reply));
        QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("43000"));
        const QString reply = QStringLiteral("01 03 02 00 08 B9 82");
        QCOMPARE(rig.w->monitorText(),
                 before + ConsoleRig::sentLines(QStringLiteral("01 03 00 1F 00 01 B5 CC")) +
                     QStringLiteral("模块的波特率为 43000：PC 串口不能以此波特率打开\r\n") +
                     ConsoleRig::receivedLines(reply));

        picture(rig.w.get(), QStringLiteral("main-baud-43000"));
        // Leaving the list keeps the module's rate.
        QFocusEvent out(QEvent::FocusOut);
        QCoreApplication::sendEvent(rig.combo("bt"), &out);
        QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("43000"));

        // Writing it back is refused, nothing is sent.
        const int requests = int(rig.sim->requests().size());
        rig.button(QStringLiteral("Command6"))->click();
        QCOMPARE(rig.messages,
                 QStringList{frmMain::AppTitle() + QLatin1Char('|') + protocol::msgBaud43000()});
        rig.pass(300);
        QCOMPARE(int(rig.sim->requests().size()), requests);

        // A technician's own choice of 43000 still becomes 9600.
        rig.combo("bt")->setCurrentIndex(2);
        rig.combo("bt")->setCurrentIndex(8);
        QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("9600"));
        QFocusEvent again(QEvent::FocusOut);
        QCoreApplication::sendEvent(rig.combo("bt"), &again);
        QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("9600"));
    });
}

// The converter value is scaled by the type the module confirmed, not by an
// entry chosen in IN_Type and not written; without a confirmed type the list
// is used and the status bar says so.
void tst_console_values::converterScaledByModulesType()
{
    onRig(false, simArgs(), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;

        // Nothing known of CH2's type yet: the list's entry, said in the status bar.
        QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("4~20mA")));
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command13")),
                 int(transaction::Outcome::WriteConfirmed));
        QCOMPARE(rig.sim->read(QStringLiteral("3 0xDD")), QStringLiteral("66")); // 0x42
        QCOMPARE(rig.sim->command(QStringLiteral("signal 2 12")), QStringLiteral("ok"));

        // Another entry chosen, not written: the reading stays in mA.
        QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("0~1V")));
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command18")), int(transaction::Outcome::Reply));
        QCOMPARE(rig.shown(QStringLiteral("MAV")), QStringLiteral("12.000mA"));
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command46")), int(transaction::Outcome::Reply));
        QCOMPARE(rig.shown(QStringLiteral("MAV")), QStringLiteral("12.000mA"));
        QVERIFY2(!rig.w->statusOutcome().contains(QStringLiteral("输入类型")),
                 qPrintable(rig.w->statusOutcome()));

        // CH3: never read nor written; its type comes from the list, and the
        // status bar says so.
        QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH3")));
        QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("4~20mA")));
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command18")), int(transaction::Outcome::Reply));
        QVERIFY2(rig.w->statusOutcome().contains(
                     QStringLiteral("未从模块读取此通道的输入类型，按列表中的“4~20mA”换算")),
                 qPrintable(rig.w->statusOutcome()));

        picture(rig.w.get(), QStringLiteral("main-type-from-list"));
        // Read from the module: its type (PT100 on the simulator's CH3) decides,
        // whatever the list shows afterwards.
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command12")), int(transaction::Outcome::Reply));
        const QString type = rig.shown(QStringLiteral("IN_Type"));
        QVERIFY(!type.isEmpty());
        QVERIFY(rig.set(QStringLiteral("IN_Type"), QStringLiteral("4~20mA")));
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command18")), int(transaction::Outcome::Reply));
        QVERIFY2(!rig.w->statusOutcome().contains(QStringLiteral("输入类型")),
                 qPrintable(rig.w->statusOutcome()));
        if (!type.endsWith(QLatin1String("mA")))
            QVERIFY2(!rig.shown(QStringLiteral("MAV")).endsWith(QLatin1String("mA")),
                     qPrintable(type + QLatin1Char(' ') + rig.shown(QStringLiteral("MAV"))));
    });
}

void tst_console_values::resetHasOneOutcome_data()
{
    rigColumn();
    QTest::newRow("virtual time") << false;
    QTest::newRow("on the line") << true;
}

// The confirmation box is modal: while it is open the reply's wait runs out.
// One request gives one outcome all the same, and the counters count it once.
void tst_console_values::resetHasOneOutcome()
{
    QFETCH(bool, onLine);
    onRig(onLine, simArgs(), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rig.sim->command(QStringLiteral("restart")), QStringLiteral("ok"));
        QStringList outcomes;
        QObject::connect(rig.w.get(), &frmMain::TransactionEnded, rig.w.get(),
                         [&](int o) { outcomes << QString::number(o); });
        // As a modal box does: the event loop runs until the user presses OK.
        rig.w->showMessage = [&](const QString& title, const QString& text, QMessageBox::Icon) {
            rig.messages << title + QLatin1Char('|') + text;
            rig.pass(1500);
        };
        rig.button(QStringLiteral("Command28"))->click();
        QVERIFY(rig.waitFor([&] { return !outcomes.isEmpty(); }, 5000));
        rig.pass(800);
        QCOMPARE(rig.messages, QStringList{frmMain::AppTitle() + QStringLiteral("|复位成功")});
        QCOMPARE(outcomes, QStringList{QString::number(int(transaction::Outcome::WriteConfirmed))});
        QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("写入已确认")),
                 qPrintable(rig.w->statusOutcome()));
        QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 1  成功 1  失败 0"));
    });
}

// After the module's first two seconds the reset is refused (exception 04):
// the technician is told why in words, in the message box and the status bar.
void tst_console_values::resetRefusedAfterTwoSeconds()
{
    onRig(false, simArgs(), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(rig.sim->command(QStringLiteral("restart")), QStringLiteral("ok"));
        rig.pass(2300);
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command28")),
                 int(transaction::Outcome::Exception));
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY2(rig.messages.first().contains(QStringLiteral("模块只在上电后 2 秒内接受这个命令")),
                 qPrintable(rig.messages.first()));
        QVERIFY2(rig.w->statusOutcome().contains(QStringLiteral("复位被拒绝：模块上电已超过 2 秒")),
                 qPrintable(rig.w->statusOutcome()));
        QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 1  成功 0  失败 1"));
    });
}

void tst_console_values::stationZeroWriteOnBus_data()
{
    rigColumn();
    QTest::newRow("virtual time") << false;
    QTest::newRow("on the line") << true;
}

// Three modules take a write to station 0 and answer at once; their echoes
// collide on the line.
void tst_console_values::stationZeroWriteOnBus()
{
    QFETCH(bool, onLine);
    onRig(onLine, simArgs({QStringLiteral("--stations"), QStringLiteral("1-3")}), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("0")));
        QVERIFY(rig.set(QStringLiteral("tadjust"), QStringLiteral("0.5")));
        const int o = rig.clickAndEnd(QStringLiteral("Command9"));
        QVERIFY2(o == int(transaction::Outcome::CrcError) ||
                     o == int(transaction::Outcome::Mismatch),
                 qPrintable(QString::number(o)));
        const QString note = QStringLiteral(
            "站地址 0 的写入会被线上每个模块执行：应答损坏或相互冲突，可能有多个模块已执行此写入");
        QVERIFY2(rig.w->statusOutcome().endsWith(note), qPrintable(rig.w->statusOutcome()));
        QVERIFY2(rig.w->monitorText().endsWith(note + QStringLiteral("\r\n")),
                 qPrintable(tail(rig.w->monitorText())));
        picture(rig.w.get(), QStringLiteral("main-station0-collision"));
        // It did reach them.
        QCOMPARE(rig.sim->read(QStringLiteral("3 0x2F9")), QStringLiteral("5"));

        // A read at station 1 is answered by that module alone: no such note.
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        QCOMPARE(rig.clickAndEnd(QStringLiteral("Command10")), int(transaction::Outcome::Reply));
        QVERIFY(!rig.w->statusOutcome().contains(note));
    });
}

void tst_console_values::garbledEchoMayHaveBeenWritten_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fault");
    QTest::newRow("bad CRC") << false << QStringList() << "badcrc";
    // Two modules at station 1 take the write and echo it at once.
    QTest::newRow("collision") << false
                               << QStringList{QStringLiteral("--stations"), QStringLiteral("1,1")}
                               << "";
    QTest::newRow("bad CRC, on the line") << true << QStringList() << "badcrc";
    QTest::newRow("collision, on the line")
        << true << QStringList{QStringLiteral("--stations"), QStringLiteral("1,1")} << "";
}

// A write at one station whose echo comes garbled: the module may have taken
// it, so it is told as such and counted neither as a success nor a failure,
// as an unanswered write is.
void tst_console_values::garbledEchoMayHaveBeenWritten()
{
    QFETCH(bool, onLine);
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    onRig(onLine, simArgs(args), [&](auto& rig) {
        prepare(rig);
        if (QTest::currentTestFailed())
            return;
        if (!fault.isEmpty())
            QCOMPARE(rig.sim->command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
        QVERIFY(rig.set(QStringLiteral("tadjust"), QStringLiteral("0.5")));
        const int before = rig.w->monitorText().size();
        const int o = rig.clickAndEnd(QStringLiteral("Command9"));
        QCOMPARE(o, int(transaction::Outcome::CrcError));
        QCOMPARE(rig.w->statusOutcome(), QStringLiteral("CRC 错误，应答已丢弃；写入可能已生效"));
        QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 1  成功 0  失败 0"));
        const commlog::Entry& e = rig.w->commLog().last();
        QCOMPARE(e.outcome, rig.w->statusOutcome());
        QVERIFY(!e.failed);
        // The monitor shows the request and no reply line of its own, as before.
        const QString added = rig.w->monitorText().mid(before);
        QVERIFY2(!added.contains(QStringLiteral("接收")) &&
                     !added.contains(QStringLiteral("无应答")),
                 qPrintable(added));
        // It did reach the module.
        QCOMPARE(rig.sim->read(QStringLiteral("3 0x2F9")), QStringLiteral("5"));
    });
}

void tst_console_values::surveySaysSeveralModules()
{
    LineRig rig;
    if (!rig.start(simArgs({QStringLiteral("--stations"), QStringLiteral("1,3")})))
        QSKIP("no pseudo-terminal for the module simulator here");
    prepare(rig);
    if (QTest::currentTestFailed())
        return;
    SurveyWindow* survey = SurveyWindow::open(rig.w.get());
    QVERIFY(survey);
    survey->findChild<QSpinBox*>(QStringLiteral("fromBox"))->setValue(1);
    survey->findChild<QSpinBox*>(QStringLiteral("toBox"))->setValue(4);
    QSignalSpy finished(survey, &SurveyWindow::finished);
    survey->findChild<QPushButton*>(QStringLiteral("startButton"))->click();
    QVERIFY(finished.wait(20000));
    const QString status = survey->findChild<QLabel*>(QStringLiteral("status"))->text();
    QVERIFY2(status.endsWith(SurveyWindow::severalModulesNote()), qPrintable(status));
    picture(survey, QStringLiteral("survey-several-modules"));
    survey->close();
}

QTEST_MAIN(tst_console_values)
#include "tst_console_values.moc"
