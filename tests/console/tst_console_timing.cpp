// The window against the module simulator (in virtual time, a few rows on a
// pseudo-terminal) under a technician's timing: two buttons pressed close
// together each get their own request's value, both are answered and the port
// stays open; every failure is told in the status bar within the reply's wait.
#include "simline.h"

#include <QtTest>

namespace
{

struct Pair {
    const char* first;
    const char* second;
    const char* firstField;
    const char* firstShown;
    const char* secondField;
    const char* secondShown;
};

// Distinct values in every field, so that a value in the wrong field shows.
const Pair Pairs[] = {
    {"Command8", "Command25", "TC", "25.3", "NtcTemp", "21.7"},
    {"Command25", "Command16", "NtcTemp", "21.7", "Conversion_L", "0"},
    {"Command20", "Command14", "fhGPRSaddr", "1", "Conversion_H", "100"},
    {"Command8", "Command7", "TC", "25.3", "bt", "9600"},
};

} // namespace

class tst_console_timing : public QObject
{
    Q_OBJECT
private slots:
    void pairOfClicks_data();
    void pairOfClicks();
    void failureInTheStatusBar_data();
    void failureInTheStatusBar();
};

void tst_console_timing::pairOfClicks_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<int>("pair");
    QTest::addColumn<int>("gapMs");
    for (int p = 0; p < int(std::size(Pairs)); ++p) {
        for (int gap : {0, 10, 200})
            QTest::addRow("%s then %s, %d ms", Pairs[p].first, Pairs[p].second, gap)
                << false << p << gap;
    }
    // On the real line, the pairs at once and nearly so.
    for (int gap : {0, 10})
        QTest::addRow("%s then %s, %d ms, on the line", Pairs[0].first, Pairs[0].second, gap)
            << true << 0 << gap;
}

void tst_console_timing::pairOfClicks()
{
    QFETCH(bool, onLine);
    QFETCH(int, pair);
    QFETCH(int, gapMs);
    const Pair& p = Pairs[pair];
    onRig(onLine, {QStringLiteral("--no-drift")}, [&](auto& rig) {
        QVERIFY(rig.open());
        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        QVERIFY(rig.set(QStringLiteral("CHx"), QStringLiteral("CH1")));
        QCOMPARE(rig.sim->command(QStringLiteral("signal 1 25.3")), QStringLiteral("ok"));
        QCOMPARE(rig.sim->command(QStringLiteral("module-temp 21.7")), QStringLiteral("ok"));
        QSignalSpy ended(rig.w.get(), &frmMain::TransactionEnded);
        QSignalSpy lost(rig.w->comm(), &cComm::PortLost);

        rig.button(QString::fromLatin1(p.first))->click();
        if (gapMs > 0)
            rig.pass(gapMs);
        rig.button(QString::fromLatin1(p.second))->click();
        QVERIFY2(rig.waitFor([&] { return ended.size() >= 2; }, 15000),
                 qPrintable(rig.w->monitorText().right(300)));
        rig.pass(200); // nothing more may come

        QCOMPARE(ended.size(), 2);
        for (const auto& e : ended)
            QCOMPARE(transaction::Outcome(e.at(0).toInt()), transaction::Outcome::Reply);
        QCOMPARE(rig.shown(QString::fromLatin1(p.firstField)), QString::fromUtf8(p.firstShown));
        QCOMPARE(rig.shown(QString::fromLatin1(p.secondField)), QString::fromUtf8(p.secondShown));
        QCOMPARE(rig.replies->size(), 2);
        QCOMPARE(rig.sim->requests().size(), 2);
        QCOMPARE(rig.w->monitorText().count(QStringLiteral("接收: ")), 2);
        QCOMPARE(lost.size(), 0);
        QVERIFY(rig.w->comm()->PortOpen());
        QVERIFY2(rig.messages.isEmpty(), qPrintable(rig.messages.join(QLatin1Char('\n'))));
        QCOMPARE(rig.w->statusCounts(), QStringLiteral("请求 2  成功 2  失败 0"));
    });
}

void tst_console_timing::failureInTheStatusBar_data()
{
    QTest::addColumn<bool>("onLine");
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("status");
    using O = transaction::Outcome;
    for (bool onLine : {false, true}) {
        const char* where = onLine ? ", on the line" : "";
        QTest::addRow("no reply%s", where)
            << onLine << QStringList{} << "noreply" << int(O::NoReply) << "无应答";
        if (onLine)
            continue;
        QTest::addRow("bad CRC%s", where)
            << onLine << QStringList{} << "badcrc" << int(O::CrcError) << "CRC 错误，应答已丢弃";
        QTest::addRow("exception%s", where)
            << onLine << QStringList{} << "exception 2" << int(O::Exception)
            << "异常应答: 非法数据地址 (异常码 02)";
        // A module slower than the wait: its reply to the first read comes
        // while the second (two registers) awaits its own, passes its CRC,
        // and is not it.
        QTest::addRow("mismatch%s", where) << onLine << QStringList{"--turnaround", "900"} << ""
                                           << int(O::Mismatch) << "应答与请求不符，已丢弃";
    }
}

void tst_console_timing::failureInTheStatusBar()
{
    QFETCH(bool, onLine);
    QFETCH(QStringList, args);
    QFETCH(QString, fault);
    QFETCH(int, outcome);
    QFETCH(QString, status);
    onRig(onLine, QStringList{QStringLiteral("--no-drift")} + args, [&](auto& rig) {
        QVERIFY(rig.open());
        if (!fault.isEmpty())
            QCOMPARE(rig.sim->command(QStringLiteral("fault ") + fault), QStringLiteral("ok"));
        // Each outcome with the status bar's text and the time since its
        // request was written (the status bar's own count).
        QList<QPair<int, QString>> outcomes;
        qint64 writtenAt = 0;
        QObject::connect(rig.w->comm(), &cComm::OnSend, rig.w.get(),
                         [&] { writtenAt = rig.nowMs(); });
        QObject::connect(rig.w.get(), &frmMain::TransactionEnded, rig.w.get(), [&](int o) {
            outcomes.append({o, rig.w->statusOutcome()});
            if (o == outcome)
                outcomes.last().second += QStringLiteral("|%1").arg(rig.nowMs() - writtenAt);
        });

        QVERIFY(rig.set(QStringLiteral("Slaveaddr"), QStringLiteral("1")));
        const QString before = rig.w->monitorText();
        const bool late = outcome == int(transaction::Outcome::Mismatch);
        rig.button(QStringLiteral("Command7"))->click();
        QCOMPARE(rig.w->statusOutcome(), QStringLiteral("等待应答…"));
        if (late)
            rig.button(QStringLiteral("Command11"))->click();
        const auto wait = frmMain::replyWait(QByteArray::fromHex("010302A80002"), 9600);
        const auto seen = [&] {
            for (const auto& o : outcomes) {
                if (o.first == outcome)
                    return true;
            }
            return false;
        };
        QVERIFY2(rig.waitFor(seen, 3 * int(wait.count()) + 5000),
                 qPrintable(rig.w->monitorText().mid(before.size())));
        // Told within the wait of its request, or, for a reply that came in
        // it, once it is decoded (at most 500 ms after it came); on the line
        // with a margin for a loaded machine.
        const qint64 margin = onLine ? 2000 : 500;
        for (const auto& o : outcomes) {
            if (o.first != outcome)
                continue;
            const QStringList parts = o.second.split(QLatin1Char('|'));
            QVERIFY2(parts.first().startsWith(status), qPrintable(parts.first()));
            QVERIFY2(parts.last().toLongLong() <= wait.count() + margin, qPrintable(parts.last()));
        }
        QVERIFY(rig.w->comm()->PortOpen());
        QCOMPARE(rig.shown(QStringLiteral("bt")), QString()); // nothing decoded
        if (late)
            QCOMPARE(rig.shown(QStringLiteral("tempdata")), QString());
        QVERIFY(rig.messages.isEmpty());
    });
}

QTEST_MAIN(tst_console_timing)
#include "tst_console_timing.moc"
