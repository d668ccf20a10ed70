// The certificate and the record of a run against the simulated module in
// virtual time: each pass's own reference reading beside its reading in the
// JSON, the PDF and the record; the same run rendered twice gives the same
// bytes; every page carries the certificate's number, the identification and
// "page p of n". The PDF's text is read back with pdftotext (poppler-utils).
#include "certificatefile.h"
#include "verifyrecord.h"

#include "module.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using namespace verify;

namespace
{

/// PT100 channels over 0..100 °C at `points`, 3 samples, ±0.3 °C, trim allowed.
Plan plan(QList<int> channels, QList<double> points)
{
    Plan p;
    for (int ch : channels) {
        ChannelPlan c;
        c.channel = ch;
        c.inputType = 0x00;
        c.spanLow = 0;
        c.spanHigh = 100;
        c.points = points;
        p.channels << c;
    }
    p.settle = Millis(1000);
    p.samples = 3;
    p.tolerance.absolute = 0.3;
    p.trimAllowed = true;
    return p;
}

/// Runs `run` on `module` in virtual time; the calibrator reads what
/// `calibrator` says for each reference asked (with its digits).
void go(sim::Module& module, Run& run, const std::function<double(const Action&)>& calibrator)
{
    Millis now{0};
    for (int steps = 0; steps < 100000; ++steps) {
        const Action a = run.next();
        switch (a.kind) {
        case Action::Kind::Done:
            return;
        case Action::Kind::Reference:
            module.setSignal(a.channel, a.nominal);
            run.referenceSet(calibrator(a), now, 2);
            break;
        case Action::Kind::Settle:
            now = a.until;
            run.tick(now);
            break;
        case Action::Kind::Send:
            now += Millis(50);
            run.reply(module.handle(a.request.frame(), now).reply.value_or(QByteArray()), now);
            break;
        }
    }
    QFAIL("the run did not end");
}

sim::ModuleConfig pt100s()
{
    sim::ModuleConfig c;
    c.drift = false;
    c.inputTypes = {{0x00, 0x00, 0x00, 0x00}};
    return c;
}

CertificateInfo info()
{
    CertificateInfo i;
    i.number = QStringLiteral("BENCH2-000042");
    i.operatorName = QStringLiteral("Li Wei");
    i.time = QDateTime(QDate(2027, 1, 3), QTime(4, 15, 0), Qt::UTC);
    i.version = QStringLiteral("1.0");
    i.program = QStringLiteral("tk40m");
    i.line = QStringLiteral("/dev/ttyUSB0 9600 8N1");
    i.standard = {QStringLiteral("Fluke 7526A"), QStringLiteral("1234567"),
                  QStringLiteral("CAL-2026-0815"), QStringLiteral("2027-08-15"), 0.05};
    i.instrument = {QStringLiteral("TT-101"), QStringLiteral("SN 40-1187"),
                    QStringLiteral("Boiler house R3")};
    i.planName = QStringLiteral("pt100.json");
    i.planHash = QStringLiteral("sha256:00");
    return i;
}

/// The PDF's text, page by page (form feeds between), or nothing without pdftotext.
std::optional<QStringList> pdfPages(const QByteArray& pdf)
{
    const QString tool = QStandardPaths::findExecutable(QStringLiteral("pdftotext"));
    if (tool.isEmpty())
        return std::nullopt;
    QTemporaryDir dir;
    QFile f(dir.filePath("c.pdf"));
    if (!f.open(QIODevice::WriteOnly) || f.write(pdf) != pdf.size())
        return std::nullopt;
    f.close();
    QProcess p;
    p.start(tool, {QStringLiteral("-layout"), f.fileName(), QStringLiteral("-")});
    if (!p.waitForFinished(20000) || p.exitCode() != 0)
        return std::nullopt;
    QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.last().trimmed().isEmpty())
        pages.removeLast();
    return pages;
}

} // namespace

class TestCertificate : public QObject
{
    Q_OBJECT
private slots:
    // The calibrator reads 0.20 °C on the as-left pass where it read 0.00 as
    // found: each pass keeps its own reference beside its reading.
    void asLeftReferenceKept()
    {
        sim::Module module(pt100s());
        module.setError(1, {1.5, 1.0, 0.0}); // CH2 reads 1.5 °C high
        Run run(plan({1}, {0, 50}), 1, {true});
        go(module, run,
           [](const Action& a) { return a.phase == Phase::AsLeft ? a.nominal + 0.2 : a.nominal; });
        const ChannelResult& c = run.result().channels[0];
        QCOMPARE(c.trim, TrimOutcome::Written);
        QCOMPARE(c.asFound[0].reference, 0.0);
        QCOMPARE(c.asLeft[0].reference, 0.2);
        QCOMPARE(*c.asLeft[0].error, -0.2);

        // The record: both references, both verdicts, each pass's samples.
        const QList<records::Point> points = recordPoints(run.result(), QString());
        QCOMPARE(points.size(), 2);
        QCOMPARE(points[0].referenceValue, std::optional<double>(0.0));
        QCOMPARE(points[0].asLeftReferenceValue, std::optional<double>(0.2));
        QCOMPARE(points[0].nominal, std::optional<double>(0.0));
        QCOMPARE(points[0].asFound, std::optional<double>(1.5));
        QCOMPARE(points[0].asFoundPass, std::optional<bool>(false));
        QCOMPARE(points[0].asLeftError, std::optional<double>(-0.2));
        QCOMPARE(points[0].asLeftPass, std::optional<bool>(true));
        QCOMPARE(points[0].asFoundSamples, QStringLiteral("1.5, 1.5, 1.5"));
        QCOMPARE(points[0].asLeftSamples, QStringLiteral("0, 0, 0"));
        QCOMPARE(points[0].asFoundSpread, std::optional<double>(0.0));
        QVERIFY(points[0].pass);

        // The JSON.
        const QJsonObject p0 =
            QJsonDocument::fromJson(certificateJson(run.result(), run.plan(), info()))
                .object()["channels"][0]["points"][0]
                .toObject();
        QCOMPARE(p0["as-found"]["reference"].toDouble(), 0.0);
        QCOMPARE(p0["as-left"]["reference"].toDouble(), 0.2);
        QCOMPARE(p0["as-left"]["error"].toDouble(), -0.2);

        // The PDF: the point's row, as found then as left, each with its reference.
        const auto pages = pdfPages(certificatePdf(run.result(), run.plan(), info()));
        if (!pages)
            QSKIP("no pdftotext here (poppler-utils)");
        const QString text = pages->join(QLatin1Char('\n'));
        static const QRegularExpression row(
            QStringLiteral("\\n\\s*0\\.0\\s+0\\.00\\s+1\\.50\\s+\\+1\\.50\\s+\\+1\\.50\\s+FAIL\\s+"
                           "0\\.20\\s+0\\.00\\s+"
                           "-0\\.20\\s+-0\\.20\\s+pass\\s*\\n"));
        QVERIFY2(row.match(text).hasMatch(), qPrintable(text));
        // The header: each pass's five columns, named whole.
        QVERIFY2(text.count("As found") >= 5 && text.count("As left") >= 5 &&
                     text.count("reference") >= 2 && text.count("verdict") >= 2 &&
                     text.count("(°C)") >= 7,
                 qPrintable(text));
    }

    // The same run rendered twice, a second apart, gives the same bytes, so
    // its SHA-256 names it; another end time gives others.
    void sameRunSameBytes()
    {
        sim::Module module(pt100s());
        module.setError(0, {1.5, 1.0, 0.0});
        Run run(plan({0, 1}, {0, 50, 100}), 1, {true});
        go(module, run, [](const Action& a) { return a.nominal; });
        const QByteArray first = certificatePdf(run.result(), run.plan(), info());
        QTest::qWait(1100);
        const QByteArray second = certificatePdf(run.result(), run.plan(), info());
        QCOMPARE(first.left(5), QByteArray("%PDF-"));
        QVERIFY(first == second);
        CertificateInfo later = info();
        later.time = later.time.addSecs(60);
        QVERIFY(certificatePdf(run.result(), run.plan(), later) != first);
        QVERIFY(first.contains("/CreationDate (D:20270103041500"));
    }

    // Four channels of nine points run over more than one page: every page
    // has the certificate's number, the module ID, station and date, and
    // "page p of n"; the first names the reference standard, the instrument,
    // the plan, the decision rule; every point its repeatability and U.
    void everyPageIdentified()
    {
        sim::Module module(pt100s());
        module.setError(2, {0.25, 1.0, 0.05});
        Run run(plan({0, 1, 2, 3}, {0, 25, 50, 75, 100, 75, 50, 25, 0}), 1, {false});
        go(module, run, [](const Action& a) { return a.nominal; });
        const auto pages = pdfPages(certificatePdf(run.result(), run.plan(), info()));
        if (!pages)
            QSKIP("no pdftotext here (poppler-utils)");
        if (qEnvironmentVariableIsSet("TK40M_CERT_DUMP"))
            qWarning().noquote() << pages->join("\n=====\n");
        QVERIFY2(pages->size() >= 2, qPrintable(pages->join("\n=====\n")));
        const QString id = QStringLiteral("Certificate BENCH2-000042 · module ID %1 · station 1 · "
                                          "2027-01-03")
                               .arg(*run.result().moduleId);
        for (int i = 0; i < pages->size(); ++i) {
            const QString& page = pages->at(i);
            QVERIFY2(page.contains(id), qPrintable(page));
            QVERIFY2(page.contains(QStringLiteral("page %1 of %2").arg(i + 1).arg(pages->size())),
                     qPrintable(page));
        }
        const QString& one = pages->first();
        for (const char* field :
             {"Certificate No.", "BENCH2-000042", "Date of issue", "2027-01-03", "TT-101",
              "SN 40-1187", "Boiler house R3", "Fluke 7526A", "1234567", "CAL-2026-0815",
              "2027-08-15", "pt100.json", "sha256:00", "Decision rule", "simple acceptance"})
            QVERIFY2(one.contains(QString::fromUtf8(field)), field);
        const QString all = pages->join(QLatin1Char('\n'));
        QVERIFY(all.contains("Verified by (name): Li Wei"));
        // Up and down: the hysteresis of each channel, CH3 with its noise.
        QCOMPARE(all.count("Hysteresis as found: "), 4);
        QVERIFY(all.contains("Hysteresis as found: 0.00 °C"));
        const QJsonArray channels =
            QJsonDocument::fromJson(certificateJson(run.result(), run.plan(), info()))
                .object()["channels"]
                .toArray();
        QCOMPARE(channels[0]["hysteresis-as-found"].toDouble(-1), 0.0);
        QVERIFY(channels[0]["hysteresis-as-left"].isNull());
        // CH3's noise (±0.05 °C): the JSON keeps it to a thousandth.
        const double h = *hysteresis(run.result().channels[2].asFound);
        QVERIFY(h > 0);
        QCOMPARE(channels[2]["hysteresis-as-found"].toDouble(-1), std::round(h * 1000) / 1000);
        QVERIFY(all.contains("Approved by (name):"));
        // Each of the 36 points, its repeatability and its U (k = 2).
        QCOMPARE(all.count(QRegularExpression("as found: repeatability s = [0-9.]+, U = [0-9.]+ °C "
                                              "\\(k = 2\\)")),
                 36);
    }

    // U (k = 2) of a point against a hand calculation: reference U 0.05 °C,
    // samples 50.0, 50.1, 50.2 (s = 0.1), resolution 0.1 °C.
    void uncertaintyByHand()
    {
        ChannelResult c;
        c.unit = device::Unit::Celsius;
        c.decimals = 2;
        c.allowed = 0.3;
        PointResult p;
        p.reference = 50.0;
        for (double v : {50.0, 50.1, 50.2})
            p.samples << Sample{v, QString(), {}};
        p.stats = stats(p.goodValues());
        p.error = p.stats->mean - p.reference;
        QCOMPARE(*repeatability(p), 0.1);
        // 2 × √(0.025² + (0.1/√3)² + (0.1/√12)²) = 0.1384
        const double hand = 2 * std::sqrt(0.025 * 0.025 + 0.01 / 3 + 0.01 / 12);
        QCOMPARE(*expandedUncertainty(c, p, 0.05), hand);
        QVERIFY(std::fabs(hand - 0.1384) < 0.0001);
        // Error +0.10 ± 0.13 stays within ±0.3: not ambiguous; +0.25 is.
        QVERIFY(!ambiguous(c, p, 0.05));
        p.error = 0.25;
        QVERIFY(ambiguous(c, p, 0.05));
    }
};

QTEST_MAIN(TestCertificate)
#include "tst_certificate.moc"
