// Faults on the line: the console's window and serial port object against the
// module simulator's fault switches (its logic on the fake backend in virtual
// time, and end to end on a pseudo-terminal). Whatever the line does, the
// window must not crash, must not show a value the module did not send, must
// say on its monitor what it can say, and must work again for the next good
// request.
#include "simline.h"
#include "simprocess.h"

#include "portlock.h"
#include "requests.h"

#include <QtTest>

namespace
{

// The channel temperature read of CH2 at station 1, and the replies for the
// readings the tests set on the module.
const QString ReadCh2 = QStringLiteral("01 03 00 29 00 01 55 C2");
const QString Reply25_3 = QStringLiteral("01 03 02 00 FD 79 C5");
const QString Reply30_1 = QStringLiteral("01 03 02 01 2D 79 C9");
const QString ReplyMinus7_4 = QStringLiteral("01 03 02 FF B6 78 02");

/// What a faulty reply comes to in the window.
enum Outcome {
    Silent,  ///< nothing arrives
    Dropped, ///< bytes arrive and are taken, but they are not a reply
    Taken,   ///< the bytes make one good reply after all
};

QString tail(const QString& monitor)
{
    return QStringLiteral("monitor ends: ") + monitor.right(200);
}

/// Starts the module (readings still, CH2 at 25.3 °C) and the window with
/// its port open at `baud`, station 1 and CH2 chosen.
#define START_RIG(sim, rig, args, baud)                                                            \
    SimProcess sim;                                                                                \
    if (!sim.start(QStringList{QStringLiteral("--no-drift")} + (args)))                            \
        QSKIP("no pseudo-terminal for the module simulator here");                                 \
    ConsoleRig rig(sim.link(), sim.dir());                                                         \
    QVERIFY(rig.open(baud));                                                                       \
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));                            \
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));                                \
    QCOMPARE(sim.command(QStringLiteral("signal 2 25.3")), QStringLiteral("ok"))

} // namespace

class tst_console_faults : public QObject
{
    Q_OBJECT
private slots:
    void faultyReply_data();
    void faultyReply();
    void exceptionReply_data();
    void exceptionReply();
    void exceptionReplyOnTheLine_data();
    void exceptionReplyOnTheLine();
    void moduleRefusal_data();
    void moduleRefusal();
    void portLostWhileOpen();
    void portHeldByAnotherProgram();
};

/// After a fault: with the line good again, a read fills TC with what the
/// module holds and logs its request and reply.
namespace
{
template <class Line, class Rig> void nextGoodRequestWorks(Line& sim, Rig& rig)
{
    QCOMPARE(sim.command(QStringLiteral("fault none")), QStringLiteral("ok"));
    QCOMPARE(sim.command(QStringLiteral("signal 2 -7.4")), QStringLiteral("ok"));
    QCOMPARE(sim.read(QStringLiteral("3 0x29")), QString::number(quint16(-74)));
    QVERIFY2(rig.clickAndWait(QStringLiteral("Command8")), qPrintable(tail(rig.w->monitorText())));
    QCOMPARE(rig.lastReply(), ReplyMinus7_4);
    QCOMPARE(rig.shown(QStringLiteral("TC")), QStringLiteral("-7.4"));
    QVERIFY2(rig.w->monitorText().endsWith(ConsoleRig::sentLines(ReadCh2) +
                                           ConsoleRig::receivedLines(ReplyMinus7_4)),
             qPrintable(tail(rig.w->monitorText())));
}
} // namespace

void tst_console_faults::faultyReply_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("baud");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("bursts"); ///< bursts that end before the bytes are taken

    // In virtual time, and the split reply and the flood also on the real line.
    for (const bool onLine : {false, true}) {
        const char* where = onLine ? ", on the line" : "";
        if (!onLine) {
            QTest::addRow("no reply%s", where) << onLine << QStringList() << "9600"
                                               << "noreply" << int(Silent) << 0;
            QTest::addRow("wrong CRC%s", where) << onLine << QStringList() << "9600"
                                                << "badcrc" << int(Dropped) << 1;
            // A gap shorter than the quiet time stays within one burst.
            QTest::addRow("split, 60 ms gap%s", where) << onLine << QStringList() << "9600"
                                                       << "split 60" << int(Taken) << 1;
        }
        // A longer one ends the first burst, but the second restarts the
        // reply timer before it runs out, so the halves are still taken
        // together.
        QTest::addRow("split, 200 ms gap%s", where) << onLine << QStringList() << "9600"
                                                    << "split 200" << int(Taken) << 2;
        if (!onLine) {
            // Beyond the reply timer each half is taken on its own, and
            // neither is a reply.
            QTest::addRow("split, 1000 ms gap%s", where) << onLine << QStringList() << "9600"
                                                         << "split 1000" << int(Dropped) << 2;
            QTest::addRow("noise before%s", where) << onLine << QStringList() << "9600"
                                                   << "noise-before 16" << int(Dropped) << 1;
            QTest::addRow("noise after%s", where) << onLine << QStringList() << "9600"
                                                  << "noise-after 16" << int(Dropped) << 1;
        }
        // 30,000 bytes overflow the 20,480-byte receive buffer; at 115200
        // baud they take 2.6 s.
        QTest::addRow("flood of 30000 bytes%s", where)
            << onLine << QStringList{QStringLiteral("--baud"), QStringLiteral("115200")} << "115200"
            << "flood 30000" << int(Dropped) << 1;
        if (!onLine)
            QTest::addRow("module restarts mid-reply%s", where)
                << onLine << QStringList() << "9600"
                << "restart-mid" << int(Dropped) << 1;
    }
}

namespace
{
/// Starts nothing: the window's port open at `baud`, station 1 and CH2
/// chosen, CH2 at 25.3 °C.
template <class Rig> void prepare(Rig& rig, const QString& baud)
{
    QVERIFY(rig.open(baud));
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    QCOMPARE(rig.sim->command(QStringLiteral("signal 2 25.3")), QStringLiteral("ok"));
}

template <class Rig> void checkFaultyReply(Rig& rig, const QString& fault, int outcome, int bursts)
{
    auto& sim = *rig.sim;
    // The buffer at the end of each burst.
    QList<int> buffered;
    QObject::connect(rig.w->comm(), &cComm::OnComm, rig.w.get(),
                     [&] { buffered << rig.w->comm()->DataLen(); });
    QSignalSpy burstSpy(rig.w->comm(), &cComm::OnComm);

    // A good read first, so that TC has something to lose.
    QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
    QCOMPARE(rig.shown(QStringLiteral("TC")), QStringLiteral("25.3"));
    QCOMPARE(sim.command(QStringLiteral("signal 2 30.1")), QStringLiteral("ok"));
    QCOMPARE(sim.command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
    buffered.clear();
    rig.replies->clear();
    burstSpy.clear();

    const QString before = rig.w->monitorText();
    rig.button(QStringLiteral("Command8"))->click();
    QCOMPARE(rig.shown(QStringLiteral("TC")), QString()); // the read button cleared it
    const QStringList cleared = rig.snapshot();
    QVERIFY(rig.waitFor([&] { return sim.requests().size() == 2; }, 5000));
    QCOMPARE(sim.lastRequest(), ReadCh2);

    switch (Outcome(outcome)) {
    case Silent:
        rig.pass(1500); // three times what a reply takes to be handled
        QCOMPARE(burstSpy.size(), 0);
        break;
    case Dropped:
        QVERIFY2(rig.waitFor(
                     [&] { return burstSpy.size() >= bursts && !rig.w->replyTimer()->isActive(); },
                     20000),
                 qPrintable(QStringLiteral("%1 bursts, reply timer %2")
                                .arg(burstSpy.size())
                                .arg(rig.w->replyTimer()->isActive() ? "running" : "stopped")));
        QCOMPARE(rig.w->comm()->DataLen(), 0); // taken, and dropped
        break;
    case Taken:
        QVERIFY2(rig.waitFor([&] { return !rig.replies->isEmpty(); }, 10000),
                 qPrintable(tail(rig.w->monitorText())));
        break;
    }

    if (outcome == Taken) {
        QCOMPARE(rig.replies->size(), 1);
        QCOMPARE(rig.lastReply(), Reply30_1);
        QCOMPARE(rig.shown(QStringLiteral("TC")), QStringLiteral("30.1"));
        QCOMPARE(rig.w->monitorText(),
                 before + ConsoleRig::sentLines(ReadCh2) + ConsoleRig::receivedLines(Reply30_1));
    } else {
        // Nothing but the request on the monitor, and no field changed.
        QCOMPARE(rig.replies->size(), 0);
        QCOMPARE(rig.snapshot(), cleared);
        QCOMPARE(rig.w->monitorText(), before + ConsoleRig::sentLines(ReadCh2));
    }
    if (fault.startsWith(QLatin1String("flood"))) {
        // The burst fills the receive buffer to the byte and no further.
        QVERIFY(!buffered.isEmpty());
        QCOMPARE(*std::max_element(buffered.cbegin(), buffered.cend()), cComm::RecvBufferSize);
    }
    QCOMPARE(rig.messages, QStringList());
    QVERIFY(rig.w->comm()->PortOpen());

    nextGoodRequestWorks(sim, rig);
}
} // namespace

void tst_console_faults::faultyReply()
{
    QFETCH(bool, onLine);
    QFETCH(QStringList, args);
    QFETCH(QString, baud);
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(int, bursts);
    onRig(onLine, QStringList{QStringLiteral("--no-drift")} + args, [&](auto& rig) {
        prepare(rig, baud);
        if (QTest::currentTestFailed())
            return;
        checkFaultyReply(rig, fault, outcome, bursts);
    });
}

// An exception reply is logged with a line naming the exception and fills
// nothing, whatever the request was.
void tst_console_faults::exceptionReply_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("line");

    const QString read = QStringLiteral("Command8");
    const QString ch2 = QStringLiteral("CHx=CH2");
    const QString prefix = QStringLiteral("异常应答: 功能码 03, 异常码 ");
    QTest::newRow("01 illegal function") << 1 << ch2 << read << ReadCh2 << "01 83 01 80 F0"
                                         << prefix + "01 非法功能码 (illegal function)";
    QTest::newRow("02 illegal data address") << 2 << ch2 << read << ReadCh2 << "01 83 02 C0 F1"
                                             << prefix + "02 非法数据地址 (illegal data address)";
    QTest::newRow("03 illegal data value") << 3 << ch2 << read << ReadCh2 << "01 83 03 01 31"
                                           << prefix + "03 非法数据值 (illegal data value)";
    QTest::newRow("04 server device failure") << 4 << ch2 << read << ReadCh2 << "01 83 04 40 F3"
                                              << prefix + "04 从站设备故障 (server device failure)";
    QTest::newRow("05 acknowledge")
        << 5 << ch2 << read << ReadCh2 << "01 83 05 81 33" << prefix + "05 确认 (acknowledge)";
    QTest::newRow("06 server device busy") << 6 << ch2 << read << ReadCh2 << "01 83 06 C1 32"
                                           << prefix + "06 从站设备忙 (server device busy)";
    QTest::newRow("07 not a standard code") << 7 << ch2 << read << ReadCh2 << "01 83 07 00 F2"
                                            << prefix + "07 未知异常 (unknown exception)";
    QTest::newRow("08 memory parity error") << 8 << ch2 << read << ReadCh2 << "01 83 08 40 F6"
                                            << prefix + "08 存储奇偶校验错误 (memory parity error)";
    QTest::newRow("0A gateway path unavailable")
        << 10 << ch2 << read << ReadCh2 << "01 83 0A C1 37"
        << prefix + "0A 网关路径不可用 (gateway path unavailable)";
    QTest::newRow("0B gateway target failed")
        << 11 << ch2 << read << ReadCh2 << "01 83 0B 00 F7"
        << prefix + "0B 网关目标设备无响应 (gateway target device failed to respond)";
    QTest::newRow("FF not a standard code") << 255 << ch2 << read << ReadCh2 << "01 83 FF 01 70"
                                            << prefix + "FF 未知异常 (unknown exception)";

    // Other decodings: the exception must reach none of them.
    const QString line02 = QStringLiteral("02 非法数据地址 (illegal data address)");
    QTest::newRow("02 to the baud read") << 2 << "bt=1200"
                                         << "Command7"
                                         << "01 03 00 1F 00 01 B5 CC"
                                         << "01 83 02 C0 F1" << prefix + line02;
    QTest::newRow("02 to the reset, no confirmation") << 2 << ""
                                                      << "Command28"
                                                      << "01 06 01 09 5A A5 A2 EF"
                                                      << "01 86 02 C3 A1"
                                                      << "异常应答: 功能码 06, 异常码 " + line02;
    QTest::newRow("02 to the input type read") << 2 << "CHx=CH3"
                                               << "Command12"
                                               << "01 03 00 DE 00 01 E4 30"
                                               << "01 83 02 C0 F1" << prefix + line02;
    QTest::newRow("02 to the converter read") << 2 << "CHx=CH3;IN_Type=4~20mA"
                                              << "Command18"
                                              << "01 03 01 92 00 01 24 1B"
                                              << "01 83 02 C0 F1" << prefix + line02;
    QTest::newRow("02 to the protocol-2 read") << 2 << "CHx=CH3;IN_Type=4~20mA"
                                               << "Command46"
                                               << "01 04 00 02 00 01 90 0A"
                                               << "01 84 02 C2 C1"
                                               << "异常应答: 功能码 04, 异常码 " + line02;
    QTest::newRow("02 to the auto-send read") << 2 << ""
                                              << "Command2"
                                              << "01 03 00 05 00 01 94 0B"
                                              << "01 83 02 C0 F1" << prefix + line02;
    QTest::newRow("02 to the module temperature") << 2 << ""
                                                  << "Command25"
                                                  << "00 03 00 20 00 01 84 11"
                                                  << "00 83 02 91 31" << prefix + line02;
}

namespace
{
template <class Line, class Rig>
void checkException(Line& sim, Rig& rig, int code, const QString& inputs, const QString& button,
                    const QString& frame, const QString& reply, const QString& line)
{
    for (const QString& item : inputs.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList kv = item.split(QLatin1Char('='));
        QVERIFY2(rig.set(kv[0], kv[1]), qPrintable(item));
    }
    QCOMPARE(sim.command(QStringLiteral("fault exception %1").arg(code)), QStringLiteral("ok"));

    const QString before = rig.w->monitorText();
    rig.button(button)->click();
    const QStringList cleared = rig.snapshot();
    QVERIFY2(rig.waitFor([&] { return !rig.replies->isEmpty(); }, 10000),
             qPrintable(tail(rig.w->monitorText())));
    QCOMPARE(sim.lastRequest(), frame);
    QCOMPARE(rig.lastReply(), reply);
    QCOMPARE(rig.w->monitorText(), before + ConsoleRig::sentLines(frame) +
                                       ConsoleRig::receivedLines(reply) + line +
                                       QStringLiteral("\r\n"));
    QCOMPARE(rig.snapshot(), cleared);
    QCOMPARE(rig.messages, QStringList());

    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    nextGoodRequestWorks(sim, rig);
}
} // namespace

// In virtual time, against the simulated module on the fake backend.
void tst_console_faults::exceptionReply()
{
    QFETCH(int, code);
    QFETCH(QString, inputs);
    QFETCH(QString, button);
    QFETCH(QString, frame);
    QFETCH(QString, reply);
    QFETCH(QString, line);
    VirtualRig rig;
    QVERIFY(rig.start(QStringList{QStringLiteral("--no-drift")}));
    QVERIFY(rig.open(QStringLiteral("9600")));
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    QCOMPARE(rig.sim->command(QStringLiteral("signal 2 25.3")), QStringLiteral("ok"));
    checkException(*rig.sim, rig, code, inputs, button, frame, reply, line);
}

// The same on the real line, against the simulator on a pseudo-terminal.
void tst_console_faults::exceptionReplyOnTheLine_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("line");
    // Two rows of the table above: a read of a value, and a write's refusal.
    const QString line02 = QStringLiteral("02 非法数据地址 (illegal data address)");
    QTest::newRow("02 illegal data address")
        << 2 << "CHx=CH2"
        << "Command8" << ReadCh2 << "01 83 02 C0 F1"
        << QStringLiteral("异常应答: 功能码 03, 异常码 ") + line02;
    QTest::newRow("02 to the reset, no confirmation")
        << 2 << ""
        << "Command28"
        << "01 06 01 09 5A A5 A2 EF"
        << "01 86 02 C3 A1" << QStringLiteral("异常应答: 功能码 06, 异常码 ") + line02;
}

void tst_console_faults::exceptionReplyOnTheLine()
{
    QFETCH(int, code);
    QFETCH(QString, inputs);
    QFETCH(QString, button);
    QFETCH(QString, frame);
    QFETCH(QString, reply);
    QFETCH(QString, line);
    START_RIG(sim, rig, QStringList(), QStringLiteral("9600"));
    checkException(sim, rig, code, inputs, button, frame, reply, line);
}

// The module's own refusals come back as exception replies: the value is not
// taken, and the monitor says why.
void tst_console_faults::moduleRefusal_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("inputs");
    QTest::addColumn<int>("waitMs");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("reg");
    QTest::addColumn<QString>("raw");

    const QString value =
        QStringLiteral("异常应答: 功能码 06, 异常码 03 非法数据值 (illegal data value)");
    for (const bool onLine : {false, true})
        QTest::addRow("offset 20 is outside -12.8..12.7%s", onLine ? ", on the line" : "")
            << onLine << "CHx=CH1;tadjust=20" << 0 << "Command9"
            << "01 06 02 F8 00 C8 08 15"
            << "01 86 03 02 61" << value << "3 0x2F8"
            << "0";
    QTest::newRow("station 0") << false << "fhGPRSaddr=0" << 0 << "Command21"
                               << "01 06 00 1E 00 00 E9 CC"
                               << "01 86 03 02 61" << value << "3 0x1E"
                               << "1";
    // The reset is taken only within 2 s of power-up; later it is refused and
    // no confirmation is shown.
    QTest::newRow("reset after 2 s")
        << false << "" << 2500 << "Command28"
        << "01 06 01 09 5A A5 A2 EF"
        << "01 86 04 43 A3"
        << "异常应答: 功能码 06, 异常码 04 从站设备故障 (server device failure)"
        << "3 0x1F"
        << "5";
}

void tst_console_faults::moduleRefusal()
{
    QFETCH(bool, onLine);
    QFETCH(QString, inputs);
    QFETCH(int, waitMs);
    QFETCH(QString, button);
    QFETCH(QString, frame);
    QFETCH(QString, reply);
    QFETCH(QString, line);
    QFETCH(QString, reg);
    QFETCH(QString, raw);
    onRig(onLine, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        prepare(rig, QStringLiteral("9600"));
        if (QTest::currentTestFailed())
            return;
        for (const QString& item : inputs.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
            const QStringList kv = item.split(QLatin1Char('='));
            QVERIFY2(rig.set(kv[0], kv[1]), qPrintable(item));
        }
        if (waitMs > 0)
            rig.pass(waitMs);

        const QString before = rig.w->monitorText();
        QVERIFY2(rig.clickAndWait(button), qPrintable(tail(rig.w->monitorText())));
        QCOMPARE(rig.sim->lastRequest(), frame);
        QCOMPARE(rig.lastReply(), reply);
        QCOMPARE(rig.w->monitorText(), before + ConsoleRig::sentLines(frame) +
                                           ConsoleRig::receivedLines(reply) + line +
                                           QStringLiteral("\r\n"));
        QCOMPARE(rig.sim->read(reg), raw);
        if (button == QLatin1String("Command28")) {
            // The refused reset is told in words, not by the exception's name alone.
            QCOMPARE(
                rig.messages,
                QStringList{
                    frmMain::AppTitle() +
                    QStringLiteral("|模块拒绝了复位通信参数：模块只在上电后 2 秒内接受这个命令。\n"
                                   "请给模块断电再上电，并在上电后 2 秒内按“复位通信参数”。")});
            rig.messages.clear();
        }
        QCOMPARE(rig.messages, QStringList());

        QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
        nextGoodRequestWorks(*rig.sim, rig);
    });
}

// The terminal goes away while the port is open and a request is waiting for
// its reply: the window closes the port, says so once on the monitor and in a
// message, keeps the cleared field empty, refuses requests until the port is
// opened again, and then works.
void tst_console_faults::portLostWhileOpen()
{
    START_RIG(sim, rig, QStringList(), QStringLiteral("9600"));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
    QCOMPARE(rig.shown(QStringLiteral("TC")), QStringLiteral("25.3"));
    QCOMPARE(sim.command(QStringLiteral("fault noreply")), QStringLiteral("ok"));
    rig.button(QStringLiteral("Command8"))->click();
    QTRY_COMPARE_WITH_TIMEOUT(sim.requests().size(), 2, 5000);
    const QStringList cleared = rig.snapshot();
    const QString before = rig.w->monitorText();

    QCOMPARE(sim.command(QStringLiteral("unplug")), QStringLiteral("ok"));
    QVERIFY2(
        QTest::qWaitFor([&] { return !rig.messages.isEmpty(); }, 10000),
        qPrintable(QStringLiteral("the lost terminal was not told within 10 s; port open: %1; %2")
                       .arg(rig.w->comm()->PortOpen() ? "yes" : "no", tail(rig.w->monitorText()))));
    QVERIFY(!rig.w->comm()->PortOpen());
    QCOMPARE(rig.messages.size(), 1);
    QVERIFY2(rig.messages[0].startsWith(frmMain::AppTitle() + QStringLiteral("|串口连接已丢失")),
             qPrintable(rig.messages[0]));
    QCOMPARE(rig.w->monitorText(), before + QStringLiteral("串口已关闭: 串口已断开\r\n"));
    // The port controls show the port closed.
    QVERIFY(rig.button(QStringLiteral("cmdOpenPort"))->isEnabled());
    QVERIFY(!rig.button(QStringLiteral("cmdClosePort"))->isEnabled());
    QVERIFY(rig.combo("ComboPort")->isEnabled());
    QVERIFY(rig.combo("Combt")->isEnabled());
    // Told once, not at every poll.
    QTest::qWait(500);
    QCOMPARE(rig.messages.size(), 1);
    QCOMPARE(rig.snapshot(), cleared);
    QCOMPARE(rig.replies->size(), 1);

    // A request now is refused, with nothing written or logged.
    const QString lost = rig.w->monitorText();
    rig.button(QStringLiteral("Command8"))->click();
    QCOMPARE(rig.messages.size(), 2);
    QCOMPARE(rig.messages[1], frmMain::AppTitle() + QStringLiteral("|串口未打开!"));
    QCOMPARE(rig.w->monitorText(), lost);

    // The terminal comes back at the same link; opening the port again works.
    QVERIFY(sim.command(QStringLiteral("plug")).startsWith(QLatin1String("ok")));
    QVERIFY(rig.open(QStringLiteral("9600")));
    rig.messages.clear();
    nextGoodRequestWorks(sim, rig);
    QCOMPARE(rig.messages, QStringList());
}

void tst_console_faults::portHeldByAnotherProgram()
{
    SimProcess sim;
    if (!sim.start({QStringLiteral("--no-drift")}))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    QCOMPARE(rig.messages, QStringList());
    // Another program takes the line's lock, as the client does: the
    // console's open is refused, and the message names the port and who
    // holds it.
    QProcess other;
    other.start(QStringLiteral("flock"),
                {QStringLiteral("-xF"), sim.path(), QStringLiteral("sleep"), QStringLiteral("30")});
    QVERIFY(other.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return !serial::PortLock::holder(sim.path()).isEmpty(); }, 5000));
    QVERIFY(!rig.open());
    QCOMPARE(rig.messages.size(), 1);
    const QString holder = QStringLiteral("PID %1").arg(other.processId());
    QVERIFY2(rig.messages[0].contains(QStringLiteral("COM1")) &&
                 rig.messages[0].contains(QStringLiteral("串口已被其他程序占用（")) &&
                 rig.messages[0].contains(holder),
             qPrintable(rig.messages[0]));
    QVERIFY(sim.requests().isEmpty());
    // Let go, the port opens and the module answers.
    other.kill();
    QVERIFY(other.waitForFinished());
    rig.messages.clear();
    QVERIFY(rig.open());
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    QCOMPARE(sim.command(QStringLiteral("signal 2 25.3")), QStringLiteral("ok"));
    QVERIFY(rig.clickAndWait(QStringLiteral("Command8")));
    QCOMPARE(rig.shown(QStringLiteral("TC")), QStringLiteral("25.3"));
    QCOMPARE(rig.messages, QStringList());
}

QTEST_MAIN(tst_console_faults)
#include "tst_console_faults.moc"
