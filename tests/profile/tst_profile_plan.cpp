/*
 * Checks how a profile of settings is planned and written to a simulated module. Settings are read
 * through SimLine, plan() compares them with the wanted profile and yields ordered steps, and
 * execute() or Run sends those steps and judges the replies. The tests follow that path from
 * single replies, through step order, refusals and a failure part-way, to a full run read back at
 * the new station, and end with the texts and JSON made from results. Settings hold raw integers
 * while expected strings use the file's notation, so an interval of 25 appears as 2.5. Tests share
 * no state and can run in any order.
 */
#include "plan.h"

#include "codec.h"
#include "module.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace device;
using namespace profile;

// Settings and PlanOptions travel through QVariant in the data tables, so addColumn and QFETCH
// need both registered. The macro has to stand at global scope, outside the anonymous namespace
// below.
Q_DECLARE_METATYPE(profile::Settings)
Q_DECLARE_METATYPE(profile::PlanOptions)

namespace
{

/// A module at station 1, 9600 8N1, just powered up, readings still.
sim::ModuleConfig config()
{
    sim::ModuleConfig c;
    c.drift = false;
    return c;
}

/// Sends through the simulated module's logic, as a line would: a silent
/// module gives an empty reply. A restart is seen in `restarts`.
struct SimLine {
    sim::Module module{config()};
    int restarts = 0;
    int sent = 0;
    QByteArray operator()(const Request& r)
    {
        ++sent;
        // Time is derived from the request count, 10 ms per request, so the first request arrives
        // at 10 and the clock only moves forward. No test waits on a real timer.
        const sim::Outcome out = module.handle(r.frame(), sim::Millis(10 * sent));
        restarts += out.restarted ? 1 : 0;
        return out.reply.value_or(QByteArray());
    }
};

/// The settings of config() as the module holds them after power-up.
Settings powerUp()
{
    // Each call reads a fresh module of its own, so the result is unaffected by writes made on
    // another SimLine.
    SimLine line;
    return readAll(1, [&](const Request& r) { return line(r); });
}

/// Every setting at a value other than the power-up one.
Settings full()
{
    // Channel -1 marks a setting of the whole module; channel settings use 0 to 3. Other tests
    // count on all 27 values differing from power-up: one that matched would drop out of the plan
    // and shift the step numbers used in runStopsAtFirstFailure.
    Settings s;
    s.set(Item::Station, -1, 5);
    s.set(Item::BaudCode, -1, 6);
    s.set(Item::Parity, -1, 2);
    s.set(Item::StopBits, -1, 2);
    s.set(Item::AutoSendState, -1, 1);
    s.set(Item::AutoSendProtocol, -1, 1);
    s.set(Item::AutoSendInterval, -1, 25);
    const qint64 types[] = {0x01, 0x23, 0x40, 0x11};
    for (int ch = 0; ch < ChannelCount; ++ch) {
        s.set(Item::InputType, ch, types[ch]);
        // Offsets are in tenths: -128, -43, 42 and 127 are written as -12.8, -4.3, 4.2 and 12.7.
        s.set(Item::Offset, ch, -128 + 85 * ch);
        // The limits start at the ends of the signed 16-bit range and move inwards by channel.
        // Upper stays above lower on each channel, down to 29764 over -32747 on CH4, because
        // plan() refuses a crossed pair.
        s.set(Item::UpperLimit, ch, 32767 - 1001 * ch);
        s.set(Item::LowerLimit, ch, -32768 + 7 * ch);
        s.set(Item::Rate, ch, 1 + ch);
    }
    return s;
}

/// The steps as "path=value" in the file's notation; "restart" for the word.
QStringList steps(const Plan& p)
{
    QStringList out;
    for (const Step& s : p.steps) {
        // Only the target value is shown, in the notation of the input file. The old value in
        // `from` is compared separately in stepsInSafeOrder.
        out << (s.isRestart() ? QStringLiteral("restart")
                              : path(s.key) + QLatin1Char('=') +
                                    QString::fromUtf8(jsonValue(s.key.item, s.to)));
    }
    return out;
}

QStringList outcomes(const QList<StepResult>& results)
{
    QStringList out;
    for (const StepResult& r : results)
        out << QString::fromLatin1(outcomeName(r.outcome));
    return out;
}

PlanOptions station(qint64 n)
{
    // The number is passed on without a range check, so that unreachableRefused can hand 0 and 248
    // to plan().
    PlanOptions o;
    o.newStation = n;
    return o;
}

} // namespace

// Qt Test pairs a slot with the one of the same name ending in _data and runs it once per row. A
// renamed test needs its data slot renamed too, or its QFETCH calls find no data.
class tst_profile_plan : public QObject
{
    Q_OBJECT
private slots:
    void powerUpSettingsRead();
    void takeOnlyGoodReplies_data();
    void takeOnlyGoodReplies();
    void stepsInSafeOrder_data();
    void stepsInSafeOrder();
    void unreachableRefused_data();
    void unreachableRefused();
    void runStopsAtFirstFailure_data();
    void runStopsAtFirstFailure();
    void appliedToSimulatedModule_data();
    void appliedToSimulatedModule();
    void recordOfOneModule();
    void stepsDescribed();
};

void tst_profile_plan::powerUpSettingsRead()
{
    // Every setting read; the values the simulated module starts with.
    const Settings s = powerUp();
    // Equal key counts show that no setting was missed. The dereference of the baud code below
    // relies on this check, which leaves the function when it fails.
    QCOMPARE(s.keys().size(), allKeys().size());
    QCOMPARE(QString::fromUtf8(jsonValue(Item::BaudCode, *s.value(Item::BaudCode))),
             QStringLiteral("9600"));
    QCOMPARE(s.value(Item::Station), std::optional<qint64>(1));
    QCOMPARE(s.value(Item::InputType, 2), std::optional<qint64>(0x42));
    // There is one request per key, each addressed to the station asked for, here 7 to tell it
    // from the module's own 1.
    QCOMPARE(readRequests(7).size(), allKeys().size());
    for (const Request& r : readRequests(7)) {
        QCOMPARE(r.station, quint8(7));
        QCOMPARE(r.word, quint16(1));
    }
}

void tst_profile_plan::takeOnlyGoodReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("taken");
    // Rows give the frame without its checksum, and the CRC is appended here. The bad CRC row
    // therefore builds its bytes directly.
    auto frame = [](const char* hex) {
        return codec::appendCrc(QByteArray::fromHex(QByteArray(hex).replace(' ', "")));
    };
    QTest::newRow("input type 4~20mA") << frame("01 03 02 00 42") << true;
    // The frame is well formed and answers the request; it is turned down only because 0x24 is no
    // known input type.
    QTest::newRow("input type that names nothing") << frame("01 03 02 00 24") << false;
    // 0x83 is function 03 with the top bit set, which is how Modbus marks an exception, and 02 is
    // the exception code.
    QTest::newRow("exception") << frame("01 83 02") << false;
    QTest::newRow("another station") << frame("02 03 02 00 42") << false;
    QTest::newRow("bad CRC") << QByteArray::fromHex("0103020042FFFF") << false;
    QTest::newRow("none") << QByteArray() << false;
}

void tst_profile_plan::takeOnlyGoodReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, taken);
    Settings s;
    const Request r = *readRequest(Item::InputType, 1, 1).request;
    QCOMPARE(take(s, r, reply), taken);
    // A reply that is not taken must leave the setting unset. Since s starts empty, a value here
    // can only come from this reply.
    QCOMPARE(s.value(Item::InputType, 1).has_value(), taken);
}

void tst_profile_plan::stepsInSafeOrder_data()
{
    QTest::addColumn<Settings>("profile");
    QTest::addColumn<Settings>("module");
    QTest::addColumn<PlanOptions>("options");
    QTest::addColumn<QStringList>("expected");

    const Settings up = powerUp();
    QTest::newRow("the module carries the profile") << up << up << PlanOptions() << QStringList();
    QTest::newRow("an empty profile") << Settings() << up << PlanOptions() << QStringList();

    QStringList all;
    const char* ch[] = {"CH1", "CH2", "CH3", "CH4"};
    const char* types[] = {"\"PT1000\"", "\"±100mV\"", "\"0~20mA\"", "\"J\""};
    const char* offsets[] = {"-12.8", "-4.3", "4.2", "12.7"};
    const char* uppers[] = {"3276.7", "3176.6", "3076.5", "2976.4"};
    const char* lowers[] = {"-3276.8", "-3276.1", "-3275.4", "-3274.7"};
    const char* rates[] = {"40", "90", "160", "300"};
    // Channels come one after another, and the input type leads in each because it decides the
    // unit of the offset and limits that follow.
    for (int c = 0; c < 4; ++c) {
        const QString p = QStringLiteral("channels.%1.").arg(QLatin1String(ch[c]));
        all << p + QStringLiteral("input-type=") + QString::fromUtf8(types[c])
            << p + QStringLiteral("offset=") + QLatin1String(offsets[c])
            << p + QStringLiteral("upper-limit=") + QLatin1String(uppers[c])
            << p + QStringLiteral("lower-limit=") + QLatin1String(lowers[c])
            << p + QStringLiteral("rate=") + QLatin1String(rates[c]);
    }
    // Auto-send is switched on only after its protocol and interval are written. Station, baud,
    // parity and stop bits come last, just before the restart, so a failure earlier on leaves the
    // line settings untouched.
    all << "module.auto-send-protocol=2"
        << "module.auto-send-interval=2.5"
        << "module.auto-send=true"
        << "module.station=5"
        << "module.baud=19200"
        << "module.parity=\"EVEN\""
        << "module.stop-bits=2"
        << "restart";
    QTest::newRow("everything: channels, module, line, restart")
        << full() << up << PlanOptions() << all;

    Settings oneChannel;
    oneChannel.set(Item::UpperLimit, 3, 500);
    // 0x23 is what CH4 has at power-up, so only the limit gives a step. With no line setting among
    // the steps, no restart is added.
    oneChannel.set(Item::InputType, 3, 0x23);
    QTest::newRow("no line setting, no restart")
        << oneChannel << up << PlanOptions() << QStringList{"channels.CH4.upper-limit=50.0"};

    Settings retype;
    // The limit is set before the type here, yet the type is expected first: the order comes from
    // plan(), not from the order of the set() calls.
    retype.set(Item::LowerLimit, 0, -1000);
    retype.set(Item::InputType, 0, 0x29);
    QTest::newRow("the input type before the limits in its unit")
        << retype << up << PlanOptions()
        << QStringList{"channels.CH1.input-type=\"±2V\"", "channels.CH1.lower-limit=-100.0"};

    Settings parity;
    parity.set(Item::Parity, -1, 1);
    // An interval of 10 equals the power-up value and gives no step, which leaves parity and the
    // restart it calls for.
    parity.set(Item::AutoSendInterval, -1, 10);
    QTest::newRow("one line setting and the restart")
        << parity << up << PlanOptions() << QStringList{"module.parity=\"ODD\"", "restart"};

    QTest::newRow("new station over an empty profile")
        << Settings() << up << station(9) << QStringList{"module.station=9", "restart"};
    // replaceInStrings changes `all` itself. The row above has already copied the list, so this
    // row has to stay after it.
    QTest::newRow("new station over the profile's")
        << full() << up << station(247) << all.replaceInStrings("station=5", "station=247");
    // The wanted station is compared with the one in the module's settings, 1, and not with the
    // address 3 that the test passes to plan().
    QTest::newRow("new station the module has") << Settings() << up << station(1) << QStringList();

    // The profile equals the power-up values, so the two settings removed here are the only steps:
    // a value that is not known counts as different.
    Settings unknown = up;
    unknown.unset({Item::Rate, 1});
    unknown.unset({Item::StopBits, -1});
    QTest::newRow("a value not read is written")
        << up << unknown << PlanOptions()
        << QStringList{"channels.CH2.rate=20", "module.stop-bits=1", "restart"};
}

void tst_profile_plan::stepsInSafeOrder()
{
    QFETCH(Settings, profile);
    QFETCH(Settings, module);
    QFETCH(PlanOptions, options);
    QFETCH(QStringList, expected);
    // Station 3 differs from both the stored station 1 and the new ones, so a request addressed
    // from the wrong source shows up in the loop below.
    const Plan p = plan(profile, module, 3, options);
    QVERIFY2(p, qPrintable(p.error));
    QCOMPARE(steps(p), expected);
    for (const Step& s : p.steps) {
        // Every write goes to the station the module answers at now, and is
        // the one the device layer builds.
        QCOMPARE(s.request.station, quint8(3));
        const Built b = s.isRestart() ? commandRequest(Item::Restart, 3)
                                      : writeRequest(s.key.item, 3, s.key.channel, s.to);
        QVERIFY(b);
        QVERIFY(*b.request == s.request);
        if (!s.isRestart())
            QCOMPARE(s.from, module.value(s.key));
    }
}

void tst_profile_plan::unreachableRefused_data()
{
    QTest::addColumn<Settings>("profile");
    QTest::addColumn<PlanOptions>("options");
    QTest::addColumn<QString>("message");

    // The other settings in full() can all be written, so this row also shows that one bad value
    // refuses the whole plan and not just its own step.
    Settings baud = full();
    baud.set(Item::BaudCode, -1, BaudCode43000);
    QTest::newRow("43000 baud") << baud << PlanOptions()
                                << "module.baud: 43000 baud is a rate PC ports can't use; the "
                                   "module would not be reachable after its restart";
    // The stored value is a code and not a count: 1 means 1.5 stop bits, while 2 means 2.
    Settings stop;
    stop.set(Item::StopBits, -1, 1);
    QTest::newRow("1.5 stop bits")
        << stop << PlanOptions() << "module.stop-bits: 1.5 stop bits are not available on PC ports";
    QTest::newRow("new station 0") << full() << station(0) << "new station 0 is outside 1..247";
    QTest::newRow("new station 248")
        << Settings() << station(248) << "new station 248 is outside 1..247";
    Settings b56000;
    b56000.set(Item::BaudCode, -1, 9);
    PlanOptions no56000;
    // This predicate stands for a port that cannot do 56000 baud, which is code 9, and leaves
    // other rates to pcBaud(). It shows that the refusal follows the caller's port.
    no56000.pcCanUse = [](qint32 baud) { return baud != 56000 && pcBaud(baud); };
    // Only the lower limit in the file, above the upper one the module keeps.
    Settings lowerAbove;
    // 1001 is 100.1 °C, one step above the upper limit of 1000 that the module keeps. The profile
    // alone has nothing to compare, so the check must use the module's value as well.
    lowerAbove.set(Item::LowerLimit, 1, 1001);
    QTest::newRow("lower limit above the module's upper")
        << lowerAbove << PlanOptions()
        << "channels.CH2.lower-limit: the lower limit 100.1 °C would be above the upper limit "
           "100.0 °C";
    QTest::newRow("a rate this port lacks")
        << b56000 << no56000 << "module.baud: 56000 baud is a rate PC ports can't use";
}

void tst_profile_plan::unreachableRefused()
{
    QFETCH(Settings, profile);
    QFETCH(PlanOptions, options);
    QFETCH(QString, message);
    const Plan p = plan(profile, powerUp(), 1, options);
    QVERIFY(!p);
    // Only the start of the error is compared, so a row may leave out the rest of the text.
    QVERIFY2(p.error.startsWith(message), qPrintable(p.error));
    QVERIFY(p.steps.isEmpty());
    // A run of a refused plan sends nothing.
    int sent = 0;
    QVERIFY(execute(p, [&](const Request&) {
                ++sent;
                return QByteArray();
            }).isEmpty());
    QCOMPARE(sent, 0);
}

void tst_profile_plan::runStopsAtFirstFailure_data()
{
    // failAt is the index of a step in the plan for full(). Steps 0 to 19 are the channels, five
    // each, so CH3's offset is 2 * 5 + 1 = 11. Then come protocol 20, interval 21, auto-send 22,
    // station 23, baud 24, parity 25, stop bits 26 and restart 27.
    QTest::addColumn<int>("failAt");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("no reply to the first") << 0 << "none"
                                           << "may-have-been-written";
    QTest::newRow("exception on CH3's offset") << 11 << "exception"
                                               << "refused";
    // An echo of another value, or one that fails its CRC, confirms nothing
    // and refuses nothing: the module may hold the write.
    QTest::newRow("wrong echo on the interval") << 21 << "echo"
                                                << "may-have-been-written";
    QTest::newRow("bad CRC on the station") << 23 << "crc"
                                            << "may-have-been-written";
    QTest::newRow("no reply to the stop bits") << 26 << "none"
                                               << "may-have-been-written";
    QTest::newRow("no reply to the restart") << 27 << "none"
                                             << "may-have-been-written";
}

void tst_profile_plan::runStopsAtFirstFailure()
{
    // Everything before the failure written, the failure told as it came,
    // nothing after it sent: no line setting follows a failed write.
    QFETCH(int, failAt);
    QFETCH(QString, reply);
    QFETCH(QString, outcome);
    SimLine line;
    const Plan p = plan(full(), powerUp(), 1);
    // Four channels of five settings, seven module settings and the restart make 28. The row
    // indexes hold only while this count and order do.
    QCOMPARE(p.steps.size(), 28);
    int index = 0;
    const QList<StepResult> results = execute(p, [&](const Request& r) {
        // The module handles the request before its answer is replaced, so it may have acted on a
        // write whose reply is then lost. That is the case the outcome may-have-been-written
        // describes.
        QByteArray answer = line(r);
        if (index++ != failAt)
            return answer;
        if (reply == QLatin1String("none"))
            return QByteArray();
        if (reply == QLatin1String("exception"))
            return sim::Module::exceptionReply(r.frame(), 0x03);
        if (reply == QLatin1String("echo")) {
            // Flipping the low bit of the echoed value turns 25 into 24. The CRC is then computed
            // again over the first six bytes, so the frame is intact and only the value is wrong.
            answer[5] = char(answer[5] ^ 1);
            return codec::appendCrc(answer.left(6));
        }
        // This damages the first CRC byte and leaves the echoed value correct, so only the
        // checksum can turn the reply down.
        answer[6] = char(answer[6] ^ 0xFF);
        return answer;
    });
    // index counts the requests sent, so a failure at step 11 must end the run after 12.
    QCOMPARE(index, failAt + 1);
    QStringList expected;
    for (int i = 0; i < p.steps.size(); ++i)
        expected << (i < failAt ? "written" : i == failAt ? outcome : "not-sent");
    QCOMPARE(outcomes(results), expected);
    if (reply == QLatin1String("exception"))
        QCOMPARE(results[failAt].exceptionCode, std::optional<quint8>(0x03));
    // In the last row the restart's reply is dropped, yet the module has restarted. In the other
    // rows the run ends before the restart is sent.
    QCOMPARE(line.restarts, failAt == 27 ? 1 : 0);
    // Its reason is what came instead of the echo, as the engine decided it.
    const QString why = reply == QLatin1String("echo")  ? "a reply that does not answer the write"
                        : reply == QLatin1String("crc") ? "reply with a wrong CRC"
                                                        : "no reply";
    if (outcome == QLatin1String("may-have-been-written"))
        QVERIFY2(describe(results[failAt])
                     .endsWith(QStringLiteral("may have been written (%1)").arg(why)),
                 qPrintable(describe(results[failAt])));
    // A write that may have been taken is told in words, with its reason.
    const auto told = [](const QString& name) {
        return name == QLatin1String("may-have-been-written")
                   ? QStringLiteral("may have been written (no reply)")
                   : name;
    };
    // Step 11 shows a channel step in each state: not sent when step 0 fails, refused with its
    // exception code when it fails itself, and written in the later rows. The old value is in mA
    // too, since CH3 goes from one current range to another.
    QCOMPARE(describe(results[11]),
             QStringLiteral("channels.CH3.offset: 0.0 mA → 4.2 mA ") + told(expected[11]) +
                 (failAt == 11 ? QStringLiteral(" (exception 03)") : QString()));
    QCOMPARE(describe(results.last()), QStringLiteral("restart ") + told(expected.last()));
}

void tst_profile_plan::appliedToSimulatedModule_data()
{
    QTest::addColumn<Settings>("profile");
    QTest::addColumn<PlanOptions>("options");
    QTest::addColumn<int>("answersAt");
    QTest::newRow("every setting") << full() << PlanOptions() << 5;
    QTest::newRow("every setting, new station") << full() << station(42) << 42;
    Settings part;
    part.set(Item::Offset, 0, 3);
    QTest::newRow("one offset") << part << PlanOptions() << 1;
    QTest::newRow("provisioning: nothing but a station") << Settings() << station(200) << 200;
}

void tst_profile_plan::appliedToSimulatedModule()
{
    // Read, plan, write, restart, read back at the new line: the module
    // carries the profile, and a second plan has nothing to write.
    QFETCH(Settings, profile);
    QFETCH(PlanOptions, options);
    QFETCH(int, answersAt);
    SimLine line;
    auto transact = [&](const Request& r) { return line(r); };
    const Settings before = readAll(1, transact);
    const Plan p = plan(profile, before, 1, options);
    QVERIFY2(p, qPrintable(p.error));
    Run run(p);
    // next() gives the step to send and reply() must be fed its answer before the next one is
    // asked for; a null pointer ends the run. All steps go to station 1, which the module keeps
    // answering at until the restart.
    while (const Step* s = run.next())
        run.reply(line(s->request));
    QVERIFY(run.finished());
    QVERIFY(run.succeeded());
    QCOMPARE(p.after.station, std::optional<qint64>(answersAt));
    QCOMPARE(int(line.module.station()), answersAt);
    // A plan that knows no baud code falls back to 9600, the rate the module starts with.
    QCOMPARE(line.module.line().baud,
             qint32(ModuleBaudRates[p.after.baudCode.value_or(BaudCode9600)]));

    // The read-back uses the new station, so it succeeds only if the restart has put the written
    // address into effect.
    const Settings after = readAll(quint8(answersAt), transact);
    QCOMPARE(after.keys().size(), allKeys().size());
    Settings wanted = profile;
    // The new station overrides the profile's. Without this, the row with 42 would report a
    // difference from the 5 in full().
    if (options.newStation)
        wanted.set(Item::Station, -1, *options.newStation);
    QStringList left;
    for (const Difference& d : diff(wanted, after))
        left << describe(d);
    QCOMPARE(left, QStringList());
    QCOMPARE(steps(plan(profile, after, quint8(answersAt), options)), QStringList());
}

void tst_profile_plan::recordOfOneModule()
{
    Record r;
    // Fixed UTC time with milliseconds, so the text in the record does not depend on the clock or
    // time zone of the machine.
    r.time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    r.station = 5;
    r.moduleId = 0x3A7C;
    r.readBack.set(Item::Station, -1, 5);
    r.readBack.set(Item::Parity, -1, 2);
    r.readBack.set(Item::InputType, 1, 0x21);
    r.readBack.set(Item::Offset, 1, -5);
    r.pass = false;
    r.problems << QStringLiteral("channels.CH1.rate: not read \"twice\"");
    // The bytes are compared exactly, with the order of members and the closing newline. 0x3A7C is
    // 14972 and the offset -5 becomes -0.5. The literal is split after \xB1 because the digits 15
    // would otherwise be read as part of the hex escape.
    const QByteArray expected =
        "{\"time\":\"2026-01-02T03:04:05.678Z\",\"station\":5,\"id\":14972,\"result\":\"fail\","
        "\"problems\":[\"channels.CH1.rate: not read \\\"twice\\\"\"],"
        "\"module\":{\"station\":5,\"parity\":\"EVEN\"},"
        "\"channels\":{\"CH2\":{\"input-type\":\"\xC2\xB1"
        "15mV\",\"offset\":-0.5}},\"found-at\":null,\"before\":null,\"writes\":[]}\n";
    QCOMPARE(QString::fromUtf8(recordLine(r)), QString::fromUtf8(expected));
    QJsonParseError e;
    const QJsonObject o = QJsonDocument::fromJson(recordLine(r), &e).object();
    QCOMPARE(e.error, QJsonParseError::NoError);
    QCOMPARE(o.value(QStringLiteral("result")).toString(), QStringLiteral("fail"));

    // A record with only time and result set still has every member: the id is null, the station
    // 0, and the lists and objects are empty.
    Record none;
    none.time = r.time;
    none.pass = true;
    QCOMPARE(recordLine(none),
             QByteArray("{\"time\":\"2026-01-02T03:04:05.678Z\",\"station\":0,\"id\":null,"
                        "\"result\":\"pass\",\"problems\":[],\"module\":{},\"channels\":{},"
                        "\"found-at\":null,\"before\":null,\"writes\":[]}\n"));
}

void tst_profile_plan::stepsDescribed()
{
    // Offset and limits in the unit of the input type before and after.
    Settings retype;
    retype.set(Item::InputType, 0, 0x29); // "±2V" over PT100
    retype.set(Item::LowerLimit, 0, -20);
    retype.set(Item::UpperLimit, 2, 200); // "4~20mA" stays
    retype.set(Item::BaudCode, -1, 11);
    Settings module = powerUp();
    // Without a known baud code the old value is told as "(not read)", and the rate is written
    // whatever the module holds.
    module.unset({Item::BaudCode, -1});
    const Plan p = plan(retype, module, 1);
    QVERIFY2(p, qPrintable(p.error));
    QStringList got;
    // No request is sent here: the results are made by hand as written, so only the wording is
    // tested. For CH1's lower limit the old 0 is told in °C and the new -20 as -2.0 V, each in the
    // unit of the input type at that time.
    for (const Step& s : p.steps)
        got << describe(StepResult{s, Outcome::Written, std::nullopt, ReplyCheck::Data});
    QCOMPARE(got,
             (QStringList{QStringLiteral("channels.CH1.input-type: PT100 → ±2V written"),
                          QStringLiteral("channels.CH1.lower-limit: 0.0 °C → -2.0 V written"),
                          QStringLiteral("channels.CH3.upper-limit: 100.0 mA → 20.0 mA written"),
                          QStringLiteral("module.baud: (not read) → 115200 baud written"),
                          QStringLiteral("restart written")}));
}

// No application object is created, as requests are plain function calls and no event loop is
// needed. The .moc include below is required because the class with Q_OBJECT is declared in a
// source file.
QTEST_APPLESS_MAIN(tst_profile_plan)
#include "tst_profile_plan.moc"
