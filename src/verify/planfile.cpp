/*
 * Turns the JSON text of a plan into a Plan, refusing whatever does not fit, and turns a Plan back
 * into such JSON. Reading is one pass in a fixed order: format and version, settle and samples,
 * tolerance, trim, shared percent points, then the channels, which need the percent points and the
 * trim percent already read. The small helpers check one value each and throw Refused at the first
 * thing wrong; parsePlan() catches it and hands back the text as the error. Writing does no
 * checking and spells out the points of each channel, so a plan read with shared percentages comes
 * out with explicit points instead.
 */
#include "planfile.h"

#include "profile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

using namespace device;

namespace verify
{

namespace
{

/// Thrown inside the reader with the message; caught in parsePlan().
struct Refused {
    // The full message, key path first, such as "samples: 2.5 is not a whole number".
    QString text;
};

// Being noreturn, it lets the checks below carry on after a failed condition without a return or
// an else. It may only be called under the try in parsePlan(); elsewhere the exception would leave
// this file uncaught.
[[noreturn]] void refuse(const QString& key, const QString& why)
{
    throw Refused{key + QStringLiteral(": ") + why};
}

// Renders a JSON value for an error message. Arrays and objects are only named by kind, which
// keeps the message to one short line however large the value is.
QString shown(const QJsonValue& v)
{
    switch (v.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Double:
        // The shortest form that reads back as the same double, so 0.1 shows as 0.1 and not with a
        // tail of digits.
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    case QJsonValue::String:
        return QStringLiteral("\"%1\"").arg(v.toString());
    case QJsonValue::Array:
        return QStringLiteral("an array");
    case QJsonValue::Object:
        return QStringLiteral("an object");
    case QJsonValue::Undefined:
        break;
    }
    return QStringLiteral("nothing");
}

QString num(double v)
{
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

// Refuses the first key of `o` that is not in `known`, so a misspelled optional key is reported
// instead of being silently ignored. `where` is the path of the object, empty for the top level,
// and goes before the key in the message.
void onlyKeys(const QJsonObject& o, const QString& where, const QStringList& known)
{
    for (auto it = o.begin(); it != o.end(); ++it) {
        if (!known.contains(it.key()))
            refuse(where.isEmpty() ? it.key() : where + QLatin1Char('.') + it.key(),
                   QStringLiteral("unknown key (known: %1)").arg(known.join(QStringLiteral(", "))));
    }
}

// Joins a path and a key with a dot; an empty `where` gives the bare key, without a leading dot.
QString at(const QString& where, const QString& key)
{
    return where.isEmpty() ? key : where + QLatin1Char('.') + key;
}

// Accepts only a JSON number: a quoted "5" is refused, not converted. It checks no range; that is
// left to numberIn() or to the caller.
double number(const QJsonValue& v, const QString& key)
{
    if (!v.isDouble() || !std::isfinite(v.toDouble()))
        refuse(key, QStringLiteral("%1 is not a number").arg(shown(v)));
    return v.toDouble();
}

double numberIn(const QJsonValue& v, const QString& key, double lo, double hi, bool openLow = false)
{
    const double x = number(v, key);
    if (openLow ? !(x > lo) : x < lo)
        refuse(key, openLow ? QStringLiteral("%1 is not above %2").arg(num(x), num(lo))
                            : QStringLiteral("%1 is outside %2..%3").arg(num(x), num(lo), num(hi)));
    if (x > hi)
        refuse(key, QStringLiteral("%1 is outside %2..%3")
                        .arg(num(x), openLow ? QStringLiteral("above %1").arg(num(lo)) : num(lo),
                             num(hi)));
    return x;
}

// Reads a list that holds at least one and at most MaxPoints numbers. Because an empty list is
// refused, index 0 of the result exists, and parsePlan() relies on that when it falls back to the
// first point for the trim.
QList<double> numbers(const QJsonValue& v, const QString& key)
{
    if (!v.isArray())
        refuse(key, QStringLiteral("%1 is not an array of numbers").arg(shown(v)));
    const QJsonArray a = v.toArray();
    if (a.isEmpty())
        refuse(key, QStringLiteral("no points"));
    if (a.size() > MaxPoints)
        refuse(key, QStringLiteral("%1 points, more than %2").arg(a.size()).arg(MaxPoints));
    QList<double> out;
    // The index goes into the key, so a bad third entry is reported as, for example,
    // "points-percent[2]".
    for (int i = 0; i < a.size(); ++i)
        out << number(a[i], QStringLiteral("%1[%2]").arg(key).arg(i));
    return out;
}

/// The index of `value` in `points`, compared at a thousandth.
int indexOf(const QList<double>& points, double value)
{
    // The first match wins when points repeat. The difference must stay below 1e-6: 50.0000004
    // finds 50, while 50.00001 does not and gives -1.
    for (int i = 0; i < points.size(); ++i) {
        if (std::fabs(points[i] - value) < 1e-6)
            return i;
    }
    return -1;
}

} // namespace

// Returns either the plan or the reason it was refused. The first problem found ends the reading,
// so a file with several mistakes reports one at a time.
ParsedPlan parsePlan(const QByteArray& file)
{
    ParsedPlan out;
    const std::optional<QJsonObject> object =
        profile::readStrictObject(file, MaxPlanFileSize, QStringLiteral("a plan"), &out.error);
    if (!object)
        return out;
    // Every refuse() made directly or through the helpers lands in the catch at the end, so no
    // check has to pass an error upwards.
    try {
        const QJsonObject top = *object;
        onlyKeys(top, QString(),
                 {QStringLiteral("format"), QStringLiteral("version"), QStringLiteral("channels"),
                  QStringLiteral("points-percent"), QStringLiteral("settle"),
                  QStringLiteral("samples"), QStringLiteral("tolerance"), QStringLiteral("trim")});
        const QString format = QLatin1String(PlanFormatName);
        if (!top.contains(QLatin1String("format")))
            refuse(QStringLiteral("format"),
                   QStringLiteral("missing (a plan begins with \"format\": \"%1\")").arg(format));
        // Comparing JSON values checks type and text at once: a number or null here is simply
        // unequal and gets the same refusal.
        if (top.value(QLatin1String("format")) != QJsonValue(format))
            refuse(QStringLiteral("format"),
                   QStringLiteral("%1 is not \"%2\"")
                       .arg(shown(top.value(QLatin1String("format"))), format));
        if (!top.contains(QLatin1String("version")))
            refuse(QStringLiteral("version"), QStringLiteral("missing"));
        const QJsonValue version = top.value(QLatin1String("version"));
        // The version must be whole before it is compared, so 1.5 is refused here. Zero and
        // negative whole numbers get past this and are stopped by the check against 1.
        if (!version.isDouble() || version.toDouble() != std::floor(version.toDouble()))
            refuse(QStringLiteral("version"),
                   QStringLiteral("%1 is not a whole number").arg(shown(version)));
        if (version.toDouble() > PlanFormatVersion)
            refuse(QStringLiteral("version"),
                   QStringLiteral("%1 is newer than this program reads (%2)")
                       .arg(shown(version))
                       .arg(PlanFormatVersion));
        if (version.toDouble() < 1)
            refuse(QStringLiteral("version"),
                   QStringLiteral("%1 is not a version of the format").arg(shown(version)));

        // Filled step by step as a local and copied to the result only at the end, so a refusal
        // halfway never hands out a partly filled plan.
        Plan plan;
        // Checked up front, so the code below can take these keys as present. "trim" is optional,
        // and so is "points-percent" as long as each channel lists its own points.
        for (const char* required : {"channels", "settle", "samples", "tolerance"}) {
            if (!top.contains(QLatin1String(required)))
                refuse(QLatin1String(required), QStringLiteral("missing"));
        }
        // How points are read.
        const double settle = numberIn(top.value(QLatin1String("settle")), QStringLiteral("settle"),
                                       0, MaxSettleSeconds);
        // Seconds in the file, whole milliseconds in the plan: 1.5 becomes 1500, and 0.0004 rounds
        // to 0.
        plan.settle = Millis(qint64(std::llround(settle * 1000.0)));
        const double samples =
            numberIn(top.value(QLatin1String("samples")), QStringLiteral("samples"), 1, MaxSamples);
        // The range was checked just before; this refuses a fraction such as 2.5, which the cast
        // to int would otherwise cut to 2.
        if (samples != std::floor(samples))
            refuse(QStringLiteral("samples"),
                   QStringLiteral("%1 is not a whole number").arg(num(samples)));
        plan.samples = int(samples);

        // The tolerance.
        const QJsonValue tol = top.value(QLatin1String("tolerance"));
        if (!tol.isObject())
            refuse(QStringLiteral("tolerance"),
                   QStringLiteral("%1 is not an object").arg(shown(tol)));
        const QJsonObject t = tol.toObject();
        onlyKeys(t, QStringLiteral("tolerance"),
                 {QStringLiteral("absolute"), QStringLiteral("percent-of-span"),
                  QStringLiteral("guard-band")});
        if (t.isEmpty())
            refuse(QStringLiteral("tolerance"),
                   QStringLiteral("names neither \"absolute\" nor \"percent-of-span\""));
        // The low end is open, so a tolerance of 0 is refused. The same holds for the percentage
        // below, where 100 is still accepted.
        if (t.contains(QLatin1String("absolute")))
            plan.tolerance.absolute = numberIn(t.value(QLatin1String("absolute")),
                                               QStringLiteral("tolerance.absolute"), 0, 1e6, true);
        if (t.contains(QLatin1String("percent-of-span")))
            plan.tolerance.percentOfSpan =
                numberIn(t.value(QLatin1String("percent-of-span")),
                         QStringLiteral("tolerance.percent-of-span"), 0, 100, true);
        // Catches what the empty check lets through: an object that holds only "guard-band" is not
        // empty but still sets no tolerance.
        if (!plan.tolerance.absolute && !plan.tolerance.percentOfSpan)
            refuse(QStringLiteral("tolerance"),
                   QStringLiteral("names neither \"absolute\" nor \"percent-of-span\""));
        if (t.contains(QLatin1String("guard-band"))) {
            plan.tolerance.guardBand = numberIn(t.value(QLatin1String("guard-band")),
                                                QStringLiteral("tolerance.guard-band"), 0, 1e6);
            // Compared when "absolute" stands alone, since a percentage becomes an amount only
            // with a channel's span, and the spans are read further down. An absolute of 0.5 with
            // a guard band of 0.5 is refused; 0.4 passes.
            if (plan.tolerance.absolute && !plan.tolerance.percentOfSpan &&
                *plan.tolerance.guardBand >= *plan.tolerance.absolute)
                refuse(QStringLiteral("tolerance.guard-band"),
                       QStringLiteral("%1 leaves nothing of the tolerance %2")
                           .arg(num(*plan.tolerance.guardBand), num(*plan.tolerance.absolute)));
        }

        // The trim.
        std::optional<double> trimAtPercent;
        // Without this object the trim fields of the plan keep their defaults. Once it is there,
        // "allowed" must be given, as a real true or false.
        if (top.contains(QLatin1String("trim"))) {
            const QJsonValue tv = top.value(QLatin1String("trim"));
            if (!tv.isObject())
                refuse(QStringLiteral("trim"),
                       QStringLiteral("%1 is not an object").arg(shown(tv)));
            const QJsonObject tr = tv.toObject();
            onlyKeys(
                tr, QStringLiteral("trim"),
                {QStringLiteral("allowed"), QStringLiteral("limit"), QStringLiteral("at-percent")});
            if (!tr.contains(QLatin1String("allowed")))
                refuse(QStringLiteral("trim.allowed"), QStringLiteral("missing"));
            if (!tr.value(QLatin1String("allowed")).isBool())
                refuse(QStringLiteral("trim.allowed"),
                       QStringLiteral("%1 is not true or false")
                           .arg(shown(tr.value(QLatin1String("allowed")))));
            plan.trimAllowed = tr.value(QLatin1String("allowed")).toBool();
            if (tr.contains(QLatin1String("limit")))
                plan.trimLimit = numberIn(tr.value(QLatin1String("limit")),
                                          QStringLiteral("trim.limit"), 0, 25.5, true);
            // Kept outside the plan: it only serves to pick an index among the shared points, and
            // each channel then stores that index as its trimPoint.
            if (tr.contains(QLatin1String("at-percent")))
                trimAtPercent = numberIn(tr.value(QLatin1String("at-percent")),
                                         QStringLiteral("trim.at-percent"), 0, 100);
        }

        // Points as % of span, for channels that don't list their own.
        std::optional<QList<double>> percents;
        if (top.contains(QLatin1String("points-percent"))) {
            percents = numbers(top.value(QLatin1String("points-percent")),
                               QStringLiteral("points-percent"));
            // numbers() has only made sure these are numbers, so the range 0 to 100, both ends
            // included, is checked here.
            for (int i = 0; i < percents->size(); ++i) {
                if ((*percents)[i] < 0 || (*percents)[i] > 100)
                    refuse(QStringLiteral("points-percent[%1]").arg(i),
                           QStringLiteral("%1 is outside 0..100").arg(num((*percents)[i])));
            }
            // Proves that the percentage is in the list, so the lookup for each channel further
            // down cannot come back as -1.
            if (trimAtPercent && indexOf(*percents, *trimAtPercent) < 0)
                refuse(QStringLiteral("trim.at-percent"),
                       QStringLiteral("%1 is not one of points-percent").arg(num(*trimAtPercent)));
        } else if (trimAtPercent) {
            refuse(
                QStringLiteral("trim.at-percent"),
                QStringLiteral("needs points-percent (a channel's own points take \"trim-at\")"));
        }

        // The channels.
        const QJsonValue cv = top.value(QLatin1String("channels"));
        if (!cv.isObject())
            refuse(QStringLiteral("channels"),
                   QStringLiteral("%1 is not an object").arg(shown(cv)));
        const QJsonObject channels = cv.toObject();
        // An empty object would pass the loop below without a word and give a plan with nothing to
        // measure.
        if (channels.isEmpty())
            refuse(QStringLiteral("channels"), QStringLiteral("no channel"));
        const QStringList names = channelNames();
        // Walks the channels by index and not by the order of the file, so plan.channels is in
        // rising channel order.
        for (int ch = 0; ch < ChannelCount; ++ch) {
            // On the first pass this looks at all the names before any channel is read. Without it
            // a misspelled channel would match no index and be left out unnoticed.
            for (auto it = channels.begin(); it != channels.end(); ++it) {
                if (!names.contains(it.key()))
                    refuse(QStringLiteral("channels.") + it.key(),
                           QStringLiteral("unknown channel (known: %1)")
                               .arg(names.join(QStringLiteral(", "))));
            }
            if (!channels.contains(names[ch]))
                continue;
            const QString where = QStringLiteral("channels.") + names[ch];
            const QJsonValue v = channels.value(names[ch]);
            if (!v.isObject())
                refuse(where, QStringLiteral("%1 is not an object").arg(shown(v)));
            const QJsonObject o = v.toObject();
            onlyKeys(o, where,
                     {QStringLiteral("input-type"), QStringLiteral("span"),
                      QStringLiteral("points"), QStringLiteral("trim-at"),
                      QStringLiteral("value")});
            ChannelPlan c;
            // The plan keeps the index; writePlan() turns it back into the name through
            // channelNames().
            c.channel = ch;
            if (!o.contains(QLatin1String("input-type")))
                refuse(at(where, QStringLiteral("input-type")), QStringLiteral("missing"));
            const QJsonValue type = o.value(QLatin1String("input-type"));
            const QStringList typeNames = inputTypeNames();
            if (!type.isString())
                refuse(at(where, QStringLiteral("input-type")),
                       QStringLiteral("%1 is not a name: one of %2")
                           .arg(shown(type), typeNames.join(QStringLiteral(", "))));
            // The name must match exactly, upper and lower case included. The index found is used
            // on InputTypes too, so inputTypeNames() and that table must keep the same order.
            const int ti = typeNames.indexOf(type.toString());
            if (ti < 0)
                refuse(at(where, QStringLiteral("input-type")),
                       QStringLiteral("\"%1\" is not one of %2")
                           .arg(type.toString(), typeNames.join(QStringLiteral(", "))));
            c.inputType = InputTypes[ti].code;
            if (!o.contains(QLatin1String("span")))
                refuse(at(where, QStringLiteral("span")), QStringLiteral("missing"));
            const QJsonValue span = o.value(QLatin1String("span"));
            if (!span.isArray() || span.toArray().size() != 2)
                refuse(at(where, QStringLiteral("span")),
                       QStringLiteral("%1 is not [low, high]").arg(shown(span)));
            c.spanLow = number(span.toArray()[0], at(where, QStringLiteral("span[0]")));
            c.spanHigh = number(span.toArray()[1], at(where, QStringLiteral("span[1]")));
            // Equal ends are refused as well, so [4, 4] is no span and the width is above zero.
            if (!(c.spanHigh > c.spanLow))
                refuse(at(where, QStringLiteral("span")),
                       QStringLiteral("[%1, %2]: the high end must be above the low end")
                           .arg(num(c.spanLow), num(c.spanHigh)));
            const InputType& it = InputTypes[ti];
            if (o.contains(QLatin1String("value"))) {
                const QJsonValue value = o.value(QLatin1String("value"));
                // Anything but the two words is refused, whatever its type. When the key is left
                // out, c.scaled keeps its default.
                if (value != QJsonValue(QStringLiteral("signal")) &&
                    value != QJsonValue(QStringLiteral("scaled")))
                    refuse(at(where, QStringLiteral("value")),
                           QStringLiteral("%1 is not \"signal\" or \"scaled\"").arg(shown(value)));
                c.scaled = value.toString() == QLatin1String("scaled");
                if (c.scaled && !it.isSignal())
                    refuse(at(where, QStringLiteral("value")),
                           QStringLiteral("\"scaled\" is for a signal channel (mV, V, mA); %1 "
                                          "reads in °C")
                               .arg(type.toString()));
            }
            // The span in the signal's unit (or °C) lies in what the input
            // type measures; a scaled span is checked against the range
            // limits the run reads.
            const MeasuringRange range = measuringRange(it);
            // Touching the limits is allowed: a span equal to the measuring range passes. Scaled
            // spans skip this, because their numbers are not in the unit of the input type.
            if (!c.scaled && (c.spanLow < range.low || c.spanHigh > range.high))
                refuse(at(where, QStringLiteral("span")),
                       QStringLiteral("[%1, %2] is outside what %3 measures, %4..%5 %6")
                           .arg(num(c.spanLow), num(c.spanHigh), type.toString(), num(range.low),
                                num(range.high), QString::fromUtf8(unitSymbol(it.unit))));
            // A channel's own points win over points-percent. They are given in the units of its
            // span, not in percent, and may lie on either end of it.
            if (o.contains(QLatin1String("points"))) {
                const QString key = at(where, QStringLiteral("points"));
                c.points = numbers(o.value(QLatin1String("points")), key);
                for (int i = 0; i < c.points.size(); ++i) {
                    if (c.points[i] < c.spanLow || c.points[i] > c.spanHigh)
                        refuse(QStringLiteral("%1[%2]").arg(key).arg(i),
                               QStringLiteral("%1 is outside the span %2..%3")
                                   .arg(num(c.points[i]), num(c.spanLow), num(c.spanHigh)));
                }
                if (o.contains(QLatin1String("trim-at"))) {
                    const double t = number(o.value(QLatin1String("trim-at")),
                                            at(where, QStringLiteral("trim-at")));
                    // "trim-at" names a value and not a position: with points 4, 12, 20 a trim-at
                    // of 12 stores index 1. Left out, trimPoint keeps its default.
                    c.trimPoint = indexOf(c.points, t);
                    if (c.trimPoint < 0)
                        refuse(at(where, QStringLiteral("trim-at")),
                               QStringLiteral("%1 is not one of the channel's points").arg(num(t)));
                }
            } else {
                // Shared points take their trim point from trim.at-percent, so a second way of
                // choosing it is refused rather than ignored.
                if (o.contains(QLatin1String("trim-at")))
                    refuse(at(where, QStringLiteral("trim-at")),
                           QStringLiteral("only with the channel's own points"));
                if (!percents)
                    refuse(at(where, QStringLiteral("points")),
                           QStringLiteral("missing, and the plan has no points-percent"));
                // Appends one point per percentage in the same order, so an index into the
                // percentages is also the index of the matching point.
                for (double p : *percents)
                    c.points << pointAt(c.spanLow, c.spanHigh, p);
                // With points-percent 0, 50, 100 and at-percent 50 this is 1, whatever the span.
                // Without at-percent the first point is taken, which exists because numbers()
                // refuses an empty list.
                c.trimPoint = trimAtPercent ? indexOf(*percents, *trimAtPercent) : 0;
            }
            plan.channels << c;
        }
        // Reached only when every channel has passed its checks.
        out.plan = plan;
    } catch (const Refused& r) {
        out.error = r.text;
    }
    return out;
}

// Writes points and trim point as values of each channel. "points-percent" and "at-percent" are
// never written, since the plan does not keep them. The caller must pass a plan whose channel
// indexes are valid.
QByteArray writePlan(const Plan& plan)
{
    QJsonObject top;
    top.insert(QStringLiteral("format"), QLatin1String(PlanFormatName));
    top.insert(QStringLiteral("version"), PlanFormatVersion);
    QJsonObject channels;
    for (const ChannelPlan& c : plan.channels) {
        QJsonObject o;
        const InputType* t = inputTypeOfCode(c.inputType);
        o.insert(QStringLiteral("input-type"), t ? QString::fromUtf8(t->name) : QString());
        o.insert(QStringLiteral("span"), QJsonArray{c.spanLow, c.spanHigh});
        // Written only for a scaled channel; for a signal channel the key is left out.
        if (c.scaled)
            o.insert(QStringLiteral("value"), QStringLiteral("scaled"));
        QJsonArray points;
        for (double p : c.points)
            points << p;
        o.insert(QStringLiteral("points"), points);
        // The bounds check guards the lookup: an index of -1 or past the end writes no "trim-at"
        // instead of reading outside the list.
        if (c.trimPoint >= 0 && c.trimPoint < c.points.size())
            o.insert(QStringLiteral("trim-at"), c.points[c.trimPoint]);
        // The channel name is the key, so if two entries of the plan share a channel, the later
        // one replaces the earlier.
        channels.insert(channelNames()[c.channel], o);
    }
    top.insert(QStringLiteral("channels"), channels);
    // Back from milliseconds to seconds; the conversion to double keeps the fraction, so 1500 is
    // written as 1.5.
    top.insert(QStringLiteral("settle"), double(plan.settle.count()) / 1000.0);
    top.insert(QStringLiteral("samples"), plan.samples);
    QJsonObject tol;
    // Each of the three is written only when set. Writing 0 for a missing one would not do: the
    // reader refuses 0 for the absolute and percentage tolerances.
    if (plan.tolerance.absolute)
        tol.insert(QStringLiteral("absolute"), *plan.tolerance.absolute);
    if (plan.tolerance.percentOfSpan)
        tol.insert(QStringLiteral("percent-of-span"), *plan.tolerance.percentOfSpan);
    if (plan.tolerance.guardBand)
        tol.insert(QStringLiteral("guard-band"), *plan.tolerance.guardBand);
    top.insert(QStringLiteral("tolerance"), tol);
    QJsonObject trim;
    trim.insert(QStringLiteral("allowed"), plan.trimAllowed);
    if (plan.trimLimit)
        trim.insert(QStringLiteral("limit"), *plan.trimLimit);
    top.insert(QStringLiteral("trim"), trim);
    // QJsonObject keeps its keys sorted, so the text lists them alphabetically and not in the
    // order of the inserts above. The reader looks keys up by name and does not depend on their
    // order.
    return QJsonDocument(top).toJson(QJsonDocument::Indented);
}

} // namespace verify
