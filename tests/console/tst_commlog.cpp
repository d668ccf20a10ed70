// The communication log's model: the ring keeps the last Capacity
// transactions and counts the ones it dropped; each transaction as a text line
// and as a CSV row, failures and missing replies shown as such.
#include "commlog.h"

#include <QDateTime>
#include <QtTest>

using commlog::Entry;
using commlog::Log;
// Lets QTest::addColumn and QFETCH carry an Entry inside a QVariant, as the textAndCsv rows do.
// The macro specialises a Qt template, so it stands at global scope, ahead of the first use.
Q_DECLARE_METATYPE(commlog::Entry)

namespace
{
// Port, line and source are the same for each entry made here; a test that needs others changes
// them afterwards. The request and reply are given as hex text, and "" gives no bytes. A
// `firstByte` of -1 means that no byte came, which the text line shows as a dash and the CSV row
// as an empty field.
Entry entry(qint64 time, const char* request, const char* reply, const QString& outcome,
            bool failed, qint64 firstByte, qint64 total)
{
    Entry e;
    e.time = time;
    e.port = QStringLiteral("COM1 /dev/ttyUSB0");
    e.line = QStringLiteral("9600 8N1");
    e.source = QStringLiteral("按钮");
    e.request = QByteArray::fromHex(request);
    e.reply = QByteArray::fromHex(reply);
    e.outcome = outcome;
    e.failed = failed;
    e.firstByteMs = firstByte;
    e.totalMs = total;
    return e;
}

/// 2026-12-14 06:50:01.123 local time.
qint64 at()
{
    // Built from local date and time, so the clock time written into the expected texts holds in
    // whatever time zone the test runs.
    return QDateTime(QDate(2026, 12, 14), QTime(6, 50, 1, 123)).toMSecsSinceEpoch();
}
} // namespace

// Entries go in through append() and are read back by position. Most tests give an entry its index
// as its time, so the time tells which transaction survived and whether the order held. Each slot
// ending in _data supplies the rows for the slot of the same name.
class tst_commlog : public QObject
{
    Q_OBJECT
private slots:
    void ringKeepsTheLastCapacity_data();
    void ringKeepsTheLastCapacity();
    void statedCapacityHolds();
    void textAndCsv_data();
    void textAndCsv();
    void wholeLogHasHeadingAndEveryEntry();
    void equalTextsKeptOnce();
    void sourceShare_data();
    void sourceShare();
};

void tst_commlog::ringKeepsTheLastCapacity_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("appended");
    QTest::newRow("under") << 5 << 3;
    QTest::newRow("exactly full") << 5 << 5;
    QTest::newRow("one over") << 5 << 6;
    QTest::newRow("many over") << 5 << 23;
    QTest::newRow("capacity one") << 1 << 4;
}

void tst_commlog::ringKeepsTheLastCapacity()
{
    QFETCH(int, capacity);
    QFETCH(int, appended);
    Log log(capacity);
    // Time and outcome both carry the index, so the checks below can tell the entries apart.
    for (int i = 0; i < appended; ++i)
        log.append(entry(i, "01", "", QString::number(i), false, -1, 0));
    // For capacity 5 and 23 appended: 5 kept, 18 dropped, and the times left are 18 to 22, so
    // at(0) is the oldest one still held and last() has the outcome "22".
    const int kept = qMin(capacity, appended);
    QCOMPARE(log.size(), kept);
    QCOMPARE(log.total(), qint64(appended));
    QCOMPARE(log.dropped(), qint64(appended - kept));
    // The newest, in order; the oldest are gone.
    for (int i = 0; i < kept; ++i)
        QCOMPARE(log.at(i).time, qint64(appended - kept + i));
    QCOMPARE(log.last().outcome, QString::number(appended - 1));
}

void tst_commlog::statedCapacityHolds()
{
    // The bound the documentation states, with the log as the window keeps it.
    QCOMPARE(Log::Capacity, 100000);
    // Without an argument the log takes the stated capacity; the other tests pass small ones to
    // reach the limit quickly.
    Log log;
    QCOMPARE(log.capacity(), Log::Capacity);
    const Entry e =
        entry(0, "0103001F0001B5CC", "0103020005", QStringLiteral("应答"), false, 3, 20);
    // Goes 250 past the limit: times 0 to 249 fall out, leaving 250 to 100249.
    for (int i = 0; i < Log::Capacity + 250; ++i) {
        Entry copy = e;
        copy.time = i;
        log.append(std::move(copy));
    }
    QCOMPARE(log.size(), Log::Capacity);
    QCOMPARE(log.dropped(), qint64(250));
    QCOMPARE(log.at(0).time, qint64(250));
    QCOMPARE(log.last().time, qint64(Log::Capacity + 249));
}

void tst_commlog::textAndCsv_data()
{
    QTest::addColumn<Entry>("e");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("csv");
    const QString t = QStringLiteral("2026-12-14 06:50:01.123");
    QTest::newRow("good read")
        << entry(at(), "0103001F0001B5CC", "01030200057847", QStringLiteral("应答 35 ms"), false,
                 30, 35)
        << t + " | COM1 /dev/ttyUSB0 9600 8N1 | [按钮] | 发送 01 03 00 1F 00 "
               "01 B5 CC | 接收 01 03 02 00 05 78 47 | 应答 35 ms | 首字节 "
               "30 ms | 共 35 ms"
        << t + ",COM1 /dev/ttyUSB0,9600 8N1,按钮,01 03 00 1F 00 01 B5 CC,01 "
               "03 02 00 05 78 47,应答 35 ms,0,30,35";
    // A missing reply has a form of its own in each format: a word and a dash in the text, empty
    // fields in the CSV, where the failure flag is 1 instead of 0.
    QTest::newRow("no reply")
        << entry(at(), "0103001F0001B5CC", "", QStringLiteral("无应答（等待 618 ms）"), true, -1,
                 618)
        << t + " | COM1 /dev/ttyUSB0 9600 8N1 | [按钮] | 发送 01 03 00 1F 00 01 "
               "B5 CC | 接收 （无） | 无应答（等待 618 ms） | 首字节 — | 共 618 ms"
        << t + ",COM1 /dev/ttyUSB0,9600 8N1,按钮,01 03 00 1F 00 01 B5 CC,,"
               "无应答（等待 618 ms）,1,,618";
    // Colliding answers: every byte kept, the outcome quoted for its comma.
    QTest::newRow("collision")
        << entry(at(), "0006000A0001", "0106FF0306", QStringLiteral("CRC 错误, 丢弃"), true, 12,
                 480)
        << t + " | COM1 /dev/ttyUSB0 9600 8N1 | [按钮] | 发送 00 06 00 0A 00 01 "
               "| 接收 01 06 FF 03 06 | CRC 错误, 丢弃 | 首字节 12 ms | 共 480 ms"
        << t + ",COM1 /dev/ttyUSB0,9600 8N1,按钮,00 06 00 0A 00 01,01 06 FF 03 "
               "06,\"CRC 错误, 丢弃\",1,12,480";
    // With line and source empty, the text leaves their parts out altogether, while the CSV keeps
    // two empty fields so that later columns stay in place. A quote inside a field is doubled and
    // the field quoted: say "x" becomes "say ""x""".
    Entry net = entry(at(), "01", "", QStringLiteral("say \"x\""), true, -1, 0);
    net.port = QStringLiteral("COM9 tcp://10.0.0.5:4001");
    net.line.clear();
    net.source.clear();
    QTest::newRow("network port, quotes")
        << net
        << t + " | COM9 tcp://10.0.0.5:4001 | 发送 01 | 接收 （无） | "
               "say \"x\" | 首字节 — | 共 0 ms"
        << t + ",COM9 tcp://10.0.0.5:4001,,,01,,\"say \"\"x\"\"\",1,,0";
}

void tst_commlog::textAndCsv()
{
    QFETCH(Entry, e);
    QFETCH(QString, text);
    QFETCH(QString, csv);
    QCOMPARE(Log::textLine(e), text);
    QCOMPARE(Log::csvRow(e), csv);
    // As many fields as the header has.
    QCOMPARE(Log::csvHeader().count(QLatin1Char(',')), 9);
}

void tst_commlog::wholeLogHasHeadingAndEveryEntry()
{
    // Three entries into room for two: entry 0 is dropped, and the heading has to name both the 2
    // kept and the 3 seen.
    Log log(2);
    for (int i = 0; i < 3; ++i)
        log.append(entry(at() + i, "01", "02", QString::number(i), false, 1, 2));
    const QStringList text = log.toText().split(QStringLiteral("\r\n"));
    QCOMPARE(text.size(), 4); // heading, two entries, the empty end
    QVERIFY2(text.at(0).contains(QStringLiteral("2 条")) &&
                 text.at(0).contains(QStringLiteral("3 条")),
             qPrintable(text.at(0)));
    QVERIFY(text.at(1).contains(QStringLiteral("| 1 |")));
    QVERIFY(text.at(2).contains(QStringLiteral("| 2 |")));
    QCOMPARE(text.at(3), QString());
    const QStringList csv = log.toCsv().split(QStringLiteral("\r\n"));
    // Again four pieces: the last row ends in a line break too, which leaves an empty string after
    // it.
    QCOMPARE(csv.size(), 4);
    QCOMPARE(csv.at(0), Log::csvHeader());
    QCOMPARE(csv.at(1), Log::csvRow(log.at(0)));
    QCOMPARE(csv.at(2), Log::csvRow(log.at(1)));
}

void tst_commlog::equalTextsKeptOnce()
{
    // A trend's run of transactions: each entry's texts and request built
    // afresh, equal to the last one's. The log keeps them once (one buffer
    // shared), each entry as it was given; what differs is its own.
    Log log(10);
    for (int i = 0; i < 4; ++i) {
        Entry e;
        e.time = i;
        // arg() builds a new string at run time. A plain literal would have the same address on
        // each pass, and the address checks below would hold without the log sharing anything.
        e.port = QStringLiteral("COM%1 /dev/pts/3").arg(1);
        e.line = QStringLiteral("%1 8N1").arg(115200);
        e.source = QString::fromUtf8("趋势记录").left(4);
        e.request = QByteArray::fromHex("0103002800044401").left(8);
        e.reply = QByteArray::fromHex("01030800ea09c302570257") + char(i);
        // Gives 4, 5, 4, 5 ms, so an outcome equals the one two entries back, never the one just
        // before it.
        e.outcome = QString::fromUtf8("应答 %1 ms").arg(i % 2 ? 5 : 4);
        log.append(std::move(e));
    }
    QCOMPARE(log.size(), 4);
    for (int i = 1; i < 4; ++i) {
        // Compares the addresses of the characters, not the characters: equal addresses mean one
        // shared buffer.
        QCOMPARE(log.at(i).port.constData(), log.at(0).port.constData());
        QCOMPARE(log.at(i).line.constData(), log.at(0).line.constData());
        QCOMPARE(log.at(i).source.constData(), log.at(0).source.constData());
        QCOMPARE(log.at(i).request.constData(), log.at(0).request.constData());
        QVERIFY(log.at(i).reply.constData() != log.at(0).reply.constData());
        QCOMPARE(log.at(i).reply.right(1), QByteArray(1, char(i)));
    }
    // Sharing has to reach past the previous entry here: entry 2 matches entry 0, and entry 3
    // matches entry 1.
    QCOMPARE(log.at(2).outcome.constData(), log.at(0).outcome.constData());
    QCOMPARE(log.at(3).outcome.constData(), log.at(1).outcome.constData());
    QCOMPARE(log.at(1).outcome, QString::fromUtf8("应答 5 ms"));
    QCOMPARE(log.at(0).port, QStringLiteral("COM1 /dev/pts/3"));
    QCOMPARE(log.at(3).request, QByteArray::fromHex("0103002800044401"));
}

void tst_commlog::sourceShare_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("limit");       // of source "t"
    QTest::addColumn<QString>("sources"); // one letter a transaction, at times 0, 1, …
    QTest::addColumn<QString>("kept");    // the times kept, in order
    QTest::newRow("within its share") << 10 << 3 << "btbtb"
                                      << "0 1 2 3 4";
    // The t entries come at 1, 2, 3, 4 and 6. Appending 4 makes a fourth, so 1 goes; appending 6
    // does the same to 2. The b entries at 0 and 5 are untouched, although 0 is the oldest of the
    // log.
    QTest::newRow("its oldest go, the others stay") << 10 << 3 << "bttttbt"
                                                    << "0 3 4 5 6";
    // The ring fills at time 3, so 4, 5 and 6 push out 0, 1 and 2. By then too few t entries are
    // left for their share to matter.
    QTest::newRow("the ring full first") << 4 << 3 << "tttbbbt"
                                         << "3 4 5 6";
    QTest::newRow("share of one") << 10 << 1 << "tbtbt"
                                  << "1 3 4";
    // A limit of 0 means no limit, not "keep none".
    QTest::newRow("no share: the ring alone") << 4 << 0 << "tttttt"
                                              << "2 3 4 5";
}

void tst_commlog::sourceShare()
{
    QFETCH(int, capacity);
    QFETCH(int, limit);
    QFETCH(QString, sources);
    Log log(capacity);
    log.setSourceLimit(QStringLiteral("t"), limit);
    for (int i = 0; i < sources.size(); ++i) {
        Entry e = entry(i, "01", "", QString::number(i), false, -1, 0);
        e.source = sources.mid(i, 1);
        log.append(e);
    }
    QStringList kept;
    for (int i = 0; i < log.size(); ++i) {
        kept << QString::number(log.at(i).time);
        // The source must still be the one appended at that time, so taking an entry out of the
        // middle has not mixed up its neighbours.
        QCOMPARE(log.at(i).source, sources.mid(int(log.at(i).time), 1));
    }
    QTEST(kept.join(QLatin1Char(' ')), "kept");
    QCOMPARE(log.total(), qint64(sources.size()));
    // Entries lost to the share and entries lost to the full ring are counted together.
    QCOMPARE(log.dropped(), qint64(sources.size() - log.size()));

    // A share set later holds at once; taken away, the source grows again.
    log.setSourceLimit(QStringLiteral("b"), 1);
    int b = 0;
    for (int i = 0; i < log.size(); ++i)
        b += log.at(i).source == QLatin1String("b") ? 1 : 0;
    // The last row has no b at all, hence the count of 0 it may give.
    QCOMPARE(b, qMin(1, int(sources.count(QLatin1Char('b')))));
    log.setSourceLimit(QStringLiteral("b"), 0);
    // Starts from an empty log, so the three b entries that follow can stay together only if the
    // limit of 1 is really lifted.
    log.clear();
    for (int i = 0; i < 3; ++i) {
        Entry e = entry(i, "01", "", QString(), false, -1, 0);
        e.source = QStringLiteral("b");
        log.append(e);
    }
    QCOMPARE(log.size(), qMin(3, capacity));
}

QTEST_MAIN(tst_commlog)
#include "tst_commlog.moc"
