// The main window over the fake serial backend: one request on the line at a
// time, every reply checked against its request, each outcome in the status
// bar, the menu bar, the port controls during a scan, the channel switch, and
// the read-only boxes, title colour and monitor memory.
#include "cautocomm.h"
#include "ccomm.h"
#include "codec.h"
#include "detectionrun.h"
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "frmmain_ui.h"
#include "readall.h"
#include "virtualtime.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using serial::FakeSerialBackend;
using namespace std::chrono_literals;

namespace
{
// Expected monitor tails are built with this, so the checks pin down the line breaks as well as
// the words.
const QString CrLf = QStringLiteral("\r\n");

// Takes the frame without its checksum, so each caller writes only the bytes that matter. Adjacent
// literals join before the call: "010302" "0005" becomes 01 03 02 00 05, and the CRC makes it 01
// 03 02 00 05 78 47.
QByteArray frame(const char* hexBody)
{
    return codec::appendCrc(QByteArray::fromHex(hexBody));
}

/// Relative luminance and contrast ratio of two colours (sRGB).
double luminance(const QColor& c)
{
    // Undoes the sRGB gamma of one channel, given as 0 to 1. Very dark values take the straight
    // segment of the curve, the rest the power law. The weights below add up to 1, so white comes
    // out as 1 and black as 0.
    auto lin = [](double v) {
        return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
}
// The lighter colour always goes on top, so the order of the arguments does not matter. The result
// runs from 1 for equal colours to (1 + 0.05) / (0 + 0.05) = 21 for black on white.
double contrast(const QColor& a, const QColor& b)
{
    const double la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

/// Milliseconds of virtual time since `since`.
qint64 msSince(const linking::ManualTimebase& time, linking::Clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.now() - since).count();
}

/// The window over the fake backend, its cycle in virtual time.
struct Rig {
    // Shared with the window: the test keeps its own handle to read what was written and to place
    // replies, and the same backend serves the next window after load().
    std::shared_ptr<FakeSerialBackend> backend = std::make_shared<FakeSerialBackend>();
    std::shared_ptr<linking::ManualTimebase> time = std::make_shared<linking::ManualTimebase>();
    QTemporaryDir dir;
    QStringList messages;
    // Declared after the backend, the clock, the folder and the messages, so it is destroyed
    // before them. The callbacks given to the window append to `messages`, which therefore has to
    // outlive it.
    std::unique_ptr<frmMain> w;
    std::unique_ptr<QSignalSpy> ended;

    Rig() { load(); }
    /// Loads the window (again: as at the next start, on the same settings).
    void load()
    {
        // The spy goes before the window it watches. The old window is then destroyed before the
        // new one is built; assigning over it would build the new one first, and two windows would
        // share the settings file and the backend for a moment.
        ended.reset();
        w.reset();
        const QString ini = dir.filePath(QStringLiteral("console.conf"));
        // The window gets a factory for its settings, not a QSettings object, and the path is
        // captured by value because `ini` ends with this function. Messages are collected as
        // "title|text" instead of being shown, so a test can count them and no dialog waits for a
        // click.
        w = std::make_unique<frmMain>(
            backend, [ini] { return std::make_unique<QSettings>(ini, QSettings::IniFormat); },
            [this](const QString& title, const QString& text, QMessageBox::Icon) {
                messages << title + QLatin1Char('|') + text;
            },
            nullptr, time);
        // A new spy starts empty, so after load() the counts given to waitEnded() begin at 1
        // again.
        ended = std::make_unique<QSignalSpy>(w.get(), &frmMain::TransactionEnded);
    }
    // Goes through the same controls a user would: first port in the list, 9600 by its text, then
    // the button. Parity and stop bits are left alone, so a test may choose them beforehand. The
    // result is the port's own state, not whether the click was accepted.
    bool open()
    {
        combo("ComboPort")->setCurrentIndex(0);
        combo("Combt")->setCurrentIndex(combo("Combt")->findText(QStringLiteral("9600")));
        button("cmdOpenPort")->click();
        return w->comm()->PortOpen();
    }
    // The name must be the widget's object name and the type must fit, else findChild gives null.
    // The tests use the result directly, so renaming a widget in the form means renaming it here.
    QComboBox* combo(const char* name) const { return w->findChild<QComboBox*>(name); }
    QPushButton* button(const char* name) const { return w->findChild<QPushButton*>(name); }
    QLineEdit* edit(const char* name) const { return w->findChild<QLineEdit*>(name); }
    /// Moves time on until `count` transactions have ended in all.
    bool waitEnded(int count, int timeoutMs = 10000)
    {
        // The spy keeps every ended transaction, so a second wait in the same test asks for 2, not
        // for 1 again. The limit is virtual time too.
        return virtualtime::advanceUntil(
            *time, [&] { return ended->size() >= count; }, std::chrono::milliseconds(timeoutMs));
    }
    // Needs at least one ended transaction, so call it after waitEnded() has succeeded. The
    // signal's first argument carries the outcome as a number.
    transaction::Outcome lastOutcome() const
    {
        return transaction::Outcome(ended->last().at(0).toInt());
    }
};
} // namespace

// Each test builds its own Rig, so no window, port state or settings file passes from one to the
// next. A slot ending in _data fills the table for the slot of the same name, which then runs once
// per row.
class tst_window : public QObject
{
    Q_OBJECT
private slots:
    void secondRequestIsHeldUntilTheFirstReply();
    void heldRequestIsWrittenAfterNoReply();
    void repliesThatDoNotMatchAreNotDecoded_data();
    void repliesThatDoNotMatchAreNotDecoded();
    void outcomesInTheStatusBar_data();
    void outcomesInTheStatusBar();
    void statusBarShowsThePort();
    void menus();
    void saveMonitorWritesItsText();
    void openIsDisabledDuringAScan();
    void channelSwitchClearsChannelFields();
    void channelReplyAfterASwitchIsNotShown();
    void outputBoxesAreReadOnly_data();
    void outputBoxesAreReadOnly();
    void titleIsReadableOnEveryPalette_data();
    void titleIsReadableOnEveryPalette();
    void monitorKeepsNoUndoHistory();
    void noReplyLineIsOptional_data();
    void noReplyLineIsOptional();
    void jobRequestsAreCountedApart();
    void reopenAfterALossIsTold();
    void readAllWaitsForASlowModule_data();
    void readAllWaitsForASlowModule();
};

// Clicks two buttons before any reply is there, then answers one at a time and checks after each
// step which request is on the line and which field was filled.
void tst_window::secondRequestIsHeldUntilTheFirstReply()
{
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.combo("CHx")->setCurrentIndex(0);

    r.button("Command8")->click();  // CH1 temperature
    r.button("Command25")->click(); // module temperature, station 00
    // Only the first click reached the line: station 01, function 03, register 0x0028, one
    // register.
    QCOMPARE(r.backend->written, QList<QByteArray>{frame("010300280001")});
    QCOMPARE(r.w->heldRequests(), 1);
    QCOMPARE(r.w->PendingCmd, 2); // the held request's code waits with it
    // A request is logged when it is written, not when its button is clicked, so the held one must
    // not show up yet.
    QVERIFY(!r.w->monitorText().contains(QStringLiteral("00 03 00 20")));

    // The register holds tenths: 0x00FD is 253, shown as 25.3.
    r.backend->pending = frame("010302"
                               "00FD"); // 25.3
    QVERIFY(r.waitEnded(1));
    QCOMPARE(r.edit("TC")->text(), QStringLiteral("25.3"));
    // The reply belongs to the first request alone; the field of the held one stays empty.
    QCOMPARE(r.edit("NtcTemp")->text(), QString());
    // Written as soon as the first reply was taken, and logged then.
    QCOMPARE(r.backend->written.size(), 2);
    QCOMPARE(r.backend->written.at(1), frame("000300200001"));
    QCOMPARE(r.w->PendingCmd, 11);
    QVERIFY(r.w->monitorText().endsWith("发送: " + CrLf + "00 03 00 20 00 01 84 11" + CrLf));

    // The request went to station 00 but the answer carries station 01, and it is taken all the
    // same. 0x00D9 is 217, shown as 21.7.
    r.backend->pending = frame("010302"
                               "00D9"); // 21.7, from station 1
    QVERIFY(r.waitEnded(2));
    QCOMPARE(r.edit("NtcTemp")->text(), QStringLiteral("21.7"));
    QCOMPARE(r.edit("TC")->text(), QStringLiteral("25.3"));
    QCOMPARE(r.w->heldRequests(), 0);
    QVERIFY(!r.w->awaitingReply());
    QVERIFY(r.messages.isEmpty());
}

// No reply is ever placed here, so both requests run out their wait. A silent module must not
// block the queue: the held request follows as soon as the first is given up.
void tst_window::heldRequestIsWrittenAfterNoReply()
{
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    const auto start = r.time->now();
    r.button("Command20")->click();
    r.button("Command7")->click();
    QCOMPARE(r.backend->written.size(), 1);
    QVERIFY(r.waitEnded(1));
    QCOMPARE(r.lastOutcome(), transaction::Outcome::NoReply);
    // The wait covers the window's own reply timing before it gives up.
    const qint64 waited = msSince(*r.time, start);
    QVERIFY2(waited >= 100 + 300, qPrintable(QString::number(waited)));
    QCOMPARE(r.backend->written.size(), 2);
    QCOMPARE(r.backend->written.at(1), frame("0103001F0001"));
    // The status already speaks of the second request, which went out when the first one ended;
    // the first one's result is read from the signal instead.
    QCOMPARE(r.w->statusOutcome(), QStringLiteral("等待应答…"));
    QVERIFY(r.waitEnded(2));
    QVERIFY2(r.w->statusOutcome().startsWith(QStringLiteral("无应答")),
             qPrintable(r.w->statusOutcome()));
    QCOMPARE(r.w->statusCounts(), QStringLiteral("请求 2  成功 0  失败 2"));
}

// Each row's frame has a valid CRC, so it can be refused only for what it says. Command7 reads one
// register, 0x001F of station 1; Command6 writes 5 to that register.
void tst_window::repliesThatDoNotMatchAreNotDecoded_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("reply");
    QTest::newRow("another station") << "Command7"
                                     << frame("020302"
                                              "0005");
    QTest::newRow("another function") << "Command7"
                                      << frame("010402"
                                               "0005");
    // Well formed in itself: the byte count 4 fits the four data bytes. It fails because one
    // register was asked for, which is 2 bytes.
    QTest::newRow("two registers for one") << "Command7"
                                           << frame("010304"
                                                    "00050006");
    // The count byte promises 4 bytes but only 2 follow.
    QTest::newRow("byte count wrong") << "Command7"
                                      << frame("010304"
                                               "0005");
    // An exception reply carries the function code plus 0x80. 0x84 therefore refuses function 04,
    // while the request was function 03, whose exception would be 0x83.
    QTest::newRow("exception of another function") << "Command7" << frame("018402");
    // A write is confirmed by an exact echo. This one has the right register but the value 6 where
    // 5 was sent; the next row has the right value but register 0x0020.
    QTest::newRow("write echo with another value") << "Command6" << frame("0106001F0006");
    QTest::newRow("write echo of another register") << "Command6" << frame("010600200005");
}

void tst_window::repliesThatDoNotMatchAreNotDecoded()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, reply);
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    // Gives Command6 its value to write, and gives a read something to empty, so that a field left
    // alone can be told from one that was cleared.
    r.combo("bt")->setCurrentIndex(5);
    r.button(qPrintable(button))->click();
    // What the button left (a read empties its field first): no reply may change it.
    const int before = r.combo("bt")->currentIndex();
    QCOMPARE(before, button == QLatin1String("Command7") ? -1 : 5);
    QCOMPARE(r.backend->written.size(), 1);
    r.backend->pending = reply;
    QVERIFY(r.waitEnded(1));
    QCOMPARE(r.lastOutcome(), transaction::Outcome::Mismatch);
    QCOMPARE(r.combo("bt")->currentIndex(), before);
    // The bytes received are still logged in full, followed by the line saying that they were not
    // decoded.
    QVERIFY2(r.w->monitorText().endsWith("接收: " + CrLf + codec::GetHEXString(reply) + CrLf +
                                         "应答与请求不符，未解码" + CrLf),
             qPrintable(r.w->monitorText()));
    // A write that such a frame answered is neither confirmed nor refused:
    // it may have been taken, counted neither good nor failed, as everywhere
    // (linking::mayHaveBeenWritten).
    const bool write = r.backend->written.first().at(1) == char(0x06);
    QCOMPARE(r.w->statusOutcome(), write ? QStringLiteral("应答与请求不符，已丢弃；写入可能已生效")
                                         : QStringLiteral("应答与请求不符，已丢弃"));
    // Good and failed need not add up to the requests: a write left in doubt gives 1, 0 and 0, a
    // read 1, 0 and 1.
    QCOMPARE(r.w->statusCounts(), write ? QStringLiteral("请求 1  成功 0  失败 0")
                                        : QStringLiteral("请求 1  成功 0  失败 1"));
    QVERIFY(r.messages.isEmpty());
}

void tst_window::outcomesInTheStatusBar_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("counts");
    using O = transaction::Outcome;
    // The status column is only the start of the expected text, because what follows in the status
    // bar may vary; the counts are compared whole.
    QTest::newRow("reply") << "Command7"
                           << frame("010302"
                                    "0005")
                           << int(O::Reply) << "应答 "
                           << "请求 1  成功 1  失败 0";
    QTest::newRow("write confirmed")
        << "Command6" << frame("0106001F0005") << int(O::WriteConfirmed) << "写入已确认（回显一致）"
        << "请求 1  成功 1  失败 0";
    // An empty reply means that nothing is put on the line, so the wait runs out.
    QTest::newRow("no reply") << "Command7" << QByteArray() << int(O::NoReply) << "无应答"
                              << "请求 1  成功 0  失败 1";
    // Made without frame(), since that would append a correct checksum. The right one for these
    // bytes is 78 47; the last byte here is one too high.
    QTest::newRow("bad CRC") << "Command7" << QByteArray::fromHex("01030200057848")
                             << int(O::CrcError) << "CRC 错误，应答已丢弃"
                             << "请求 1  成功 0  失败 1";
    // 0x83 is function 03 plus 0x80, so this exception does belong to the request, unlike the 0x84
    // row of the mismatch table. It ends the request as refused with code 02.
    QTest::newRow("exception") << "Command7" << frame("018302") << int(O::Exception)
                               << "异常应答: 非法数据地址 (异常码 02)"
                               << "请求 1  成功 0  失败 1";
    QTest::newRow("mismatch") << "Command7"
                              << frame("020302"
                                       "0005")
                              << int(O::Mismatch) << "应答与请求不符，已丢弃"
                              << "请求 1  成功 0  失败 1";
}

void tst_window::outcomesInTheStatusBar()
{
    QFETCH(QString, button);
    QFETCH(QByteArray, reply);
    QFETCH(int, outcome);
    QFETCH(QString, status);
    QFETCH(QString, counts);
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.combo("bt")->setCurrentIndex(5);
    r.button(qPrintable(button))->click();
    // Checked before the reply is placed: the click alone must already have changed the status.
    QCOMPARE(r.w->statusOutcome(), QStringLiteral("等待应答…"));
    r.backend->pending = reply;
    const auto start = r.time->now();
    QVERIFY(r.waitEnded(1));
    QCOMPARE(r.lastOutcome(), transaction::Outcome(outcome));
    QVERIFY2(r.w->statusOutcome().startsWith(status), qPrintable(r.w->statusOutcome()));
    QCOMPARE(r.w->statusCounts(), counts);
    // Told within the wait (one step of the test's clock after it).
    const auto wait = frmMain::replyWait(r.backend->written.first(), 9600);
    const qint64 took = msSince(*r.time, start);
    QVERIFY2(took <= wait.count() + 10, qPrintable(QString::number(took)));
}

void tst_window::statusBarShowsThePort()
{
    Rig r;
    // Gives port number 1 a device path. The status bar is expected to show it next to the COM
    // name.
    r.backend->devices[1] = QStringLiteral("/dev/ttyUSB0");
    QCOMPARE(r.w->statusPort(), QStringLiteral("串口未打开"));
    // Chosen before open(), which does not touch them. Parity entry 2 and stop bit entry 1 are
    // what turn the usual 8N1 into the 8E2 expected below.
    r.combo("Parity")->setCurrentIndex(2);
    r.combo("StopBit")->setCurrentIndex(1);
    QVERIFY(r.open());
    QCOMPARE(r.w->statusPort(), QStringLiteral("COM1 /dev/ttyUSB0 9600 8E2"));
    r.button("cmdClosePort")->click();
    QCOMPARE(r.w->statusPort(), QStringLiteral("串口未打开"));
}

void tst_window::menus()
{
    Rig r;
    struct Item {
        const char* name;
        const char* text;
    };
    for (const Item& item : {Item{"actionSaveLog", "保存通信记录…"}, Item{"actionQuit", "退出"},
                             Item{"actionDetect", "自动查找"}, Item{"actionAbout", "关于"}}) {
        QAction* a = r.w->action(QString::fromLatin1(item.name));
        // Stops with the action's name if the lookup gives null, before the pointer is used.
        QVERIFY2(a, item.name);
        QCOMPARE(a->text(), QString::fromUtf8(item.text));
    }
    auto* menuBar = r.w->findChild<QMenuBar*>(QStringLiteral("menuBar"));
    QVERIFY(menuBar);
    QStringList titles;
    for (QAction* a : menuBar->actions())
        titles << a->text();
    // Whole lists are compared, so an added, missing or reordered menu fails as well as a changed
    // title.
    QCOMPARE(titles, (QStringList{"文件", "工具", "帮助"}));

    // Detection is enabled exactly when its button is.
    QAction* detect = r.w->action(QStringLiteral("actionDetect"));
    // With the port closed both are enabled, opening it disables both, and closing it enables the
    // menu entry again.
    QVERIFY(r.button("Command1")->isEnabled());
    QVERIFY(detect->isEnabled());
    QVERIFY(r.open());
    QVERIFY(!r.button("Command1")->isEnabled());
    QVERIFY(!detect->isEnabled());
    r.button("cmdClosePort")->click();
    QVERIFY(detect->isEnabled());

    r.w->action(QStringLiteral("actionAbout"))->trigger();
    QCOMPARE(r.messages.size(), 1);
    QVERIFY(r.messages.first().contains(QStringLiteral("V1.0")));
    QVERIFY(r.messages.first().contains(QStringLiteral("www.tk40m-console.example")));
}

void tst_window::saveMonitorWritesItsText()
{
    Rig r;
    const QString path = r.dir.filePath(QStringLiteral("log.txt"));
    // Stands in for the file dialog, so the save runs without anyone to choose a path.
    r.w->askSavePath = [path] { return path; };
    r.w->AppendMonitor(QStringLiteral("发送: "));
    // 文件 → 保存监视区内容… (保存通信记录… saves the communication log).
    r.w->action(QStringLiteral("actionSaveMonitor"))->trigger();
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file is read without text mode, so line ends are not translated and the saved CR LF
    // pairs must match the monitor exactly.
    QCOMPARE(QString::fromUtf8(file.readAll()), r.w->monitorText());
    QVERIFY(r.messages.isEmpty());

    // The folder does not exist, so here the file cannot even be opened.
    r.w->askSavePath = [&r] { return r.dir.filePath(QStringLiteral("no/such/folder/log.txt")); };
    r.w->action(QStringLiteral("actionSaveMonitor"))->trigger();
    QCOMPARE(r.messages.size(), 1); // a file that cannot be written is told

    // A device is written in place, never replaced; a full one is told with
    // its reason.
    r.w->askSavePath = [] { return QStringLiteral("/dev/full"); };
    r.w->action(QStringLiteral("actionSaveMonitor"))->trigger();
    QCOMPARE(r.messages.size(), 2);
    QVERIFY2(r.messages.last().contains(QStringLiteral("/dev/full")) &&
                 r.messages.last().contains(QStringLiteral("No space left on device")),
             qPrintable(r.messages.last()));
    // Saving through a temporary file that is then renamed would leave an ordinary file at this
    // path.
    QVERIFY(QFileInfo(QStringLiteral("/dev/full")).isFile() == false);
}

void tst_window::openIsDisabledDuringAScan()
{
    Rig r;
    QVERIFY(r.button("cmdOpenPort")->isEnabled());
    // Started from the menu with the port closed, since detection is disabled while it is open.
    r.w->action(QStringLiteral("actionDetect"))->trigger();
    QVERIFY(r.w->detection()->isRunning());
    QVERIFY(!r.button("cmdOpenPort")->isEnabled());
    QVERIFY(!r.w->action(QStringLiteral("actionDetect"))->isEnabled());
    // Qt ignores click() on a disabled button, so the click must not lead to any message either.
    r.button("cmdOpenPort")->click(); // refused while disabled
    QVERIFY(r.messages.isEmpty());
}

void tst_window::channelSwitchClearsChannelFields()
{
    Rig r;
    r.combo("CHx")->setCurrentIndex(0);
    // Filled by hand with no port open, so no reply can change the fields and only the channel
    // switch can empty them.
    for (const char* name : {"TC", "tadjust", "Conversion_H", "Conversion_L", "ADCH1",
                             "CH_data16Bit", "CH_data16BitX2"})
        r.edit(name)->setText(QStringLiteral("5.6"));
    r.combo("IN_Type")->setCurrentIndex(3);
    r.combo("UP_speed1")->setCurrentIndex(2);
    r.w->findChild<QLabel*>(QStringLiteral("MAV"))->setText(QStringLiteral("5.600mA"));
    r.edit("NtcTemp")->setText(QStringLiteral("21.7")); // the module's, not a channel's

    r.combo("CHx")->setCurrentIndex(1);
    for (const char* name : {"TC", "tadjust", "Conversion_H", "Conversion_L", "ADCH1",
                             "CH_data16Bit", "CH_data16BitX2"})
        QVERIFY2(r.edit(name)->text().isEmpty(), name);
    // Index -1 is no selection. Entry 0 would look like a value read from the new channel.
    QCOMPARE(r.combo("IN_Type")->currentIndex(), -1);
    QCOMPARE(r.combo("UP_speed1")->currentIndex(), -1);
    QCOMPARE(r.w->findChild<QLabel*>(QStringLiteral("MAV"))->text(), QStringLiteral("---"));
    QCOMPARE(r.edit("NtcTemp")->text(), QStringLiteral("21.7"));
}

void tst_window::channelReplyAfterASwitchIsNotShown()
{
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.combo("CHx")->setCurrentIndex(0);
    r.button("Command8")->click();
    // The switch comes while the first channel's request is still on the line. The reply that
    // follows fits that request in station, function and length, so only the channel tells that it
    // is out of date.
    r.combo("CHx")->setCurrentIndex(1);
    r.backend->pending = frame("010302"
                               "00FD");
    QVERIFY(r.waitEnded(1));
    // An outcome of its own, neither Reply nor Mismatch: the frame is right, but the field it was
    // meant for now stands for another channel.
    QCOMPARE(r.lastOutcome(), transaction::Outcome::OtherChannel);
    QCOMPARE(r.edit("TC")->text(), QString());
    QVERIFY(r.w->monitorText().endsWith("通道已切换，应答未显示" + CrLf));
}

// Two lists, one for each expected state. A box that changes from output to input has to move from
// one to the other.
void tst_window::outputBoxesAreReadOnly_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("readOnly");
    for (const char* n :
         {"TC", "NtcTemp", "random_ID", "ADCH1", "CH_data16Bit", "CH_data16BitX2", "tempdata"})
        QTest::newRow(n) << QString::fromLatin1(n) << true;
    for (const char* n :
         {"Slaveaddr", "fhGPRSaddr", "tadjust", "Conversion_H", "Conversion_L", "SNEDTIME"})
        QTest::newRow(n) << QString::fromLatin1(n) << false;
}

void tst_window::outputBoxesAreReadOnly()
{
    QFETCH(QString, name);
    QFETCH(bool, readOnly);
    Rig r;
    auto* box = r.w->findChild<QLineEdit*>(name);
    QVERIFY(box);
    QCOMPARE(box->isReadOnly(), readOnly);
    QVERIFY(box->isEnabled()); // still selectable and copyable
}

void tst_window::titleIsReadableOnEveryPalette_data()
{
    QTest::addColumn<QColor>("window");
    QTest::newRow("light") << QColor(240, 240, 240);
    QTest::newRow("white") << QColor(255, 255, 255);
    QTest::newRow("dark") << QColor(53, 53, 53);
    QTest::newRow("black") << QColor(0, 0, 0);
}

void tst_window::titleIsReadableOnEveryPalette()
{
    QFETCH(QColor, window);
    Rig r;
    QPalette pal = r.w->palette();
    pal.setColor(QPalette::Window, window);
    // The palette changes after the window was built, so the title colour has to follow a change
    // and not just be chosen once at the start.
    r.w->setPalette(pal);
    auto* title = r.w->findChild<QLabel*>(QStringLiteral("Label5"));
    const QColor text = title->palette().color(QPalette::WindowText);
    // 4.5 to 1 is the least contrast that WCAG asks for text of normal size.
    QVERIFY2(contrast(text, window) >= 4.5, qPrintable(QStringLiteral("%1 on %2: %3")
                                                           .arg(text.name(), window.name())
                                                           .arg(contrast(text, window))));
    // The title must stay blue, so falling back to plain black or white does not pass. No single
    // pure blue would do either: its luminance is 0.0722, which gives about 8.6 on white but only
    // about 2.4 on black.
    QVERIFY2(text.blue() > text.red() && text.blue() > text.green(), qPrintable(text.name()));
}

void tst_window::monitorKeepsNoUndoHistory()
{
    Rig r;
    auto* monitor = r.w->findChild<QPlainTextEdit*>(QStringLiteral("txtMonitor"));
    // With undo history on, these appends would leave steps behind and the document would keep
    // growing in memory beyond its text.
    for (int i = 0; i < 200; ++i)
        r.w->AppendMonitor(QStringLiteral("发送: \r\n01 03 00 1F 00 01 B5 CC"));
    QCOMPARE(monitor->document()->availableUndoSteps(), 0);
    QVERIFY(!monitor->document()->isUndoRedoEnabled());
    // The button's action must not leave an undo step either, so the count is checked again after
    // it.
    r.button("Command23")->click();
    QCOMPARE(monitor->document()->availableUndoSteps(), 0);
}

void tst_window::noReplyLineIsOptional_data()
{
    // An empty line column means that nothing may follow the request in the monitor. In the other
    // rows %1 takes the time waited.
    QTest::addColumn<bool>("on");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("line");
    QTest::newRow("off, read") << false << "Command7" << QString();
    QTest::newRow("off, write") << false << "Command6" << QString();
    QTest::newRow("on, read") << true << "Command7"
                              << "无应答: 等待 %1 ms 未收到应答";
    QTest::newRow("on, write") << true << "Command6"
                               << "无应答: 等待 %1 ms 未收到应答（写入可能已生效）";
}

void tst_window::noReplyLineIsOptional()
{
    // Off by default: the monitor's lines are the request's alone. Switched
    // on from the menu, a line after it says the wait ran out.
    QFETCH(bool, on);
    QFETCH(QString, button);
    QFETCH(QString, line);
    Rig r;
    QAction* action = r.w->action(QStringLiteral("actionMonitorNoReply"));
    QVERIFY(action);
    QVERIFY(action->isCheckable());
    QVERIFY(!action->isChecked());
    QVERIFY(!r.w->monitorNoReply());
    // Triggering a checkable action flips it, and it was just checked to be off, so one trigger
    // turns it on.
    if (on)
        action->trigger();
    QCOMPARE(r.w->monitorNoReply(), on);
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.combo("bt")->setCurrentIndex(5);
    r.button(qPrintable(button))->click();
    QCOMPARE(r.backend->written.size(), 1);
    const QString sent = "发送: " + CrLf + codec::GetHEXString(r.backend->written.first()) + CrLf;
    QVERIFY(r.waitEnded(1));
    QCOMPARE(r.lastOutcome(), transaction::Outcome::NoReply);
    // Taken from the communication log, not measured here, so the monitor and the log have to give
    // the same number of milliseconds.
    const qint64 ms = r.w->commLog().last().totalMs;
    if (line.isEmpty())
        QVERIFY2(r.w->monitorText().endsWith(sent), qPrintable(r.w->monitorText()));
    else
        QVERIFY2(r.w->monitorText().endsWith(sent + line.arg(ms) + CrLf),
                 qPrintable(r.w->monitorText()));
    // A reply that comes is shown as before, with no such line.
    r.button("Command7")->click();
    r.backend->pending = frame("010302"
                               "0005");
    QVERIFY(r.waitEnded(2));
    QVERIFY(r.w->monitorText().endsWith("接收: " + CrLf + "01 03 02 00 05 78 47" + CrLf));
    // Remembered for the next start.
    r.load();
    QCOMPARE(r.w->monitorNoReply(), on);
    QCOMPARE(r.w->action(QStringLiteral("actionMonitorNoReply"))->isChecked(), on);
}

void tst_window::jobRequestsAreCountedApart()
{
    // A job's requests (a survey's absent stations) are no failures of the
    // window's buttons: counted apart, and in the log all the same.
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.button("Command7")->click();
    r.backend->pending = frame("010302"
                               "0005");
    QVERIFY(r.waitEnded(1));
    QCOMPARE(r.w->statusCounts(), QStringLiteral("请求 1  成功 1  失败 0"));

    // The job borrows the window's request cycle, and returnCycle() below gives it back. What is
    // reported in between goes to the job's counts.
    QVERIFY(r.w->lendCycle(QStringLiteral("总线扫描中…")));
    device::Request absent;
    absent.station = 7;
    absent.function = 3;
    absent.reg = 0x1F;
    absent.word = 1;
    for (int i = 0; i < 3; ++i) {
        // No reply is handed over between the two calls, so each round ends as a failure: three
        // requests, none good, three failed.
        r.w->jobRequestWritten(absent, QStringLiteral("总线扫描"));
        r.w->jobTransactionEnded();
    }
    r.w->returnCycle();
    QCOMPARE(r.w->statusCounts(), QStringLiteral("请求 1  成功 1  失败 0"));
    QCOMPARE(r.w->jobCounts(), QStringLiteral("任务的请求 3  成功 0  失败 3"));
    auto* counts = r.w->findChild<QLabel*>(QStringLiteral("statusCounts"));
    QVERIFY(counts);
    QCOMPARE(counts->text(), r.w->statusCounts());
    // The label itself shows only the window's own counts; the job's are found in its tooltip.
    QVERIFY2(counts->toolTip().contains(r.w->jobCounts()), qPrintable(counts->toolTip()));
    // One request from the button and three from the job share a single log, so its last entry is
    // the job's failed one.
    QCOMPARE(r.w->commLog().size(), 4);
    QVERIFY(r.w->commLog().last().failed);
}

void tst_window::reopenAfterALossIsTold()
{
    // The monitor's last word on a lost port is not left standing once the
    // port is open again.
    Rig r;
    QVERIFY(r.open());
    // Kept for the last check of the test, as the monitor's text before anything was lost.
    const QString opened = r.w->monitorText();
    // The device vanishes without being closed. The window has to notice by itself, within the 100
    // ms of virtual time that follow.
    r.backend->gone = true;
    virtualtime::advance(*r.time, 100ms);
    QVERIFY(!r.w->comm()->PortOpen());
    QVERIFY2(r.w->monitorText().endsWith("串口已关闭: 串口已断开" + CrLf),
             qPrintable(r.w->monitorText()));
    r.backend->gone = false;
    QVERIFY(r.open());
    // This line is written only when a loss came before. The plain close and open further down
    // must leave the text unchanged.
    QVERIFY2(r.w->monitorText().endsWith("串口已打开: COM1 9600 8N1" + CrLf),
             qPrintable(r.w->monitorText()));
    // An ordinary close and open add nothing.
    const QString before = r.w->monitorText();
    r.button("cmdClosePort")->click();
    QVERIFY(r.open());
    QCOMPARE(r.w->monitorText(), before);
    // Makes sure the loss and the reopening really added text, so that the comparison above was
    // not made on an unchanged monitor.
    QVERIFY(opened.size() < before.size());
}

namespace
{
/// A module on the fake backend: each read answered (0x0001) `delay(k)` ms
/// after it was written (k counts the requests from 0), or never (< 0).
struct ScriptedModule {
    // Keeps a reference to the rig, which must outlive the module.
    ScriptedModule(Rig& rig, std::function<int(int)> d) : r(rig), delay(std::move(d)) {}
    Rig& r;
    std::function<int(int)> delay;
    // How many of the backend's written requests have been taken up. It is also the number k given
    // to `delay` for the next one.
    int seen = 0;
    // Answers still on their way. There can be several, because the window may give up and write
    // again before a slow answer is due.
    std::vector<std::pair<linking::Clock::time_point, QByteArray>> due;

    // First takes up the new requests and sets when each is answered, then delivers what is due.
    // In this order an answer with a delay of 0 arrives in the same step.
    void step()
    {
        while (r.backend->written.size() > seen) {
            const QByteArray request = r.backend->written.at(seen);
            const int d = delay(seen++);
            // A request that gets no answer still counts as seen. An answer copies the station and
            // function from the request, so 01 03 … is answered with 01 03 02 00 01 and the CRC.
            if (d >= 0)
                due.push_back({r.time->now() + std::chrono::milliseconds(d),
                               codec::appendCrc(request.left(2) + QByteArray::fromHex("020001"))});
        }
        for (auto it = due.begin(); it != due.end();) {
            if (it->first <= r.time->now()) {
                // Appended, not assigned: two answers due in the same step follow each other, and
                // bytes not yet read are kept.
                r.backend->pending += it->second;
                // erase() hands back the element after the one removed, so the iterator moves on
                // only in the other branch; doing both would skip an answer.
                it = due.erase(it);
            } else {
                ++it;
            }
        }
    }
    /// Runs until `done`, at most `limit` of virtual time.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit)
    {
        // Each round delivers what is due, tests `done`, then moves the clock by 5 ms, so an
        // answer can be up to one round late. A limit of 120000 ms means at most 24000 rounds, in
        // virtual time.
        for (auto t = 0ms; t < limit; t += 5ms) {
            step();
            if (done())
                return true;
            r.time->advance(5ms);
            // Moving the clock does not run Qt's event queue, so anything posted meanwhile is
            // handled here.
            QCoreApplication::processEvents();
        }
        // Tested once more, since the last advance may have finished the work.
        return done();
    }
};
} // namespace

void tst_window::readAllWaitsForASlowModule_data()
{
    QTest::addColumn<int>("firstDelay"); // ms, the first read's answer
    QTest::addColumn<int>("laterDelay"); // ms, every later one's (< 0: none)
    QTest::addColumn<bool>("whole");     // every read answered in the end
    // The module answers in 150 ms: a late answer seen, the wait grows and
    // every read is answered, the first asked again.
    QTest::newRow("150 ms") << 150 << 150 << true;
    QTest::newRow("400 ms") << 400 << 400 << true;
    // One late answer, then nothing: told that the module answers later than the wait.
    QTest::newRow("late, then silent") << 150 << -1 << false;
    // Never an answer: no reply, and nothing said of lateness.
    QTest::newRow("silent") << -1 << -1 << false;
}

void tst_window::readAllWaitsForASlowModule()
{
    QFETCH(int, firstDelay);
    QFETCH(int, laterDelay);
    QFETCH(bool, whole);
    Rig r;
    QVERIFY(r.open());
    r.edit("Slaveaddr")->setText(QStringLiteral("1"));
    r.combo("CHx")->setCurrentIndex(0);
    // k counts requests written, not different reads. When the first read is asked again it is k =
    // 1 and gets the later delay, so in the "late, then silent" row the repeat has no answer.
    ScriptedModule module(r, [&](int k) { return k == 0 ? firstDelay : laterDelay; });
    ReadAll* all = r.w->readAll();
    QVERIFY(all->start());
    QVERIFY(module.runUntil([&] { return !all->running(); }, 120000ms));
    // One read for each button of both lists. done() must reach this number in every row, so a
    // read that fails counts as done too and does not end the run early.
    const int reads = int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size());
    QCOMPARE(all->done(), reads);
    const QString status = r.w->statusOutcome();
    const bool toldLate = status.contains(QStringLiteral("模块的应答晚于等待时间"));
    if (whole) {
        QVERIFY2(all->failed().isEmpty(), qPrintable(status));
        QVERIFY2(status.startsWith(QStringLiteral("读取全部完成：%1 项，").arg(reads)),
                 qPrintable(status));
        // Once every read has been answered, a late first answer is no longer worth telling.
        QVERIFY(!toldLate);
        // The late answer shown as one no request awaited, never decoded.
        QVERIFY(r.w->monitorText().contains(QStringLiteral("没有等待应答的请求，未解码")));
    } else {
        QVERIFY2(!all->failed().isEmpty(), qPrintable(status));
        // Covers both remaining rows: "late, then silent" has a first delay of 150 and must speak
        // of lateness, "silent" has -1 and must not.
        QVERIFY2(toldLate == (firstDelay >= 0), qPrintable(status));
    }
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(tst_window)
#include "tst_window.moc"
