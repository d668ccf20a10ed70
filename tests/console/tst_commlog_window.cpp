// The window's communication log over the fake serial backend: each
// transaction with its time, port, request, every byte taken and its outcome;
// saved as text or CSV through a file that is replaced only when written
// whole; the monitor's optional times in front of its lines (off: the lines
// unchanged); the status bar that cuts long texts instead of widening the
// window; what the port list's tooltips say.
#include "ccomm.h"
#include "codec.h"
#include "commlog.h"
#include "detectionrun.h"
#include "elidedlabel.h"
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "frmmain_ui.h"
#include "portinfo.h"
#include "screenshot.h"
#include "virtualtime.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QtTest>

using serial::FakeSerialBackend;
using transaction::Outcome;

namespace
{
// The monitor ends both its heading line and its line of bytes with this, so the expected texts
// are joined with it.
const QString CrLf = QStringLiteral("\r\n");

// Makes a valid frame from its body: 0103020005 becomes 01 03 02 00 05 78 47. Spaces in the hex
// text are skipped. Rows that need a wrong checksum spell out all their bytes instead.
QByteArray frame(const char* hexBody)
{
    return codec::appendCrc(QByteArray::fromHex(hexBody));
}

/// A job's request at station 1: function, register, count or value.
device::Request asked(quint8 function, quint16 reg, quint16 word)
{
    device::Request r;
    r.station = 1;
    r.function = function;
    r.reg = reg;
    // The meaning follows the function: for 03 it is how many registers to read, for 06 the value
    // to write, so asked(0x06, 0x000A, 5) stands for the frame body 01 06 00 0A 00 05.
    r.word = word;
    return r;
}

/// The window over the fake backend, its cycle in virtual time.
struct Rig {
    // Backend and time belong to the rig as well as to the window, so they live on when load()
    // replaces the window.
    std::shared_ptr<FakeSerialBackend> backend = std::make_shared<FakeSerialBackend>();
    std::shared_ptr<linking::ManualTimebase> time = std::make_shared<linking::ManualTimebase>();
    QTemporaryDir dir;
    // Initialised from `dir`, which therefore has to be declared before it.
    QString ini = dir.filePath(QStringLiteral("console.conf"));
    QStringList messages;
    std::unique_ptr<frmMain> w;
    std::unique_ptr<QSignalSpy> ended;

    Rig() { load(); }
    void load()
    {
        // The old window goes before the new one is built. Assigning over it would build the new
        // one first, and both would be on the same backend and settings file for a while.
        w.reset();
        w = std::make_unique<frmMain>(
            backend, [this] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
            [this](const QString& title, const QString& text, QMessageBox::Icon) {
                // The callback keeps `this`, so the rig must stay where it was made. The list is
                // not emptied by load() and collects the messages of successive windows.
                messages << title + QLatin1Char('|') + text;
            },
            nullptr, time);
        // A new spy for the new window, so its count starts at 0 again after load().
        ended = std::make_unique<QSignalSpy>(w.get(), &frmMain::TransactionEnded);
    }
    bool open()
    {
        // The port is taken by position, the baud rate by its text. Stop bits and parity stay as
        // the window loaded them, which the tests expect to read as 8N1.
        combo("ComboPort")->setCurrentIndex(0);
        combo("Combt")->setCurrentIndex(combo("Combt")->findText(QStringLiteral("9600")));
        button("cmdOpenPort")->click();
        return w->comm()->PortOpen();
    }
    QComboBox* combo(const char* name) const { return w->findChild<QComboBox*>(name); }
    QPushButton* button(const char* name) const { return w->findChild<QPushButton*>(name); }
    QLineEdit* edit(const char* name) const { return w->findChild<QLineEdit*>(name); }
    ElidedLabel* status(const char* name) const { return w->findChild<ElidedLabel*>(name); }
    /// Moves time on until `count` transactions have ended in all.
    bool waitEnded(int count, int timeoutMs = 10000)
    {
        // `count` is the total since load(), not a number of further transactions; callers take
        // the present size and add one.
        return virtualtime::advanceUntil(
            *time, [&] { return ended->size() >= count; }, std::chrono::milliseconds(timeoutMs));
    }
    /// Reads the baud rate of station 1 and answers with `reply` (nothing when empty).
    bool readBaud(const QByteArray& reply)
    {
        const int before = int(ended->size());
        button("Command7")->click();
        // Set after the click, so that the request is out before the bytes are there. Bytes that
        // arrive with no request waiting become a log entry of their own, as
        // bytesThatNobodyAskedFor shows.
        if (!reply.isEmpty())
            backend->pending = reply;
        return waitEnded(before + 1);
    }
};

QString hex(const QByteArray& bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}
} // namespace

// Tests work on a Rig of their own. Buttons go through the window's own cycle and need virtual
// time moved on for a transaction to end; a job's transactions are told to the window directly,
// between lendCycle() and returnCycle(), and need no waiting. Real waiting is left to the tests
// that look at a shown window's layout.
class tst_commlog_window : public QObject
{
    Q_OBJECT
private slots:
    void everyTransactionLogged_data();
    void everyTransactionLogged();
    void bytesThatNobodyAskedFor();
    void savesTextAndCsv_data();
    void savesTextAndCsv();
    void saveFailureIsTold();
    void monitorTimesOption();
    void countersSayWhatTheyCount();
    void jobWriteWithAGarbledEcho_data();
    void jobWriteWithAGarbledEcho();
    void jobStatusGoesWhenTheJobEnds();
    void statusBarElidesLongTexts_data();
    void statusBarElidesLongTexts();
    void longPortPathKeepsTheWidth();
    void portListTooltips_data();
    void portListTooltips();
};

void tst_commlog_window::everyTransactionLogged_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("outcomeStart");
    QTest::newRow("good") << frame("01030200 05") << false << "应答";
    QTest::newRow("no reply") << QByteArray() << true << "无应答";
    // The bytes of the good answer with FF FF where its checksum 78 47 belongs.
    QTest::newRow("bad CRC") << QByteArray::fromHex("0103020005FFFF") << true << "CRC 错误";
    // Two modules answering at once: garbled bytes, every one of them logged.
    QTest::newRow("colliding") << QByteArray::fromHex("0103020005784701030200") << true
                               << "CRC 错误";
    // 83 is function 03 with its top bit set, the Modbus mark of an exception reply, here with
    // code 02. The frame is valid, yet the transaction counts as failed.
    QTest::newRow("exception") << frame("018302") << true << "异常应答";
    // A valid frame from station 7 while station 1 was asked: the checksum alone is not enough for
    // an answer to be accepted.
    QTest::newRow("other station") << frame("0703020005") << true << "应答与请求不符";
}

void tst_commlog_window::everyTransactionLogged()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, failed);
    QFETCH(QString, outcomeStart);
    Rig r;
    r.backend->devices[1] = QStringLiteral("/dev/ttyUSB0");
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    // The entry's time is wall-clock time although the cycle runs on the manual clock, so it is
    // checked against real time taken before and after.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QVERIFY(r.readBaud(reply));
    QCOMPARE(r.w->commLog().size(), 1);
    const commlog::Entry& e = r.w->commLog().last();
    QVERIFY(e.time >= before && e.time <= QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(e.port, QStringLiteral("COM1 /dev/ttyUSB0"));
    QCOMPARE(e.line, QStringLiteral("9600 8N1"));
    // Station 1, function 03, register 001F, one register.
    QCOMPARE(e.request, frame("0103001F0001"));
    QCOMPARE(hex(e.reply), hex(reply));
    QVERIFY2(e.outcome.startsWith(outcomeStart), qPrintable(e.outcome));
    // The log and the status bar have to tell a transaction in the same words.
    QCOMPARE(e.outcome, r.w->statusOutcome());
    QCOMPARE(e.failed, failed);
    if (reply.isEmpty()) {
        QCOMPARE(e.firstByteMs, qint64(-1));
    } else {
        // Seen by the poll that took the bytes in, before the transaction ended.
        QVERIFY(e.firstByteMs >= 0);
        QVERIFY(e.firstByteMs <= e.totalMs);
    }
    QVERIFY(e.totalMs > 0);
    // The monitor keeps its own lines, no more.
    QVERIFY(r.w->monitorText().contains(QStringLiteral("发送: ") + CrLf +
                                        QStringLiteral("01 03 00 1F 00 01 B5 CC") + CrLf));
}

void tst_commlog_window::bytesThatNobodyAskedFor()
{
    Rig r;
    QVERIFY(r.open());
    QSignalSpy bursts(r.w->comm(), &cComm::OnComm);
    r.backend->pending = QByteArray::fromHex("01020304");
    QVERIFY(virtualtime::advanceUntil(*r.time, [&] { return !bursts.isEmpty(); }));
    // Waited for separately, because the port's signal for the bytes may come before the entry is
    // logged.
    QVERIFY(virtualtime::advanceUntil(*r.time, [&] { return r.w->commLog().size() == 1; }));
    const commlog::Entry& e = r.w->commLog().last();
    // An empty request marks the entry as bytes without a question; it is logged as failed.
    QVERIFY(e.request.isEmpty());
    QCOMPARE(e.reply, QByteArray::fromHex("01020304"));
    QVERIFY(e.failed);
}

void tst_commlog_window::savesTextAndCsv_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("text") << "log.txt";
    QTest::newRow("csv") << "log.csv";
    // The format follows the file's ending whatever its case: this name must give CSV, not text.
    QTest::newRow("CSV in capitals") << "LOG.CSV";
}

void tst_commlog_window::savesTextAndCsv()
{
    QFETCH(QString, name);
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    QVERIFY(r.readBaud(frame("0103020005")));
    // The second transaction gets no reply, so entry 1 is the failure looked for in the file
    // below.
    QVERIFY(r.readBaud(QByteArray()));
    QCOMPARE(r.w->commLog().size(), 2);
    const QString path = r.dir.filePath(name);
    // Stands in for asking the user for a path, so that the test does not stop at a dialog.
    r.w->askCommLogPath = [path] { return path; };
    r.w->action(QStringLiteral("actionSaveLog"))->trigger();
    QVERIFY2(r.messages.isEmpty(), qPrintable(r.messages.join('\n')));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    if (name.endsWith(QLatin1String("txt"))) {
        QCOMPARE(QString::fromUtf8(bytes), r.w->commLog().toText());
    } else {
        // The CSV file begins with the UTF-8 byte order mark. It is added on saving and is no part
        // of toCsv(), so three bytes are skipped before comparing.
        QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
        QCOMPARE(QString::fromUtf8(bytes.mid(3)), r.w->commLog().toCsv());
    }
    // The failure is in the file with its time.
    const QString text = QString::fromUtf8(bytes);
    QVERIFY(text.contains(QStringLiteral("无应答")));
    QVERIFY(text.contains(commlog::Log::timeText(r.w->commLog().at(1).time)));
    // Success is told in the status bar with the path; no message box comes up, as checked above.
    QVERIFY2(r.w->statusOutcome().contains(path), qPrintable(r.w->statusOutcome()));
}

void tst_commlog_window::saveFailureIsTold()
{
    Rig r;
    // The folders in between do not exist, so the file cannot be created.
    const QString path = r.dir.filePath(QStringLiteral("no/such/folder/log.txt"));
    r.w->askCommLogPath = [path] { return path; };
    r.w->action(QStringLiteral("actionSaveLog"))->trigger();
    QCOMPARE(r.messages.size(), 1);
    QVERIFY(r.messages.first().contains(path));
    QVERIFY(!QFile::exists(path));
    QString error;
    // The same failure through the direct call gives the error text, which the message box shown
    // earlier must have contained.
    QVERIFY(!r.w->saveCommLog(path, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY2(r.messages.first().contains(error), qPrintable(r.messages.first()));
    // A full disk: told, nothing claimed saved.
    if (QFile::exists(QStringLiteral("/dev/full"))) {
        // On Linux this device can be opened, but writing to it fails for lack of space. That
        // tests a failure after opening, which the missing folder cannot.
        error.clear();
        QVERIFY(!r.w->saveCommLog(QStringLiteral("/dev/full"), &error));
        QVERIFY(!error.isEmpty());
    }
    r.w->askCommLogPath = [] { return QString(); }; // cancelled: nothing said
    r.w->action(QStringLiteral("actionSaveLog"))->trigger();
    // Still the one message from the first failure: a cancelled save adds none.
    QCOMPARE(r.messages.size(), 1);
}

void tst_commlog_window::monitorTimesOption()
{
    Rig r;
    QAction* times = r.w->action(QStringLiteral("actionMonitorTimes"));
    QVERIFY(times && times->isCheckable());
    QVERIFY(!times->isChecked()); // off by default
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    QVERIFY(r.readBaud(frame("0103020005")));
    // Off: the lines exactly as ever.
    QVERIFY(r.w->monitorText().endsWith(
        QStringLiteral("发送: ") + CrLf + QStringLiteral("01 03 00 1F 00 01 B5 CC") + CrLf +
        QStringLiteral("接收: ") + CrLf + QStringLiteral("01 03 02 00 05 78 47") + CrLf));

    // Triggering a checkable action flips it, so this turns the times on.
    times->trigger();
    QVERIFY(r.w->monitorTimes());
    QVERIFY(r.readBaud(frame("0103020005")));
    // Anchored at the end only, so it matches the newest request and reply, both stamped as
    // [hh:mm:ss.zzz]. The unstamped lines of the first read remain in front of them.
    const QRegularExpression stamped(QStringLiteral(
        "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] 发送: \\r\\n01 03 00 1F 00 01 B5 CC\\r\\n"
        "\\[\\d\\d:\\d\\d:\\d\\d\\.\\d\\d\\d\\] 接收: \\r\\n01 03 02 00 05 78 47\\r\\n$"));
    QVERIFY2(stamped.match(r.w->monitorText()).hasMatch(),
             qPrintable(r.w->monitorText().right(120)));
    r.w->show();
    screenshot(r.w.get(), QStringLiteral("monitor-times"));
    // Runs only when a folder for the pictures is set in the environment; otherwise the menus are
    // not opened.
    if (!qEnvironmentVariableIsEmpty("TK40M_SCREENSHOT_DIR")) {
        // The menus with their new items, as they drop down.
        for (const char* name : {"menuFile", "menuTools"}) {
            auto* menu = r.w->findChild<QMenu*>(QLatin1String(name));
            QVERIFY(menu);
            // popup() returns at once, where exec() would block until the menu closed.
            menu->popup(r.w->mapToGlobal(QPoint(0, 20)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            screenshot(menu, QStringLiteral("%1").arg(QLatin1String(name)));
            menu->hide();
        }
    }

    // Remembered: the next start has it on, and off again once unticked.
    r.load();
    QVERIFY(r.w->monitorTimes());
    QVERIFY(r.w->action(QStringLiteral("actionMonitorTimes"))->isChecked());
    // Unticks it in the second window; the third load must then find it off, which shows that both
    // states are stored and not just the ticked one.
    r.w->action(QStringLiteral("actionMonitorTimes"))->trigger();
    r.load();
    QVERIFY(!r.w->monitorTimes());
    QVERIFY(!r.w->action(QStringLiteral("actionMonitorTimes"))->isChecked());
}

void tst_commlog_window::countersSayWhatTheyCount()
{
    Rig r;
    auto* counts = r.w->findChild<QLabel*>(QStringLiteral("statusCounts"));
    QVERIFY(counts);
    QVERIFY(counts->toolTip().contains(QStringLiteral("总线扫描")));
    QVERIFY(counts->toolTip().contains(QStringLiteral("自动查找的探测不计入")));
    QVERIFY(r.open());
    // A job's transactions are counted apart from the buttons' and logged
    // with its name.
    QVERIFY(r.w->lendCycle(QStringLiteral("读取配置中…")));
    r.w->jobRequestWritten(asked(0x03, 0x001F, 1), QStringLiteral("配置"));
    r.w->jobReplyBytes(frame("0103020005"));
    r.w->jobTransactionEnded();
    r.w->jobRequestWritten(asked(0x03, 0x0020, 1), QStringLiteral("配置"));
    // The second request is still open here. Giving the cycle back closes it as unanswered, which
    // makes the job counts 2 requests, 1 good and 1 failed.
    r.w->returnCycle(); // the job ends before its reply
    QCOMPARE(r.w->jobCounts(), QStringLiteral("任务的请求 2  成功 1  失败 1"));
    // The buttons' counters stay at zero, as no button has sent anything yet.
    QCOMPARE(r.w->statusCounts(), QStringLiteral("请求 0  成功 0  失败 0"));
    QVERIFY(counts->toolTip().contains(r.w->jobCounts()));
    QCOMPARE(r.w->commLog().size(), 2);
    QCOMPARE(r.w->commLog().at(0).source, QStringLiteral("配置"));
    QVERIFY(!r.w->commLog().at(0).failed);
    QVERIFY(r.w->commLog().at(1).failed);
    QVERIFY(r.w->commLog().at(1).outcome.startsWith(QStringLiteral("无应答")));

    // A write with no reply may have been taken: neither failed nor good.
    QVERIFY(r.w->lendCycle(QStringLiteral("写入配置中…")));
    // Function 06, a write. Left without a reply it raises the requests from 2 to 3, while good
    // and failed both stay at 1, so the three numbers need not add up.
    r.w->jobRequestWritten(asked(0x06, 0x000A, 5), QStringLiteral("配置"));
    r.w->jobTransactionEnded();
    r.w->returnCycle();
    QCOMPARE(r.w->jobCounts(), QStringLiteral("任务的请求 3  成功 1  失败 1"));
    QCOMPARE(r.w->commLog().last().outcome, QStringLiteral("写入可能已生效（无应答）"));
    QVERIFY(!r.w->commLog().last().failed);
    // The same for a button's write.
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.combo("bt")->setCurrentIndex(5);
    const int before = int(r.ended->size());
    r.button("Command6")->click();
    QVERIFY(r.waitEnded(before + 1));
    QCOMPARE(r.w->commLog().size(), 4);
    // The second byte of a request is its function: 06 shows that the button really wrote.
    QCOMPARE(r.w->commLog().last().request.at(1), char(0x06));
    QCOMPARE(r.w->commLog().last().outcome, QStringLiteral("写入可能已生效（无应答）"));
    QVERIFY(!r.w->commLog().last().failed);
    // One request, neither good nor failed. The job's counts checked next have not moved.
    QCOMPARE(r.w->statusCounts(), QStringLiteral("请求 1  成功 0  失败 0"));
    QCOMPARE(r.w->jobCounts(), QStringLiteral("任务的请求 3  成功 1  失败 1"));
    // The status bar says the same, not a plain "no reply".
    QCOMPARE(r.w->statusOutcome(), QStringLiteral("写入可能已生效（无应答）"));
}

void tst_commlog_window::jobWriteWithAGarbledEcho_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("counts");
    // Eight bytes: 01 06 00 0A 00 05 and the checksum. The rows below are made by cutting,
    // extending or altering this frame.
    const QByteArray echo = frame("0106000A0005");
    // The write went out and nothing confirmed or refused it: it may have
    // been taken, counted neither good nor failed.
    QTest::newRow("bad CRC") << echo.left(6) + QByteArray::fromHex("FFFF")
                             << "CRC 错误，应答已丢弃；写入可能已生效"
                             << "任务的请求 1  成功 0  失败 0";
    // The whole echo and its first three bytes again, eleven in all: even a complete echo confirms
    // nothing when more bytes trail it.
    QTest::newRow("colliding") << echo + echo.left(3) << "CRC 错误，应答已丢弃；写入可能已生效"
                               << "任务的请求 1  成功 0  失败 0";
    // Ends inside the value, after 01 06 00 0A 00.
    QTest::newRow("echo cut short") << echo.left(5) << "CRC 错误，应答已丢弃；写入可能已生效"
                                    << "任务的请求 1  成功 0  失败 0";
    // A whole frame that is not its echo confirms nothing and refuses
    // nothing either: the module answered, and may hold the value sent or
    // the one echoed (only reading it back tells). Told as what it is, and
    // that it may have been taken.
    QTest::newRow("other echo") << frame("0106000A0006") << "应答与请求不符，已丢弃；写入可能已生效"
                                << "任务的请求 1  成功 0  失败 0";
    QTest::newRow("another station's echo")
        << frame("0206000A0005") << "应答与请求不符，已丢弃；写入可能已生效"
        << "任务的请求 1  成功 0  失败 0";
    // The exact echo is the one answer here that counts as good.
    QTest::newRow("echo") << echo << "写入已确认（回显一致）"
                          << "任务的请求 1  成功 1  失败 0";
}

// A job's write is told and counted by the same rule as a button's.
void tst_commlog_window::jobWriteWithAGarbledEcho()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, outcome);
    QFETCH(QString, counts);
    Rig r;
    QVERIFY(r.open());
    QVERIFY(r.w->lendCycle(QStringLiteral("写入配置中…")));
    // Same write as the echo in the rows: station 1, function 06, register 000A, value 5.
    r.w->jobRequestWritten(asked(0x06, 0x000A, 5), QStringLiteral("配置"));
    r.w->jobReplyBytes(reply);
    r.w->jobTransactionEnded();
    // The transaction has already ended, so giving the cycle back must not log it a second time:
    // the log holds one entry.
    r.w->returnCycle();
    QCOMPARE(r.w->commLog().size(), 1);
    // Compared by its beginning, so that the outcome may go on with further detail.
    QVERIFY2(r.w->commLog().last().outcome.startsWith(outcome),
             qPrintable(r.w->commLog().last().outcome));
    QCOMPARE(r.w->jobCounts(), counts);
    QCOMPARE(r.w->statusCounts(), QStringLiteral("请求 0  成功 0  失败 0"));
}

void tst_commlog_window::jobStatusGoesWhenTheJobEnds()
{
    Rig r;
    QVERIFY(r.open());
    QVERIFY(r.w->lendCycle(QStringLiteral("总线扫描中…")));
    QCOMPARE(r.w->statusOutcome(), QStringLiteral("总线扫描中…"));
    r.w->returnCycle();
    // The job's text is taken away when the cycle comes back, leaving the status empty rather than
    // claiming a job still runs.
    QCOMPARE(r.w->statusOutcome(), QString());

    // A scan's text goes when the scan ends.
    r.button("cmdClosePort")->click();
    QSignalSpy finished(r.w->detection(), &DetectionRun::Finished);
    r.w->action(QStringLiteral("actionDetect"))->trigger();
    QCOMPARE(r.w->statusOutcome(), QStringLiteral("自动查找中…"));
    // Sixty seconds of the manual clock, not of real time.
    QVERIFY(virtualtime::advanceUntil(
        *r.time, [&] { return !finished.isEmpty(); }, std::chrono::milliseconds(60000)));
    QVERIFY(r.w->statusOutcome() != QStringLiteral("自动查找中…"));
}

void tst_commlog_window::statusBarElidesLongTexts_data()
{
    // `whole` says whether the text fits into the lines allowed. If not, the label cuts it and the
    // tooltip has to carry the full text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("whole");
    QTest::newRow("English exception")
        << QStringLiteral("Exception reply: Gateway target device failed to respond (exception "
                          "code 0B) after the request was forwarded by the gateway")
        << true;
    QTest::newRow("Chinese") << QStringLiteral("异常应答: 网关目标设备无响应 (异常码 0B)，"
                                               "请检查网关后面的串口线、站地址和波特率")
                             << true;
    QTest::newRow("type not read")
        << QStringLiteral("应答 35 ms（从发送请求到显示应答）；"
                          "未从模块读取此通道的输入类型，按列表中的“0~15mV”换算")
        << true;
    QTest::newRow("beyond three lines")
        << QStringLiteral("Exception reply: Gateway target device failed to respond (exception "
                          "code 0B) after the request was forwarded by the gateway to the serial "
                          "line; check the cable behind the gateway, the station address and the "
                          "baud rate, then try again, and once more if the gateway is slow")
        << false;
}

void tst_commlog_window::statusBarElidesLongTexts()
{
    // A long outcome is shown whole on more lines of the status bar (the
    // monitor gives them the room, the form's controls and the window's size
    // stay); only one longer than ElidedLabel::MaxLines lines is cut, whole
    // in the tooltip.
    QFETCH(QString, text);
    QFETCH(bool, whole);
    Rig r;
    r.backend->devices[1] = QStringLiteral("/dev/ttyUSB0");
    QVERIFY(r.open());
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    // Taken once the window is exposed and before the text changes, so it is the size the layout
    // settled on.
    const QSize size = r.w->size();
    auto* form = r.w->findChild<QWidget*>(QStringLiteral("form"));
    auto* bar = r.w->findChild<QStatusBar*>(QStringLiteral("statusBar"));
    auto* clear = r.w->findChild<QPushButton*>(QStringLiteral("Command23"));
    QVERIFY(form && bar && clear);
    QCOMPARE(size.width(), form->width());
    const QRect clearAt = clear->geometry();
    ElidedLabel* outcome = r.status("statusOutcome");
    QVERIFY(outcome);
    QVERIFY(outcome->wrapsWhole());
    outcome->setText(text);
    // The new text makes the layout work through posted events. The processing and the short real
    // wait let it settle before positions are measured; the rig's manual clock does not drive
    // this.
    QApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(r.w->size(), size); // the window keeps its size
    QVERIFY2(outcome->lines() > 1, qPrintable(QString::number(outcome->lines())));
    QCOMPARE(outcome->elided(), !whole);
    QVERIFY(outcome->geometry().right() < r.w->width());
    // The label must be tall enough for the lines it says it has, or the last ones would be
    // clipped.
    QVERIFY(outcome->height() >= outcome->lines() * outcome->fontMetrics().lineSpacing());
    // Never drawn over the form, whose controls keep their places.
    QCOMPARE(form->geometry().bottom() + 1, bar->y());
    QCOMPARE(clear->geometry(), clearAt);
    // The port beside it keeps its whole text.
    ElidedLabel* port = r.status("statusPort");
    QCOMPARE(port->text(), QStringLiteral("COM1 /dev/ttyUSB0 9600 8N1"));
    QVERIFY2(!port->elided(), qPrintable(QString::number(port->width())));
    // The event is sent by hand, as if the mouse rested on the label, because the tooltip is
    // checked as it stands when it is asked for.
    QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), outcome->mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(outcome, &help);
    if (whole) {
        QCOMPARE(outcome->shownText(), text);
        // A text shown in full gets no tooltip, since it would only repeat it.
        QCOMPARE(outcome->toolTip(), QString());
    } else {
        QVERIFY(outcome->shownText().endsWith(QStringLiteral("…")));
        QCOMPARE(outcome->toolTip(), text);
    }
    // The row's name becomes part of the picture's name with dashes for spaces, for example
    // status-long-beyond-three-lines.
    screenshot(r.w.get(),
               QStringLiteral("status-long-%1").arg(QTest::currentDataTag()).replace(' ', '-'));
    // A short text is one line again, whole, without a tooltip; the monitor
    // has its room back.
    outcome->setText(QStringLiteral("应答 35 ms"));
    QApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(outcome->lines(), 1);
    QVERIFY(!outcome->elided());
    // Sent again for the short text: the tooltip left by a cut text must be cleared.
    QApplication::sendEvent(outcome, &help);
    QCOMPARE(outcome->toolTip(), QString());
    // The form gave up height for the extra lines and must be back at its full height.
    QCOMPARE(form->height(), Ui_frmMain::WindowHeight);
}

void tst_commlog_window::longPortPathKeepsTheWidth()
{
    Rig r;
    const QString path = QStringLiteral(
        "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KZQ7B-if00-port0-with-a-long-name");
    r.backend->devices[1] = path;
    // Shown before the port is opened, so the long path arrives in a window already laid out,
    // where it could push the width.
    r.w->show();
    QVERIFY(QTest::qWaitForWindowExposed(r.w.get()));
    const QSize size = r.w->size();
    QVERIFY(r.open());
    QApplication::processEvents();
    QTest::qWait(50);
    QCOMPARE(r.w->size(), size);
    // statusPort() gives the full text even though the label displays a cut one.
    QCOMPARE(r.w->statusPort(), QStringLiteral("COM1 ") + path + QStringLiteral(" 9600 8N1"));
    ElidedLabel* port = r.status("statusPort");
    QVERIFY(port->elided());
    // Cut, not squeezed away: most of it is shown.
    QVERIFY2(port->width() >= 250, qPrintable(QString::number(port->width())));
    // The width alone could be blank space, so the number of characters left after cutting is
    // checked as well.
    QVERIFY(port->shownText().size() > 20);
    QVERIFY(port->geometry().right() < r.w->width());
    // Brings the tooltip up to date directly, without the help event the other status bar test
    // sends.
    port->syncToolTip();
    QCOMPARE(port->toolTip(), r.w->statusPort());
    screenshot(r.w.get(), QStringLiteral("status-long-port"));
}

void tst_commlog_window::portListTooltips_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("manufacturer");
    QTest::addColumn<QString>("serialNumber");
    // The two USB numbers are plain ints so that -1 can say there are none; they are then left out
    // of the tooltip.
    QTest::addColumn<int>("vid");
    QTest::addColumn<int>("pid");
    QTest::addColumn<QString>("tip");
    // The numbers are written as four hex digits with leading zeros kept: 0x0403 and 0x6001 give
    // USB 0403:6001.
    QTest::newRow("USB adapter")
        << "/dev/ttyUSB0"
        << "/dev/ttyUSB0"
        << "FT232R USB UART"
        << "FTDI"
        << "A10KZQ7B" << 0x0403 << 0x6001
        << "/dev/ttyUSB0\nFT232R USB UART, FTDI, USB 0403:6001, 序列号 A10KZQ7B";
    // A maker equal to the description is not written twice, and the empty serial number leaves no
    // label behind.
    QTest::newRow("maker same as description") << "/dev/ttyS0"
                                               << "/dev/ttyS0"
                                               << "16550A"
                                               << "16550A"
                                               << "" << -1 << -1 << "/dev/ttyS0\n16550A";
    QTest::newRow("nothing known") << "/dev/ttyS1"
                                   << "/dev/ttyS1"
                                   << ""
                                   << ""
                                   << "" << -1 << -1 << "/dev/ttyS1";
    // The details belong to an adapter at another location, so the tooltip is the device name
    // alone and must not borrow them.
    QTest::newRow("another device") << "/dev/ttyUSB1"
                                    << "/dev/ttyUSB0"
                                    << "FT232R USB UART"
                                    << ""
                                    << "" << -1 << -1 << "/dev/ttyUSB1";
    // A network address matches no adapter's location either, and is shown as it is.
    QTest::newRow("network port") << "tcp://192.168.1.50:4001"
                                  << "/dev/ttyUSB0"
                                  << "FT232R USB UART"
                                  << ""
                                  << "" << -1 << -1 << "tcp://192.168.1.50:4001";
}

void tst_commlog_window::portListTooltips()
{
    QFETCH(QString, device);
    QFETCH(QString, location);
    QFETCH(QString, description);
    QFETCH(QString, manufacturer);
    QFETCH(QString, serialNumber);
    QFETCH(int, vid);
    QFETCH(int, pid);
    QFETCH(QString, tip);
    portinfo::Adapter a;
    a.location = location;
    a.description = description;
    a.manufacturer = manufacturer;
    a.serialNumber = serialNumber;
    a.vendorId = vid;
    a.productId = pid;
    // The adapter list is passed in, so the result does not depend on the ports of the machine
    // running the test.
    QCOMPARE(portinfo::toolTip(device, {a}), tip);
}

QTEST_MAIN(tst_commlog_window)
#include "tst_commlog_window.moc"
