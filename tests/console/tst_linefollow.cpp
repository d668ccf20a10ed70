// Where the module answers after a line change made from the form, against
// the port as it is: the settings written (and confirmed) taking effect on a
// restart, the reset's 9600 8N1 station 1, a gateway's port keeping its
// line, settings no PC port has, nothing to follow when the port is there.
#include "linefollow.h"

#include <QtTest>

using linefollow::Change;

namespace
{
// Fills in the fields only, no frame is encoded. `station` is the address the write goes to, while
// `word` is the value written, so a write of 7 to the Station item is still sent to station 1.
device::Request write(device::Item item, quint16 word, quint8 station = 1)
{
    device::Request r;
    r.station = station;
    r.function = 6;
    r.item = item;
    r.word = word;
    return r;
}

// Only baud, station and network are set. Parity and stop bits keep the defaults of `Port`, which
// the rows below count on being 8N1. The station is text, as typed in the form's box.
linefollow::Port port9600(const QString& station = QStringLiteral("1"), bool network = false)
{
    linefollow::Port p;
    p.baud = 9600;
    p.station = station;
    p.network = network;
    return p;
}
} // namespace

// Qt Test runs `afterChange` once for each row of `afterChange_data`, pairing them by name. The
// slots share their names with the functions under test, so calls inside them need the
// `linefollow::` qualifier.
class tst_linefollow : public QObject
{
    Q_OBJECT
private slots:
    void noteWrite();
    void afterChange_data();
    void afterChange();
    void lineText();
};

void tst_linefollow::noteWrite()
{
    // One record takes all four writes, so the checks below also show that a later write leaves
    // the earlier fields alone.
    linefollow::Written w;
    QVERIFY(linefollow::noteWrite(w, write(device::Item::BaudCode, 6)));
    QVERIFY(linefollow::noteWrite(w, write(device::Item::Parity, 1)));
    QVERIFY(linefollow::noteWrite(w, write(device::Item::StopBits, 2)));
    QVERIFY(linefollow::noteWrite(w, write(device::Item::Station, 7)));
    QCOMPARE(w.baudCode, std::optional<int>(6));
    QCOMPARE(w.parity, std::optional<int>(1));
    QCOMPARE(w.stopCode, std::optional<int>(2));
    QCOMPARE(w.station, std::optional<quint8>(7));
    // Other writes set nothing of the line.
    for (auto item : {device::Item::Offset, device::Item::InputType, device::Item::Restart,
                      device::Item::ResetLine, device::Item::Rate}) {
        // A fresh record for each item, so a field wrongly set by one can't show up under the
        // next.
        linefollow::Written none;
        QVERIFY(!linefollow::noteWrite(none, write(item, 1)));
        QVERIFY(!none.baudCode && !none.parity && !none.stopCode && !none.station);
    }
}

void tst_linefollow::afterChange_data()
{
    QTest::addColumn<int>("change");
    // -1 stands for "not written" because 0 is a real code: parity 0 is none, and baud code 0 is
    // the "no rate" row.
    QTest::addColumn<QList<int>>("written"); // baud code, parity, stop code, station (-1 none)
    QTest::addColumn<QString>("boxStation");
    QTest::addColumn<bool>("network");
    QTest::addColumn<QString>("follow"); // "19200 8N1/1", "/5" (station only), "" none
    QTest::addColumn<bool>("unusable");
    // The values must be streamed in the order of the columns above. The change travels as an int
    // and is cast back in the test.
    const auto row = [](const char* name, Change c, QList<int> w, const char* box, bool net,
                        const char* follow, bool unusable = false) {
        QTest::newRow(name) << int(c) << w << QString::fromLatin1(box) << net
                            << QString::fromLatin1(follow) << unusable;
    };
    row("restart, nothing written", Change::Restart, {-1, -1, -1, -1}, "1", false, "");
    row("baud 19200", Change::Restart, {6, -1, -1, -1}, "1", false, "19200 8N1/1");
    row("parity odd", Change::Restart, {-1, 1, -1, -1}, "1", false, "9600 8O1/1");
    row("parity even, two stop bits", Change::Restart, {-1, 2, 2, -1}, "1", false, "9600 8E2/1");
    row("station 5", Change::Restart, {-1, -1, -1, 5}, "1", false, "9600 8N1/5");
    row("all at once", Change::Restart, {11, 1, 2, 9}, "1", false, "115200 8O2/9");
    // Code 5 is 9600, so all four values equal the port's and there is nothing to follow.
    row("written as the port has it", Change::Restart, {5, 0, 0, 1}, "1", false, "");
    row("1.5 stop bits", Change::Restart, {-1, -1, 1, -1}, "1", false, "", true);
    row("43000 baud", Change::Restart, {8, -1, -1, -1}, "1", false, "", true);
    row("no rate", Change::Restart, {0, -1, -1, -1}, "1", false, "", true);
    row("gateway: station only", Change::Restart, {6, 1, -1, 4}, "1", true, "/4");
    row("gateway: line only", Change::Restart, {6, 1, -1, -1}, "1", true, "");
    // The stop code that is unusable on a PC port doesn't count here, since a gateway's port keeps
    // its line; only station 3 is followed.
    row("gateway: 1.5 stop bits", Change::Restart, {-1, -1, 1, 3}, "1", true, "/3");
    row("reset", Change::Reset, {-1, -1, -1, -1}, "7", false, "9600 8N1/1");
    // The reset overrides what was written before it: 19200 8O2 station 5 is noted, yet 9600 8N1
    // station 1 is followed.
    row("reset, written before", Change::Reset, {6, 1, 2, 5}, "7", false, "9600 8N1/1");
    row("reset, port there", Change::Reset, {-1, -1, -1, -1}, "1", false, "");
    row("reset, box with blanks", Change::Reset, {-1, -1, -1, -1}, " 1 ", false, "");
    row("reset through a gateway", Change::Reset, {-1, -1, -1, -1}, "7", true, "/1");
}

void tst_linefollow::afterChange()
{
    QFETCH(int, change);
    QFETCH(QList<int>, written);
    QFETCH(QString, boxStation);
    QFETCH(bool, network);
    QFETCH(QString, follow);
    QFETCH(bool, unusable);
    linefollow::Written w;
    if (written[0] >= 0)
        w.baudCode = written[0];
    if (written[1] >= 0)
        w.parity = written[1];
    if (written[2] >= 0)
        w.stopCode = written[2];
    if (written[3] >= 0)
        w.station = quint8(written[3]);
    const linefollow::Decision d =
        linefollow::afterChange(Change(change), w, 1, port9600(boxStation, network));
    // Checked before the early return, as the unusable rows have an empty `follow` too.
    QCOMPARE(d.unusable, unusable);
    if (follow.isEmpty()) {
        QVERIFY(!d.follow);
        return;
    }
    QVERIFY(d.follow);
    // A gateway's target gives an empty line text, so station 4 reads "/4".
    QCOMPARE(linefollow::lineText(*d.follow) + QLatin1Char('/') +
                 QString::number(d.follow->station),
             follow);
}

void tst_linefollow::lineText()
{
    linefollow::Target t;
    t.baud = 19200;
    t.parity = 1;
    // This index isn't the stop code of a write: index 1 means two stop bits, where code 1 means
    // 1.5 and code 2 means two.
    t.stopIndex = 0;
    QCOMPARE(linefollow::lineText(t), QStringLiteral("19200 8O1"));
    t.parity = 2;
    t.stopIndex = 1;
    QCOMPARE(linefollow::lineText(t), QStringLiteral("19200 8E2"));
    // Without a baud rate the text is empty, even though parity and stop bits are still set.
    t.baud = 0;
    QCOMPARE(linefollow::lineText(t), QString());
}

QTEST_MAIN(tst_linefollow)
#include "tst_linefollow.moc"
