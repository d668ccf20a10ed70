// The main window's part of a scan: the click, the monitor lines, the port and
// rate selected after an answer, the detection button's state and the release
// of the engine. First on the hand-driven fake line, then end to end against
// the module simulator on a pseudo-terminal.
#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"
#include "detectionrun.h"
#include "fakeline.h"
#include "linebackend.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace std::chrono;

namespace
{

// The index of an entry matters as well as its text: BtEntries has the same rates at the same
// places, with its first two marked as unsupported.
const QStringList CombtEntries{"300",   "600",   "1200",  "2400",  "4800",  "9600",
                               "19200", "38400", "43000", "56000", "57600", "115200"};
const QStringList BtEntries{"不支持", "不支持", "1200",  "2400",  "4800",  "9600",
                            "19200",  "38400",  "43000", "56000", "57600", "115200"};
// The rates in the order in which a scan tries them. 43000 is left out, so from index 8 on the
// positions differ from those in CombtEntries.
const QList<qint32> Rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
const QString CrLf = QStringLiteral("\r\n");

QString startLine(int port, qint32 rate)
{
    return QStringLiteral("开始检测: COM-%1, 波特率 = %2").arg(port).arg(rate);
}
QString endLine(int port, qint32 rate, bool ok)
{
    return QStringLiteral("完成检测: COM-%1, 波特率 = %2, %3")
        .arg(port)
        .arg(rate)
        .arg(ok ? QStringLiteral("通讯正常") : QStringLiteral("通讯超时"));
}
/// The monitor text of an answer: its label line and the indented hex line.
QString recvText(const QByteArray& answer)
{
    // This is a single monitor text with a line break inside. A check that splits the monitor at
    // line breaks finds the label and the hex bytes as two entries.
    return QStringLiteral("收到: ") + CrLf + QStringLiteral("    ") + codec::GetHEXString(answer);
}
// The lines of a present port that does not answer, for the rates from fromIndex up to but not
// including toIndex. With 0 and 7 these are 300 to 19200, the attempts before 38400.
QStringList silentAttempts(int port, int fromIndex, int toIndex)
{
    QStringList out;
    for (int i = fromIndex; i < toIndex; ++i)
        out << startLine(port, Rates.at(i)) << endLine(port, Rates.at(i), false);
    return out;
}
// A port that is not present gets one attempt, at 300, and the scan moves on to the next port.
// Both ends are included here, unlike in silentAttempts.
QStringList absentPorts(int from, int to)
{
    QStringList out;
    for (int p = from; p <= to; ++p)
        out << startLine(p, 300) << endLine(p, 300, false);
    return out;
}
// Adds the line break after each text just as the monitor callback in makeRun does, so the two
// strings can be compared whole.
QString monitorOf(const QStringList& texts)
{
    QString out;
    for (const QString& t : texts)
        out += t + CrLf;
    return out;
}

/// The controls of the window that a scan uses.
struct Window {
    // The widgets are members, and widgets() and the callbacks hand out pointers into this object.
    // It must therefore stay in place and outlive the DetectionRun; the tests create it first so
    // that it is destroyed last.
    QComboBox ComboPort;
    QComboBox Combt;
    QComboBox bt;
    QLineEdit fhGPRSaddr;
    QPushButton Command1;
    QString monitor;
    qint32 PendingCmd = 0;

    Window(const QList<int>& listedPorts, const QString& rateShown)
    {
        ComboPort.setObjectName(QStringLiteral("ComboPort"));
        Combt.setObjectName(QStringLiteral("Combt"));
        bt.setObjectName(QStringLiteral("bt"));
        fhGPRSaddr.setObjectName(QStringLiteral("fhGPRSaddr"));
        Command1.setObjectName(QStringLiteral("Command1"));
        for (int p : listedPorts)
            ComboPort.addItem(QStringLiteral("COM%1").arg(p));
        // The first listed port is selected before the scan, so "COM1" in a row without an answer
        // means that the selection was left alone.
        ComboPort.setCurrentIndex(ComboPort.count() > 0 ? 0 : -1);
        Combt.addItems(CombtEntries);
        Combt.setCurrentIndex(int(CombtEntries.indexOf(rateShown)));
        bt.addItems(BtEntries);
        // Index 5 and the address "1" differ from what the click leaves behind, index 0 and a
        // blank, so the checks after the click can tell that both were reset.
        bt.setCurrentIndex(5);
        fhGPRSaddr.setText(QStringLiteral("1"));
    }
    DetectionWidgets widgets() { return {&ComboPort, &Combt, &bt, &fhGPRSaddr, &Command1}; }
    // The run reaches the monitor and the pending command through these two callbacks, which store
    // what they receive so that a test can compare it afterwards.
    std::unique_ptr<DetectionRun> makeRun(cComm* comm)
    {
        return std::make_unique<DetectionRun>(
            comm, widgets(), [this](const QString& t) { monitor += t + CrLf; },
            [this](qint32 code) { PendingCmd = code; });
    }
};

} // namespace

// scanInWindow drives the scan by hand and compares every monitor line, while
// endToEndWithSimulator runs in real time and checks selected lines. Both build the run through
// Window, so they exercise the same click handler.
class tst_DetectionRun : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("tk40m.*.debug=false")); }
    void probeFrame();
    void scanInWindow_data();
    void scanInWindow();
    void endToEndWithSimulator();
};

void tst_DetectionRun::probeFrame()
{
    // Station 0, function 3, start 0 and a count of 5, then the CRC. Five registers of two bytes
    // are the 10 data bytes that the end-to-end test expects in the answer.
    QCOMPARE(codec::GetHEXString(cAutoComm::BuildProbe()),
             QStringLiteral("00 03 00 00 00 05 84 18"));
}

void tst_DetectionRun::scanInWindow_data()
{
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<QList<int>>("listed");
    QTest::addColumn<int>("modulePort");
    QTest::addColumn<qint32>("moduleRate");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<QString>("portShown");
    QTest::addColumn<QString>("rateShown");

    const QByteArray good = FakeLine::goodAnswer();
    QTest::newRow("module on port 1 at 300")
        << QList<int>{1} << QList<int>{1} << 1 << 300 << good
        << QStringList{startLine(1, 300), recvText(good), endLine(1, 300, true), "检测完成!"}
        << "COM1"
        << "300";

    // Port 1 is absent and costs one attempt, port 2 is silent at all 11 rates, ports 3 and 4 are
    // absent again, and port 5 answers at once: 15 attempts in all.
    QTest::newRow("module on port 5 at 300, ports 2 and 5 listed")
        << QList<int>{2, 5} << QList<int>{2, 5} << 5 << 300 << good
        << (absentPorts(1, 1) + silentAttempts(2, 0, 11) + absentPorts(3, 4) +
            QStringList{startLine(5, 300), recvText(good), endLine(5, 300, true), "检测完成!"})
        << "COM5"
        << "300";

    QTest::newRow("answer counted at 38400")
        << QList<int>{1} << QList<int>{1} << 1 << 38400 << good
        << (silentAttempts(1, 0, 7) +
            QStringList{startLine(1, 38400), recvText(good), endLine(1, 38400, true), "检测完成!"})
        << "COM1"
        << "38400";

    // Flipping one bit in the first of the two CRC bytes keeps the length and the data as they
    // were. The row expects the scan to end as a success all the same.
    QByteArray bad = good;
    bad[bad.size() - 2] = char(bad.at(bad.size() - 2) ^ 0x01);
    QTest::newRow("answer with a bad CRC is shown and ends the scan")
        << QList<int>{1} << QList<int>{1} << 1 << 300 << bad
        << QStringList{startLine(1, 300), recvText(bad), endLine(1, 300, true), "检测完成!"}
        << "COM1"
        << "300";

    // Two present ports with 11 attempts each and 14 absent ones with one each make 36 attempts,
    // ending at port 16. The window keeps the port and rate it started with.
    QTest::newRow("no module: every attempt times out, nothing selected")
        << QList<int>{1, 2} << QList<int>{1, 2} << 0 << 0 << QByteArray()
        << (silentAttempts(1, 0, 11) + silentAttempts(2, 0, 11) + absentPorts(3, 16) +
            QStringList{"检测完成!"})
        << "COM1"
        << "9600";

    // The extra line comes between the answer and the end line. The port stays at COM1, while the
    // rate box does move from 9600 to 300.
    QTest::newRow("answer on a port the list lacks: said, nothing selected or added")
        << QList<int>{1, 7} << QList<int>{1} << 7 << 300 << good
        << (silentAttempts(1, 0, 11) + absentPorts(2, 6) +
            QStringList{startLine(7, 300), recvText(good), "串口列表中没有COM7, 未选择串口",
                        endLine(7, 300, true), "检测完成!"})
        << "COM1"
        << "300";
}

void tst_DetectionRun::scanInWindow()
{
    QFETCH(QList<int>, present);
    QFETCH(QList<int>, listed);
    QFETCH(int, modulePort);
    QFETCH(qint32, moduleRate);
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, lines);
    QFETCH(QString, portShown);
    QFETCH(QString, rateShown);

    FakeLine line;
    line.backend->present = QSet<int>(present.begin(), present.end());
    // Port 0 in a row means that there is no module, so the fake line keeps its default and
    // nothing answers.
    if (modulePort > 0)
        line.module = ModuleModel{modulePort, moduleRate, milliseconds(0), answer};

    // The rate box starts at 9600, so a row that expects 300 or 38400 proves that the scan changed
    // it.
    Window w(listed, QStringLiteral("9600"));
    const int listedCount = w.ComboPort.count();
    auto run = w.makeRun(line.comm);

    // A QPointer becomes null when its object is destroyed, which is how the end of the test sees
    // the engine go.
    QPointer<cAutoComm> engine;
    QList<bool> buttonEnabledDuringScan;
    // The engine does not exist until the click creates it. The hook must be set before that, as
    // it ties the fake line to the engine and connects the samples before the first attempt.
    run->setEngineHook([&](cAutoComm* e) {
        engine = e;
        line.attach(e);
        auto sample = [&] { buttonEnabledDuringScan << w.Command1.isEnabled(); };
        // The engine is the context object, so these connections, which refer to locals of the
        // test, end with it at the latest.
        connect(e, &cAutoComm::StartDetect, e, sample);
        connect(e, &cAutoComm::EndDetect, e, sample);
    });

    run->Command1_Click();
    QVERIFY(engine);
    QCOMPARE(run->oAC(), engine.data());
    // These checks come before the fake line is moved on, so they describe what the click itself
    // does: lock the button, set the pending command and clear the rate and address shown.
    QVERIFY(!w.Command1.isEnabled());
    QCOMPARE(w.PendingCmd, DetectionRun::DetectPendingCmd);
    QCOMPARE(w.bt.currentIndex(), 0);
    QCOMPARE(w.fhGPRSaddr.text(), QStringLiteral(" "));

    line.started();
    QVERIFY(line.runUntilAllOK());

    // Comparing the whole text also catches lines that are missing, doubled or out of order.
    QCOMPARE(w.monitor, monitorOf(lines));
    QCOMPARE(w.ComboPort.currentText(), portShown);
    // An answer on an unlisted port must not add an entry to the list.
    QCOMPARE(w.ComboPort.count(), listedCount);
    QCOMPARE(w.Combt.currentText(), rateShown);
    QVERIFY(!buttonEnabledDuringScan.contains(true));
    QVERIFY(w.Command1.isEnabled());
    QCOMPARE(w.PendingCmd, DetectionRun::DetectPendingCmd);
    QVERIFY(!line.comm->PortOpen());

    // The engine is let go once its handler has returned, not inside it.
    QVERIFY(!run->isRunning());
    // No event loop has run here to carry out a deferred deletion, so the engine still exists.
    // Sending the DeferredDelete events by hand completes it, and the pointer turns null.
    QVERIFY(engine);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!engine);
}

void tst_DetectionRun::endToEndWithSimulator()
{
#ifndef TK40M_SIM_PATH
    QSKIP("the module simulator is not part of this build");
#else
    constexpr int SimPort = 3;
    constexpr qint32 SimRate = 9600;

    QProcess sim;
    sim.setProgram(QStringLiteral(TK40M_SIM_PATH));
    sim.setArguments(
        {QStringLiteral("--baud"), QString::number(SimRate), QStringLiteral("--no-drift")});
    // The first line of standard output is the path of the pseudo-terminal. Error output is kept
    // apart so that it cannot be taken for the path and can be quoted in the skip message.
    sim.setProcessChannelMode(QProcess::SeparateChannels);
    sim.start();
    // A simulator that does not start says nothing about the scan, so the test is skipped instead
    // of failed.
    if (!sim.waitForStarted(5000))
        QSKIP("the module simulator cannot be started here");
    QString ptyPath;
    QElapsedTimer started;
    started.start();
    // Waits up to 5 seconds for the first complete line, in steps of at most 500 ms, and gives up
    // early if the process has ended without more output.
    while (ptyPath.isEmpty() && started.elapsed() < 5000) {
        if (sim.canReadLine())
            ptyPath = QString::fromLocal8Bit(sim.readLine()).trimmed();
        else if (!sim.waitForReadyRead(500) && sim.state() != QProcess::Running)
            break;
    }
    // QSKIP leaves the function, so the process has to be stopped before it.
    if (ptyPath.isEmpty()) {
        sim.kill();
        sim.waitForFinished(2000);
        QSKIP(qPrintable(QStringLiteral("no pseudo-terminal from the simulator: ") +
                         QString::fromLocal8Bit(sim.readAllStandardError())));
    }

    {
        // The port map makes COM3 stand for the pseudo-terminal. The inner block ends the port and
        // the window before the simulator at the other end is stopped.
        auto backend = std::make_shared<serial::LineBackend>(serial::PortMap{{SimPort, ptyPath}});
        cComm comm(backend);
        QTimer pollTimer;
        comm.InitObject(&pollTimer);

        // COM2 and 300 are selected at first, so both boxes have to change for the checks on COM3
        // and 9600 to pass.
        Window w({2, SimPort}, QStringLiteral("300"));
        auto run = w.makeRun(&comm);
        // The spy is connected before the click so that a signal sent early is not missed. Its
        // wait runs the event loop that the timers and the port need.
        QSignalSpy finished(run.get(), &DetectionRun::Finished);

        QElapsedTimer scan;
        scan.start();
        run->Command1_Click();
        QVERIFY(finished.wait(30000));
        qInfo("simulator at %d on COM%d found after %lld ms", SimRate, SimPort,
              static_cast<long long>(scan.elapsed()));

        const QStringList got = w.monitor.split(CrLf, Qt::SkipEmptyParts);
        QVERIFY2(got.contains(endLine(SimPort, SimRate, true)), qPrintable(w.monitor));
        // 4800 comes just before 9600 in the scan order, so the simulator must have let that
        // attempt time out before it answered.
        QVERIFY2(got.contains(endLine(SimPort, 4800, false)), qPrintable(w.monitor));
        QCOMPARE(got.last(), QStringLiteral("检测完成!"));
        // The answer is the module's reply to the probe: station 0, function 3, 10 bytes.
        const int label = int(got.indexOf(QStringLiteral("收到: ")));
        // Checked before indexing, since indexOf gives -1 when no answer was received and the hex
        // line is read at label + 1.
        QVERIFY2(label >= 0 && label + 1 < got.size(), qPrintable(w.monitor));
        const auto bytes =
            codec::GetByteArrForHexString(got.at(label + 1).trimmed(), QStringLiteral(" "));
        // 15 bytes are three of header, 10 of data and two of CRC. The conversion result is tested
        // first because it may hold no value.
        QVERIFY2(bytes && bytes->size() == 15 && codec::CheckCRC(*bytes, 15) &&
                     bytes->startsWith(QByteArray::fromHex("00030A")),
                 qPrintable(got.at(label + 1)));
        // The line just before the answer names the attempt that it belongs to, so an answer to an
        // earlier rate would be noticed.
        QCOMPARE(got.at(label - 1), startLine(SimPort, SimRate));

        QCOMPARE(w.ComboPort.currentText(), QStringLiteral("COM%1").arg(SimPort));
        QCOMPARE(w.Combt.currentText(), QString::number(SimRate));
        QVERIFY(w.Command1.isEnabled());
        QVERIFY(!comm.PortOpen());
        // The run goes while the port and the window still exist, and the pending deletions are
        // then carried out before those two are destroyed at the end of the block.
        run.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The simulator is asked to end first and is killed if it has not done so within 3 seconds, so
    // that no process outlives the test.
    sim.terminate();
    if (!sim.waitForFinished(3000)) {
        sim.kill();
        sim.waitForFinished(2000);
    }
#endif
}

// Unlike the decoding tests, these create real widgets and so need the application object that
// this macro sets up.
QTEST_MAIN(tst_DetectionRun)
#include "tst_detectionrun.moc"
