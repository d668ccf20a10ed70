/*
 * Turns a finished run's result, its plan and the caller's details into an indented JSON document,
 * and supplies the display texts for verdicts and input types. certificateJson() builds one object
 * per channel, taking its points from certificateRows(), which pairs each as-found point with its
 * as-left one. pointJson() writes each side of such a pair. Values that may be absent go through
 * n3() and tenthsJson(), so a missing number becomes null and its key stays. Nothing here keeps
 * state or writes to disk; the caller gets the bytes.
 */
#include "certificate.h"

#include "planfile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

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
    // Adding 0.0 turns a negative zero into a plain one: -0.0004 rounds to -0.0, which would
    // otherwise be written as "-0".
    return std::round(*v * 1000.0) / 1000.0 + 0.0;
}

// Offsets are held as whole tenths, so a raw 253 is written as 25.3 and a raw -5 as -0.5.
QJsonValue tenthsJson(std::optional<qint64> raw)
{
    if (!raw)
        return QJsonValue::Null;
    return double(*raw) / 10.0;
}

QJsonObject pointJson(const PointResult& p)
{
    QJsonObject o;
    o.insert(QStringLiteral("reference"), n3(p.reference));
    // A failed sample keeps its place in the array as its failure text, so a reader must expect
    // numbers and strings mixed.
    QJsonArray samples;
    for (const Sample& s : p.samples)
        samples << (s.value ? QJsonValue(*s.value) : QJsonValue(s.failure));
    o.insert(QStringLiteral("samples"), samples);
    o.insert(QStringLiteral("mean"), n3(p.stats ? std::optional<double>(p.stats->mean) : std::nullopt));
    o.insert(QStringLiteral("spread"),
             n3(p.stats ? std::optional<double>(p.stats->spread) : std::nullopt));
    o.insert(QStringLiteral("failed-samples"), QJsonArray::fromStringList(p.failures()));
    o.insert(QStringLiteral("error"), n3(p.error));
    o.insert(QStringLiteral("error-percent-of-span"), n3(p.errorPercent));
    o.insert(QStringLiteral("pass"), p.pass);
    // Unlike the absent numbers, which become null, an empty note leaves its key out.
    if (!p.note.isEmpty())
        o.insert(QStringLiteral("note"), p.note);
    return o;
}

} // namespace

// The switch has no default, so a compiler can warn when a new verdict is not handled; a value
// outside the cases reads as NOT DONE, never as a pass.
QString verdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Pass:
        return QStringLiteral("PASS");
    case Verdict::Fail:
        return QStringLiteral("FAIL");
    case Verdict::NotDone:
        break;
    }
    return QStringLiteral("NOT DONE");
}

QString inputTypeName(quint8 code)
{
    const InputType* t = inputTypeOfCode(code);
    // The code is padded to two lower-case hex digits: 10 gives "code 0x0a".
    return t ? QString::fromUtf8(t->name) : QStringLiteral("code 0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

// The rows point into `c` and copy no point, so `c` must outlive them and its lists must not
// change meanwhile.
QList<CertificateRow> certificateRows(const ChannelResult& c)
{
    QList<CertificateRow> rows;
    for (int i = 0; i < c.asFound.size(); ++i) {
        CertificateRow r;
        r.channel = c.plan.channel;
        r.point = i;
        r.asFound = &c.asFound[i];
        // The as-left list can be shorter than the as-found one: with three points found and one
        // left, rows 1 and 2 keep a null asLeft.
        if (c.adjusted() && i < c.asLeft.size())
            r.asLeft = &c.asLeft[i];
        rows << r;
    }
    return rows;
}

// QJsonObject sorts its keys, so the order of the inserts doesn't show in the output; the channels
// and points are arrays and keep the order they are appended in.
QByteArray certificateJson(const Result& result, const Plan& plan, const CertificateInfo& info)
{
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(CertificateFormatName));
    top.insert(QStringLiteral("result"), QLatin1String(verdictName(result.overall)));
    top.insert(QStringLiteral("module-id"),
               result.moduleId ? QJsonValue(int(*result.moduleId)) : QJsonValue(QJsonValue::Null));
    top.insert(QStringLiteral("station"), int(result.station));
    top.insert(QStringLiteral("line"), info.line);
    // Converting to UTC first makes the text independent of the time zone `info.time` is in.
    top.insert(QStringLiteral("time"),
               info.time.toUTC().toString(Qt::ISODateWithMs));
    top.insert(QStringLiteral("operator"), info.operatorName);
    top.insert(QStringLiteral("program"), QStringLiteral("tk40m %1").arg(info.version));
    top.insert(QStringLiteral("reference"), info.reference);
    top.insert(QStringLiteral("environment"), info.environment);
    // The plan's own writer is reused and its text parsed again, so the plan nests as an object
    // instead of as a quoted string.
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
            p.insert(QStringLiteral("as-found"), pointJson(*r.asFound));
            p.insert(QStringLiteral("as-left"),
                     r.asLeft ? QJsonValue(pointJson(*r.asLeft)) : QJsonValue(QJsonValue::Null));
            // The as-left decision wins where there is one: a point that failed as found and
            // passed as left counts as passed, while both decisions stay visible in their own
            // objects.
            p.insert(QStringLiteral("pass"), r.asLeft ? r.asLeft->pass : r.asFound->pass);
            points << p;
        }
        o.insert(QStringLiteral("points"), points);
        channels << o;
    }
    top.insert(QStringLiteral("channels"), channels);
    top.insert(QStringLiteral("written"), QJsonArray::fromStringList(result.written));
    // Null tells a run without a stop reason from one that has its reason here as text.
    top.insert(QStringLiteral("stopped"), result.stopReason.isEmpty()
                                              ? QJsonValue(QJsonValue::Null)
                                              : QJsonValue(result.stopReason));
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace verify
