/*
 * Drives the main window over a fake serial backend, with the clock moved by hand, and compares
 * the bytes written, the monitor's text and the codes handed to decoding. A test puts reply bytes
 * into the backend and then advances virtual time, so polling, the quiet time and the reply timer
 * run without real waiting. Tests that send set PendingCmd beforehand where the reply's code
 * matters, since the window passes that code to DecodeReply. The last test covers the lease that
 * lends the whole request cycle to a periodic job and later gives it back.
 */
#include "ccomm.h"
#include "cyclelease.h"
#include "fakeserialbackend.h"
#include "frmmain.h"
#include "link.h"
#include "virtualtime.h"

#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using serial::FakeSerialBackend;
using namespace std::chrono_literals;
using virtualtime::advance;
using virtualtime::advanceUntil;

namespace
{
// Monitor text is compared exactly, so expected strings spell out the carriage return and line
// feed after each line.
const QString CrLf = QStringLiteral("\r\n");

/// The main window over the fake backend, in virtual time, recording its
/// message boxes and the codes it was asked to decode.
class Window : public frmMain
{
public:
    // The base class is initialised before the members, so it receives its copies of both pointers
    // before they are moved into the fields. Swapping the roles would hand the base empty
    // pointers. By default each window gets its own clock, starting afresh.
    explicit Window(
        std::shared_ptr<FakeSerialBackend> b,
        std::shared_ptr<linking::ManualTimebase> t = std::make_shared<linking::ManualTimebase>())
        : frmMain(b, {}, {}, nullptr, t), backend(std::move(b)), time(std::move(t))
    {
        // Replaces the box with a recorder, so no modal dialog stops a test; an entry reads title,
        // text and icon number, joined by bars.
        showMessage = [this](const QString& title, const QString& text, QMessageBox::Icon icon) {
            messages << QStringLiteral("%1|%2|%3").arg(title, text).arg(int(icon));
        };
    }
    std::shared_ptr<FakeSerialBackend> backend;
    std::shared_ptr<linking::ManualTimebase> time;
    QStringList messages;
    QList<QPair<qint32, QByteArray>> decoded;

protected:
    // Does not call the base version, so these tests see which code and bytes reach decoding while
    // the window's fields stay as they were.
    void DecodeReply(qint32 code, const QByteArray& reply) override
    {
        decoded.append({code, reply});
    }
};

/// The request a test writes as text, at station 1: function 3, `reg`, one register.
device::Request readOf(quint16 reg)
{
    // Has to agree with the text given to SendCommand: the text determines the bytes on the line,
    // while this structure travels with the exchange and comes back in its result.
    device::Request r;
    r.station = 1;
    r.function = 3;
    r.reg = reg;
    r.word = 1;
    return r;
}

// The backend must stay declared before the window, because members are initialised in declaration
// order and the window is built from it.
struct Rig {
    std::shared_ptr<FakeSerialBackend> backend = std::make_shared<FakeSerialBackend>();
    Window w{backend};
    Rig() { QCOMPARE(w.comm()->OpenComm(1, 9600, 0, 0), 0); }
};
} // namespace

class tst_cycle : public QObject
{
    Q_OBJECT
private slots:
    void initialMonitorLines();
    void requestAndReplyLines();
    void portClosedRefuses();
    void badRepliesLeaveNoTrace_data();
    void badRepliesLeaveNoTrace();
    void splitReplyIsOneReply();
    void exceptionReplyIsNotDecoded();
    void scanLeavesRepliesAlone();
    void clearLeavesOneBlank();
    void lostPortIsTold();
    void unconvertibleCommandIsNotSent();
    void leaseGivesBackOnceTheLineIsQuiet();
};

void tst_cycle::initialMonitorLines()
{
    Rig r;
    QCOMPARE(r.w.monitorText(),
             "本软件不支持43000波特率" + CrLf + "自动查找功能只能接一个设备" + CrLf);
    QVERIFY(r.w.AllowMonitor);
    QCOMPARE(r.w.PendingCmd, 0);
    // The waits in the tests below rest on this 300 ms: a reply is handled only after this timer
    // has run out.
    QCOMPARE(r.w.replyTimer()->interval(), 300);
    QVERIFY(!r.w.replyTimer()->isActive());
}

void tst_cycle::requestAndReplyLines()
{
    Rig r;
    r.w.PendingCmd = 10;
    r.w.SendCommand("01 03 00 1F 00 01", readOf(0x1F));
    // The text holds six bytes and eight are written: the CRC, B5 CC here, is appended on sending.
    QCOMPARE(r.backend->written, QList<QByteArray>{QByteArray::fromHex("0103001F0001B5CC")});
    QVERIFY2(r.w.monitorText().endsWith("发送: " + CrLf + "01 03 00 1F 00 01 B5 CC" + CrLf),
             qPrintable(r.w.monitorText()));
    // Sending does not start the reply timer; it runs once data has come in.
    QCOMPARE(r.w.PendingCmd, 10);
    QVERIFY(!r.w.replyTimer()->isActive());
    // The request is the link's one exchange in flight until its reply is
    // taken: no job's request can go between.
    QVERIFY(r.w.link()->busy());
    linking::Exchange between;
    between.frame = QByteArray::fromHex("0103001F0001B5CC");
    QVERIFY(!r.w.link()->send(between));

    QSignalSpy handled(&r.w, &frmMain::ReplyHandled);
    QSignalSpy finished(r.w.link(), &linking::Link::finished);
    // Station 01, function 03, two data bytes, the value 00 05, then the CRC 78 47.
    r.backend->pending = QByteArray::fromHex("01030200057847");
    // Decoded one poll, the quiet time and the reply timer after the reply came.
    advance(*r.w.time, 400ms);
    // Together with the next check this brackets the moment of handling: not yet at 400 ms, done
    // by 500 ms.
    QVERIFY(handled.isEmpty());
    advance(*r.w.time, 100ms);
    QCOMPARE(handled.size(), 1);
    // The result carries the request the frame was written for, not one
    // spelled from the bytes.
    QCOMPARE(finished.size(), 1);
    const auto result = finished.first().first().value<linking::Result>();
    QCOMPARE(result.outcome, linking::Outcome::Reply);
    QVERIFY(result.exchange.request);
    QCOMPARE(result.exchange.request->reg, quint16(0x1F));
    QCOMPARE(result.reply, QByteArray::fromHex("01030200057847"));
    QVERIFY(!r.w.link()->busy());
    QCOMPARE(r.backend->written.size(), 1);
    QVERIFY2(r.w.monitorText().endsWith("发送: " + CrLf + "01 03 00 1F 00 01 B5 CC" + CrLf +
                                        "接收: " + CrLf + "01 03 02 00 05 78 47" + CrLf),
             qPrintable(r.w.monitorText()));
    QCOMPARE(r.w.decoded.size(), 1);
    QCOMPARE(r.w.decoded.first().first, 10);
    QCOMPARE(r.w.RecvBytes, QByteArray::fromHex("01030200057847"));
    QCOMPARE(r.w.PendingCmd, 10); // kept after the reply
}

void tst_cycle::portClosedRefuses()
{
    // Built without Rig, whose constructor would open the port.
    auto backend = std::make_shared<FakeSerialBackend>();
    Window w(backend);
    const QString before = w.monitorText();
    w.PendingCmd = 2;
    w.SendCommand("01 03 00 29 00 01", readOf(0x29));
    QCOMPARE(w.messages,
             QStringList{"TK40M调试软件|串口未打开!|" + QString::number(QMessageBox::Information)});
    QCOMPARE(w.monitorText(), before);
    QVERIFY(backend->written.isEmpty());
    QCOMPARE(w.PendingCmd, 2);
}

void tst_cycle::badRepliesLeaveNoTrace_data()
{
    QTest::addColumn<QByteArray>("reply");
    // The right CRC ends in 47, so this frame differs from a good one by a single byte.
    QTest::newRow("last byte wrong") << QByteArray::fromHex("01030200057848");
    QTest::newRow("one byte") << QByteArray::fromHex("01");
    // Both halves carry a valid CRC, but taken as one frame of fourteen bytes the CRC does not
    // hold.
    QTest::newRow("two replies run together")
        << QByteArray::fromHex("0103020005784701030200057847");
}

void tst_cycle::badRepliesLeaveNoTrace()
{
    QFETCH(QByteArray, reply);
    Rig r;
    r.w.PendingCmd = 10;
    r.w.SendCommand("01 03 00 1F 00 01", readOf(0x1F));
    const QString before = r.w.monitorText();
    QSignalSpy onComm(r.w.comm(), &cComm::OnComm);
    r.backend->pending = reply;
    QVERIFY(advanceUntil(
        *r.w.time, [&] { return !onComm.isEmpty(); }, 2000ms));
    // The timer is idle until bytes arrive, so this wait must follow the one for OnComm; alone it
    // would succeed at once and the checks would run before the reply was parsed.
    QVERIFY(advanceUntil(
        *r.w.time, [&] { return !r.w.replyTimer()->isActive(); }, 1000ms));
    QCOMPARE(r.w.monitorText(), before);
    QVERIFY(r.w.decoded.isEmpty());
}

void tst_cycle::splitReplyIsOneReply()
{
    Rig r;
    r.w.PendingCmd = 10;
    r.w.SendCommand("01 03 00 1F 00 01", readOf(0x1F));
    QSignalSpy handled(&r.w, &frmMain::ReplyHandled);
    r.backend->pending = QByteArray::fromHex("010302");
    advance(*r.w.time, 60ms);
    // Appended rather than assigned, so bytes not yet polled would not be lost. The 60 ms gap is
    // well below the reply timer's 300 ms, so both parts end up in one reply.
    r.backend->pending += QByteArray::fromHex("00057847");
    QVERIFY(advanceUntil(
        *r.w.time, [&] { return !handled.isEmpty(); }, 2000ms));
    QCOMPARE(handled.size(), 1);
    QCOMPARE(handled.first().first().toByteArray(), QByteArray::fromHex("01030200057847"));
    QVERIFY(r.w.monitorText().endsWith("接收: " + CrLf + "01 03 02 00 05 78 47" + CrLf));
}

void tst_cycle::exceptionReplyIsNotDecoded()
{
    Rig r;
    r.w.PendingCmd = 7;
    r.w.SendCommand("01 03 00 DC 00 01", readOf(0xDC));
    QSignalSpy handled(&r.w, &frmMain::ReplyHandled);
    // An exception reply sets the top bit of the function: 03 becomes 83, and the byte after it,
    // 02, is the exception code.
    r.backend->pending = QByteArray::fromHex("018302C0F1");
    QVERIFY(advanceUntil(
        *r.w.time, [&] { return !handled.isEmpty(); }, 2000ms));
    // ReplyHandled is still emitted for an exception; DecodeReply is what gets skipped.
    QVERIFY(r.w.decoded.isEmpty());
    QVERIFY2(r.w.monitorText().endsWith(
                 "接收: " + CrLf + "01 83 02 C0 F1" + CrLf +
                 "异常应答: 功能码 03, 异常码 02 非法数据地址 (illegal data address)" + CrLf),
             qPrintable(r.w.monitorText()));
}

void tst_cycle::scanLeavesRepliesAlone()
{
    Rig r;
    r.w.PendingCmd = -1;
    QSignalSpy onComm(r.w.comm(), &cComm::OnComm);
    const QString before = r.w.monitorText();
    r.backend->pending = QByteArray::fromHex("01030200057847");
    QVERIFY(advanceUntil(
        *r.w.time, [&] { return !onComm.isEmpty(); }, 2000ms));
    QVERIFY(!r.w.replyTimer()->isActive());
    // Called directly because the timer never started: with PendingCmd at -1, parsing itself must
    // also leave the buffer alone.
    r.w.ParseReply();
    QCOMPARE(r.w.comm()->DataLen(), 7); // left for the detection engine
    QCOMPARE(r.w.monitorText(), before);
}

void tst_cycle::clearLeavesOneBlank()
{
    Rig r;
    auto* clr = r.w.findChild<QPushButton*>("Command23");
    QVERIFY(clr);
    QCOMPARE(clr->text(), QStringLiteral("CLR"));
    clr->click();
    QCOMPARE(r.w.monitorText(), QStringLiteral(" "));
    r.w.SendCommand("01 03 00 1F 00 01", readOf(0x1F));
    // The blank left by clearing stays in front of the next request's lines.
    QCOMPARE(r.w.monitorText(), " 发送: " + CrLf + "01 03 00 1F 00 01 B5 CC" + CrLf);
}

void tst_cycle::lostPortIsTold()
{
    Rig r;
    QSignalSpy lost(r.w.comm(), &cComm::PortLost);
    r.backend->gone = true;
    advance(*r.w.time, 50ms); // the next poll finds it
    QCOMPARE(lost.size(), 1);
    QVERIFY(!r.w.comm()->PortOpen());
    QVERIFY(r.w.monitorText().contains(QStringLiteral("串口已断开")));
}

void tst_cycle::unconvertibleCommandIsNotSent()
{
    Rig r;
    // "1G" is not a hexadecimal byte, and the whole command is dropped rather than sent in part.
    r.w.SendCommand("01 03 00 1G 00 01");
    QVERIFY(r.backend->written.isEmpty());
}

void tst_cycle::leaseGivesBackOnceTheLineIsQuiet()
{
    // A periodic job's hold (the trend's terms): the lease gives the cycle
    // back once the line has been quiet for the time asked, dropping what
    // came meanwhile; taken again before that, it stays held.
    Rig r;
    CycleLease lease(&r.w);
    ConsoleHost::Lend terms;
    terms.what = QStringLiteral("趋势记录中…");
    terms.holder = QStringLiteral("趋势记录");
    terms.endWaiting = true;
    terms.portControlsFree = true;
    terms.mayWrite = false;
    QVERIFY(lease.acquire(terms));
    // Acquiring lends the window's cycle and puts the holder's name from the terms on the link.
    QVERIFY(r.w.cycleLent());
    QCOMPARE(r.w.link()->holder(), QStringLiteral("趋势记录"));

    // This only starts the give-back; the cycle remains lent until the quiet time has passed.
    lease.releaseWhenQuiet(std::chrono::milliseconds(200));
    QVERIFY(lease.givingBack());
    QVERIFY(r.w.cycleLent());
    QVERIFY(lease.acquire(terms)); // held on
    QVERIFY(!lease.givingBack());
    // Longer than the 200 ms asked for above, so a give-back that had not been cancelled by the
    // second acquire would have happened by now.
    advance(*r.w.time, 300ms);
    QVERIFY(r.w.cycleLent());

    lease.releaseWhenQuiet(std::chrono::milliseconds(150));
    // A late reply to the job's last request comes before the give-back.
    r.backend->chunks.append(QByteArray::fromHex("0103020005"));
    QVERIFY(advanceUntil(
        *r.w.time, [&] { return !r.w.cycleLent(); }, 2000ms));
    QVERIFY(!lease.held());
    QVERIFY(r.w.link()->holder().isEmpty());
    // The five late bytes were discarded, so they cannot be mistaken for the start of the reply to
    // the next request.
    QCOMPARE(r.w.comm()->DataLen(), 0);
    // The window's buttons have the line again.
    r.w.PendingCmd = 10;
    r.w.SendCommand("01 03 00 1F 00 01", readOf(0x1F));
    QVERIFY(r.w.awaitingReply());
}

QTEST_MAIN(tst_cycle)
#include "tst_cycle.moc"
