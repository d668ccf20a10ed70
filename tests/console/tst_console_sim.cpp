// The console's own window and serial port object against the module
// simulator (its logic on the fake backend in virtual time, and end to end on
// a pseudo-terminal): every request button's frame as the module receives it,
// the register it reads or writes, and what the reply shows.
#include "simline.h"
#include "simprocess.h"

#include "requests.h"

#include <QSet>
#include <QtTest>

#include <vector>

namespace
{

/// One press of a request button against a fresh module.
struct Row {
    const char* tag;
    QStringList args; ///< simulator options (always with --no-drift)
    QString inputs;   ///< "Name=value;..." controls set before the press;
                      ///< Combt, StopBit and Parity open the port
    QString setup;    ///< control commands run before the press, ";"-separated
    QString before;   ///< buttons pressed (each answered) before it
    QString button;
    QString frame;    ///< the frame the module must receive, CRC included
    QString reg;      ///< a register checked after the reply ("3 0x29")
    qint64 raw;       ///< what the module holds there
    QString readBack; ///< a read pressed after a write
    QString field;    ///< the control the reply fills ("message": a message box)
    QString shown;    ///< what it shows
    QString mav;      ///< the MAV caption, when the reply sets it
};

const QString Station1 = QStringLiteral("Slaveaddr=1");

// Registers are given as the module reports them: 16-bit values unsigned
// (-2048 is 63488), the 32-bit forms signed.
const std::vector<Row>& rows()
{
    // clang-format off
    static const std::vector<Row> table = {
        // Station address and line settings.
        {"Command20 reads the station address", {}, "", "", "", "Command20",
         "01 03 00 1E 00 01 E4 0C", "3 0x1E", 1, "", "fhGPRSaddr", "1", ""},
        {"Command20 at station 247", {"--station", "247"}, "Slaveaddr=247", "", "", "Command20",
         "F7 03 00 1E 00 01 F0 9A", "3 0x1E", 247, "", "fhGPRSaddr", "247", ""},
        {"Command7 reads 9600", {}, "", "", "", "Command7", "01 03 00 1F 00 01 B5 CC", "3 0x1F", 5,
         "", "bt", "9600", ""},
        {"Command7 at 19200", {"--baud", "19200"}, "Combt=19200", "", "", "Command7",
         "01 03 00 1F 00 01 B5 CC", "3 0x1F", 6, "", "bt", "19200", ""},
        {"Command55 reads odd parity", {"--parity", "odd"}, "Parity=Odd", "", "", "Command55",
         "01 03 00 23 00 01 75 C0", "3 0x23", 1, "", "usart_PS", "ODD", ""},
        {"Command65 reads two stop bits", {"--stop", "2"}, "StopBit=2", "", "", "Command65",
         "01 03 00 22 00 01 24 00", "3 0x22", 2, "", "usart_stop", "2.0", ""},

        // Module readings.
        {"Command36 hardware number 65535", {"--id", "65535"}, "", "", "", "Command36",
         "01 03 00 21 00 01 D4 00", "3 0x21", 65535, "", "random_ID", "65535", ""},
        {"Command25 goes to station 00", {}, "Slaveaddr=7", "module-temp 21.7", "", "Command25",
         "00 03 00 20 00 01 84 11", "3 0x20", 217, "", "NtcTemp", "21.7", ""},
        {"Command25 error value", {}, "", "module-temp -204.8", "", "Command25",
         "00 03 00 20 00 01 84 11", "3 0x20", 63488, "", "NtcTemp", "错误", ""},
        {"Command11 hundredths of CH1", {}, "", "signal 1 25.37", "", "Command11",
         "01 03 02 A8 00 02 44 53", "3 0x2A8", 2537, "", "tempdata", "25.37", ""},

        // Auto-send group (hidden).
        {"Command2 auto-send off", {}, "", "", "", "Command2", "01 03 00 05 00 01 94 0B",
         "3 0x05", 0, "", "autosenden", "#000000", ""},
        {"Command24 protocol 1", {}, "", "", "", "Command24", "01 03 00 07 00 01 35 CB", "3 0x07",
         0, "", "protocol", "协议1", ""},
        {"Command26 interval", {}, "", "", "", "Command26", "01 03 00 06 00 01 64 0B", "3 0x06",
         10, "", "SNEDTIME", "10", ""},

        // Channel reads.
        {"Command8 CH2 25.3", {}, "CHx=CH2", "signal 2 25.3", "", "Command8",
         "01 03 00 29 00 01 55 C2", "3 0x29", 253, "", "TC", "25.3", ""},
        {"Command8 CH1 -0.5", {}, "CHx=CH1", "signal 1 -0.5", "", "Command8",
         "01 03 00 28 00 01 04 02", "3 0x28", 65531, "", "TC", "-0.5", ""},
        {"Command8 CH4 open sensor", {}, "CHx=CH4", "open-sensor 4 on", "", "Command8",
         "01 03 00 2B 00 01 F4 02", "3 0x2B", 63488, "", "TC", "错误", ""},
        {"Command8 at station 00", {}, "Slaveaddr=0;CHx=CH1", "signal 1 23.5", "", "Command8",
         "00 03 00 28 00 01 05 D3", "3 0x28", 235, "", "TC", "23.5", ""},
        {"Command12 CH3 4~20mA", {}, "CHx=CH3", "", "", "Command12", "01 03 00 DE 00 01 E4 30",
         "3 0xDE", 0x42, "", "IN_Type", "4~20mA", ""},
        {"Command12 CH2 K", {}, "CHx=CH2", "", "", "Command12", "01 03 00 DD 00 01 14 30", "3 0xDD",
         0x10, "", "IN_Type", "K", ""},
        {"Command10 offset CH1", {}, "CHx=CH1", "", "", "Command10", "01 03 02 F8 00 01 04 43",
         "3 0x2F8", 0, "", "tadjust", "0", ""},
        {"Command14 upper limit CH1", {}, "CHx=CH1", "", "", "Command14",
         "01 03 00 3C 00 01 44 06", "3 0x3C", 1000, "", "Conversion_H", "100", ""},
        {"Command16 lower limit CH4", {}, "CHx=CH4", "", "", "Command16",
         "01 03 00 53 00 01 74 1B", "3 0x53", 0, "", "Conversion_L", "0", ""},
        {"Command35 rate CH2", {}, "CHx=CH2", "", "", "Command35", "01 03 02 59 00 01 55 A1",
         "3 0x259", 0, "", "UP_speed1", "20HZ", ""},
        {"Command18 CH3 4~20mA at 20 mA", {}, "CHx=CH3;IN_Type=4~20mA", "signal 3 20", "",
         "Command18", "01 03 01 92 00 01 24 1B", "3 0x192", 20000, "", "ADCH1", "20000",
         "20.000mA"},
        {"Command18 CH3 4~20mA open loop", {}, "CHx=CH3;IN_Type=4~20mA", "open-sensor 3 on", "",
         "Command18", "01 03 01 92 00 01 24 1B", "3 0x192", 0x7FF0, "", "ADCH1", "错误", "开路"},
        // A thermocouple's reading is not converted: MAV keeps what the read
        // button put there. 0.041 mV/K × (250 - 28.5) K = 9.0815 mV, in 10 uV.
        {"Command18 CH2 thermocouple", {}, "CHx=CH2;IN_Type=K", "", "", "Command18",
         "01 03 01 91 00 01 D4 1B", "3 0x191", 908, "", "ADCH1", "908", "---"},
        {"Command18 32-bit form", {"--types", "20,10,42,23"}, "CHx=CH1;IN_Type=0~15mV;AD_High=1",
         "signal 1 0.0025", "", "Command18", "01 03 03 34 00 02 85 81", "3 0x334", 25, "",
         "ADCH1", "25", "0.002mV"},
        {"Command47 CH4 ±100mV at zero", {}, "CHx=CH4;IN_Type=±100mV", "signal 4 0", "",
         "Command47", "01 03 00 03 00 01 74 0A", "3 0x03", 32767, "", "CH_data16Bit", "32767",
         "0.00mV"},
        {"Command47 CH3 4~20mA at 12 mA", {}, "CHx=CH3;IN_Type=4~20mA", "signal 3 12", "",
         "Command47", "01 03 00 02 00 01 25 CA", "3 0x02", 32768, "", "CH_data16Bit", "32768",
         "12.000mA"},
        {"Command46 CH4 ±100mV at -50", {}, "CHx=CH4;IN_Type=±100mV", "signal 4 -50", "",
         "Command46", "01 04 00 03 00 01 C1 CA", "4 0x03", 49152, "", "CH_data16BitX2", "49152",
         "-50.00mV"},
        {"Command46 CH3 4~20mA full scale", {}, "CHx=CH3;IN_Type=4~20mA", "signal 3 20", "",
         "Command46", "01 04 00 02 00 01 90 0A", "4 0x02", 65535, "", "CH_data16BitX2", "65535",
         "20.000mA"},

        // Writes: the echo, the register, and the value read back.
        {"Command21 new station 5", {}, "fhGPRSaddr=5", "", "", "Command21",
         "01 06 00 1E 00 05 29 CF", "3 0x1E", 5, "Command20", "fhGPRSaddr", "5", ""},
        {"Command6 baud 19200", {}, "bt=19200", "", "", "Command6", "01 06 00 1F 00 06 38 0E",
         "3 0x1F", 6, "Command7", "bt", "19200", ""},
        {"Command60 parity EVEN", {}, "usart_PS=EVEN", "", "", "Command60",
         "01 06 00 23 00 02 F9 C1", "3 0x23", 2, "Command55", "usart_PS", "EVEN", ""},
        {"Command64 stop bits 2.0", {}, "usart_stop=2.0", "", "", "Command64",
         "01 06 00 22 00 02 A8 01", "3 0x22", 2, "Command65", "usart_stop", "2.0", ""},
        {"Command19 auto-send on", {}, "", "", "", "Command19", "01 06 00 05 00 01 58 0B",
         "3 0x05", 1, "Command2", "autosenden", "#ff0000", ""},
        {"Command22 auto-send off", {}, "", "", "Command19", "Command22",
         "01 06 00 05 00 00 99 CB", "3 0x05", 0, "Command2", "autosenden", "#000000", ""},
        {"Command3 protocol 2", {}, "protocol=协议2", "", "", "Command3", "01 06 00 07 00 01 F9 CB",
         "3 0x07", 1, "Command24", "protocol", "协议2", ""},
        {"Command27 interval 300", {}, "SNEDTIME=300", "", "", "Command27",
         "01 06 00 06 01 2C 69 86", "3 0x06", 300, "Command26", "SNEDTIME", "300", ""},
        {"Command13 K on CH2", {"--types", "00,00,42,23"}, "CHx=CH2;IN_Type=K", "", "",
         "Command13", "01 06 00 DD 00 10 18 3C", "3 0xDD", 0x10, "Command12", "IN_Type", "K", ""},
        {"Command34 600HZ on CH4", {}, "CHx=CH4;UP_speed1=600HZ", "", "", "Command34",
         "01 06 02 5B 00 05 39 A2", "3 0x25B", 5, "Command35", "UP_speed1", "600HZ", ""},
        {"Command9 offset -1.5 on CH1", {}, "CHx=CH1;tadjust=-1.5", "", "", "Command9",
         "01 06 02 F8 FF F1 89 F7", "3 0x2F8", 65521, "Command10", "tadjust", "-1.5", ""},
        {"Command15 upper 250.5 on CH2", {}, "CHx=CH2;Conversion_H=250.5", "", "", "Command15",
         "01 06 00 3D 09 C9 DE 00", "3 0x3D", 2505, "Command14", "Conversion_H", "250.5", ""},
        {"Command17 lower -20 on CH3", {}, "CHx=CH3;Conversion_L=-20", "", "", "Command17",
         "01 06 00 52 FF 38 68 39", "3 0x52", 65336, "Command16", "Conversion_L", "-20", ""},

        // Module control. The reset is accepted within 2 s of a restart and
        // puts the module back on station 1 at once; its echo is confirmed.
        {"Command28 reset within 2 s", {"--station", "7"}, "Slaveaddr=7", "restart", "",
         "Command28", "07 06 01 09 5A A5 A2 89", "3 0x1E", 1, "", "message", "复位成功", ""},
        {"Command38 restart", {}, "", "", "", "Command38", "01 06 00 25 A5 5A 63 6A", "3 0x1F", 5,
         "", "", "", ""},
    };
    // clang-format on
    return table;
}

QMap<QString, QString> parseInputs(const QString& text)
{
    QMap<QString, QString> out;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int eq = int(item.indexOf(QLatin1Char('=')));
        out.insert(item.left(eq), item.mid(eq + 1));
    }
    return out;
}

bool isLineSetting(const QString& name)
{
    return name == QLatin1String("Combt") || name == QLatin1String("StopBit") ||
           name == QLatin1String("Parity");
}

/// The monitor's last lines, for failure messages.
QString tail(const QString& monitor)
{
    return QStringLiteral("monitor ends: ") + monitor.right(160);
}

} // namespace

class tst_console_sim : public QObject
{
    Q_OBJECT
private slots:
    void requestPath_data();
    void requestPath();
    void tableCoversEveryRequestButton();
    void everyButton_data();
    void everyButton();
    void everyButtonOnTheLine_data();
    void everyButtonOnTheLine();
    void restartTakesStoredLineSettings();
};

// The baud-rate read at station 1: the frame, its reply, and what the two do
// to the monitor and to bt, for a good reply, one with a wrong last byte and
// one that arrives in two pieces 60 ms apart.
void tst_console_sim::requestPath_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("replyTaken");
    QTest::newRow("good reply") << false << "none" << true;
    QTest::newRow("wrong last byte") << false << "badcrc" << false;
    QTest::newRow("two pieces 60 ms apart") << false << "split 60" << true;
    QTest::newRow("two pieces 60 ms apart, on the line") << true << "split 60" << true;
}

void tst_console_sim::requestPath()
{
    QFETCH(bool, onLine);
    QFETCH(QString, fault);
    QFETCH(bool, replyTaken);
    onRig(onLine, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        QSignalSpy bursts(rig.w->comm(), &cComm::OnComm);
        QVERIFY(rig.open(QStringLiteral("9600")));
        QCOMPARE(rig.sim->command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        // bt shows another rate first, so that only a decoded reply can make it 9600.
        QVERIFY(rig.set(QStringLiteral("bt"), QStringLiteral("1200")));
        const QString before = rig.w->monitorText();

        rig.button(QStringLiteral("Command7"))->click();
        QCOMPARE(rig.w->PendingCmd, 10); // the baud read's code
        const QString sent = ConsoleRig::sentLines(QStringLiteral("01 03 00 1F 00 01 B5 CC"));
        QCOMPARE(rig.w->monitorText(), before + sent);
        QVERIFY(rig.waitFor(
            [&] { return rig.sim->lastRequest() == QStringLiteral("01 03 00 1F 00 01 B5 CC"); },
            5000));

        if (replyTaken) {
            QVERIFY2(rig.waitFor([&] { return !rig.replies->isEmpty(); }, 10000),
                     qPrintable(tail(rig.w->monitorText())));
            QCOMPARE(rig.replies->size(), 1);
            QCOMPARE(rig.lastReply(), QStringLiteral("01 03 02 00 05 78 47"));
            QCOMPARE(rig.w->monitorText(),
                     before + sent +
                         ConsoleRig::receivedLines(QStringLiteral("01 03 02 00 05 78 47")));
            QVERIFY(rig.w->monitorText().endsWith(QStringLiteral(
                "发送: \r\n01 03 00 1F 00 01 B5 CC\r\n接收: \r\n01 03 02 00 05 78 47\r\n")));
            QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("9600"));
        } else {
            // The reply arrives, its burst ends, the reply timer runs out and the
            // bytes are taken: then nothing may have changed.
            QVERIFY(rig.waitFor(
                [&] { return !bursts.isEmpty() && !rig.w->replyTimer()->isActive(); }, 10000));
            QCOMPARE(rig.w->comm()->DataLen(), 0);
            QCOMPARE(rig.replies->size(), 0);
            QCOMPARE(rig.w->monitorText(), before + sent);
            // The read emptied the list before it sent: no earlier rate stands
            // there as if it were the answer.
            QCOMPARE(rig.shown(QStringLiteral("bt")), QString());
        }
        QCOMPARE(rig.messages, QStringList());
    });
}

void tst_console_sim::tableCoversEveryRequestButton()
{
    QSet<QString> pressed;
    for (const Row& r : rows())
        pressed << r.button;
    for (const QString& button : protocol::requestButtons())
        QVERIFY2(pressed.contains(button), qPrintable(button + QStringLiteral(" has no row")));
}

void tst_console_sim::everyButton_data()
{
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(rows().size()); ++i)
        QTest::newRow(rows()[size_t(i)].tag) << i;
}

namespace
{
/// Presses the row's button on `rig`, over the line to `sim`.
template <class Line, class Rig> void pressButton(const Row& r, Line& sim, Rig& rig)
{
    QMap<QString, QString> inputs = parseInputs(Station1 + QLatin1Char(';') + r.inputs);
    QVERIFY(rig.open(inputs.value(QStringLiteral("Combt"), QStringLiteral("9600")),
                     inputs.value(QStringLiteral("StopBit"), QStringLiteral("1")),
                     inputs.value(QStringLiteral("Parity"), QStringLiteral("None"))));
    for (auto it = inputs.cbegin(); it != inputs.cend(); ++it) {
        if (!isLineSetting(it.key()))
            QVERIFY2(rig.set(it.key(), it.value()), qPrintable(it.key() + '=' + it.value()));
    }
    for (const QString& command : r.setup.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString answer = sim.command(command);
        QVERIFY2(answer.startsWith(QLatin1String("ok")), qPrintable(command + " -> " + answer));
    }
    const QStringList before = r.before.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& button : before)
        QVERIFY2(rig.clickAndWait(button), qPrintable(button + " got no reply"));

    // The press: the module receives exactly this frame, once, and the monitor
    // shows it followed by the reply.
    QVERIFY2(rig.clickAndWait(r.button), qPrintable(tail(rig.w->monitorText())));
    rig.waitFor([&] { return sim.lastRequest() == r.frame; }, 5000);
    QCOMPARE(sim.lastRequest(), r.frame);
    QCOMPARE(sim.requests().size(), before.size() + 1);
    const QString reply = rig.lastReply();
    if (r.frame.mid(3, 2) == QLatin1String("06"))
        QCOMPARE(reply, r.frame); // a write is confirmed by its echo
    QVERIFY2(rig.w->monitorText().endsWith(ConsoleRig::sentLines(r.frame) +
                                           ConsoleRig::receivedLines(reply)),
             qPrintable(tail(rig.w->monitorText())));

    if (!r.reg.isEmpty())
        QCOMPARE(sim.read(r.reg), QString::number(r.raw));
    if (!r.readBack.isEmpty())
        QVERIFY2(rig.clickAndWait(r.readBack), qPrintable(r.readBack + " got no reply"));

    if (r.field == QLatin1String("message")) {
        QCOMPARE(rig.messages, QStringList{frmMain::AppTitle() + QLatin1Char('|') + r.shown});
    } else {
        QCOMPARE(rig.messages, QStringList());
        if (!r.field.isEmpty())
            QCOMPARE(rig.shown(r.field), r.shown);
    }
    if (!r.mav.isEmpty())
        QCOMPARE(rig.shown(QStringLiteral("MAV")), r.mav);
}
} // namespace

// In virtual time, against the simulated module on the fake backend.
void tst_console_sim::everyButton()
{
    QFETCH(int, row);
    const Row& r = rows()[size_t(row)];
    VirtualRig rig;
    QVERIFY(rig.start(QStringList{QStringLiteral("--no-drift")} + r.args));
    pressButton(r, *rig.sim, rig);
}

void tst_console_sim::everyButtonOnTheLine_data()
{
    // The rows on other line settings than the default, and the first.
    QTest::addColumn<int>("row");
    for (int i = 0; i < int(rows().size()); ++i) {
        if (i == 0 || !rows()[size_t(i)].args.isEmpty())
            QTest::newRow(rows()[size_t(i)].tag) << i;
    }
}

// The same on the real line, against the simulator on a pseudo-terminal.
void tst_console_sim::everyButtonOnTheLine()
{
    QFETCH(int, row);
    const Row& r = rows()[size_t(row)];
    SimProcess sim;
    if (!sim.start(QStringList{QStringLiteral("--no-drift")} + r.args))
        QSKIP("no pseudo-terminal for the module simulator here");
    ConsoleRig rig(sim.link(), sim.dir());
    pressButton(r, sim, rig);
}

// New line settings written to the module take effect when it restarts: the
// restart is echoed at the old rate, the old rate then gets no answer, and the
// console reaches the module again once its port is opened at the new rate.
void tst_console_sim::restartTakesStoredLineSettings()
{
    onRig(false, QStringList{QStringLiteral("--no-drift")}, [&](auto& rig) {
        QVERIFY(rig.open(QStringLiteral("9600")));
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        QVERIFY(rig.set(QStringLiteral("bt"), QStringLiteral("19200")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command6")));
        QCOMPARE(rig.lastReply(), QStringLiteral("01 06 00 1F 00 06 38 0E"));
        QVERIFY(rig.sim->command(QStringLiteral("status")).contains(QLatin1String("line=9600")));

        QVERIFY(rig.clickAndWait(QStringLiteral("Command38")));
        QCOMPARE(rig.lastReply(), QStringLiteral("01 06 00 25 A5 5A 63 6A"));
        QVERIFY2(rig.sim->command(QStringLiteral("status")).contains(QLatin1String("line=19200")),
                 qPrintable(rig.sim->command(QStringLiteral("status"))));

        // At the old rate the module stays silent: the monitor shows the request only.
        QVERIFY(rig.set(QStringLiteral("bt"), QStringLiteral("1200")));
        const QString before = rig.w->monitorText();
        const qsizetype replies = rig.replies->size();
        rig.button(QStringLiteral("Command7"))->click();
        QVERIFY(rig.waitFor(
            [&] { return rig.sim->lastRequest() == QStringLiteral("01 03 00 1F 00 01 B5 CC"); },
            5000));
        rig.pass(1500); // three times the time a reply takes to be handled
        QCOMPARE(rig.replies->size(), replies);
        QCOMPARE(rig.w->monitorText(),
                 before + ConsoleRig::sentLines(QStringLiteral("01 03 00 1F 00 01 B5 CC")));
        // Emptied by the read, and no reply filled it.
        QCOMPARE(rig.shown(QStringLiteral("bt")), QString());

        rig.button(QStringLiteral("cmdClosePort"))->click();
        QVERIFY(rig.open(QStringLiteral("19200")));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command7")));
        QCOMPARE(rig.lastReply(), QStringLiteral("01 03 02 00 06 38 46"));
        QCOMPARE(rig.shown(QStringLiteral("bt")), QStringLiteral("19200"));
        QCOMPARE(rig.messages, QStringList());
    });
}

QTEST_MAIN(tst_console_sim)
#include "tst_console_sim.moc"
