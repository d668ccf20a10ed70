/*
 * Turns a finished verification run into certificate data: the JSON record, and the figures and
 * texts a point is shown with. certificateJson() walks the result's channels, pairs as-found with
 * as-left points through certificateRows() and has pointJson() write each reading. The statistics
 * build on one another: repeatability() feeds expandedUncertainty(), whose result ambiguous() sets
 * against the channel's tolerance. None of the functions keeps state, and the time comes from the
 * caller, not from the clock. A statistic that can't be had travels as an empty optional and ends
 * as null in the JSON.
 */
#include "certificate.h"

#include "planfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

using namespace device;

namespace verify
{

namespace
{

/// A number as the certificate keeps it: rounded to what the module reads
/// and a little finer (means and errors of tenths to three decimals).
QJsonValue n3(std::optional<double> v)
{
    if (!v)
        return QJsonValue::Null;
    // Adding 0.0 turns a negative zero into a plain one: −0.0004 rounds to −0.0 and becomes 0.0,
    // so a tiny negative error keeps no minus sign. 21.23456 becomes 21.235.
    return std::round(*v * 1000.0) / 1000.0 + 0.0;
}

// The raw value counts tenths: 253 becomes 25.3. One that was not read becomes null, which keeps
// it apart from a true 0.0.
QJsonValue tenthsJson(std::optional<qint64> raw)
{
    if (!raw)
        return QJsonValue::Null;
    return double(*raw) / 10.0;
}

QJsonObject pointJson(const ChannelResult& c, const PointResult& p, const CertificateInfo& info)
{
    QJsonObject o;
    o.insert(QStringLiteral("reference"), n3(p.reference));
    o.insert(QStringLiteral("reference-text"), referenceText(p));
    // These two keys exist only for a point whose reference came from a signal, so a reader must
    // expect them to be missing. An unknown input type leaves the unit as an empty text.
    if (p.signalReference) {
        const InputType* t = inputTypeOfCode(c.plan.inputType);
        o.insert(QStringLiteral("reference-signal"), n3(p.signalReference));
        o.insert(QStringLiteral("reference-signal-unit"),
                 t ? QString::fromUtf8(unitSymbol(t->unit)) : QString());
    }
    o.insert(QStringLiteral("repeatability"), n3(repeatability(p)));
    o.insert(QStringLiteral("uncertainty-k2"),
             n3(expandedUncertainty(c, p, info.standard.uncertainty)));
    // Gets the same reference uncertainty as the figure above, so the two agree. The comparison
    // runs on unrounded values, not on the three decimals written here.
    o.insert(QStringLiteral("ambiguous"), ambiguous(c, p, info.standard.uncertainty));
    QJsonArray samples;
    // A good sample goes in as a number and a failed one as the text of its failure, so the array
    // can hold both types and keeps the samples' order.
    for (const Sample& s : p.samples)
        samples << (s.value ? QJsonValue(*s.value) : QJsonValue(s.failure));
    o.insert(QStringLiteral("samples"), samples);
    o.insert(QStringLiteral("mean"),
             n3(p.stats ? std::optional<double>(p.stats->mean) : std::nullopt));
    o.insert(QStringLiteral("spread"),
             n3(p.stats ? std::optional<double>(p.stats->spread) : std::nullopt));
    o.insert(QStringLiteral("failed-samples"), QJsonArray::fromStringList(p.failures()));
    o.insert(QStringLiteral("error"), n3(p.error));
    o.insert(QStringLiteral("error-percent-of-span"), n3(p.errorPercent));
    o.insert(QStringLiteral("pass"), p.pass);
    if (!p.note.isEmpty())
        o.insert(QStringLiteral("note"), p.note);
    return o;
}

} // namespace

namespace
{

QString fixed(double v, int decimals)
{
    return device::fixedText(v, decimals);
}

QString signedFixed(double v, int decimals)
{
    // The sign is read from the formatted text, after rounding. A text without a minus gets a
    // plus, so "0.00" becomes "+0.00".
    const QString t = fixed(v, decimals);
    return t.startsWith(QLatin1Char('-')) ? t : QLatin1Char('+') + t;
}

} // namespace

QString certificateNumber(const QString& host, qint64 jobId, const QDateTime& time)
{
    QString h;
    for (const QChar c : host) {
        // Only ASCII letters and digits are kept, in upper case; a run of anything else becomes
        // one hyphen. "bench 2.lab" gives "BENCH-2-LAB".
        if (c.isLetterOrNumber() && c.unicode() < 128)
            h += c.toUpper();
        else if (!h.endsWith(QLatin1Char('-')))
            h += QLatin1Char('-');
    }
    if (h.isEmpty())
        h = QStringLiteral("TK40M");
    // The job number is padded to six digits, and a longer one is kept whole. The name holds no
    // "%" by now, so the second arg() can't mistake a part of it for a placeholder.
    if (jobId > 0)
        return QStringLiteral("%1-%2").arg(h).arg(jobId, 6, 10, QLatin1Char('0'));
    return QStringLiteral("%1-%2").arg(
        h, time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'")));
}

std::optional<double> repeatability(const PointResult& p)
{
    const QList<double> v = p.goodValues();
    // One value has no spread to measure, and n − 1 would be zero below. For 10.1, 10.2 and 10.3
    // the mean is 10.2, the squares add up to 0.02 and the result is √(0.02 / 2) = 0.1.
    if (v.size() < 2)
        return std::nullopt;
    double mean = 0;
    for (double x : v)
        mean += x;
    mean /= double(v.size());
    double sum = 0;
    for (double x : v)
        sum += (x - mean) * (x - mean);
    return std::sqrt(sum / double(v.size() - 1));
}

std::optional<double> expandedUncertainty(const ChannelResult& c, const PointResult& p,
                                          std::optional<double> referenceU)
{
    if (!p.stats)
        return std::nullopt;
    // The reference's figure is given for k = 2, so half of it is the standard uncertainty. When
    // it is not given, this term adds nothing.
    const double uRef = referenceU ? *referenceU / 2.0 : 0.0;
    const double n = double(p.goodValues().size());
    // With a single good sample there is no repeatability, and the term counts as zero.
    const double uMean = repeatability(p).value_or(0.0) / std::sqrt(n);
    // One step of the reading: a tenth for a thermometer, the signal's last digit.
    const double step = std::pow(10.0, -(c.decimals - 1));
    // A value rounded to a step lies anywhere within it with equal chance, and such a spread has a
    // standard deviation of step / √12: about 0.029 for a step of 0.1.
    const double uRes = step / std::sqrt(12.0);
    // With a reference uncertainty of 0.06, a repeatability of 0.1 over four samples and a step of
    // 0.1, the terms are 0.03, 0.05 and 0.029, and the result is about 0.13.
    return 2.0 * std::sqrt(uRef * uRef + uMean * uMean + uRes * uRes);
}

bool ambiguous(const ChannelResult& c, const PointResult& p, std::optional<double> referenceU)
{
    const auto u = expandedUncertainty(c, p, referenceU);
    // Without an uncertainty, an error or a tolerance there is nothing to compare, and the answer
    // is no.
    if (!u || !p.error || !c.allowed)
        return false;
    const double e = std::fabs(*p.error);
    // With a tolerance of 0.5 and U = 0.1, an error of 0.45 spans 0.35 to 0.55 and is ambiguous,
    // while 0.3 ends at 0.4 and is not. An error just outside the tolerance can be ambiguous too.
    return e - *u <= *c.allowed && e + *u > *c.allowed;
}

std::optional<double> hysteresis(const QList<PointResult>& pass)
{
    std::optional<double> out;
    for (int i = 0; i < pass.size(); ++i) {
        for (int j = i + 1; j < pass.size(); ++j) {
            // Nominals are compared exactly, so a point set twice must carry the identical number
            // both times. A point without a mean is passed over. Means of 50.1 going up and 50.3
            // coming down give 0.2; with three visits the widest pair counts.
            if (pass[i].nominal != pass[j].nominal || !pass[i].stats || !pass[j].stats)
                continue;
            const double d = std::fabs(pass[i].stats->mean - pass[j].stats->mean);
            out = out ? std::max(*out, d) : d;
        }
    }
    return out;
}

QString referenceText(const PointResult& p)
{
    // Verified on the scaled value: the scaled reference (to a thousandth)
    // from the signal as it was read.
    if (p.signalReference)
        return QStringLiteral("%1 (%2)").arg(
            fixed(p.reference, 3), withUnit(*p.signalReference, p.signalUnit, p.referenceDecimals));
    return fixed(p.reference, p.referenceDecimals);
}

QString readingText(const ChannelResult& c, const PointResult& p)
{
    return p.stats ? fixed(p.stats->mean, c.decimals) : QString();
}

QString errorText(const ChannelResult& c, const PointResult& p)
{
    return p.error ? signedFixed(*p.error, c.decimals) : QString();
}

QString percentText(const PointResult& p)
{
    return p.errorPercent ? signedFixed(*p.errorPercent, 2) : QString();
}

QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("PASS");
    case Verdict::Fail:
        return QStringLiteral("FAIL");
    // Leaves the switch for the shared return below. With no default label, a compiler that checks
    // switches can point out a verdict added later.
    case Verdict::NotDone:
        break;
    }
    return QStringLiteral("NOT DONE");
}

QString inputTypeName(quint8 code)
{
    const InputType* t = inputTypeOfCode(code);
    // An unknown code is shown in two hexadecimal digits: 10 gives "code 0x0a".
    return t ? QString::fromUtf8(t->name)
             : QStringLiteral("code 0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

QList<CertificateRow> certificateRows(const ChannelResult& c)
{
    QList<CertificateRow> rows;
    for (int i = 0; i < c.asFound.size(); ++i) {
        CertificateRow r;
        r.channel = c.plan.channel;
        r.point = i;
        // The rows point into the channel's own lists and copy nothing, so the channel must
        // outlive them and its lists must not change meanwhile.
        r.asFound = &c.asFound[i];
        // The passes are paired by position, so both must list their points in the same order. A
        // point that the as-left pass doesn't reach keeps a null pointer.
        if (c.adjusted() && i < c.asLeft.size())
            r.asLeft = &c.asLeft[i];
        rows << r;
    }
    return rows;
}

QByteArray certificateJson(const Result& result, const Plan& plan, const CertificateInfo& info)
{
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(CertificateFormatName));
    top.insert(QStringLiteral("result"), QLatin1String(verdictName(result.overall)));
    top.insert(QStringLiteral("module-id"),
               result.moduleId ? QJsonValue(int(*result.moduleId)) : QJsonValue(QJsonValue::Null));
    top.insert(QStringLiteral("station"), int(result.station));
    top.insert(QStringLiteral("line"), info.line);
    top.insert(QStringLiteral("time"), info.time.toUTC().toString(Qt::ISODateWithMs));
    top.insert(QStringLiteral("operator"), info.operatorName);
    top.insert(QStringLiteral("program"),
               QStringLiteral("%1 %2").arg(
                   info.program.isEmpty() ? QStringLiteral("tk40m") : info.program, info.version));
    top.insert(QStringLiteral("number"), info.number);
    top.insert(QStringLiteral("reference"), info.reference);
    top.insert(QStringLiteral("reference-standard"),
               QJsonObject{{QStringLiteral("instrument"), info.standard.instrument},
                           {QStringLiteral("serial"), info.standard.serial},
                           {QStringLiteral("certificate"), info.standard.certificate},
                           {QStringLiteral("due"), info.standard.due},
                           {QStringLiteral("uncertainty-k2"), n3(info.standard.uncertainty)}});
    top.insert(QStringLiteral("instrument"),
               QJsonObject{{QStringLiteral("tag"), info.instrument.tag},
                           {QStringLiteral("serial"), info.instrument.serial},
                           {QStringLiteral("location"), info.instrument.location}});
    top.insert(QStringLiteral("plan-name"), info.planName);
    top.insert(QStringLiteral("plan-hash"), info.planHash);
    // Having a guard band at all selects the rule, whatever its size: a band of 0 is still
    // reported as guarded.
    top.insert(QStringLiteral("decision-rule"), plan.tolerance.guardBand
                                                    ? QStringLiteral("guard-band")
                                                    : QStringLiteral("simple-acceptance"));
    top.insert(QStringLiteral("guard-band"), n3(plan.tolerance.guardBand));
    top.insert(QStringLiteral("environment"), info.environment);
    // The plan goes through the plan file's own writer and is parsed back, so it is nested as an
    // object and not as quoted text.
    top.insert(QStringLiteral("plan"), QJsonDocument::fromJson(writePlan(plan)).object());
    QJsonArray channels;
    for (const ChannelResult& c : result.channels) {
        QJsonObject o;
        o.insert(QStringLiteral("channel"), channelNames()[c.plan.channel]);
        o.insert(QStringLiteral("input-type"), inputTypeName(c.plan.inputType));
        o.insert(QStringLiteral("input-type-read"),
                 c.inputTypeRead ? QJsonValue(inputTypeName(*c.inputTypeRead))
                                 : QJsonValue(QJsonValue::Null));
        o.insert(QStringLiteral("unit"), QString::fromUtf8(unitSymbol(c.unit)));
        o.insert(QStringLiteral("span"), QJsonArray{c.plan.spanLow, c.plan.spanHigh});
        o.insert(QStringLiteral("tolerance"), n3(c.allowed));
        o.insert(QStringLiteral("offset-before"), tenthsJson(c.offsetBefore));
        if (c.plan.scaled) {
            // Verified on the scaled value: the limits that convert the
            // reference, as read.
            o.insert(QStringLiteral("value"), QStringLiteral("scaled"));
            o.insert(QStringLiteral("lower-limit"), tenthsJson(c.lowerLimit));
            o.insert(QStringLiteral("upper-limit"), tenthsJson(c.upperLimit));
        }
        // The offset after: read back after a trim; untouched, the one before.
        o.insert(QStringLiteral("offset-after"),
                 tenthsJson(c.trim == TrimOutcome::None || c.trim == TrimOutcome::Refused
                                ? c.offsetBefore
                                : c.offsetAfter));
        o.insert(QStringLiteral("trim"), QLatin1String(trimOutcomeName(c.trim)));
        o.insert(QStringLiteral("trim-text"), c.trimText);
        o.insert(QStringLiteral("result"), QLatin1String(verdictName(c.verdict)));
        o.insert(QStringLiteral("reason"), c.reason);
        QJsonArray points;
        for (const CertificateRow& r : certificateRows(c)) {
            QJsonObject p;
            p.insert(QStringLiteral("nominal"), n3(r.asFound->nominal));
            p.insert(QStringLiteral("as-found"), pointJson(c, *r.asFound, info));
            p.insert(QStringLiteral("as-left"), r.asLeft ? QJsonValue(pointJson(c, *r.asLeft, info))
                                                         : QJsonValue(QJsonValue::Null));
            // The point's final verdict: the as-left reading decides where there is one, otherwise
            // the as-found reading does.
            p.insert(QStringLiteral("pass"), r.asLeft ? r.asLeft->pass : r.asFound->pass);
            points << p;
        }
        o.insert(QStringLiteral("points"), points);
        o.insert(QStringLiteral("hysteresis-as-found"), n3(hysteresis(c.asFound)));
        o.insert(QStringLiteral("hysteresis-as-left"),
                 n3(c.adjusted() ? hysteresis(c.asLeft) : std::nullopt));
        channels << o;
    }
    top.insert(QStringLiteral("channels"), channels);
    top.insert(QStringLiteral("written"), QJsonArray::fromStringList(result.written));
    top.insert(QStringLiteral("stopped"), result.stopReason.isEmpty()
                                              ? QJsonValue(QJsonValue::Null)
                                              : QJsonValue(result.stopReason));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace verify
