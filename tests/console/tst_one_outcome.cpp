// What became of a request is decided once, by the transaction engine, and
// every path of the window carries it up unchanged: a button, 读取全部, the
// register table and the traffic monitor's lines of a job say the same of the
// same bytes, and a write that nothing confirmed or refused is a possible
// write everywhere. In virtual time, against the simulator's logic.
#include "codec.h"
#include "commlog.h"
#include "configwindow.h"
#include "readall.h"
#include "registertable.h"
#include "simline.h"

#include <QSpinBox>
#include <QtTest>

namespace
{

const QString CrLf = QStringLiteral("\r\n");

/// `hex` with its CRC.
QByteArray withCrc(const char* hex)
{
    return codec::appendCrc(QByteArray::fromHex(hex));
}

/// The window on the simulated module at station 1, 9600 8N1.
bool startRig(VirtualRig& rig)
{
    return rig.start(QStringList{QStringLiteral("--no-drift")}) && rig.open() &&
           rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1"));
}

/// Runs `act`, and once the module has received the request it sets off
/// (which it leaves unanswered: `fault noreply once`), puts `bytes` on the
/// line in place of its answer.
bool answerNextWith(VirtualRig& rig, const QByteArray& bytes, const std::function<void()>& act)
{
    if (rig.sim->command(QStringLiteral("fault noreply once")) != QLatin1String("ok"))
        return false;
    const qsizetype before = rig.sim->requests().size();
    act();
    if (!rig.waitFor([&] { return rig.sim->requests().size() > before; }, 2000))
        return false;
    rig.sim->pending += bytes;
    return true;
}

/// The last entry of the communication log whose request is `frame`, or none.
const commlog::Entry* loggedFor(const frmMain& w, const QByteArray& frame)
{
    for (int i = w.commLog().size() - 1; i >= 0; --i) {
        if (w.commLog().at(i).request == frame)
            return &w.commLog().at(i);
    }
    return nullptr;
}

} // namespace

class tst_one_outcome : public QObject
{
    Q_OBJECT
private slots:
    void readAllSaysWhatTheButtonSays_data();
    void readAllSaysWhatTheButtonSays();
    void registerTableReadsByTheEngine_data();
    void registerTableReadsByTheEngine();
    void configWindowReadsByTheEngine_data();
    void configWindowReadsByTheEngine();
    void echoOfAnotherValueMayHaveBeenWritten();
    void requestWrittenOverAWriteMayHaveBeenTaken();
};

// Bytes that are one read's answer are told the same by its button and by
// 读取全部, in the status and in the monitor.
void tst_one_outcome::readAllSaysWhatTheButtonSays_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("logged"); ///< a "接收" line in the monitor
    // Four bytes whose last two are the CRC of the first two: no frame of a
    // reply, which the engine calls a damaged one. 读取全部 checked only the
    // CRC and took it for a frame that doesn't answer the request.
    QTest::newRow("fragment with a right CRC")
        << withCrc("0103") << QStringLiteral("CRC 错误，应答已丢弃") << false;
    QTest::newRow("frame with a wrong CRC")
        << QByteArray::fromHex("0103020005FFFF") << QStringLiteral("CRC 错误，应答已丢弃") << false;
    QTest::newRow("another station's frame")
        << withCrc("0203020005") << QStringLiteral("应答与请求不符，已丢弃") << true;
}

void tst_one_outcome::readAllSaysWhatTheButtonSays()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, words);
    QFETCH(bool, logged);
    VirtualRig rig;
    QVERIFY(startRig(rig));
    const QString button = ReadAll::moduleButtons().first();
    const QString received = QStringLiteral("接收: ") + CrLf + codec::GetHEXString(bytes) + CrLf;

    // The button.
    qsizetype from = rig.w->monitorText().size();
    const qsizetype ended = rig.ended->size();
    QVERIFY(answerNextWith(rig, bytes, [&] { rig.button(button)->click(); }));
    QVERIFY(rig.waitFor([&] { return rig.ended->size() > ended; }, 5000));
    QVERIFY2(rig.w->statusOutcome().startsWith(words), qPrintable(rig.w->statusOutcome()));
    QCOMPARE(rig.w->monitorText().mid(from).contains(received), logged);
    rig.pass(200);

    // 读取全部: its first read is the same button's.
    from = rig.w->monitorText().size();
    QSignalSpy finished(rig.w->readAll(), &ReadAll::finished);
    QVERIFY(answerNextWith(rig, bytes, [&] { QVERIFY(rig.w->readAll()->start()); }));
    QVERIFY(rig.waitFor([&] { return !finished.isEmpty(); }, 20000));
    const QString status = rig.w->statusOutcome();
    QVERIFY2(status.contains(QStringLiteral("1 项失败")), qPrintable(status));
    QVERIFY2(status.contains(rig.w->buttonCaption(button) + QStringLiteral("：") + words),
             qPrintable(status));
    QCOMPARE(rig.w->monitorText().mid(from).contains(received), logged);
}

// The register table's reads: a value only from the engine's reply, the
// failure in the engine's words, and the job's monitor lines only for what
// the engine calls a frame, as for a button.
void tst_one_outcome::registerTableReadsByTheEngine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("logged");
    // The lease put it in the monitor as a reply, by its CRC alone, and the
    // table called it "应答不完整".
    QTest::newRow("fragment with a right CRC")
        << withCrc("0103") << QStringLiteral("CRC 错误") << false;
    QTest::newRow("frame with a wrong CRC")
        << QByteArray::fromHex("0103020001FFFF") << QStringLiteral("CRC 错误") << false;
    QTest::newRow("another station's frame")
        << withCrc("0203020001") << QStringLiteral("应答与请求不符") << true;
}

void tst_one_outcome::registerTableReadsByTheEngine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, error);
    QFETCH(bool, logged);
    VirtualRig rig;
    QVERIFY(startRig(rig));
    RegisterTable* t = RegisterTable::open(rig.w.get());
    QVERIFY(t);
    QSignalSpy rounds(t, &RegisterTable::roundDone);
    QVERIFY(rig.waitFor([&] { return !rounds.isEmpty(); }, 20000));
    t->pause();
    rig.pass(50);
    // The round's first read is the station's row.
    const int row = 0;
    QCOMPARE(t->table()->item(row, RegisterTable::ColCounts)->text(), QStringLiteral("1/0"));
    const qsizetype from = rig.w->monitorText().size();
    QVERIFY(answerNextWith(rig, bytes, [&] { t->resume(); }));
    QVERIFY(rig.waitFor(
        [&] { return t->table()->item(row, RegisterTable::ColCounts)->text() == "1/1"; }, 5000));
    QCOMPARE(t->table()->item(row, RegisterTable::ColValue)->text(), QString());
    QCOMPARE(t->table()->item(row, RegisterTable::ColError)->text(), error);
    const QString received = QStringLiteral("接收: ") + CrLf + codec::GetHEXString(bytes) + CrLf;
    QCOMPARE(rig.w->monitorText().mid(from).contains(received), logged);
    t->close();
}

// The configuration window's reads: a setting only from the engine's reply,
// a failure in the engine's words.
void tst_one_outcome::configWindowReadsByTheEngine_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("words");
    // It checked the reply itself and called it "应答与请求不符".
    QTest::newRow("fragment with a right CRC") << withCrc("0103") << QStringLiteral("CRC 错误");
    QTest::newRow("another station's frame")
        << withCrc("0203020001") << QStringLiteral("应答与请求不符");
    QTest::newRow("nothing") << QByteArray() << QStringLiteral("无应答");
}

void tst_one_outcome::configWindowReadsByTheEngine()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, words);
    VirtualRig rig;
    QVERIFY(startRig(rig));
    const QString path = rig.dir.filePath(QStringLiteral("saved.json"));
    rig.w->askProfilePath = [path](bool) { return path; };
    QVERIFY(answerNextWith(rig, bytes,
                           [&] { rig.w->action(QStringLiteral("actionSaveProfile"))->trigger(); }));
    ConfigWindow* w = rig.w->findChild<ConfigWindow*>();
    QVERIFY(w);
    QVERIFY(rig.waitFor([&] { return w->stage() == ConfigWindow::Stage::Done; }, 10000));
    QVERIFY2(w->status().startsWith(QStringLiteral("读取站地址 1 的设置失败（")) &&
                 w->status().contains(QStringLiteral("：") + words + QStringLiteral("）")),
             qPrintable(w->status()));
    QVERIFY(!QFile::exists(path));
    w->close();
}

// A write whose echo carries another value confirms nothing and refuses
// nothing: the module answered, and may hold the value sent or the one it
// echoed. The button, the register table and the communication log all say
// that it may have been written, and count it neither good nor failed.
void tst_one_outcome::echoOfAnotherValueMayHaveBeenWritten()
{
    VirtualRig rig;
    QVERIFY(startRig(rig));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    QVERIFY(rig.set(QStringLiteral("tadjust"), QStringLiteral("1.5")));
    QCOMPARE(rig.sim->command(QStringLiteral("fault echo-value")), QStringLiteral("ok"));
    const QByteArray written =
        device::writeRequest(device::Item::Offset, 1, 1, 15).request->frame();

    // The button.
    QCOMPARE(rig.clickAndEnd(QStringLiteral("Command9")), int(transaction::Outcome::Mismatch));
    QCOMPARE(rig.w->statusOutcome(), QStringLiteral("应答与请求不符，已丢弃；写入可能已生效"));
    QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 1  成功 0  失败 0"));
    const commlog::Entry* entry = loggedFor(*rig.w, written);
    QVERIFY(entry);
    QCOMPARE(entry->outcome, QStringLiteral("应答与请求不符，已丢弃；写入可能已生效"));
    QVERIFY(!entry->failed);
    const int logged = rig.w->commLog().size();

    // The register table: its words, and the log's entry of its write.
    RegisterTable* t = RegisterTable::open(rig.w.get());
    QVERIFY(t);
    QSignalSpy rounds(t, &RegisterTable::roundDone);
    QVERIFY(rig.waitFor([&] { return !rounds.isEmpty(); }, 20000));
    t->pause();
    rig.pass(50);
    int r = -1;
    for (int i = 0; i < t->table()->rowCount(); ++i) {
        if (t->table()->item(i, RegisterTable::ColItem)->text() == QStringLiteral("零点偏移") &&
            t->table()->item(i, RegisterTable::ColChannel)->text() == QStringLiteral("CH2"))
            r = i;
    }
    QVERIFY(r >= 0);
    QSignalSpy done(t, &RegisterTable::writeDone);
    QVERIFY2(t->writeRow(r, QStringLiteral("1.5")), qPrintable(t->status()));
    QVERIFY(rig.waitFor([&] { return !done.isEmpty(); }, 5000));
    QCOMPARE(t->writeOutcome(),
             QStringLiteral("CH2 零点偏移：回显与写入不符，可能已生效（下一轮读回）。"));
    QVERIFY(rig.w->commLog().size() > logged);
    entry = loggedFor(*rig.w, written);
    QVERIFY(entry);
    QCOMPARE(entry->source, t->windowTitle());
    QCOMPARE(entry->outcome, QStringLiteral("应答与请求不符，已丢弃；写入可能已生效"));
    QVERIFY(!entry->failed);
    QVERIFY2(rig.w->jobCounts().endsWith(QStringLiteral("失败 0")), qPrintable(rig.w->jobCounts()));
    t->close();
    // The module took it, as this fault does: reading it back is what tells.
    QCOMPARE(rig.sim->read(QStringLiteral("3 0x2F9")).toInt(), 15);
}

// A button's request written while another awaits its reply (a direct call
// of the window's cycle): the earlier one ends as any unanswered request, and
// when it was a write it may have been taken, counted neither good nor failed.
void tst_one_outcome::requestWrittenOverAWriteMayHaveBeenTaken()
{
    VirtualRig rig;
    QVERIFY(startRig(rig));
    QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH2")));
    QVERIFY(rig.set(QStringLiteral("tadjust"), QStringLiteral("1.5")));
    QCOMPARE(rig.sim->command(QStringLiteral("fault noreply once")), QStringLiteral("ok"));
    // The offset's 设置 and 读取, as their buttons would send them.
    const protocol::RequestAction write =
        protocol::prepareRequest(QStringLiteral("Command9"), rig.w->requestInputs());
    const protocol::RequestAction read =
        protocol::prepareRequest(QStringLiteral("Command10"), rig.w->requestInputs());
    QVERIFY(write.request && write.requestText && write.pendingCmd);
    QVERIFY(read.request && read.requestText && read.pendingCmd);
    rig.w->PendingCmd = *write.pendingCmd;
    rig.w->SendCommand(*write.requestText, write.request);
    QVERIFY(rig.w->link()->busy());
    rig.pass(20);
    rig.w->PendingCmd = *read.pendingCmd;
    rig.w->SendCommand(*read.requestText, read.request);
    QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 2  成功 0  失败 0"));
    const commlog::Entry* entry = loggedFor(*rig.w, write.request->frame());
    QVERIFY(entry);
    QCOMPARE(entry->outcome, QStringLiteral("写入可能已生效（无应答）"));
    QVERIFY(!entry->failed);
    // The read after it is answered and counted as usual.
    QVERIFY(rig.waitFor([&] { return rig.w->statusCounts().contains("成功 1"); }, 5000));
    QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 2  成功 1  失败 0"));
}

QTEST_MAIN(tst_one_outcome)
#include "tst_one_outcome.moc"
