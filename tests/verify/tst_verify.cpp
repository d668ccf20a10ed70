// The verification's arithmetic against hand-computed tables, the plan file's
// refusals, and whole runs against the simulated module's logic in virtual
// time: the module reads wrong by a known offset and gain, a sample is lost,
// the module goes silent during the trim.
#include "certificate.h"
#include "planfile.h"
#include "verify.h"

#include "module.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <functional>

using namespace verify;
using device::Unit;

// The data tables below have optional columns, where an empty value means "no limit" or "no
// result"; QTest needs the types known to the meta-type system to store them.
Q_DECLARE_METATYPE(std::optional<double>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace
{

/// A four-channel PT100 module at station 1, readings still.
sim::ModuleConfig pt100s()
{
    sim::ModuleConfig c;
    // Without drift a reading depends only on the signal, the offset register and the error a test
    // sets, so results can be compared with exact numbers.
    c.drift = false;
    // 0x00 is the code for PT100, the same one plan() expects; wrongInputType makes the two differ
    // on purpose.
    c.inputTypes = {{0x00, 0x00, 0x00, 0x00}};
    return c;
}

/// The plan the runs use: every channel PT100 over 0..100 °C, points 0, 50,
/// 100, 50, 0; 3 samples after 2 s; ±0.3 °C; trim at 0 °C allowed.
Plan plan(QList<int> channels = {0, 1, 2, 3})
{
    Plan p;
    for (int ch : channels) {
        ChannelPlan c;
        // Channels count from 0 in the code and from 1 in texts: channel 0 is reported as CH1.
        c.channel = ch;
        c.inputType = 0x00;
        c.spanLow = 0;
        c.spanHigh = 100;
        // These are references in °C, not percentages; on a span of 0..100 the two happen to be
        // the same numbers. 50 and 0 come twice, once rising and once falling.
        c.points = {0, 50, 100, 50, 0};
        p.channels << c;
    }
    p.settle = Millis(2000);
    p.samples = 3;
    p.tolerance.absolute = 0.3;
    // The plan's leave isn't enough for a write: the run's own option must agree, as
    // noTrimWithoutLeave shows.
    p.trimAllowed = true;
    return p;
}

/// Runs `run` against `module` in virtual time: the calibrator sets each
/// reference exactly (the module's signal), each request takes 50 ms.
/// `drop(n, request)` can make the n-th request (from 1) lose its reply;
/// `lost(n, request)` can make it never reach the module.
struct Bench {
    sim::Module module{pt100s()};
    Millis now{0};
    int sent = 0;
    QList<device::Request> requests;
    QList<double> referencesAsked;
    std::function<bool(int, const device::Request&)> drop;
    std::function<bool(int, const device::Request&)> lost;
    /// What the calibrator reads when `a` asks for a reference (the signal is
    /// set at the nominal); the nominal when not given.
    std::function<double(const Action&)> calibrator;

    void go(Run& run, int maxSteps = 10000)
    {
        while (maxSteps-- > 0) {
            const Action a = run.next();
            switch (a.kind) {
            case Action::Kind::Done:
                return;
            case Action::Kind::Reference:
                referencesAsked << a.nominal;
                module.setSignal(a.channel, a.nominal);
                run.referenceSet(calibrator ? calibrator(a) : a.nominal, now);
                break;
            case Action::Kind::Settle:
                now = a.until;
                run.tick(now);
                break;
            case Action::Kind::Send: {
                ++sent;
                requests << a.request;
                now += Millis(50);
                QByteArray reply;
                if (!(lost && lost(sent, a.request)))
                    reply = module.handle(a.request.frame(), now).reply.value_or(QByteArray());
                if (drop && drop(sent, a.request))
                    reply.clear();
                run.reply(reply, now);
                break;
            }
            }
        }
        QFAIL("the run did not end");
    }
    int writes() const
    {
        int n = 0;
        for (const auto& r : requests)
            n += r.isWrite() ? 1 : 0;
        return n;
    }
};

// Wraps a body in the format and version keys. The body is a list of JSON members without outer
// braces and without a comma at either end.
QByteArray planText(const QByteArray& body)
{
    return "{\"format\":\"tk40m-verify-plan\",\"version\":1," + body + "}";
}

const QByteArray GoodBody = "\"channels\":{\"CH1\":{\"input-type\":\"PT100\",\"span\":[0,100]}},"
                            "\"points-percent\":[0,50,100],\"settle\":1,\"samples\":3,"
                            "\"tolerance\":{\"absolute\":0.3}";

} // namespace

class TestVerify : public QObject
{
    Q_OBJECT

private slots:
    // A point is low + (high − low) × percent / 100: on -50..150 at 75 % that is -50 + 200 × 0.75
    // = 100.
    void points_data()
    {
        QTest::addColumn<double>("low");
        QTest::addColumn<double>("high");
        QTest::addColumn<double>("percent");
        QTest::addColumn<double>("reference");
        QTest::newRow("0..100 at 25 %") << 0.0 << 100.0 << 25.0 << 25.0;
        QTest::newRow("-50..150 at 75 %") << -50.0 << 150.0 << 75.0 << 100.0;
        QTest::newRow("4..20 mA at 50 %") << 4.0 << 20.0 << 50.0 << 12.0;
        QTest::newRow("0..850 at 12.5 %") << 0.0 << 850.0 << 12.5 << 106.25;
        QTest::newRow("-200..0 at 100 %") << -200.0 << 0.0 << 100.0 << 0.0;
        // Spans wider than the module reads still give points on the span.
        QTest::newRow("0..1000888888888888 at 100 %")
            << 0.0 << 1000888888888888.0 << 100.0 << 1000888888888888.0;
        // The width of this span, 2e308, is more than a double can hold, so the formula can't form
        // high − low as it stands without reaching infinity.
        QTest::newRow("-1e308..1e308 at 0 %") << -1e308 << 1e308 << 0.0 << -1e308;
        QTest::newRow("-1e308..1e308 at 50 %") << -1e308 << 1e308 << 50.0 << 0.0;
        QTest::newRow("-1e308..1e308 at 100 %") << -1e308 << 1e308 << 100.0 << 1e308;
    }
    void points()
    {
        QFETCH(double, low);
        QFETCH(double, high);
        QFETCH(double, percent);
        QFETCH(double, reference);
        const double point = pointAt(low, high, percent);
        QCOMPARE(point, reference);
        // On the span exactly, not a rounding beyond (QCOMPARE is fuzzy).
        QVERIFY2(point >= low && point <= high, qPrintable(QString::number(point, 'f', 3)));
    }

    void averages_data()
    {
        QTest::addColumn<QList<double>>("values");
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("spread");
        QTest::newRow("five around 50")
            << QList<double>{50.0, 50.1, 49.9, 50.0, 50.0} << 50.0 << 0.2;
        QTest::newRow("one") << QList<double>{-12.3} << -12.3 << 0.0;
        QTest::newRow("half a tenth") << QList<double>{49.7, 49.8} << 49.75 << 0.1;
        QTest::newRow("three") << QList<double>{0.1, 0.2, 0.4} << 0.7 / 3 << 0.3;
    }
    void averages()
    {
        QFETCH(QList<double>, values);
        QFETCH(double, mean);
        QFETCH(double, spread);
        const auto s = stats(values);
        QVERIFY(s);
        QVERIFY2(qAbs(s->mean - mean) < 1e-9, qPrintable(QString::number(s->mean, 'g', 17)));
        QVERIFY2(qAbs(s->spread - spread) < 1e-9, qPrintable(QString::number(s->spread, 'g', 17)));
        QVERIFY(!stats({}));
    }

    void tolerance_data()
    {
        QTest::addColumn<std::optional<double>>("absolute");
        QTest::addColumn<std::optional<double>>("percent");
        QTest::addColumn<double>("span");
        QTest::addColumn<std::optional<double>>("allowed");
        QTest::newRow("absolute only") << std::optional<double>(0.5) << std::optional<double>()
                                       << 200.0 << std::optional<double>(0.5);
        QTest::newRow("0.25 % of 200") << std::optional<double>() << std::optional<double>(0.25)
                                       << 200.0 << std::optional<double>(0.5);
        QTest::newRow("both, % larger") << std::optional<double>(0.3) << std::optional<double>(0.25)
                                        << 200.0 << std::optional<double>(0.5);
        QTest::newRow("both, absolute larger")
            << std::optional<double>(1.0) << std::optional<double>(0.25) << 200.0
            << std::optional<double>(1.0);
        QTest::newRow("0.1 % of 16 mA") << std::optional<double>() << std::optional<double>(0.1)
                                        << 16.0 << std::optional<double>(0.016);
        QTest::newRow("none") << std::optional<double>() << std::optional<double>() << 100.0
                              << std::optional<double>();
    }
    void tolerance()
    {
        QFETCH(std::optional<double>, absolute);
        QFETCH(std::optional<double>, percent);
        QFETCH(double, span);
        QFETCH(std::optional<double>, allowed);
        const auto got = allowedError(Tolerance{absolute, percent, std::nullopt}, span);
        QCOMPARE(got.has_value(), allowed.has_value());
        if (got)
            QVERIFY2(qAbs(*got - *allowed) < 1e-12, qPrintable(QString::number(*got)));
    }

    void errors_data()
    {
        QTest::addColumn<double>("mean");
        QTest::addColumn<double>("reference");
        QTest::addColumn<double>("span");
        QTest::addColumn<double>("allowed");
        QTest::addColumn<double>("percent");
        QTest::addColumn<bool>("pass");
        QTest::newRow("on the limit") << 50.5 << 50.0 << 100.0 << 0.5 << 0.5 << true;
        QTest::newRow("a mean on the limit")
            << (50.4 + 50.5 + 50.6) / 3 << 50.0 << 100.0 << 0.5 << 0.5 << true;
        QTest::newRow("just over") << 50.51 << 50.0 << 100.0 << 0.5 << 0.51 << false;
        QTest::newRow("low, within") << 99.6 << 100.0 << 200.0 << 0.5 << -0.2 << true;
        QTest::newRow("low, outside") << 98.0 << 100.0 << 150.0 << 1.0 << -4.0 / 3 << false;
    }
    void errors()
    {
        QFETCH(double, mean);
        QFETCH(double, reference);
        QFETCH(double, span);
        QFETCH(double, allowed);
        QFETCH(double, percent);
        QFETCH(bool, pass);
        const double error = mean - reference;
        QVERIFY(qAbs(percentOfSpan(error, span) - percent) < 1e-9);
        QCOMPARE(within(error, allowed), pass);
    }

    void trim_data()
    {
        QTest::addColumn<qint64>("oldRaw");
        QTest::addColumn<double>("reference");
        QTest::addColumn<double>("mean");
        QTest::addColumn<std::optional<double>>("limit");
        QTest::addColumn<std::optional<qint64>>("newRaw");
        QTest::addColumn<QString>("refusal");
        const std::optional<double> none;
        QTest::newRow("reads 1.5 low")
            << qint64(0) << 50.0 << 48.5 << none << std::optional<qint64>(15) << QString();
        QTest::newRow("a half tenth rounds to even (2.5 → 2)")
            << qint64(0) << 50.0 << 49.75 << none << std::optional<qint64>(2) << QString();
        QTest::newRow("a half tenth rounds to even (3.5 → 4)")
            << qint64(0) << 50.0 << 49.65 << none << std::optional<qint64>(4) << QString();
        QTest::newRow("on top of the old offset")
            << qint64(-5) << 0.0 << 0.3 << none << std::optional<qint64>(-8) << QString();
        QTest::newRow("to the top of the register")
            << qint64(100) << 50.0 << 47.3 << none << std::optional<qint64>(127) << QString();
        QTest::newRow("to the bottom")
            << qint64(-100) << 0.0 << 2.8 << none << std::optional<qint64>(-128) << QString();
        QTest::newRow("beyond 12.7")
            << qint64(120) << 50.0 << 48.0 << none << std::optional<qint64>()
            << QString("the offset would be 14.0 °C, outside -12.8..12.7: "
                       "the channel needs service, not a trim");
        QTest::newRow("beyond -12.8")
            << qint64(-120) << 0.0 << 1.0 << none << std::optional<qint64>()
            << QString("the offset would be -13.0 °C, outside -12.8..12.7: "
                       "the channel needs service, not a trim");
        QTest::newRow("over the plan's limit")
            << qint64(0) << 50.0 << 48.0 << std::optional<double>(1.0) << std::optional<qint64>()
            << QString("the trim would change the offset by 2.0 °C, more than the plan's limit of "
                       "1.0 °C");
        QTest::newRow("on the plan's limit")
            << qint64(0) << 50.0 << 49.0 << std::optional<double>(1.0) << std::optional<qint64>(10)
            << QString();
        QTest::newRow("below the resolution")
            << qint64(10) << 50.0 << 49.98 << none << std::optional<qint64>()
            << QString("the error at the trim point is below the "
                       "offset's resolution of 0.1: a trim would "
                       "change nothing");
    }
    void trim()
    {
        QFETCH(qint64, oldRaw);
        QFETCH(double, reference);
        QFETCH(double, mean);
        QFETCH(std::optional<double>, limit);
        QFETCH(std::optional<qint64>, newRaw);
        QFETCH(QString, refusal);
        const TrimCalc t = trimOffset(oldRaw, reference, mean, limit, Unit::Celsius);
        QCOMPARE(t.newRaw, newRaw);
        QCOMPARE(t.refusal, refusal);
    }

    void planRefusals_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{") << "the file is not JSON";
        QTest::newRow("another format") << QByteArray("{\"format\":\"tk40m-config\",\"version\":1}")
                                        << "format: \"tk40m-config\" is not \"tk40m-verify-plan\"";
        QTest::newRow("newer version")
            << QByteArray("{\"format\":\"tk40m-verify-plan\",\"version\":2}")
            << "version: 2 is newer than this program reads (1)";
        QTest::newRow("unknown key") << planText(GoodBody + ",\"speed\":3") << "speed: unknown key";
        QTest::newRow("guard band leaves no tolerance")
            << planText("\"channels\":{\"CH1\":{\"input-type\":\"PT100\",\"span\":[0,100]}},"
                        "\"points-percent\":[0,50],\"settle\":1,\"samples\":3,"
                        "\"tolerance\":{\"absolute\":0.3,\"guard-band\":0.3}")
            << "tolerance.guard-band: 0.3 leaves nothing of the tolerance 0.3";
        QTest::newRow("guard band alone")
            << planText("\"channels\":{\"CH1\":{\"input-type\":\"PT100\",\"span\":[0,100]}},"
                        "\"points-percent\":[0,50],\"settle\":1,\"samples\":3,"
                        "\"tolerance\":{\"guard-band\":0.1}")
            << "tolerance: names neither \"absolute\" nor \"percent-of-span\"";
        // Listed as "CH4" by Qt and not found under it: the plan would
        // verify fewer channels than it names.
        QTest::newRow("channel key with a byte-order mark")
            << planText("\"channels\":{\"CH1\":{\"input-type\":\"PT100\",\"span\":[0,100]},"
                        "\"\xEF\xBB\xBF"
                        "CH4\":{\"input-type\":\"K\",\"span\":[0,2000]}},"
                        "\"points-percent\":[0,50],\"settle\":1,\"samples\":3,"
                        "\"tolerance\":{\"absolute\":0.3}")
            << "channels.CH4: the key begins with an invisible byte-order mark (U+FEFF)";
        QTest::newRow("key given twice")
            << planText(GoodBody + ",\"samples\":4") << "samples: given twice";
        QTest::newRow("samples a string")
            << planText(QByteArray(GoodBody).replace("\"samples\":3", "\"samples\":\"3\""))
            << "samples: \"3\" is not a number";
        QTest::newRow("samples 0")
            << planText(QByteArray(GoodBody).replace("\"samples\":3", "\"samples\":0"))
            << "samples: 0 is outside 1..100";
        QTest::newRow("samples 2.5")
            << planText(QByteArray(GoodBody).replace("\"samples\":3", "\"samples\":2.5"))
            << "samples: 2.5 is not a whole number";
        QTest::newRow("negative settle")
            << planText(QByteArray(GoodBody).replace("\"settle\":1", "\"settle\":-1"))
            << "settle: -1 is outside 0..3600";
        QTest::newRow("tolerance 0")
            << planText(QByteArray(GoodBody).replace("\"absolute\":0.3", "\"absolute\":0"))
            << "tolerance.absolute: 0 is not above 0";
        QTest::newRow("tolerance empty")
            << planText(QByteArray(GoodBody).replace("{\"absolute\":0.3}", "{}"))
            << "tolerance: names neither";
        QTest::newRow("unknown tolerance key")
            << planText(QByteArray(GoodBody).replace("\"absolute\"", "\"abs\""))
            << "tolerance.abs: unknown key";
        QTest::newRow("no channel key")
            << planText(QByteArray(GoodBody).replace("\"CH1\"", "\"CH5\""))
            << "channels.CH5: unknown channel";
        QTest::newRow("unknown input type")
            << planText(QByteArray(GoodBody).replace("\"PT100\"", "\"pt100\""))
            << "channels.CH1.input-type: \"pt100\" is not one of";
        QTest::newRow("span upside down")
            << planText(QByteArray(GoodBody).replace("[0,100]", "[100,0]"))
            << "channels.CH1.span: [100, 0]: the high end must be above the low end";
        QTest::newRow("span of one number")
            << planText(QByteArray(GoodBody).replace("[0,100]", "[0]"))
            << "channels.CH1.span: an array is not [low, high]";
        QTest::newRow("percent over 100")
            << planText(QByteArray(GoodBody).replace("[0,50,100]", "[0,50,101]"))
            << "points-percent[2]: 101 is outside 0..100";
        QTest::newRow("no points")
            << planText(QByteArray(GoodBody).replace(",\"points-percent\":[0,50,100]", ""))
            << "channels.CH1.points: missing, and the plan has no points-percent";
        QTest::newRow("own point outside the span")
            << planText(QByteArray(GoodBody).replace("\"span\":[0,100]",
                                                     "\"span\":[0,100],\"points\":[0,150]"))
            << "channels.CH1.points[1]: 150 is outside the span 0..100";
        QTest::newRow("trim point not a point")
            << planText(GoodBody + ",\"trim\":{\"allowed\":true,\"at-percent\":25}")
            << "trim.at-percent: 25 is not one of points-percent";
        QTest::newRow("trim allowed as a number")
            << planText(GoodBody + ",\"trim\":{\"allowed\":1}")
            << "trim.allowed: 1 is not true or false";
        QTest::newRow("trim limit beyond the register")
            << planText(GoodBody + ",\"trim\":{\"allowed\":true,\"limit\":30}")
            << "trim.limit: 30 is outside above 0..25.5";
        QTest::newRow("missing tolerance")
            << planText(QByteArray(GoodBody).replace(",\"tolerance\":{\"absolute\":0.3}", ""))
            << "tolerance: missing";
        // A span beyond what the input type measures is refused before
        // anything is sent.
        QTest::newRow("span beyond PT100")
            << planText(QByteArray(GoodBody).replace("\"span\":[0,100]", "\"span\":[0,1000]"))
            << "channels.CH1.span: [0, 1000] is outside what PT100 measures, -200..850 °C";
        QTest::newRow("span below B")
            << planText(QByteArray(GoodBody)
                            .replace("\"PT100\"", "\"B\"")
                            .replace("\"span\":[0,100]", "\"span\":[0,1000]"))
            << "channels.CH1.span: [0, 1000] is outside what B measures, 250..1820 °C";
        QTest::newRow("span beyond 4~20mA")
            << planText(QByteArray(GoodBody)
                            .replace("\"PT100\"", "\"4~20mA\"")
                            .replace("\"span\":[0,100]", "\"span\":[0,20]"))
            << "channels.CH1.span: [0, 20] is outside what 4~20mA measures, 4..20 mA";
        QTest::newRow("span beyond ±100mV")
            << planText(QByteArray(GoodBody)
                            .replace("\"PT100\"", "\"±100mV\"")
                            .replace("\"span\":[0,100]", "\"span\":[-150,100]"))
            << "channels.CH1.span: [-150, 100] is outside what ±100mV measures, -100..100 mV";
        QTest::newRow("span beyond 0~1V")
            << planText(QByteArray(GoodBody)
                            .replace("\"PT100\"", "\"0~1V\"")
                            .replace("\"span\":[0,100]", "\"span\":[-1,1]"))
            << "channels.CH1.span: [-1, 1] is outside what 0~1V measures, 0..1 V";
        QTest::newRow("scaled on a thermometer")
            << planText(QByteArray(GoodBody).replace("\"span\":[0,100]",
                                                     "\"span\":[0,100],\"value\":\"scaled\""))
            << "channels.CH1.value: \"scaled\" is for a signal channel (mV, V, mA); PT100 reads "
               "in °C";
        QTest::newRow("value neither")
            << planText(QByteArray(GoodBody).replace("\"span\":[0,100]",
                                                     "\"span\":[0,100],\"value\":\"raw\""))
            << "channels.CH1.value: \"raw\" is not \"signal\" or \"scaled\"";
    }
    void planRefusals()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, error);
        const ParsedPlan p = parsePlan(file);
        QVERIFY2(!p, file.constData());
        QVERIFY2(p.error.startsWith(error), qPrintable(p.error));
    }

    void planFile()
    {
        const ParsedPlan p = parsePlan(
            planText("\"channels\":{\"CH2\":{\"input-type\":\"4~20mA\",\"span\":[4,20]},"
                     "\"CH4\":{\"input-type\":\"K\",\"span\":[0,1000],\"points\":[100,500,900],"
                     "\"trim-at\":500}},"
                     "\"points-percent\":[0,25,50,75,100,75,50,25,0],\"settle\":2.5,\"samples\":5,"
                     "\"tolerance\":{\"absolute\":0.05,\"percent-of-span\":0.25},"
                     "\"trim\":{\"allowed\":true,\"limit\":2.0,\"at-percent\":50}"));
        QVERIFY2(p, qPrintable(p.error));
        QCOMPARE(p.plan->channels.size(), 2);
        const ChannelPlan& c2 = p.plan->channels[0];
        QCOMPARE(c2.channel, 1);
        QCOMPARE(c2.inputType, quint8(0x42));
        QCOMPARE(c2.points, (QList<double>{4, 8, 12, 16, 20, 16, 12, 8, 4}));
        QCOMPARE(c2.trimPoint, 2);
        const ChannelPlan& c4 = p.plan->channels[1];
        QCOMPARE(c4.points, (QList<double>{100, 500, 900}));
        QCOMPARE(c4.trimPoint, 1);
        QCOMPARE(p.plan->settle, Millis(2500));
        QCOMPARE(p.plan->samples, 5);
        QCOMPARE(p.plan->trimLimit, std::optional<double>(2.0));
        // Written out and read again, the same plan.
        const ParsedPlan again = parsePlan(writePlan(*p.plan));
        QVERIFY2(again, qPrintable(again.error));
        QCOMPARE(again.plan->channels[0].points, c2.points);
        QCOMPARE(again.plan->channels[0].trimPoint, 2);
        QCOMPARE(again.plan->channels[1].points, c4.points);
        QCOMPARE(again.plan->tolerance.percentOfSpan, std::optional<double>(0.25));
    }

    // Keeps the example in the format description readable by the parser. The counts checked at
    // the end belong to that example and change with it.
    void formatExampleReads()
    {
        QFile f(QStringLiteral(TK40M_VERIFY_FORMAT_MD));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray text = f.readAll();
        // 8 is the length of the opening fence with its line break, so the text starts right after
        // it. If the fence isn't found, indexOf gives -1 and `from` is 7, which the check below
        // rejects.
        const qsizetype from = text.indexOf("```json\n") + 8;
        const qsizetype to = text.indexOf("```", from);
        QVERIFY(from > 8 && to > from);
        const ParsedPlan p = parsePlan(text.mid(from, to - from));
        QVERIFY2(p, qPrintable(p.error));
        QCOMPARE(p.plan->channels.size(), 4);
        QCOMPARE(p.plan->channels[2].trimPoint, 0);
        QCOMPARE(p.plan->channels[0].points.size(), 9);
    }

    // ---- Runs against the simulated module -------------------------------

    // A signal channel is verified on the converter value in the signal's
    // unit, not on the value its range limits scale it to.
    void signalChannelsInTheirUnit_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QList<double>>("points");
        QTest::addColumn<int>("unit");
        QTest::addColumn<double>("step");
        QTest::newRow("±100mV") << 0x23 << QList<double>{-100, 0, 50, 100} << int(Unit::Millivolt)
                                << 0.01;
        QTest::newRow("0~15mV") << 0x20 << QList<double>{0, 7.5, 15} << int(Unit::Millivolt)
                                << 0.001;
        QTest::newRow("±2V") << 0x29 << QList<double>{-2, 0, 1.25, 2} << int(Unit::Volt) << 0.001;
        QTest::newRow("4~20mA") << 0x42 << QList<double>{4, 12, 20} << int(Unit::Milliampere)
                                << 0.001;
        QTest::newRow("±20mA") << 0x41 << QList<double>{-20, 0, 20} << int(Unit::Milliampere)
                               << 0.001;
    }

    void signalChannelsInTheirUnit()
    {
        QFETCH(int, code);
        QFETCH(QList<double>, points);
        QFETCH(int, unit);
        QFETCH(double, step);
        Bench b;
        b.module.handle(device::writeRequest(device::Item::InputType, 1, 0, code).request->frame(),
                        Millis(0));
        Plan p = plan({0});
        p.channels[0].inputType = quint8(code);
        p.channels[0].spanLow = points.first();
        p.channels[0].spanHigh = points.last();
        p.channels[0].points = points;
        p.tolerance = {std::nullopt, 0.1, std::nullopt};
        Run run(p, 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(int(c.unit), unit);
        QCOMPARE(c.verdict, Verdict::Pass);
        QCOMPARE(c.asFound.size(), points.size());
        for (const PointResult& pt : c.asFound) {
            QVERIFY2(std::fabs(*pt.error) <= step, qPrintable(QString::number(*pt.error)));
            QCOMPARE(pt.reference, pt.nominal);
        }
        // Every sample read the converter value.
        int samples = 0;
        for (const device::Request& r : b.requests) {
            QVERIFY(r.item != device::Item::Temperature);
            samples += r.item == device::Item::Converter;
        }
        QCOMPARE(samples, int(points.size()) * p.samples);
        QCOMPARE(run.liveRequest(0).item, device::Item::Converter);
        QCOMPARE(b.writes(), 0);
    }

    // A plan may verify a signal channel on its scaled value: the range
    // limits are read first and convert the reference, set and read in the
    // signal's unit, to the scaled value the temperature register carries.
    void scaledValueVerified()
    {
        Bench b;
        b.module.handle(device::writeRequest(device::Item::InputType, 1, 0, 0x42).request->frame(),
                        Millis(0));
        const ParsedPlan parsed = parsePlan(
            planText("\"channels\":{\"CH1\":{\"input-type\":\"4~20mA\",\"span\":[0,100],"
                     "\"value\":\"scaled\"}},\"points-percent\":[0,25,50,100],\"settle\":1,"
                     "\"samples\":3,\"tolerance\":{\"absolute\":0.3}"));
        QVERIFY2(parsed, qPrintable(parsed.error));
        QVERIFY(parsed.plan->channels[0].scaled);
        QCOMPARE(parsePlan(writePlan(*parsed.plan)).plan->channels[0].scaled, true);
        // The calibrator reads 0.016 mA above what it was set to: 0.1 of
        // the scaled 0..100.
        b.calibrator = [](const Action& a) { return a.nominal + 0.016; };
        Run run(*parsed.plan, 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.lowerLimit, std::optional<qint64>(0));
        QCOMPARE(c.upperLimit, std::optional<qint64>(1000));
        QCOMPARE(int(c.unit), int(Unit::None));
        QCOMPARE(b.referencesAsked, (QList<double>{4, 8, 12, 20}));
        QCOMPARE(c.verdict, Verdict::Pass);
        for (const PointResult& pt : c.asFound) {
            QCOMPARE(*pt.signalReference, pt.nominal / 100.0 * 16 + 4 + 0.016);
            QCOMPARE(pt.reference, pt.nominal + 0.1);
            QVERIFY2(std::fabs(*pt.error + 0.1) < 1e-9, qPrintable(QString::number(*pt.error)));
        }
        QCOMPARE(referenceText(c.asFound[2]), QStringLiteral("50.100 (12.02 mA)"));
        // The samples read the register, not the converter.
        int samples = 0;
        for (const device::Request& r : b.requests) {
            QVERIFY(r.item != device::Item::Converter);
            samples += r.item == device::Item::Temperature;
        }
        QCOMPARE(samples, 4 * 3);
        QCOMPARE(run.liveRequest(0).item, device::Item::Temperature);
        QCOMPARE(b.writes(), 0);
        const QJsonObject cert =
            QJsonDocument::fromJson(certificateJson(run.result(), *parsed.plan, {}))
                .object()
                .value("channels")
                .toArray()
                .first()
                .toObject();
        QCOMPARE(cert.value("value").toString(), QStringLiteral("scaled"));
        QCOMPARE(cert.value("upper-limit").toDouble(), 100.0);
        QCOMPARE(cert.value("lower-limit").toDouble(), 0.0);
    }

    // On its scaled value a signal channel is trimmed as a thermometer is:
    // the offset shifts the scaled value, in the scaled value's tenths.
    void scaledValueTrimmed()
    {
        Bench b;
        b.module.handle(device::writeRequest(device::Item::InputType, 1, 0, 0x42).request->frame(),
                        Millis(0));
        Plan p = plan({0});
        p.channels[0].inputType = 0x42;
        p.channels[0].scaled = true;
        p.channels[0].points = {0, 50, 100};
        // The calibrator reads 0.08 mA above what it was set to: the module
        // reads 0.5 of the scaled 0..100 low at every point.
        b.calibrator = [](const Action& a) { return a.nominal + 0.08; };
        Run run(p, 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.asFound.size(), 3);
        for (const PointResult& pt : c.asFound) {
            QVERIFY(!pt.pass);
            QVERIFY2(std::fabs(*pt.error + 0.5) < 1e-9, qPrintable(QString::number(*pt.error)));
        }
        QCOMPARE(c.trim, TrimOutcome::Written);
        QCOMPARE(c.offsetBefore, std::optional<qint64>(0));
        QCOMPARE(c.offsetAfter, std::optional<qint64>(5));
        QCOMPARE(b.module.holdingRegister(device::BaseOffset), std::optional<quint16>(5));
        QCOMPARE(b.writes(), 1);
        QCOMPARE(c.asLeft.size(), 3);
        for (const PointResult& pt : c.asLeft)
            QVERIFY2(std::fabs(*pt.error) < 1e-9, qPrintable(QString::number(*pt.error)));
        QCOMPARE(c.verdict, Verdict::Pass);
        QCOMPARE(run.result().written,
                 QStringList{"CH1 offset 0.0 → 0.5: written (echo confirmed)"});
    }

    // Limits that don't hold the plan's points: not verified, no reference
    // asked, nothing written.
    void scaledPointOutsideTheLimits()
    {
        Bench b;
        b.module.handle(device::writeRequest(device::Item::InputType, 1, 0, 0x42).request->frame(),
                        Millis(0));
        b.module.handle(device::writeRequest(device::Item::UpperLimit, 1, 0, 500).request->frame(),
                        Millis(0));
        Plan p = plan({0});
        p.channels[0].inputType = 0x42;
        p.channels[0].scaled = true;
        Run run(p, 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.verdict, Verdict::NotDone);
        QCOMPARE(c.reason, QStringLiteral("the point 100.0 is outside CH1's range limits "
                                          "0.0..50.0: not verified"));
        QVERIFY(b.referencesAsked.isEmpty());
        QCOMPARE(b.writes(), 0);
    }

    // The offset register shifts the scaled value, not the signal: a signal
    // channel that fails is not trimmed, and says why.
    void signalChannelNotTrimmed()
    {
        Bench b;
        b.module.handle(device::writeRequest(device::Item::InputType, 1, 0, 0x23).request->frame(),
                        Millis(0));
        b.calibrator = [](const Action& a) { return a.nominal + 0.5; };
        Plan p = plan({0});
        p.channels[0].inputType = 0x23;
        p.channels[0].spanLow = -100;
        p.channels[0].spanHigh = 100;
        p.channels[0].points = {-100, 0, 100};
        p.tolerance = {std::nullopt, 0.1, std::nullopt}; // ±0.2 mV
        Run run(p, 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.verdict, Verdict::Fail);
        QCOMPARE(*c.asFound[0].error, -0.5);
        QCOMPARE(*c.asFound[0].errorPercent, -0.25);
        QCOMPARE(b.writes(), 0);
        QVERIFY(c.asLeft.isEmpty());
        QVERIFY2(c.trimText.startsWith("no zero trim on a signal channel"), qPrintable(c.trimText));
        QVERIFY2(c.reason.contains("-0.50 mV"), qPrintable(c.reason));
    }

    void passAsFound()
    {
        Bench b;
        Run run(plan(), 1, {true});
        b.go(run);
        const Result& r = run.result();
        QCOMPARE(r.overall, Verdict::Pass);
        QCOMPARE(r.moduleId, std::optional<quint16>(0x3A7C));
        QCOMPARE(b.writes(), 0);
        QVERIFY(r.written.isEmpty());
        QCOMPARE(r.channels.size(), 4);
        for (const ChannelResult& c : r.channels) {
            QCOMPARE(c.verdict, Verdict::Pass);
            QCOMPARE(c.asFound.size(), 5);
            QVERIFY(c.asLeft.isEmpty());
            QCOMPARE(c.offsetBefore, std::optional<qint64>(0));
            QCOMPARE(c.reason, QString("within tolerance as found"));
            for (const PointResult& p : c.asFound) {
                QCOMPARE(p.samples.size(), 3);
                QCOMPARE(*p.error, 0.0);
            }
        }
        // Channel by channel, each point as the plan orders them.
        QCOMPARE(b.referencesAsked.mid(0, 6), (QList<double>{0, 50, 100, 50, 0, 0}));
        // The module ID, then per channel input type, offset, 5 × 3 samples.
        QCOMPARE(b.sent, 1 + 4 * (2 + 15));
    }

    void offsetTrimmedToPass()
    {
        Bench b;
        b.module.setError(1, {1.5, 1.0, 0.0}); // CH2 reads 1.5 °C high
        Run run(plan(), 1, {true});
        b.go(run);
        const Result& r = run.result();
        QCOMPARE(r.overall, Verdict::Pass);
        const ChannelResult& c = r.channels[1];
        QCOMPARE(c.asFound[1].stats->mean, 51.5);
        QCOMPARE(*c.asFound[1].error, 1.5);
        QVERIFY(!c.asFound[1].pass);
        QCOMPARE(c.trim, TrimOutcome::Written);
        QCOMPARE(c.offsetBefore, std::optional<qint64>(0));
        QCOMPARE(c.offsetAfter, std::optional<qint64>(-15));
        QCOMPARE(c.asLeft.size(), 5);
        for (const PointResult& p : c.asLeft)
            QCOMPARE(*p.error, 0.0);
        QCOMPARE(c.verdict, Verdict::Pass);
        QCOMPARE(c.reason, QString("within tolerance after the zero trim"));
        QCOMPARE(b.writes(), 1);
        QCOMPARE(r.written, QStringList{"CH2 offset 0.0 °C → -1.5 °C: written (echo confirmed)"});
        QCOMPARE(b.module.holdingRegister(device::BaseOffset + 1),
                 std::optional<quint16>(quint16(-15)));
    }

    void noTrimWithoutLeave()
    {
        Bench b;
        b.module.setError(0, {1.5, 1.0, 0.0});
        // The plan allows the trim and the run's option doesn't; one refusal is enough to leave
        // the module alone, and the reason says so.
        Run run(plan({0}), 1, {false});
        b.go(run);
        QCOMPARE(run.result().overall, Verdict::Fail);
        QCOMPARE(b.writes(), 0);
        QCOMPARE(run.result().channels[0].reason,
                 QString("as found outside tolerance: error 1.50 °C at 0.0 °C, tolerance ±0.30 "
                         "°C; trim: no trim asked for"));
    }

    void gainErrorFailsAfterTrim()
    {
        Bench b;
        // Reads 1 °C high at 0 °C, 2 °C at 50 and 3 °C at 100: a zero trim
        // at 0 °C takes the 1 °C; the rest follows the input.
        b.module.setError(0, {1.0, 1.02, 0.0});
        Run run(plan({0}), 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.trim, TrimOutcome::Written);
        // The trim is worked out at 0 °C alone, where the error is 1.0 °C, so the offset becomes
        // -10 tenths.
        QCOMPARE(c.offsetAfter, std::optional<qint64>(-10));
        QCOMPARE(*c.asLeft[0].error, 0.0);
        // At 100 °C the module read 100 × 1.02 + 1 = 103; less the trimmed 1 °C that is 102, still
        // 2 °C high. The reason text tells a gain error by this difference between points.
        QCOMPARE(*c.asLeft[2].error, 2.0);
        QCOMPARE(c.verdict, Verdict::Fail);
        QCOMPARE(c.reason, QString("as left outside tolerance: a gain (span) error: the error is "
                                   "0.00 °C at 0.0 °C but 2.00 °C at 100.0 °C; no zero trim "
                                   "corrects it, the channel needs service"));
        QCOMPARE(run.result().overall, Verdict::Fail);
    }

    // Guarded acceptance: an error within the tolerance but inside the
    // guard band of its limit fails; the plan file keeps the band.
    void guardBandDecides()
    {
        for (const bool guarded : {false, true}) {
            Bench b;
            b.module.setError(0, {0.2, 1.0, 0.0}); // 0.2 °C high everywhere
            Plan p = plan({0});
            p.trimAllowed = false;
            if (guarded)
                p.tolerance.guardBand = 0.15; // passes within ±0.15
            Run run(p, 1, {false});
            b.go(run);
            const ChannelResult& c = run.result().channels[0];
            QCOMPARE(*c.asFound[0].error, 0.2);
            QCOMPARE(c.verdict, guarded ? Verdict::Fail : Verdict::Pass);
        }
        Plan p = plan({0});
        p.tolerance.guardBand = 0.05;
        const ParsedPlan back = parsePlan(writePlan(p));
        QVERIFY2(back, qPrintable(back.error));
        QCOMPARE(back.plan->tolerance.guardBand, std::optional<double>(0.05));
    }

    // A pure gain error found with the zero within tolerance is not
    // trimmed: nothing is written, and the reason says why.
    void pureGainErrorNotTrimmed()
    {
        Bench b;
        // 0.15 °C high at 0 °C (within ±0.3), 1.15 °C at 50, 2.15 °C at 100.
        b.module.setError(0, {0.15, 1.02, 0.0});
        Run run(plan({0}), 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QVERIFY(c.asFound[0].pass);
        QVERIFY(!c.asFound[2].pass);
        QCOMPARE(b.writes(), 0);
        QVERIFY(run.result().written.isEmpty());
        QCOMPARE(c.trim, TrimOutcome::None);
        QVERIFY(c.asLeft.isEmpty());
        QCOMPARE(c.verdict, Verdict::Fail);
        QVERIFY2(c.reason.startsWith("as found outside tolerance: a gain (span) error"),
                 qPrintable(c.reason));
        QVERIFY2(c.reason.endsWith("; trim: not trimmed: the zero is within tolerance at 0.0 °C "
                                   "(error 0.20 °C), the module was left as it was"),
                 qPrintable(c.reason));
    }

    void offsetBeyondTheRegisterNeedsService()
    {
        Bench b;
        // Written to the module directly and not through the bench, so this preparation doesn't
        // count in writes().
        b.module.write(device::BaseOffset, quint16(qint16(120)), Millis(0)); // 12.0 °C
        // -14.0 + 12.0 leaves the reading 2.0 °C low. Correcting that needs 12.0 + 2.0 = 14.0 °C,
        // above the 12.7 the register can hold.
        b.module.setError(0, {-14.0, 1.0, 0.0}); // reads 2.0 °C low with the offset
        Run run(plan({0}), 1, {true});
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.trim, TrimOutcome::Refused);
        QCOMPARE(b.writes(), 0);
        QCOMPARE(c.verdict, Verdict::Fail);
        QVERIFY2(c.reason.endsWith("trim: the offset would be 14.0 °C, outside -12.8..12.7: the "
                                   "channel needs service, not a trim"),
                 qPrintable(c.reason));
    }

    // Noise makes single samples differ, so the checks use bounds: the spread must show that the
    // samples vary, and the mean must still lie within the plan's tolerance.
    void noiseIsAveraged()
    {
        Bench b;
        b.module.setError(0, {0.0, 1.0, 0.2});
        Plan p = plan({0});
        p.samples = 20;
        Run run(p, 1);
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        for (const PointResult& pt : c.asFound) {
            QVERIFY(pt.stats->spread > 0);
            QVERIFY2(pt.stats->spread <= 0.5 + 1e-9, qPrintable(QString::number(pt.stats->spread)));
            QVERIFY(qAbs(*pt.error) <= 0.3);
        }
    }

    void sampleLostMidPoint()
    {
        Bench b;
        // With an error of 0.4 °C a lost sample counted as 0 or as a perfect reading would show in
        // the mean.
        b.module.setError(0, {0.4, 1.0, 0.0});
        // The second sample of the 50 °C point (requests: ID, type, offset,
        // three samples at 0 °C, then these) gets no reply.
        b.drop = [](int n, const device::Request&) { return n == 8; };
        Run run(plan({0}), 1, {false});
        b.go(run);
        const PointResult& p = run.result().channels[0].asFound[1];
        // The lost sample stays in the record and one more is taken in its place: four tries,
        // three good values.
        QCOMPARE(p.samples.size(), 4);
        QCOMPARE(p.failures(), QStringList{"no reply"});
        QCOMPARE(p.goodValues(), (QList<double>{50.4, 50.4, 50.4}));
        QCOMPARE(p.stats->mean, 50.4);
        // The failure comes from the 0.4 °C error against a tolerance of 0.3, not from the lost
        // sample.
        QCOMPARE(run.result().channels[0].verdict, Verdict::Fail);
    }

    void samplesLostOneTooMany()
    {
        Bench b;
        // Every sample of the 50 °C point after the first is lost: more
        // failures than samples wanted end the point without a result.
        b.drop = [](int n, const device::Request&) { return n >= 7 && n <= 13 && n != 7; };
        Run run(plan({0}), 1);
        b.go(run);
        const ChannelResult& c = run.result().channels[0];
        const PointResult& p = c.asFound[1];
        QVERIFY(!p.error);
        QCOMPARE(p.goodValues().size(), 1);
        QVERIFY2(
            p.note.startsWith("4 of 5 samples failed (no reply, no reply, no reply, no reply)"),
            qPrintable(p.note));
        QCOMPARE(c.verdict, Verdict::NotDone);
        QCOMPARE(run.result().overall, Verdict::NotDone);
    }

    void moduleGoneMidTrim_data()
    {
        QTest::addColumn<bool>("writeArrives");
        QTest::addColumn<QStringList>("written");
        QTest::addColumn<QString>("trimText");
        QTest::addColumn<qint16>("moduleOffset");
        QTest::newRow("the write arrives, its echo is lost")
            << true
            << QStringList{"CH1 offset 0.0 °C → -1.5 °C: sent, no reply — may have been written",
                           "CH1 offset read-back: no reply"}
            << "offset -1.5 °C sent, no echo; read-back: no reply — it may have been written, the "
               "module's offset is not known"
            << qint16(-15);
        QTest::newRow("the write never arrives")
            << false
            << QStringList{"CH1 offset 0.0 °C → -1.5 °C: sent, no reply — may have been written",
                           "CH1 offset read-back: no reply"}
            << "offset -1.5 °C sent, no echo; read-back: no reply — it may have been written, the "
               "module's offset is not known"
            << qint16(0);
    }
    void moduleGoneMidTrim()
    {
        QFETCH(bool, writeArrives);
        QFETCH(QStringList, written);
        QFETCH(QString, trimText);
        QFETCH(qint16, moduleOffset);
        Bench b;
        b.module.setError(0, {1.5, 1.0, 0.0});
        bool gone = false;
        b.drop = [&](int, const device::Request& r) { return gone = gone || r.isWrite(); };
        b.lost = [&](int, const device::Request& r) {
            return (r.isWrite() && !writeArrives) || (gone && !r.isWrite());
        };
        Run run(plan({0, 1}), 1, {true});
        b.go(run);
        const Result& r = run.result();
        const ChannelResult& c = r.channels[0];
        QCOMPARE(c.trim, TrimOutcome::MaybeWritten);
        QCOMPARE(c.trimText, trimText);
        QCOMPARE(r.written, written);
        QCOMPARE(c.verdict, Verdict::NotDone);
        QCOMPARE(r.stopReason, QString("CH1 offset read-back: no reply"));
        QCOMPARE(r.channels[1].verdict, Verdict::NotDone);
        QCOMPARE(r.overall, Verdict::NotDone);
        QCOMPARE(b.writes(), 1);
        QCOMPARE(b.module.holdingRegister(device::BaseOffset),
                 std::optional<quint16>(quint16(moduleOffset)));
    }

    void echoLostButReadBack()
    {
        Bench b;
        b.module.setError(0, {1.5, 1.0, 0.0});
        b.drop = [](int, const device::Request& r) { return r.isWrite(); };
        Run run(plan({0}), 1, {true});
        b.go(run);
        const Result& r = run.result();
        QCOMPARE(r.channels[0].trim, TrimOutcome::Written);
        QCOMPARE(r.written,
                 (QStringList{"CH1 offset 0.0 °C → -1.5 °C: sent, no reply — may have "
                              "been written",
                              "CH1 offset read back as -1.5 °C: the write took effect"}));
        QCOMPARE(r.overall, Verdict::Pass);
    }

    void wrongInputType()
    {
        Bench b;
        Plan p = plan({0, 1});
        p.channels[0].inputType = 0x10; // K
        Run run(p, 1);
        b.go(run);
        const Result& r = run.result();
        QCOMPARE(r.channels[0].verdict, Verdict::NotDone);
        QCOMPARE(r.channels[0].reason,
                 QString("CH1 is PT100 on the module, the plan says K: not verified"));
        QCOMPARE(r.channels[1].verdict, Verdict::Pass);
        QCOMPARE(r.overall, Verdict::NotDone);
    }

    void stoppedAtTheTrim()
    {
        Bench b;
        b.module.setError(0, {1.5, 1.0, 0.0});
        Run run(plan({0}), 1, {true});
        // Run until the trim's write is next, then stop.
        for (int i = 0; i < 1000; ++i) {
            const Action a = run.next();
            if (a.kind == Action::Kind::Send && a.request.isWrite())
                break;
            if (a.kind == Action::Kind::Reference) {
                b.module.setSignal(a.channel, a.nominal);
                run.referenceSet(a.nominal, b.now);
            } else if (a.kind == Action::Kind::Settle) {
                run.tick(a.until);
            } else if (a.kind == Action::Kind::Send) {
                run.reply(b.module.handle(a.request.frame(), b.now).reply.value_or(QByteArray()),
                          b.now);
            }
        }
        QVERIFY(run.next().request.isWrite());
        run.stop();
        QVERIFY(run.finished());
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.trim, TrimOutcome::None);
        QCOMPARE(c.trimText, QString("not written: the run was stopped before the write"));
        QVERIFY(run.result().written.isEmpty());
        QCOMPARE(run.result().stopReason, QString("stopped"));
        QCOMPARE(run.result().overall, Verdict::NotDone);
    }

    void trimDeclined()
    {
        Bench b;
        b.module.setError(0, {1.5, 1.0, 0.0});
        Run run(plan({0, 1}), 1, {true});
        for (int i = 0; i < 1000 && !run.finished(); ++i) {
            const Action a = run.next();
            if (a.kind == Action::Kind::Send && a.request.isWrite()) {
                run.declineTrim();
                continue;
            }
            if (a.kind == Action::Kind::Reference) {
                b.module.setSignal(a.channel, a.nominal);
                run.referenceSet(a.nominal, b.now);
            } else if (a.kind == Action::Kind::Settle) {
                run.tick(a.until);
            } else if (a.kind == Action::Kind::Send) {
                run.reply(b.module.handle(a.request.frame(), b.now).reply.value_or(QByteArray()),
                          b.now);
            }
        }
        QVERIFY(run.finished());
        const Result& r = run.result();
        QVERIFY(r.written.isEmpty());
        QCOMPARE(r.channels[0].trim, TrimOutcome::None);
        QCOMPARE(r.channels[0].verdict, Verdict::Fail);
        QVERIFY2(r.channels[0].reason.endsWith(
                     "trim: offset 0.0 °C → -1.5 °C offered, declined: not written"),
                 qPrintable(r.channels[0].reason));
        // The run goes on with the next channel.
        QCOMPARE(r.channels[1].verdict, Verdict::Pass);
        QCOMPARE(b.module.holdingRegister(device::BaseOffset), std::optional<quint16>(0));
    }

    void silentModule()
    {
        Bench b;
        // No request reaches the module, not even the first, which asks for its ID.
        b.lost = [](int, const device::Request&) { return true; };
        Run run(plan(), 1);
        b.go(run);
        QCOMPARE(run.result().stopReason, QString("module ID: no reply"));
        // One unanswered ID request ends the run; without a module there is no point in setting
        // references.
        QCOMPARE(b.sent, 1);
        QCOMPARE(run.result().overall, Verdict::NotDone);
    }
};

QTEST_GUILESS_MAIN(TestVerify)
#include "tst_verify.moc"
