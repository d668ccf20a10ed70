// Tools → 寄存器表… against the module simulator (its logic on the fake
// backend in virtual time, a few rows end to end on a pseudo-terminal): every
// readable register of the module in a row with the value of its own reply
// and its unit, rows emptied by failed reads, the window's buttons free
// between rounds, a row written with the echo confirming it (or not), the CSV
// export.
#include "simrigs.h"

#include "registertable.h"
#include "screenshot.h"
#include "settingsdialog.h"

#include <QAction>
#include <QFile>
#include <QScreen>
#include <QSettings>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

using simrigs::onEitherRig;

namespace
{

const QStringList SimArgs{QStringLiteral("--no-drift")};

/// The window on the fixture's line, its port open at 9600 and station 1.
#define LOAD_RIG(f, rig)                                                                           \
    auto& rig = (f).load();                                                                        \
    QVERIFY(rig.open());                                                                           \
    QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")))

/// The rows of a test in virtual time, and those of them also run on the line.
void rigRows(const QStringList& onTheLine = {})
{
    QTest::addColumn<bool>("onTheLine");
    QTest::newRow("virtual time") << false;
    for (const QString& row : onTheLine)
        QTest::newRow(qPrintable(row)) << true;
}

template <class Rig> RegisterTable* openTable(Rig& rig)
{
    rig.w->action(QStringLiteral("actionRegisterTable"))->trigger();
    return rig.w->template findChild<RegisterTable*>();
}

/// Waits for `n` more rounds to end.
template <class Rig> bool waitRounds(Rig& rig, RegisterTable* t, int n = 1, int ms = 60000)
{
    const int target = t->rounds() + n;
    return rig.waitFor([&] { return t->rounds() >= target; }, ms);
}

/// The row of `item` on `channel` (the item's caption and channel cells).
int rowOf(RegisterTable* t, const QString& caption, const QString& channel = QString())
{
    for (int r = 0; r < t->table()->rowCount(); ++r) {
        if (t->table()->item(r, RegisterTable::ColItem)->text() == caption &&
            t->table()->item(r, RegisterTable::ColChannel)->text() == channel)
            return r;
    }
    return -1;
}

QString cell(RegisterTable* t, int row, int column)
{
    const QTableWidgetItem* item = t->table()->item(row, column);
    return item ? item->text() : QString();
}

/// The register as the simulator holds it, as four hex digits.
template <class Line> QString simWord(Line& sim, const QString& reg)
{
    return QStringLiteral("%1")
        .arg(quint16(sim.read(reg).toInt()), 4, 16, QLatin1Char('0'))
        .toUpper();
}

} // namespace

class tst_registertable : public QObject
{
    Q_OBJECT
private slots:
    void everyRegisterFromItsReply_data() { rigRows({QStringLiteral("on the line")}); }
    void everyRegisterFromItsReply();
    void failedReadsEmptyTheirRows_data() { rigRows(); }
    void failedReadsEmptyTheirRows();
    void buttonsWorkBetweenRounds_data() { rigRows(); }
    void buttonsWorkBetweenRounds();
    void writeRow_data();
    void writeRow();
    void refusedValueSendsNothing_data() { rigRows(); }
    void refusedValueSendsNothing();
    void exportCsv_data() { rigRows(); }
    void exportCsv();
    void blocksFallBackToSingleReads_data();
    void blocksFallBackToSingleReads();
    void foreignFrameRefusesNoBlock();
    void responseTimeoutForSlowModules_data();
    void responseTimeoutForSlowModules();
};

void tst_registertable::everyRegisterFromItsReply()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        const bool picture = !qEnvironmentVariableIsEmpty("TK40M_SCREENSHOT_DIR");
        if (picture) {
            // As a window manager puts it: centred on the screen.
            rig.w->show();
            rig.w->move(rig.w->screen()->availableGeometry().center() - rig.w->rect().center());
            QVERIFY(QTest::qWaitForWindowExposed(rig.w.get()));
        }
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        QVERIFY(waitRounds(rig, t));
        t->pause();
        rig.pass(100);

        // One row for each readable register of the module, each filled.
        int readable = 0;
        for (int k = 0; k < device::ItemCount; ++k) {
            const device::ItemInfo& i = device::allItems()[k];
            if (i.readFunction != 0)
                readable += i.perChannel ? device::ChannelCount : 1;
        }
        QCOMPARE(t->table()->rowCount(), readable);
        for (int r = 0; r < readable; ++r) {
            QVERIFY2(!cell(t, r, RegisterTable::ColValue).isEmpty(), qPrintable(t->rows().at(r)));
            QCOMPARE(cell(t, r, RegisterTable::ColCounts), QStringLiteral("1/0"));
        }
        // The module's items one by one, each channel item's four registers in
        // one request (a two-register value each channel's pair); every read in
        // the monitor, as for a button.
        int requests = 0;
        for (int k = 0; k < device::ItemCount; ++k) {
            const device::ItemInfo& i = device::allItems()[k];
            if (i.readFunction != 0)
                requests += i.perChannel && i.count > 1 ? device::ChannelCount : 1;
        }
        const QStringList reads = sim.requests();
        QCOMPARE(reads.size(), requests);
        QVERIFY(reads.contains(
            QString::fromLatin1(device::blockReadRequest(device::Item::Temperature, 1, 0, 4)
                                    .request->frame()
                                    .toHex(' ')
                                    .toUpper())));
        QCOMPARE(t->blockReads(1, device::Item::Temperature), polling::BlockReads::Used);
        for (const QString& frame : reads)
            QVERIFY2(rig.w->monitorText().contains(ConsoleRig::sentLines(frame)),
                     qPrintable(frame));

        // Rows against the registers the simulator holds: the raw words, and the
        // value with its unit or its entry's name.
        const auto typeName = [&](const QString& reg) {
            return QString::fromUtf8(device::inputTypeOfCode(sim.read(reg).toInt())->name);
        };
        const auto tenths = [&](const QString& reg) {
            return device::numberText(qint16(sim.read(reg).toInt()) / 10.0);
        };
        struct Check {
            const char* caption;
            const char* channel;
            QString reg;
            QString value;
        };
        const Check checks[] = {
            {"站地址", "", QStringLiteral("3 0x1E"), QStringLiteral("1")},
            {"波特率", "", QStringLiteral("3 0x1F"), QStringLiteral("9600 baud")},
            {"校验位", "", QStringLiteral("3 0x23"), QStringLiteral("NONE")},
            {"停止位", "", QStringLiteral("3 0x22"), QStringLiteral("1.0")},
            {"输入类型", "CH1", QStringLiteral("3 0xDC"), typeName(QStringLiteral("3 0xDC"))},
            {"输入类型", "CH3", QStringLiteral("3 0xDE"), typeName(QStringLiteral("3 0xDE"))},
            {"采样速率", "CH2", QStringLiteral("3 0x259"),
             device::rateNames().value(sim.read(QStringLiteral("3 0x259")).toInt())},
            {"通道温度", "CH1", QStringLiteral("3 0x28"),
             tenths(QStringLiteral("3 0x28")) + QStringLiteral(" °C")},
            {"零点偏移", "CH2", QStringLiteral("3 0x2F9"),
             tenths(QStringLiteral("3 0x2F9")) + QStringLiteral(" °C")},
            // A signal channel's limits have no unit.
            {"量程上限", "CH3", QStringLiteral("3 0x3E"), tenths(QStringLiteral("3 0x3E"))},
        };
        for (const Check& c : checks) {
            const int r = rowOf(t, QString::fromUtf8(c.caption), QString::fromLatin1(c.channel));
            QVERIFY2(r >= 0, c.caption);
            QCOMPARE(cell(t, r, RegisterTable::ColRaw), simWord(sim, c.reg));
            QCOMPARE(cell(t, r, RegisterTable::ColValue), c.value);
        }
        // A signal channel's converter value shows its signal in the type's unit.
        const int ad3 = rowOf(t, QStringLiteral("AD 值 (16 位)"), QStringLiteral("CH3"));
        const QString unit3 = QString::fromUtf8(device::unitSymbol(
            device::inputTypeOfCode(sim.read(QStringLiteral("3 0xDE")).toInt())->unit));
        QVERIFY2(cell(t, ad3, RegisterTable::ColValue).endsWith(unit3 + QLatin1Char(')')),
                 qPrintable(cell(t, ad3, RegisterTable::ColValue)));
        QCOMPARE(cell(t, ad3, RegisterTable::ColValue).section(QLatin1Char(' '), 0, 0),
                 QString::number(qint16(sim.read(QStringLiteral("3 0x192")).toInt())));
        screenshot(t, QStringLiteral("register-table"));
        if (picture)
            screenshotScreen(QStringLiteral("register-table-beside-main"));
    });
}

void tst_registertable::failedReadsEmptyTheirRows()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        t->intervalBox()->setValue(0);
        QVERIFY(waitRounds(rig, t));
        // Paused between rounds, the module falls silent; a whole round then asks it.
        t->pause();
        rig.pass(300);
        QCOMPARE(sim.command(QStringLiteral("fault noreply")), QStringLiteral("ok"));
        t->resume();
        QVERIFY(waitRounds(rig, t, 1, 120000));
        for (int r = 0; r < t->table()->rowCount(); ++r) {
            QVERIFY2(cell(t, r, RegisterTable::ColValue).isEmpty(), qPrintable(t->rows().at(r)));
            QVERIFY2(cell(t, r, RegisterTable::ColRaw).isEmpty(), qPrintable(t->rows().at(r)));
            QCOMPARE(cell(t, r, RegisterTable::ColError), QStringLiteral("无应答"));
            QVERIFY2(cell(t, r, RegisterTable::ColCounts).endsWith(QStringLiteral("/1")),
                     qPrintable(t->rows().at(r)));
        }
        t->pause();
        rig.pass(300);
        QCOMPARE(sim.command(QStringLiteral("fault none")), QStringLiteral("ok"));
        t->resume();
        QVERIFY(waitRounds(rig, t, 1, 120000));
        for (int r = 0; r < t->table()->rowCount(); ++r)
            QVERIFY2(!cell(t, r, RegisterTable::ColValue).isEmpty(), qPrintable(t->rows().at(r)));
        // The last error stays as a record of what happened.
        QCOMPARE(cell(t, 0, RegisterTable::ColError), QStringLiteral("无应答"));
    });
}

void tst_registertable::buttonsWorkBetweenRounds()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        t->intervalBox()->setValue(2000);
        QVERIFY(waitRounds(rig, t));
        // Between rounds the window's own buttons have the line.
        QVERIFY(rig.clickAndWait(QStringLiteral("Command2")));
        QVERIFY2(!rig.lastReply().isEmpty(), qPrintable(rig.w->statusOutcome()));
        // Paused, no more requests go out.
        t->pause();
        rig.pass(200);
        const qsizetype before = sim.requests().size();
        rig.pass(2500); // longer than the interval
        QCOMPARE(sim.requests().size(), before);
        QCOMPARE(t->rounds(), 1);
        t->resume();
        QVERIFY(waitRounds(rig, t));
        t->close();
    });
}

void tst_registertable::writeRow_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("outcome");
    // The communication log's entry of the write (empty: not looked at), and
    // whether it counts as a failure.
    QTest::addColumn<QString>("logged");
    QTest::addColumn<bool>("failed");
    QTest::newRow("echoed") << false << "none"
                            << "已写入，模块回显一致"
                            << "写入已确认（回显一致）" << false;
    QTest::newRow("no echo") << false << "noreply-writes"
                             << "无回显，可能已生效"
                             << "写入可能已生效（无应答）" << false;
    QTest::newRow("wrong echo") << false << "echo-value"
                                << "回显与写入不符，可能已生效" << QString() << false;
    // An echo that fails its CRC: the module may hold the write.
    QTest::newRow("bad CRC") << false << "badcrc"
                             << "可能已生效"
                             << "CRC 错误，应答已丢弃；写入可能已生效" << false;
    QTest::newRow("echoed, on the line") << true << "none"
                                         << "已写入，模块回显一致"
                                         << "写入已确认（回显一致）" << false;
}

void tst_registertable::writeRow()
{
    QFETCH(bool, onTheLine);
    QFETCH(QString, fault);
    QFETCH(QString, outcome);
    QFETCH(QString, logged);
    QFETCH(bool, failed);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        t->intervalBox()->setValue(0);
        QVERIFY(sim.command(QStringLiteral("fault ") + fault).startsWith(QLatin1String("ok")));
        const int r = rowOf(t, QStringLiteral("零点偏移"), QStringLiteral("CH2"));
        QVERIFY(r >= 0);
        // Written in the middle of the first round: it ends after the reply it
        // awaits, the write goes, and a new round follows.
        QVERIFY(rig.waitFor(
            [&] { return cell(t, 3, RegisterTable::ColCounts) != QStringLiteral("0/0"); }, 5000));
        QCOMPARE(t->rounds(), 0);
        QSignalSpy done(t, &RegisterTable::writeDone);
        QVERIFY2(t->writeRow(r, QStringLiteral("1.5")), qPrintable(t->status()));
        QVERIFY(rig.waitFor([&] { return !done.isEmpty(); }, 10000));
        QVERIFY2(t->writeOutcome().contains(outcome), qPrintable(t->writeOutcome()));
        QVERIFY(t->writeOutcome().startsWith(QStringLiteral("CH2 零点偏移")));
        const QString frame =
            QString::fromLatin1(device::writeRequest(device::Item::Offset, 1, 1, 15)
                                    .request->frame()
                                    .toHex(' ')
                                    .toUpper());
        QVERIFY2(sim.requests().contains(frame),
                 qPrintable(sim.requests().join(QLatin1Char('\n'))));
        QCOMPARE(sim.read(QStringLiteral("3 0x2F9")).toInt(), 15);
        if (!logged.isEmpty()) {
            const QByteArray written =
                device::writeRequest(device::Item::Offset, 1, 1, 15).request->frame();
            const commlog::Log& log = rig.w->commLog();
            int at = log.size() - 1;
            while (at >= 0 && log.at(at).request != written)
                --at;
            QVERIFY(at >= 0);
            const commlog::Entry* entry = &log.at(at);
            QVERIFY2(entry->outcome.startsWith(logged), qPrintable(entry->outcome));
            QCOMPARE(entry->failed, failed);
        }
        // The next round reads it back: its row shows what the module holds.
        QCOMPARE(sim.command(QStringLiteral("fault none")), QStringLiteral("ok"));
        QVERIFY(waitRounds(rig, t, 1));
        QCOMPARE(cell(t, r, RegisterTable::ColRaw), QStringLiteral("000F"));
        QVERIFY2(cell(t, r, RegisterTable::ColValue).startsWith(QStringLiteral("1.5")),
                 qPrintable(cell(t, r, RegisterTable::ColValue)));
    });
}

void tst_registertable::refusedValueSendsNothing()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        QVERIFY(waitRounds(rig, t));
        t->pause();
        rig.pass(100);
        const int offset = rowOf(t, QStringLiteral("零点偏移"), QStringLiteral("CH1"));
        const int temp = rowOf(t, QStringLiteral("通道温度"), QStringLiteral("CH1"));
        const int type = rowOf(t, QStringLiteral("输入类型"), QStringLiteral("CH4"));
        const qsizetype before = sim.requests().size();
        QVERIFY(!t->writeRow(offset, QStringLiteral("99")));   // beyond -12.8..12.7
        QVERIFY(!t->writeRow(offset, QStringLiteral("abc")));  // no number
        QVERIFY(!t->writeRow(temp, QStringLiteral("20")));     // a reading
        QVERIFY(!t->writeRow(type, QStringLiteral("PT9999"))); // no such type
        rig.pass(300);
        QCOMPARE(sim.requests().size(), before);
        // A type by its name, while paused: the lease is taken for the write alone.
        QSignalSpy done(t, &RegisterTable::writeDone);
        QVERIFY2(t->writeRow(type, QStringLiteral("k")), qPrintable(t->status()));
        QVERIFY(rig.waitFor([&] { return !done.isEmpty(); }, 10000));
        QVERIFY2(t->writeOutcome().contains(QStringLiteral("回显一致")),
                 qPrintable(t->writeOutcome()));
        QCOMPARE(sim.read(QStringLiteral("3 0xDF")).toInt(),
                 int(device::InputTypes[*device::inputTypeIndex(0x10) /* K */].code));
        QVERIFY(rig.clickAndWait(QStringLiteral("Command2")));
    });
}

void tst_registertable::exportCsv()
{
    QFETCH(bool, onTheLine);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        LOAD_RIG(f, rig);
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        QVERIFY(waitRounds(rig, t));
        t->pause();
        rig.pass(100);
        const QString path = f.dir() + QStringLiteral("/registers.csv");
        t->askExportPath = [path] { return path; };
        t->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
        QVERIFY2(t->status().contains(path), qPrintable(t->status()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines =
            QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), t->table()->rowCount() + 1);
        QCOMPARE(lines.first(), QStringLiteral("寄存器,项目,通道,值,原始值,成功/失败,最后错误"));
        const QStringList rows = t->rows();
        for (int r = 0; r < rows.size(); ++r) {
            QString expected = rows.at(r);
            QCOMPARE(lines.at(r + 1), expected.replace(QLatin1Char('|'), QLatin1Char(',')));
        }
        // A folder is refused, with the reason.
        QCOMPARE(t->exportTo(f.dir()).isEmpty(), false);
    });
}

namespace
{
QString frameOf(const device::Built& built)
{
    return QString::fromLatin1(built.request->frame().toHex(' ').toUpper());
}
} // namespace

void tst_registertable::blocksFallBackToSingleReads_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<QString>("fault");
    QTest::newRow("refused (exception 03)") << false << "single-reads";
    QTest::newRow("first register only") << false << "first-register";
}

void tst_registertable::blocksFallBackToSingleReads()
{
    QFETCH(bool, onTheLine);
    QFETCH(QString, fault);
    onEitherRig(onTheLine, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        QCOMPARE(sim.command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        t->intervalBox()->setValue(0);
        QVERIFY(waitRounds(rig, t, 2));
        t->pause();
        rig.pass(300);
        // Every row from its own read, none failed: the refused block filled no
        // row. (A module that ignores the count answers no two-register read.)
        for (int r = 0; r < t->table()->rowCount(); ++r) {
            const QString item = cell(t, r, RegisterTable::ColItem);
            if (fault == QLatin1String("first-register") &&
                (item == QStringLiteral("温度 (0.01)") || item == QStringLiteral("AD 值 (32 位)")))
                continue;
            QVERIFY2(!cell(t, r, RegisterTable::ColValue).isEmpty(), qPrintable(t->rows().at(r)));
            QVERIFY2(cell(t, r, RegisterTable::ColCounts).endsWith(QStringLiteral("/0")),
                     qPrintable(t->rows().at(r)));
            QVERIFY2(cell(t, r, RegisterTable::ColError).isEmpty(), qPrintable(t->rows().at(r)));
        }
        const int temp = rowOf(t, QStringLiteral("通道温度"), QStringLiteral("CH3"));
        QCOMPARE(cell(t, temp, RegisterTable::ColRaw), simWord(sim, QStringLiteral("3 0x2A")));
        // Each block asked once, in the first round only; single reads from then on.
        const QStringList reads = sim.requests();
        const QString block = frameOf(device::blockReadRequest(device::Item::Temperature, 1, 0, 4));
        QCOMPARE(reads.count(block), 1);
        QCOMPARE(reads.count(frameOf(device::readRequest(device::Item::Temperature, 1, 2))),
                 t->rounds());
        QCOMPARE(t->blockReads(1, device::Item::Temperature), polling::BlockReads::Refused);
        // Another station is found out for itself.
        QCOMPARE(t->blockReads(2, device::Item::Temperature), polling::BlockReads::Unknown);
    });
}

void tst_registertable::foreignFrameRefusesNoBlock()
{
    // Station 2's frame in place of station 1's answer: not the module's
    // refusal of its block reads (the trend's and the client's rule too); the
    // block is asked again each round and fills no row.
    onEitherRig(false, SimArgs, [&](auto& f) {
        auto& sim = f.line();
        LOAD_RIG(f, rig);
        QCOMPARE(sim.command(QStringLiteral("fault other-station 2")), QStringLiteral("ok"));
        RegisterTable* t = openTable(rig);
        QVERIFY(t);
        t->intervalBox()->setValue(0);
        QVERIFY(waitRounds(rig, t, 2));
        t->pause();
        rig.pass(300);
        const QString block = frameOf(device::blockReadRequest(device::Item::Temperature, 1, 0, 4));
        QVERIFY2(sim.requests().count(block) >= 2, qPrintable(sim.requests().join('\n')));
        QCOMPARE(
            sim.requests().count(frameOf(device::readRequest(device::Item::Temperature, 1, 2))), 0);
        QCOMPARE(t->blockReads(1, device::Item::Temperature), polling::BlockReads::Unknown);
        const int temp = rowOf(t, QStringLiteral("通道温度"), QStringLiteral("CH3"));
        QVERIFY2(cell(t, temp, RegisterTable::ColValue).isEmpty(), qPrintable(t->rows().at(temp)));
        QVERIFY2(!cell(t, temp, RegisterTable::ColError).isEmpty(), qPrintable(t->rows().at(temp)));
    });
}

void tst_registertable::responseTimeoutForSlowModules_data()
{
    QTest::addColumn<bool>("onTheLine");
    QTest::addColumn<int>("timeout");
    QTest::addColumn<bool>("everyFirstRead");
    QTest::newRow("default") << false << 0 << false;
    QTest::newRow("600 ms") << false << 600 << true;
}

void tst_registertable::responseTimeoutForSlowModules()
{
    QFETCH(bool, onTheLine);
    QFETCH(int, timeout);
    QFETCH(bool, everyFirstRead);
    onEitherRig(
        onTheLine, SimArgs + QStringList{QStringLiteral("--turnaround"), QStringLiteral("400")},
        [&](auto& f) {
            LOAD_RIG(f, rig);
            // Chosen in Tools → 设置…, stored with the window's settings.
            rig.w->action(QStringLiteral("actionSettings"))->trigger();
            auto* dialog = rig.w->template findChild<SettingsDialog*>();
            QVERIFY(dialog);
            QCOMPARE(dialog->responseTimeoutBox()->text(), QStringLiteral("默认 (100 ms)"));
            if (timeout)
                screenshot(dialog, QStringLiteral("settings-dialog"));
            dialog->responseTimeoutBox()->setValue(timeout);
            if (timeout)
                screenshot(dialog, QStringLiteral("settings-dialog-600"));
            dialog->accept();
            QCOMPARE(rig.w->settingsStore()->value(QStringLiteral("Jobs/ResponseTimeout")).toInt(),
                     timeout);

            RegisterTable* t = openTable(rig);
            QVERIFY(t);
            QVERIFY(waitRounds(rig, t, 1, 120000));
            t->pause();
            int failed = 0;
            for (int r = 0; r < t->table()->rowCount(); ++r)
                failed +=
                    cell(t, r, RegisterTable::ColCounts).endsWith(QStringLiteral("/0")) ? 0 : 1;
            if (everyFirstRead)
                QCOMPARE(failed, 0);
            else
                QVERIFY2(failed > 0, "a 400 ms module answers within the buttons' turnaround");
        });
}

QTEST_MAIN(tst_registertable)
#include "tst_registertable.moc"
