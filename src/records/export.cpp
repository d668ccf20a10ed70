/*
 * Turns jobs into text for other programs, in two separate forms. The CSV path runs from csv()
 * through csvRow() to cell(), which makes free text fit one field, and it reduces a job's points
 * to four counts. The JSON path runs from json() to toJson(), which writes out each point and adds
 * the settings and details that a CSV row leaves out. Both use timeText() and kindName(), so a
 * time or a kind reads the same in either form.
 */
#include "export.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace records
{

namespace
{

// The apostrophe goes in first, so that it ends up inside the quotes. For example =A1,"x" becomes
// '=A1,"x" and then, with quotes doubled and the whole wrapped, "'=A1,""x""". The guard looks only
// at the first character, so a plain -5 also becomes '-5.
QByteArray cell(const QString& text, bool guardFormula)
{
    QString t = text;
    if (guardFormula && !t.isEmpty() &&
        (t[0] == QLatin1Char('=') || t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-') ||
         t[0] == QLatin1Char('@') || t[0] == QLatin1Char('\t') || t[0] == QLatin1Char('\r')))
        t.prepend(QLatin1Char('\''));
    if (t.contains(QLatin1Char(',')) || t.contains(QLatin1Char('"')) ||
        t.contains(QLatin1Char('\n')) || t.contains(QLatin1Char('\r'))) {
        // Doubling must come before wrapping, or the outer quotes would be doubled too.
        t.replace(QLatin1String("\""), QLatin1String("\"\""));
        t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    return t.toUtf8();
}

// An invalid time gives empty text, which is an empty cell in CSV. toJson() tests the end time
// itself to write null there.
QString timeText(const QDateTime& t)
{
    return t.isValid() ? t.toUTC().toString(Qt::ISODateWithMs) : QString();
}

// Empty text becomes null. Text that parses as an object is nested as one; anything else, such as
// an array or a cut-off object, is kept as a string, so the export still shows what was stored.
QJsonValue settingsValue(const QByteArray& text)
{
    if (text.isEmpty())
        return QJsonValue();
    QJsonParseError e;
    const QJsonDocument d = QJsonDocument::fromJson(text, &e);
    if (e.error == QJsonParseError::NoError && d.isObject())
        return d.object();
    return QString::fromUtf8(text);
}

// A missing number becomes null, which keeps it apart from a measured 0.
QJsonValue number(const std::optional<double>& v)
{
    return v ? QJsonValue(*v) : QJsonValue();
}

} // namespace

// The names match the cells of csvRow() by position alone: a column added, moved or removed here
// needs the same change there.
QByteArray csvHeader()
{
    return "id,kind,started,ended,module_id,station,outcome,reason,operator,host,"
           "program_version,port,line,source_file,source_hash,certificate_hash,points,"
           "points_passed,points_out_as_found,points_out_as_left\r\n";
}

QByteArray csvRow(const Job& j)
{
    // Which modules were found out of tolerance: the points that failed as
    // found, and those that still failed as left.
    int passed = 0;
    // Comparing with an optional that holds false leaves out points without a verdict, since an
    // empty optional is not equal to it. A point that failed as found and passed after adjustment,
    // with pass true, adds 1 to passed, 1 to outAsFound and 0 to outAsLeft.
    int outAsFound = 0;
    int outAsLeft = 0;
    for (const Point& p : j.points) {
        passed += p.pass;
        outAsFound += p.asFoundPass == std::optional<bool>(false);
        outAsLeft += p.asLeftPass == std::optional<bool>(false);
    }
    // Numbers, kind names and times skip cell() because they hold no comma, quote or line break. A
    // missing module ID or station leaves its cell empty, so the later columns keep their places.
    QList<QByteArray> cells{
        QByteArray::number(j.id),
        kindName(j.kind).toUtf8(),
        timeText(j.started).toUtf8(),
        timeText(j.ended).toUtf8(),
        j.moduleId ? QByteArray::number(*j.moduleId) : QByteArray(),
        j.station ? QByteArray::number(*j.station) : QByteArray(),
        cell(j.outcome, true),
        cell(j.reason, true),
        cell(j.operatorName, true),
        cell(j.host, true),
        cell(j.programVersion, true),
        cell(j.port, true),
        cell(j.line, true),
        cell(j.sourceFile, true),
        cell(j.sourceHash, true),
        cell(j.certificateHash, true),
        QByteArray::number(j.points.size()),
        QByteArray::number(passed),
        QByteArray::number(outAsFound),
        QByteArray::number(outAsLeft),
    };
    return cells.join(',') + "\r\n";
}

QByteArray csv(const QList<Job>& jobs)
{
    QByteArray out = csvHeader();
    for (const Job& j : jobs)
        out += csvRow(j);
    return out;
}

QJsonObject toJson(const Job& j)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), j.id);
    o.insert(QStringLiteral("kind"), kindName(j.kind));
    o.insert(QStringLiteral("started"), timeText(j.started));
    o.insert(QStringLiteral("ended"),
             j.ended.isValid() ? QJsonValue(timeText(j.ended)) : QJsonValue());
    // The test is whether an ID is present, not whether it is nonzero: 0 is a valid module ID and
    // is written as 0, a missing one as null.
    o.insert(QStringLiteral("module-id"), j.moduleId ? QJsonValue(*j.moduleId) : QJsonValue());
    o.insert(QStringLiteral("station"), j.station ? QJsonValue(*j.station) : QJsonValue());
    o.insert(QStringLiteral("outcome"), j.outcome);
    o.insert(QStringLiteral("reason"), j.reason);
    o.insert(QStringLiteral("operator"), j.operatorName);
    o.insert(QStringLiteral("host"), j.host);
    o.insert(QStringLiteral("program-version"), j.programVersion);
    o.insert(QStringLiteral("port"), j.port);
    o.insert(QStringLiteral("line"), j.line);
    o.insert(QStringLiteral("settings-before"), settingsValue(j.settingsBefore));
    o.insert(QStringLiteral("settings-after"), settingsValue(j.settingsAfter));
    o.insert(QStringLiteral("source-file"), j.sourceFile);
    o.insert(QStringLiteral("source-hash"), j.sourceHash);
    o.insert(QStringLiteral("certificate-hash"), j.certificateHash);
    o.insert(QStringLiteral("details"), settingsValue(j.details));
    QJsonArray points;
    for (const Point& p : j.points) {
        QJsonObject po;
        // Channels count from 0 in the code and from 1 in the export: 0 becomes "CH1", 3 becomes
        // "CH4", and -1, a point of the module, becomes null.
        po.insert(QStringLiteral("channel"),
                  p.channel >= 0 ? QJsonValue(QStringLiteral("CH%1").arg(p.channel + 1))
                                 : QJsonValue());
        po.insert(QStringLiteral("reference"), p.reference);
        po.insert(QStringLiteral("reference-value"), number(p.referenceValue));
        po.insert(QStringLiteral("unit"), p.unit);
        po.insert(QStringLiteral("as-found"), number(p.asFound));
        po.insert(QStringLiteral("as-found-error"), number(p.asFoundError));
        po.insert(QStringLiteral("as-left"), number(p.asLeft));
        po.insert(QStringLiteral("as-left-error"), number(p.asLeftError));
        po.insert(QStringLiteral("pass"), p.pass);
        po.insert(QStringLiteral("nominal"), number(p.nominal));
        po.insert(QStringLiteral("as-left-reference-value"), number(p.asLeftReferenceValue));
        po.insert(QStringLiteral("as-found-pass"),
                  p.asFoundPass ? QJsonValue(*p.asFoundPass) : QJsonValue());
        po.insert(QStringLiteral("as-left-pass"),
                  p.asLeftPass ? QJsonValue(*p.asLeftPass) : QJsonValue());
        po.insert(QStringLiteral("as-found-samples"), p.asFoundSamples);
        po.insert(QStringLiteral("as-left-samples"), p.asLeftSamples);
        po.insert(QStringLiteral("as-found-spread"), number(p.asFoundSpread));
        po.insert(QStringLiteral("as-left-spread"), number(p.asLeftSpread));
        points.append(po);
    }
    o.insert(QStringLiteral("points"), points);
    return o;
}

QByteArray json(const QList<Job>& jobs)
{
    QJsonArray a;
    for (const Job& j : jobs)
        a.append(toJson(j));
    return QJsonDocument(a).toJson(QJsonDocument::Indented);
}

} // namespace records
