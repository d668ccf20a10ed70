// 读取全部 against the module simulator (its logic on the fake backend in
// virtual time, a few rows end to end on a pseudo-terminal): the same fields
// and the same monitor lines as pressing the read buttons one by one, in a
// fraction of their time; a read that fails is told and the rest go on; a
// lost port ends the run; without a channel only the module is read; the
// window's buttons wait while it runs.
#include "simrigs.h"

#include "commlog.h"
#include "consolesettings.h"
#include "link.h"
#include "readall.h"
#include "requests.h"
#include "screenshot.h"

#include <QAction>
#include <QtTest>

#include <chrono>

using simrigs::onEitherRig;

namespace
{
const QStringList SimArgs{QStringLiteral("--no-drift"), QStringLiteral("--id"),
                          QStringLiteral("4660")};

/// The rows of a test in virtual time, and those of them also run on the line.
void rigRows(const QStringList& onTheLine = {})
{
    QTest::addColumn<bool>("onTheLine");
    QTest::newRow("virtual time") << false;
    for (const QString& row : onTheLine)
        QTest::newRow(qPrintable(row)) << true;
}

/// Opens the rig's port at 9600 with station 1 and CH2 chosen.
template <class Rig> bool prepare(Rig& rig)
{
    return rig.open(QStringLiteral("9600")) &&
           rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")) &&
           rig.set(QStringLiteral("CHx"), QStringLiteral("CH2"));
}

template <class Rig> bool runReadAll(Rig& rig, int timeoutMs = 10000)
{
    ReadAll* all = rig.w->readAll();
    QSignalSpy finished(all, &ReadAll::finished);
    rig.w->action(QStringLiteral("actionReadAll"))->trigger();
    return rig.waitFor([&] { return !finished.isEmpty(); }, timeoutMs);
}

/// The time on the window's link: the wall clock's on the line, virtual time
/// in hand.
template <class Rig> linking::Clock::time_point now(Rig& rig)
{
    return rig.w->link()->time()->now();
}

/// The cable pulled, and put back.
void unplug(SimProcess& sim)
{
    QCOMPARE(sim.command(QStringLiteral("unplug")), QStringLiteral("ok"));
}
void unplug(SimLine& sim)
{
    sim.gone = true;
}
void plug(SimProcess& sim)
{
    QVERIFY(sim.command(QStringLiteral("plug")).startsWith(QLatin1String("ok")));
}
void plug(SimLine& sim)
{
    sim.gone = false;
}
} // namespace

class tst_readall : public QObject
{
    Q_OBJECT
private slots:
    void sameAsTheButtonsOneByOne_data() { rigRows(); }
    void sameAsTheButtonsOneByOne();
    void aFailedReadIsToldAndTheRestGoOn_data();
    void aFailedReadIsToldAndTheRestGoOn();
    void lateRepliesAreNeverTakenForTheNextRead_data() { rigRows(); }
    void lateRepliesAreNeverTakenForTheNextRead();
    void lostPortEndsTheRun_data() { rigRows({QStringLiteral("on the line")}); }
    void lostPortEndsTheRun();
    void slowModuleIsWaitedFor_data();
    void slowModuleIsWaitedFor();
    void withoutAChannelOnlyTheModule_data() { rigRows(); }
    void withoutAChannelOnlyTheModule();
    void actionAndKey_data() { rigRows(); }
    void actionAndKey();
};

void tst_readall::sameAsTheButtonsOneByOne()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        const QStringList buttons = ReadAll::moduleButtons() + ReadAll::channelButtons();

        QStringList byButtons;
        QString monitorByButtons;
        qint64 buttonsMs = 0;
        {
            auto& rig = f.load();
            QVERIFY(prepare(rig));
            const auto start = now(rig);
            for (const QString& name : buttons)
                QVERIFY2(rig.clickAndWait(name), qPrintable(name));
            buttonsMs =
                std::chrono::duration_cast<std::chrono::milliseconds>(now(rig) - start).count();
            byButtons = rig.snapshot();
            monitorByButtons = rig.w->monitorText();
            rig.button(QStringLiteral("cmdClosePort"))->click();
        }
        const int requestsBefore = int(sim.requests().size());

        auto& rig = f.load();
        QVERIFY(prepare(rig));
        ReadAll* all = rig.w->readAll();
        QVERIFY(runReadAll(rig));
        QVERIFY2(all->failed().isEmpty(), qPrintable(all->failed().join(' ')));
        QCOMPARE(all->done(), int(buttons.size()));
        // One request per read, the buttons' own, in the same order.
        const QStringList requests = sim.requests().mid(requestsBefore);
        QCOMPARE(requests, sim.requests().mid(0, requestsBefore));
        // The same fields and the same monitor lines, byte for byte.
        QCOMPARE(rig.snapshot(), byButtons);
        QCOMPARE(rig.w->monitorText(), monitorByButtons);
        QVERIFY(
            !rig.w->template findChild<QLineEdit*>(QStringLiteral("random_ID"))->text().isEmpty());
        QVERIFY(!rig.w->template findChild<QLineEdit*>(QStringLiteral("TC"))->text().isEmpty());
        // Counted and logged as the job's transactions.
        QCOMPARE(rig.w->statusCounts(),
                 QStringLiteral("请求 %1  成功 %1  失败 0").arg(buttons.size()));
        QCOMPARE(rig.w->commLog().size(), int(buttons.size()));
        QCOMPARE(rig.w->commLog().last().source, QStringLiteral("读取全部"));
        QVERIFY(rig.w->commLog().last().firstByteMs >= 0);
        QVERIFY2(rig.w->statusOutcome().startsWith(QStringLiteral("读取全部完成")),
                 qPrintable(rig.w->statusOutcome()));
        // Far quicker than the buttons: each of them waits out a quiet time and
        // the reply timer. (The figure against the line time is bench_read_all's.)
        QVERIFY2(
            all->elapsedMs() * 3 < buttonsMs,
            qPrintable(QStringLiteral("%1 ms against %2 ms").arg(all->elapsedMs()).arg(buttonsMs)));
        QVERIFY2(all->elapsedMs() < 15 * 150, qPrintable(QString::number(all->elapsedMs())));
        // The buttons work again.
        for (const QString& name : protocol::requestButtons())
            QVERIFY2(rig.button(name)->isEnabled(), qPrintable(name));
        if (!qEnvironmentVariableIsEmpty("TK40M_SCREENSHOT_DIR")) {
            rig.w->show(); // laid out as the user sees it
            QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
            screenshot(rig.w.get(), QStringLiteral("read-all"));
        }
    });
}

void tst_readall::aFailedReadIsToldAndTheRestGoOn_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome"); // in the status bar, and the log
    QTest::newRow("no reply") << false << "fault noreply once"
                              << "无应答";
    QTest::newRow("bad CRC") << false << "fault badcrc once"
                             << "CRC 错误";
    QTest::newRow("exception") << false << "fault exception 2 once"
                               << "异常应答";
    QTest::newRow("bad CRC, on the line") << true << "fault badcrc once"
                                          << "CRC 错误";
}

void tst_readall::aFailedReadIsToldAndTheRestGoOn()
{
    QFETCH(bool, onTheLine);
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        auto& rig = f.load();
        QVERIFY(prepare(rig));
        QCOMPARE(sim.command(fault), QStringLiteral("ok"));
        ReadAll* all = rig.w->readAll();
        QVERIFY(runReadAll(rig));
        const int reads = int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size());
        QCOMPARE(all->done(), reads);
        // The first read took the fault; every other one was answered and shown.
        QCOMPARE(all->failed(), QStringList{ReadAll::moduleButtons().first()});
        QVERIFY2(rig.w->statusOutcome().contains(outcome), qPrintable(rig.w->statusOutcome()));
        QVERIFY2(rig.w->statusOutcome().contains(QStringLiteral("1 项失败")),
                 qPrintable(rig.w->statusOutcome()));
        QVERIFY(
            !rig.w->template findChild<QLineEdit*>(QStringLiteral("random_ID"))->text().isEmpty());
        const commlog::Entry& first = rig.w->commLog().at(0);
        QVERIFY(first.failed);
        QVERIFY2(first.outcome.contains(outcome), qPrintable(first.outcome));
        QCOMPARE(rig.w->statusCounts(),
                 QStringLiteral("请求 %1  成功 %2  失败 1").arg(reads).arg(reads - 1));
        if (fault.contains(QLatin1String("exception")))
            QVERIFY(rig.w->monitorText().contains(QStringLiteral("异常应答")));
    });
}

void tst_readall::lateRepliesAreNeverTakenForTheNextRead()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        // The fields a quick module's run fills.
        QStringList quick;
        {
            auto& rig = f.load();
            QVERIFY(prepare(rig));
            QVERIFY(runReadAll(rig));
            QVERIFY(rig.w->readAll()->failed().isEmpty());
            quick = rig.snapshot();
            rig.button(QStringLiteral("cmdClosePort"))->click();
        }
        // A module slower than the wait for a reply's first byte: its first
        // answer comes after its read has been given up, before the next read.
        QCOMPARE(sim.command(QStringLiteral("turnaround 150")), QStringLiteral("ok"));
        auto& rig = f.load();
        QVERIFY(prepare(rig));
        ReadAll* all = rig.w->readAll();
        QVERIFY(runReadAll(rig, 30000));
        const int reads = int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size());
        QCOMPARE(all->done(), reads);
        // Every read answered in the end (before: fifteen times "无应答").
        QVERIFY2(all->failed().isEmpty(), qPrintable(rig.w->statusOutcome()));
        // The late answer is shown as one no request awaited, never decoded;
        // every field shows its own read's value, as with the quick module.
        QVERIFY(rig.w->monitorText().contains(QStringLiteral("没有等待应答的请求，未解码")));
        QCOMPARE(rig.snapshot(), quick);
        QCOMPARE(rig.replies->size(), reads);
    });
}

void tst_readall::slowModuleIsWaitedFor_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<int>("turnaround");
    QTest::addColumn<int>("jobWait");
    QTest::addColumn<int>("settingsWait");
    // (A module answering in 150 ms: lateRepliesAreNeverTakenForTheNextRead;
    // slower ones and a silent one in virtual time: tst_window.)
    // A wait set longer than the module's time: nothing late at all.
    QTest::newRow("150 ms, wait set 300 ms") << false << 150 << 300 << 0;
    // The same from the jobs' response time-out in the settings (工具 → 设置…).
    QTest::newRow("400 ms, jobs' time-out 600 ms") << false << 400 << 0 << 600;
}

void tst_readall::slowModuleIsWaitedFor()
{
    QFETCH(bool, onTheLine);
    QFETCH(int, turnaround);
    QFETCH(int, jobWait);
    QFETCH(int, settingsWait);
    const QStringList args =
        SimArgs + QStringList{QStringLiteral("--turnaround"), QString::number(turnaround)};
    onEitherRig(onTheLine, args, [&](auto& f) {
        auto& sim = f.line();
        if (settingsWait > 0) {
            QSettings settings(f.dir() + QStringLiteral("/console.conf"), QSettings::IniFormat);
            JobSettings jobs;
            jobs.responseTimeout = std::chrono::milliseconds(settingsWait);
            jobs.save(settings);
        }
        auto& rig = f.load();
        QVERIFY(prepare(rig));
        ReadAll* all = rig.w->readAll();
        if (jobWait > 0)
            all->setReplyWait(std::chrono::milliseconds(jobWait));
        QVERIFY(runReadAll(rig, 30000));
        const int reads = int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size());
        QCOMPARE(all->done(), reads);
        QVERIFY2(all->failed().isEmpty(), qPrintable(rig.w->statusOutcome()));
        QVERIFY2(
            rig.w->statusOutcome().startsWith(QStringLiteral("读取全部完成：%1 项").arg(reads)),
            qPrintable(rig.w->statusOutcome()));
        // Every field filled from its own reply.
        QCOMPARE(rig.shown(QStringLiteral("random_ID")), QStringLiteral("4660"));
        // Nothing late, nothing asked twice.
        QVERIFY(!rig.w->monitorText().contains(QStringLiteral("没有等待应答的请求")));
        QCOMPARE(int(sim.requests().size()), reads);
    });
}

void tst_readall::lostPortEndsTheRun()
{
    QFETCH(bool, onTheLine);
    // Slow replies, so that the cable is pulled while the run goes on.
    const QStringList args =
        SimArgs + QStringList{QStringLiteral("--turnaround"), QStringLiteral("60")};
    onEitherRig(onTheLine, args, [&](auto& f) {
        auto& sim = f.line();
        auto& rig = f.load();
        QVERIFY(prepare(rig));
        ReadAll* all = rig.w->readAll();
        QSignalSpy finished(all, &ReadAll::finished);
        rig.w->action(QStringLiteral("actionReadAll"))->trigger();
        QVERIFY(all->running());
        QVERIFY(rig.waitFor([&] { return rig.replies->size() >= 2; }, 5000));
        unplug(sim);
        QVERIFY(rig.waitFor([&] { return !finished.isEmpty(); }, 10000));
        QVERIFY(!all->running());
        QVERIFY(all->done() <
                int(ReadAll::moduleButtons().size() + ReadAll::channelButtons().size()));
        QVERIFY(rig.waitFor([&] { return !rig.w->comm()->PortOpen(); }, 5000));
        QVERIFY(!rig.w->cycleLent());
        // Said as it happened: the connection was lost (nobody closed the port).
        QVERIFY2(rig.w->statusOutcome().contains(QStringLiteral("读取全部已停止：串口连接已丢失")),
                 qPrintable(rig.w->statusOutcome()));
        // Ready for the next open.
        plug(sim);
        QVERIFY(rig.open(QStringLiteral("9600")));
        QVERIFY(runReadAll(rig));
        QVERIFY(all->failed().isEmpty());
    });
}

void tst_readall::withoutAChannelOnlyTheModule()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        auto& rig = f.load();
        QVERIFY(rig.open(QStringLiteral("9600")));
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        rig.combo("CHx")->setCurrentIndex(-1);
        ReadAll* all = rig.w->readAll();
        QVERIFY(runReadAll(rig));
        QCOMPARE(all->done(), int(ReadAll::moduleButtons().size()));
        QCOMPARE(rig.messages.size(), 1);
        QVERIFY(rig.messages.first().contains(protocol::msgChooseChannel()));
        QVERIFY(rig.w->statusOutcome().contains(QStringLiteral("未选择通道")));
        QCOMPARE(rig.shown(QStringLiteral("TC")), QString());

        // A station the buttons refuse: their message, nothing sent.
        rig.messages.clear();
        const int sent = int(sim.requests().size());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("300")));
        rig.w->action(QStringLiteral("actionReadAll"))->trigger();
        QVERIFY(!all->running());
        QCOMPARE(rig.messages.size(), 1);
        rig.pass(100);
        QCOMPARE(int(sim.requests().size()), sent);
    });
}

void tst_readall::actionAndKey()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& rig = f.load();
        QAction* action = rig.w->action(QStringLiteral("actionReadAll"));
        QVERIFY(action);
        QCOMPARE(action->text(), QStringLiteral("读取全部"));
        QCOMPARE(action->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_R));
        QVERIFY(!action->isEnabled()); // no port open
        QVERIFY(prepare(rig));
        QVERIFY(action->isEnabled());
        // While it runs the buttons wait, as for any job that holds the line.
        ReadAll* all = rig.w->readAll();
        QSignalSpy finished(all, &ReadAll::finished);
        action->trigger();
        QVERIFY(all->running());
        QVERIFY(!rig.button(QStringLiteral("Command8"))->isEnabled());
        QVERIFY(!rig.button(QStringLiteral("cmdClosePort"))->isEnabled());
        QCOMPARE(rig.w->statusOutcome(), QStringLiteral("读取全部中…"));
        QVERIFY(!all->start()); // one run at a time
        QVERIFY(rig.waitFor([&] { return !finished.isEmpty(); }, 10000));
        QVERIFY(rig.button(QStringLiteral("Command8"))->isEnabled());
        QVERIFY(rig.button(QStringLiteral("cmdClosePort"))->isEnabled());
    });
}

QTEST_MAIN(tst_readall)
#include "tst_readall.moc"
