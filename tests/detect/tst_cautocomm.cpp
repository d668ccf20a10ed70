// The detection engine against the fake serial backend, stepped on a
// hand-driven clock: the order of its events, the waits of its attempts, and
// the rate at which an answering module is reported.
#include "cautocomm.h"
#include "codec.h"
#include "fakeline.h"
#include "link.h"
#include "porttable.h"

#include <QtTest>

#include <cmath>
#include <memory>

using namespace std::chrono;

namespace
{

// The list is in the order in which the engine tries the rates, and the tests lean on positions in
// it: 300 is index 0, 9600 is index 5 and 115200 is index 10. Inserting or moving a rate shifts
// the mid() counts in scanEvents_data.
const QList<qint32> Rates{300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 56000, 57600, 115200};
// Must be a member of Rates: the engine announces an attempt at it but sends no probe, so the
// tests that count probes or waits treat it apart.
constexpr qint32 UnsupportedRate = 56000;

// The text must match what FakeLine records letter for letter, because the tests compare events as
// strings.
QString start(int port, qint32 rate)
{
    return QStringLiteral("StartDetect %1 %2").arg(port).arg(rate);
}
QString end(int port, qint32 rate, bool ok)
{
    return QStringLiteral("EndDetect %1 %2 %3").arg(port).arg(rate).arg(ok ? "true" : "false");
}
// The bytes go in as spaced hex, so a wrong answer can be read straight from the failure message.
QString recv(int port, qint32 rate, const QByteArray& bytes)
{
    return QStringLiteral("RecvData %1 %2 %3").arg(port).arg(rate).arg(codec::GetHEXString(bytes));
}

/// Unanswered attempts on `port` from rate index `from` to the last.
QStringList silentRates(int port, int from)
{
    // Takes an index into Rates, not a rate, and yields two strings per rate. From 0 that is 22
    // strings, the unsupported 56000 included; from 1 it starts at 600.
    QStringList out;
    for (int i = from; i < Rates.size(); ++i)
        out << start(port, Rates.at(i)) << end(port, Rates.at(i), false);
    return out;
}

/// One failed attempt at 300 for each port from `from` to 16.
QStringList absentPorts(int from)
{
    // A port that can't be opened is given up after its first rate, so it adds one pair of events.
    // From 2 this makes 15 pairs, for ports 2 to 16.
    QStringList out;
    for (int p = from; p <= cAutoComm::LastPort; ++p)
        out << start(p, 300) << end(p, 300, false);
    return out;
}

// XOR with a non-zero value is bound to change the last byte, so the CRC no longer fits while the
// length stays that of a good answer.
QByteArray badCrcAnswer()
{
    QByteArray a = FakeLine::goodAnswer();
    a[a.size() - 1] = char(a.at(a.size() - 1) ^ 0x55);
    return a;
}

QString diff(const QStringList& got, const QStringList& want)
{
    // Runs to the end of the longer list, so a missing or surplus event is reported as "(nothing)"
    // on one side instead of being passed over.
    for (int i = 0; i < qMax(got.size(), want.size()); ++i) {
        const QString g = i < got.size() ? got.at(i) : QStringLiteral("(nothing)");
        const QString w = i < want.size() ? want.at(i) : QStringLiteral("(nothing)");
        if (g != w)
            return QStringLiteral("event %1: got \"%2\", expected \"%3\"").arg(i).arg(g, w);
    }
    // An empty string means the lists are equal; callers test it with isEmpty().
    return {};
}

} // namespace

// Each test, and each row of a _data function, gets its own FakeLine and engine from init(). A
// test sets up the backend and the module first, then calls runScan() and compares the recorded
// events, times or written frames.
class tst_cAutoComm : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("tk40m.*.debug=false")); }
    void init();
    void cleanup();

    void baudListAndProbe();
    void answerWait_data();
    void answerWait();
    void scanEvents_data();
    void scanEvents();
    void unsupportedRateIsSkipped();
    void answerCountedForItsProbe_data();
    void answerCountedForItsProbe();
    void scanDuration();
    void eventsRunInsideAttempt_data();
    void eventsRunInsideAttempt();
    void signalDeclarationOrder();
    void probesGoThroughTheLink();

private:
    void runScan();

    // The engine is declared after the line, so it is also destroyed before it, in the same order
    // as in cleanup().
    std::unique_ptr<FakeLine> line;
    std::unique_ptr<cAutoComm> engine;
};

void tst_cAutoComm::init()
{
    // Qt Test calls this before each test row; probesGoThroughTheLink also calls it by hand to
    // begin again with a clock at 0.
    line = std::make_unique<FakeLine>();
    engine = std::make_unique<cAutoComm>();
}

void tst_cAutoComm::cleanup()
{
    // The engine was handed the line's comm object by InitComm, so it has to go while the line
    // still exists.
    engine.reset();
    line.reset();
}

void tst_cAutoComm::runScan()
{
    // The order matters: attach() must come first so that no signal is missed, and started() must
    // directly follow StartAutoDetect so that the line picks up the engine's timer.
    line->attach(engine.get());
    engine->InitComm(line->comm, nullptr, cAutoComm::BuildProbe());
    // InitComm only prepares the engine; the scan begins with StartAutoDetect.
    QCOMPARE(engine->State(), cAutoComm::Idle);
    engine->StartAutoDetect();
    line->started();
    // The limit counts virtual milliseconds, so a scan that hangs ends here with the events so far
    // as the message.
    QVERIFY2(line->runUntilAllOK(), qPrintable(line->events.join(QLatin1Char('\n'))));
}

void tst_cAutoComm::baudListAndProbe()
{
    QCOMPARE(engine->BaudList(), QVector<qint32>(Rates.begin(), Rates.end()));
    const QByteArray probe = cAutoComm::BuildProbe();
    QCOMPARE(codec::GetHEXString(probe), QStringLiteral("00 03 00 00 00 05 84 18"));
    // The probe asks for 5 registers with function 03: 3 bytes of header, 5 * 2 of data and 2 of
    // CRC make 15.
    QCOMPARE(cAutoComm::ExpectedAnswerBytes(probe), 15);
    // Function 06 is answered with an echo of the request, 6 bytes plus 2 of CRC.
    QCOMPARE(cAutoComm::ExpectedAnswerBytes(codec::appendCrc(QByteArray::fromHex("010600010002"))),
             8);
    // The codec on the engine's interface is the codec itself.
    QVERIFY(&cAutoComm::GetCRC == &codec::GetCRC);
    // The length covers the whole frame, its two CRC bytes included.
    QVERIFY(cAutoComm::CheckCRC(probe, int(probe.size())));
    QCOMPARE(cAutoComm::GetByteArrForHexString(cAutoComm::GetHEXString(probe), QStringLiteral(" ")),
             std::optional<QByteArray>(probe));
    // Before the first attempt nothing is named.
    QCOMPARE(engine->ComPort(), 0);
    QCOMPARE(engine->Baudrate(), 0);
    // Reads the port by name through the meta-object system, which fails if the Q_PROPERTY is
    // renamed or dropped.
    QCOMPARE(engine->property("ComPort").toInt(), 0);
}

void tst_cAutoComm::answerWait_data()
{
    // The type of each streamed value must match its column, hence the qint64 casts in the rows.
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<qint64>("waitMs");
    // 8-byte probe and 15-byte answer plus 3.5 characters of silence on the
    // line (rounded up), then 50 module latency + 50 poll + 150 quiet time
    // and poll + 30 margin.
    QTest::newRow("300") << 300 << qint64(884 + 280);
    // 8 + 15 + 3.5 characters are 26.5; at 10 bits each and 600 baud that takes 441.7 ms, rounded
    // up to 442.
    QTest::newRow("600") << 600 << qint64(442 + 280);
    QTest::newRow("1200") << 1200 << qint64(221 + 280);
    QTest::newRow("2400") << 2400 << qint64(111 + 280);
    QTest::newRow("4800") << 4800 << qint64(56 + 280);
    QTest::newRow("9600") << 9600 << qint64(28 + 280);
    QTest::newRow("19200") << 19200 << qint64(14 + 280);
    QTest::newRow("38400") << 38400 << qint64(7 + 280);
    QTest::newRow("57600") << 57600 << qint64(5 + 280);
    // 26.5 characters take 2.3 ms here, so nearly the whole wait is the fixed 280 ms.
    QTest::newRow("115200") << 115200 << qint64(3 + 280);
}

void tst_cAutoComm::answerWait()
{
    QFETCH(qint32, rate);
    QFETCH(qint64, waitMs);
    QCOMPARE(cAutoComm::AnswerWait(8, 15, rate).count(), waitMs);
}

void tst_cAutoComm::scanEvents_data()
{
    QTest::addColumn<QList<int>>("present");
    // Port 0 stands for no module at all; scanEvents then leaves the line's module unset.
    QTest::addColumn<int>("modulePort");
    QTest::addColumn<qint32>("moduleRate");
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("continueScan");
    QTest::addColumn<QStringList>("expected");

    const QByteArray good = FakeLine::goodAnswer();

    QTest::newRow("module on port 1 at 300, the scan ends at its answer")
        << QList<int>{1} << 1 << 300 << good << false
        << QStringList{start(1, 300), recv(1, 300, good), end(1, 300, true), "AllOK"};

    // After the answer at 300 the scan carries on from index 1, which is 600, and then tries the
    // remaining ports.
    QTest::newRow("listener lets the scan go on after the answer at 300")
        << QList<int>{1} << 1 << 300 << good << true
        << (QStringList{start(1, 300), recv(1, 300, good), end(1, 300, true)} + silentRates(1, 1) +
            absentPorts(2) + QStringList{"AllOK"});

    // Port 1 is not tried at 600 or above: a failed open moves the scan on to the next port.
    QTest::newRow("port 1 absent, module on port 2 at 300")
        << QList<int>{2} << 2 << 300 << good << false
        << QStringList{start(1, 300),      end(1, 300, false), start(2, 300),
                       recv(2, 300, good), end(2, 300, true),  "AllOK"};

    QTest::newRow("no port at all: 16 failed attempts, then AllOK")
        << QList<int>{} << 0 << 0 << QByteArray() << false
        << (absentPorts(1) + QStringList{"AllOK"});

    // Five rates lie below 9600 and each gives two events, hence the first 10 strings.
    QTest::newRow("module on port 1 at 9600 is reported at 9600")
        << QList<int>{1} << 1 << 9600 << good << false
        << (silentRates(1, 0).mid(0, 10) +
            QStringList{start(1, 9600), recv(1, 9600, good), end(1, 9600, true), "AllOK"});

    // The first 20 strings cover ten rates, with the start and failed end of 56000 among them.
    QTest::newRow("module at 115200 is found beyond the unsupported 56000")
        << QList<int>{1} << 1 << 115200 << good << false
        << (silentRates(1, 0).mid(0, 20) +
            QStringList{start(1, 115200), recv(1, 115200, good), end(1, 115200, true), "AllOK"});

    const QByteArray bad = badCrcAnswer();
    // The engine reports what came in without judging it, so EndDetect still says true; checking
    // the CRC is left to the listener.
    QTest::newRow("bytes with a bad CRC still count and end the scan")
        << QList<int>{1} << 1 << 300 << bad << false
        << QStringList{start(1, 300), recv(1, 300, bad), end(1, 300, true), "AllOK"};

    const QByteArray one = QByteArray::fromHex("7F");
    // 1200 is index 2, so two silent rates, four strings, come first.
    QTest::newRow("a single byte counts as an answer")
        << QList<int>{1} << 1 << 1200 << one << false
        << (silentRates(1, 0).mid(0, 4) +
            QStringList{start(1, 1200), recv(1, 1200, one), end(1, 1200, true), "AllOK"});
}

void tst_cAutoComm::scanEvents()
{
    QFETCH(QList<int>, present);
    QFETCH(int, modulePort);
    QFETCH(qint32, moduleRate);
    QFETCH(QByteArray, answer);
    QFETCH(bool, continueScan);
    QFETCH(QStringList, expected);

    line->backend->present = QSet<int>(present.begin(), present.end());
    if (modulePort > 0)
        line->module = ModuleModel{modulePort, moduleRate, milliseconds(0), answer};
    line->continueScan = continueScan;
    runScan();

    const QString d = diff(line->events, expected);
    QVERIFY2(d.isEmpty(), qPrintable(d));
    // The port is left closed, and nothing is reported after AllOK.
    QVERIFY(!line->comm->PortOpen());
    QVERIFY(!engine->Timer()->isActive());
    // Calls both handlers directly, as a late OnComm or a leftover tick would. The events were
    // compared in full above, so an unchanged count is enough to show that nothing was added.
    engine->oComm_OnComm();
    engine->oTimer_Timer();
    QCOMPARE(line->events.size(), expected.size());
}

void tst_cAutoComm::unsupportedRateIsSkipped()
{
    line->backend->present = {1};
    runScan();

    // Every rate of the list is announced on port 1, 56000 included, and a
    // probe goes out at each rate the serial object can set.
    const QStringList port1 = line->events.mid(0, 2 * int(Rates.size()));
    QCOMPARE(port1, silentRates(1, 0));
    // The rates are taken from the backend's call log, where the third word of a setLine entry is
    // a rate code. The space after the 1 in the prefix keeps ports 10 to 16 out.
    QList<qint32> probedRates;
    for (const QString& call : std::as_const(line->backend->calls)) {
        if (call.startsWith(QLatin1String("setLine 1 ")))
            probedRates << serial::BaudRateOfCode(call.section(QLatin1Char(' '), 2, 2).toInt());
    }
    QList<qint32> wanted = Rates;
    // removeOne keeps the order of the rest, so the comparison checks the sequence of the rates as
    // well as the set.
    wanted.removeOne(UnsupportedRate);
    QCOMPARE(probedRates, wanted);
    // One frame per rate: a silent rate is not probed twice.
    QCOMPARE(line->backend->written.size(), wanted.size());
    for (const QByteArray& frame : std::as_const(line->backend->written))
        QCOMPARE(codec::GetHEXString(frame), QStringLiteral("00 03 00 00 00 05 84 18"));
}

void tst_cAutoComm::answerCountedForItsProbe_data()
{
    QTest::addColumn<qint32>("rate");
    QTest::addColumn<qint64>("turnaroundMs");

    const int answerBytes = 15;
    const int probeBytes = 8;
    for (qint32 rate : Rates) {
        if (rate == UnsupportedRate)
            continue;
        const QByteArray r = QByteArray::number(rate);
        QTest::newRow((r + " answering at once").constData()) << rate << qint64(0);
        QTest::newRow((r + " answering after the full module latency").constData())
            << rate << qint64(cAutoComm::ModuleLatency.count());
        // Polls fall every 50 ms from the open: the worst case is an answer
        // whose last byte comes 1 ms after a poll.
        const double onLine = FakeLine::lineMs(probeBytes + answerBytes, rate) +
                              FakeLine::lineMs(1, rate) * cAutoComm::EndOfFrameChars;
        // Searches downwards for a turnaround that puts the last byte 1 ms past a multiple of 50.
        // At 300 baud the line time is about 883.3 ms: 50 gives 934, and 17 gives 901, which fits.
        // With a latency of 50 the values from 50 to 0 cover each remainder, so a match is found.
        qint64 t = cAutoComm::ModuleLatency.count();
        while (t > 0 && (qint64(std::ceil(onLine + double(t))) % 50) != 1)
            --t;
        QTest::newRow((r + " answer ending just after a poll").constData()) << rate << t;
    }
    // Beyond the latency the wait allows: the bytes have come in when the
    // wait runs out, so the attempt waits once more for their OnComm.
    QTest::newRow("9600 slow module, 150 ms") << 9600 << qint64(150);
    // The last byte comes about 883 + 200 = 1083 ms after the probe, inside the wait of 1164 ms
    // but too late for the quiet time to pass as well.
    QTest::newRow("300 slow module, 200 ms") << 300 << qint64(200);
}

void tst_cAutoComm::answerCountedForItsProbe()
{
    QFETCH(qint32, rate);
    QFETCH(qint64, turnaroundMs);

    line->backend->present = {1};
    line->module = ModuleModel{1, rate, milliseconds(turnaroundMs), {}};
    runScan();

    // Only the last four events are compared, since the number of silent rates before them differs
    // from row to row.
    const QStringList tail{start(1, rate), recv(1, rate, FakeLine::goodAnswer()),
                           end(1, rate, true), "AllOK"};
    QVERIFY2(line->events.mid(line->events.size() - 4) == tail,
             qPrintable(line->events.join(QLatin1Char('\n'))));
    // The module's own rate must not have been given up first, which would mean that its answer
    // was missed.
    QVERIFY2(!line->events.contains(end(1, rate, false)),
             qPrintable(line->events.join(QLatin1Char('\n'))));
}

void tst_cAutoComm::scanDuration()
{
    // One port present, no module: every rate of the list is tried on it.
    line->backend->present = {1};
    runScan();

    qint64 expected = 300; // StartAutoDetect to the first attempt
    qint64 port1 = 0;
    const QByteArray probe = cAutoComm::BuildProbe();
    for (qint32 rate : Rates) {
        // The unsupported rate costs the restart delay but no answer wait, as no probe is sent.
        // The other ten waits add up to 1771 + 10 * 280 = 4571 ms.
        const qint64 step =
            cAutoComm::RestartDelay.count() +
            (rate == UnsupportedRate
                 ? 0
                 : cAutoComm::AnswerWait(qint32(probe.size()),
                                         cAutoComm::ExpectedAnswerBytes(probe), rate)
                       .count());
        port1 += step;
    }
    // Ports 2 to 16 can't be opened, so each costs a single restart delay.
    expected += port1 + 15 * cAutoComm::RestartDelay.count();

    const int firstPort2 = int(line->events.indexOf(start(2, 300)));
    // indexOf gives -1 when the event is missing, and the index is used in eventTimes below, which
    // runs parallel to events.
    QVERIFY(firstPort2 > 0);
    QCOMPARE(qint64(line->eventTimes.at(firstPort2) - line->eventTimes.first()), port1);
    // The clock starts at 0 with the line, so the time of AllOK is the length of the whole scan,
    // the initial 300 ms included.
    QCOMPARE(qint64(line->eventTimes.last()), expected);
    qInfo("one present port without a module: %lld ms on the port, %lld ms the whole scan",
          static_cast<long long>(port1), static_cast<long long>(expected));
}

void tst_cAutoComm::eventsRunInsideAttempt_data()
{
    QTest::addColumn<int>("pumpCall");
    QTest::addColumn<QString>("what");
    QTest::addColumn<QStringList>("expected");

    const QByteArray good = FakeLine::goodAnswer();
    // Pending events run twice per attempt: after closing the port (call 1
    // for the first attempt, 3 for the second), after sending (call 2).
    QTest::newRow("answer's OnComm while events run after the probe")
        << 2 << QStringLiteral("answer")
        << QStringList{start(1, 300), recv(1, 300, good), end(1, 300, true), "AllOK"};
    // The engine is in the middle of an attempt at this point; the tick must not start a second
    // one, so the scan runs as if no module were there.
    QTest::newRow("a tick while events run is refused")
        << 2 << QStringLiteral("tick")
        << (silentRates(1, 0) + absentPorts(2) + QStringList{"AllOK"});
    // By call 3 the attempt at 300 has ended as failed, but 600 is not announced yet, so the
    // engine still names 300. Nothing was read from the line, and RecvData then carries a single
    // zero byte.
    QTest::newRow("late OnComm after the attempt ended counts for that attempt")
        << 3 << QStringLiteral("oncomm")
        << QStringList{start(1, 300), end(1, 300, false), recv(1, 300, QByteArray(1, '\0')),
                       end(1, 300, true), "AllOK"};
    // At call 1 no attempt has been announced, so there is no port or rate to credit and the scan
    // goes through to the end.
    QTest::newRow("OnComm before the first attempt is not an answer")
        << 1 << QStringLiteral("oncomm")
        << (silentRates(1, 0) + absentPorts(2) + QStringList{"AllOK"});
}

void tst_cAutoComm::eventsRunInsideAttempt()
{
    QFETCH(int, pumpCall);
    QFETCH(QString, what);
    QFETCH(QStringList, expected);

    line->backend->present = {1};
    FakeLine* l = line.get();
    cAutoComm* e = engine.get();
    line->pumpAction = [l, e, pumpCall, what](int call) {
        // The pump runs many times in a scan; the action belongs to one call of it.
        if (call != pumpCall)
            return;
        if (what == QLatin1String("answer")) {
            // The module answers at once; the serial object reads it and,
            // after its quiet time, raises OnComm, all while events run.
            l->backend->pending = FakeLine::goodAnswer();
            l->pollNow();
            // The first poll takes in the bytes; 101 ms later the quiet time is over, so the
            // second poll raises OnComm.
            l->now += 101;
            l->pollNow();
        } else if (what == QLatin1String("tick")) {
            e->oTimer_Timer();
        } else {
            e->oComm_OnComm();
        }
    };
    runScan();
    const QString d = diff(line->events, expected);
    QVERIFY2(d.isEmpty(), qPrintable(d));
}

void tst_cAutoComm::signalDeclarationOrder()
{
    const QMetaObject& mo = cAutoComm::staticMetaObject;
    QStringList names;
    // Starting at methodOffset() leaves out the signals inherited from QObject; the rest come in
    // the order of their declaration.
    for (int i = mo.methodOffset(); i < mo.methodCount(); ++i) {
        if (mo.method(i).methodType() == QMetaMethod::Signal)
            names << QString::fromLatin1(mo.method(i).methodSignature());
    }
    // Changing a signal's place or parameter types fails here. The extra parentheses keep the
    // commas in the braces from splitting the macro's arguments.
    QCOMPARE(names, (QStringList{"RecvData(QByteArray&,bool&)", "StartDetect(int,int)",
                                 "EndDetect(int,int,bool)", "AllOK()"}));
}

void tst_cAutoComm::probesGoThroughTheLink()
{
    // The same scan with and without the link: the same events, at the same
    // times; with it, each probe is an exchange of the scan's own rule, ended
    // with the answer taken, or with none when the wait ran out.
    const auto prepare = [this] {
        line->backend->present = {1};
        line->module = ModuleModel{1, 1200, milliseconds(0), FakeLine::goodAnswer()};
    };
    prepare();
    runScan();
    // Copies, because cleanup() below destroys the line that holds the originals.
    const QStringList without = line->events;
    const QList<quint32> timesWithout = line->eventTimes;

    // Starts over with a new line and engine, so that both scans count their times from 0.
    // prepare() reaches the line through this and so fills the new one.
    cleanup();
    init();
    prepare();
    linking::Link link(line->comm, std::make_shared<linking::ManualTimebase>());
    QList<linking::Exchange> written;
    QList<linking::Result> results;
    connect(&link, &linking::Link::written, this,
            [&](const linking::Exchange& e) { written << e; });
    connect(&link, &linking::Link::finished, this, [&](const linking::Result& r) { results << r; });
    // Has to be set before runScan() for the probes to be sent as exchanges of the link.
    engine->setLink(&link);
    runScan();
    QCOMPARE(line->events, without);
    QCOMPARE(line->eventTimes, timesWithout);

    // Probes at 300, 600 and 1200; the module answers the last.
    QCOMPARE(written.size(), 3);
    for (const linking::Exchange& e : std::as_const(written)) {
        QCOMPARE(codec::GetHEXString(e.frame), codec::GetHEXString(cAutoComm::BuildProbe()));
        // ByCaller leaves it to the scan to end the exchange, so the link's own timebase need not
        // be moved on in this test.
        QCOMPARE(e.completion, linking::Completion::ByCaller);
    }
    // 884 + 280 = 1164 ms, the same wait that the scan uses without the link.
    QCOMPARE(written.at(0).wait, cAutoComm::AnswerWait(8, 15, 300));
    // One result for each probe written, in the same order: silent at 300 and 600, answered at
    // 1200.
    QCOMPARE(results.size(), 3);
    QCOMPARE(results.at(0).outcome, linking::Outcome::NoReply);
    QCOMPARE(results.at(1).outcome, linking::Outcome::NoReply);
    QCOMPARE(results.at(2).outcome, linking::Outcome::Reply);
    QCOMPARE(codec::GetHEXString(results.at(2).reply), codec::GetHEXString(FakeLine::goodAnswer()));
    // The last exchange was closed too, so the link is free once the scan is over.
    QVERIFY(!link.busy());
}

// The moc file is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(tst_cAutoComm)
#include "tst_cautocomm.moc"
