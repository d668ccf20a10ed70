/*
 * Lays the certificate out as a PDF and saves it beside the JSON. saveCertificate() has
 * certificatePdf() draw the document, which calls renderPdf() twice: once to learn the number of
 * pages and once to print it on them. renderPdf() feeds fields, tables and notes in reading order
 * to a Page, whose methods share one painter and one vertical position, so the order of the calls
 * is the order on paper. The figures and texts of a point come from the same functions the JSON
 * uses. At the end the PDF's creation date is replaced by the run's own time.
 */
#include "certificatefile.h"

#include "safewrite.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <cmath>

using namespace device;

namespace verify
{

namespace
{

QString num(double v, int decimals)
{
    return device::fixedText(v, decimals);
}

QString offsetText(std::optional<qint64> raw, Unit unit)
{
    // The raw offset counts tenths, so 12 is shown as 1.2 with its unit.
    return raw ? withUnit(double(*raw) / 10.0, unit) : QStringLiteral("not read");
}

/// Lays text out top to bottom on the writer's pages, in points.
class Page
{
public:
    /// `identification` is printed at the foot of every page with "page p
    /// of n"; `pages` is n (0 while it is not known yet).
    Page(QPdfWriter& writer, const QString& identification, int pages)
        : m_writer(writer), m_painter(&writer)
    {
        m_identification = identification;
        m_pages = pages;
        // The painter works in the writer's device units; everything here is
        // given in points (1/72 in).
        m_scale = double(writer.resolution()) / 72.0;
        // At 300 dots per inch the factor is 300 / 72, about 4.17 device units to the point. It is
        // set once and holds for the later pages as well.
        m_painter.scale(m_scale, m_scale);
        // The rectangle leaves the margins out: A4 is about 595 points wide, and two margins of 15
        // mm take about 85, which leaves some 510. Only the size is used, as the painter's origin
        // already lies at the corner of the margins.
        const QRectF page = writer.pageLayout().paintRect(QPageLayout::Point);
        m_width = page.width();
        // The foot's strip is taken off here, so need() breaks the page before the content can run
        // into it.
        m_height = page.height() - FootHeight;
        // Must stay last: it draws with the scale, width, height and identification set above.
        // Later pages get their foot from need().
        foot();
    }

    int pages() const { return m_page; }

    double width() const { return m_width; }

    void font(double size, bool bold = false)
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        // Point sizes are taken at the device's resolution, and the painter
        // already scales points to it.
        f.setPointSizeF(size / m_scale);
        f.setBold(bold);
        // No ligatures: "fi" stays two letters, so the text copied or
        // searched from the PDF is the text written.
        f.setStyleStrategy(QFont::PreferNoShaping);
        m_painter.setFont(f);
    }

    /// Room for `height` more points on this page, or a new page.
    void need(double height)
    {
        // Callers ask for the whole height of a block before they draw it, so a block moves to the
        // next page undivided. A new page sets m_y back to 0, so positions must be worked out
        // after this call and not before.
        if (m_y + height > m_height) {
            m_writer.newPage();
            m_y = 0;
            foot();
        }
    }

    /// Text wrapped within the page's width from x; moves down.
    void text(const QString& t, double x = 0, double size = 9, bool bold = false)
    {
        // The font comes first because boundingRect() measures with the painter's current one.
        font(size, bold);
        const QRectF box(x, m_y, m_width - x, 1000);
        // Measures how high the wrapped text becomes; nothing is drawn yet. The height of 1000 is
        // more than a page holds and only keeps the measurement from being cramped.
        const QRectF used = m_painter.boundingRect(box, Qt::TextWordWrap, t);
        need(used.height());
        m_painter.drawText(QRectF(x, m_y, m_width - x, used.height()), Qt::TextWordWrap, t);
        m_y += used.height() + 1;
    }

    /// "Label: value" with the label in bold in a column of `labelWidth`.
    void field(const QString& label, const QString& value, double labelWidth = 110)
    {
        font(9, true);
        const double lh = QFontMetricsF(m_painter.font()).height();
        font(9);
        // Measured from y = 0, since only the height matters before need() has settled which page
        // the field goes on. An empty value is measured and drawn as a dash, so the field still
        // shows that nothing was given.
        const QRectF used =
            m_painter.boundingRect(QRectF(labelWidth, 0, m_width - labelWidth, 1000),
                                   Qt::TextWordWrap, value.isEmpty() ? QStringLiteral("—") : value);
        // The taller of one label line and the wrapped value sets the height, so a long value
        // pushes the next field down.
        const double h = std::max(lh, used.height());
        need(h);
        // The font is set again because need() may have begun a page, and drawing its foot changes
        // the painter's font.
        font(9, true);
        m_painter.drawText(QRectF(0, m_y, labelWidth, h), Qt::AlignLeft | Qt::AlignTop, label);
        font(9);
        m_painter.drawText(QRectF(labelWidth, m_y, m_width - labelWidth, h), Qt::TextWordWrap,
                           value.isEmpty() ? QStringLiteral("—") : value);
        m_y += h + 1;
    }

    /// One row of a table: cells at the given column widths (points), right
    /// aligned but for the first; a line under the header, whose cells may
    /// hold more than one line.
    void row(const QStringList& cells, const QList<double>& widths, bool header = false,
             const QList<bool>& bad = {})
    {
        font(header ? 7 : 8, header);
        qsizetype lines = 1;
        // Only line breaks written in the cells count towards the height; nothing is wrapped. "As
        // found\nreference\n(°C)" makes a row of three lines.
        for (const QString& c : cells)
            lines = std::max(lines, c.count(QLatin1Char('\n')) + 1);
        const double h = QFontMetricsF(m_painter.font()).height() * double(lines) + 3;
        need(h);
        double x = 0;
        for (int i = 0; i < cells.size(); ++i) {
            // Each cell keeps 2 points free on either side, so neighbouring columns don't touch.
            // `widths` must have an entry for every cell.
            const QRectF cell(x + 2, m_y + 1, widths[i] - 4, h - 2);
            // `bad` may be shorter than the row, or left out as for the header; cells beyond its
            // end are drawn in black.
            const bool red = i < bad.size() && bad[i];
            if (red)
                m_painter.setPen(QColor(0xB0, 0x00, 0x00));
            m_painter.drawText(cell,
                               (i == 0 ? Qt::AlignLeft : Qt::AlignRight) |
                                   (header ? Qt::AlignBottom : Qt::AlignVCenter),
                               cells[i]);
            // The pen belongs to the whole page, so it goes back to black before the next cell.
            if (red)
                m_painter.setPen(Qt::black);
            x += widths[i];
        }
        m_y += h;
        if (header) {
            // By now x is the sum of the widths, so the line ends with the table and not at the
            // page's edge.
            m_painter.drawLine(QPointF(0, m_y), QPointF(x, m_y));
            m_y += 1;
        }
    }

    void rule()
    {
        need(6);
        m_y += 3;
        m_painter.drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
        m_y += 4;
    }

    // Only moves the position and never breaks the page. If it runs past the end, the next need()
    // begins a new one.
    void space(double h) { m_y += h; }

    void box(const QString& t, const QColor& colour)
    {
        font(16, true);
        const double h = QFontMetricsF(m_painter.font()).height() + 8;
        need(h);
        // At the top right, beside the title.
        const QRectF r(m_width - 100, 0, 100, h);
        m_painter.setPen(QPen(colour, 2));
        m_painter.drawRect(r);
        // Setting the pen by colour alone also drops the frame's width of 2 points.
        m_painter.setPen(colour);
        m_painter.drawText(r, Qt::AlignCenter, t);
        m_painter.setPen(Qt::black);
    }

    // Finishes the document. The PDF's bytes are complete only after this.
    bool end() { return m_painter.end(); }

private:
    static constexpr double FootHeight = 22;

    /// The foot of the page begun: the identification and "page p of n".
    void foot()
    {
        // Counted before printing, so the first page is 1, and after the last page the count is
        // what pages() reports.
        ++m_page;
        font(7);
        const double y = m_height + 8;
        m_painter.drawLine(QPointF(0, y - 2), QPointF(m_width, y - 2));
        // Without a known total only "page 1" is printed. The number has its own box of 70 points
        // in the strip below the content, so its length can't shift the layout.
        const QString number = m_pages > 0
                                   ? QStringLiteral("page %1 of %2").arg(m_page).arg(m_pages)
                                   : QStringLiteral("page %1").arg(m_page);
        m_painter.drawText(QRectF(0, y, m_width - 70, FootHeight - 8),
                           Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_identification);
        m_painter.drawText(QRectF(m_width - 70, y, 70, FootHeight - 8),
                           Qt::AlignRight | Qt::AlignTop, number);
    }

    QString m_identification;
    int m_pages = 0;
    int m_page = 0;
    // Borrowed from the caller and must outlive the page. Its page size, margins and resolution
    // have to be set beforehand, because the constructor reads them once.
    QPdfWriter& m_writer;
    QPainter m_painter;
    double m_scale = 1;
    double m_width = 0;
    double m_height = 0;
    // Distance in points from the top of the current page's content area to where the next block
    // starts.
    double m_y = 0;
};

} // namespace

namespace
{

/// The line at the foot of every page: what the certificate is of.
QString identification(const Result& result, const CertificateInfo& info)
{
    return QStringLiteral("Certificate %1 · module ID %2 · station %3 · %4")
        .arg(info.number.isEmpty() ? QStringLiteral("(no number)") : info.number,
             result.moduleId ? QString::number(*result.moduleId) : QStringLiteral("not read"))
        .arg(result.station)
        .arg(info.time.toUTC().toString(QStringLiteral("yyyy-MM-dd")));
}

/// The PDF's creation date, which Qt's writer takes from the clock, made the
/// run's own: the same run gives the same bytes. The text keeps its length,
/// so the file's cross-reference offsets stay right.
void fixCreationDate(QByteArray* pdf, const QDateTime& time)
{
    const QByteArray key = "/CreationDate (";
    const qsizetype at = pdf->indexOf(key);
    // Without the key or its closing bracket the document is left as it is.
    if (at < 0)
        return;
    const qsizetype from = at + key.size();
    const qsizetype to = pdf->indexOf(')', from);
    if (to < 0)
        return;
    const QByteArray stamp = time.toUTC().toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1();
    QByteArray date = "D:" + stamp + "Z";
    // The two forms are 17 characters ("D:", 14 digits, "Z") and 23 (the same with "+00'00'" in
    // place of the "Z"). A run that ended at 04:15:00 UTC on 3 January 2027 gives
    // "D:20270103041500+00'00'" in the longer one.
    if (to - from == 23)
        date = "D:" + stamp + "+00'00'";
    // A date of any other length is not touched: replacing it would move the bytes behind it and
    // make the cross-reference offsets wrong.
    if (date.size() == to - from)
        pdf->replace(from, to - from, date);
}

QByteArray renderPdf(const Result& result, const Plan& plan, const CertificateInfo& info, int pages,
                     int* pagesUsed)
{
    QBuffer buffer;
    // The scope that follows ends the page and the writer before the buffer is read.
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("TK40-M verification certificate"));
        writer.setCreator(QStringLiteral("tk40m %1").arg(info.version));
        Page page(writer, identification(result, info), pages);

        // A verdict that is neither pass nor fail takes the third colour, so an unfinished run
        // doesn't look like either.
        const QColor colour = result.overall == Verdict::Pass   ? QColor(0x00, 0x70, 0x20)
                              : result.overall == Verdict::Fail ? QColor(0xB0, 0x00, 0x00)
                                                                : QColor(0x80, 0x60, 0x00);
        page.box(verdictText(result.overall), colour);
        page.text(QStringLiteral("Verification certificate — TK40-M transmitter"), 0, 13, true);
        page.text(QStringLiteral("As-found / as-left verification and zero trim"), 0, 9);
        page.rule();

        page.field(QStringLiteral("Certificate No."),
                   info.number.isEmpty() ? QStringLiteral("(none: the run has no record)")
                                         : info.number);
        page.field(QStringLiteral("Date of issue"),
                   info.time.toUTC().toString(QStringLiteral("yyyy-MM-dd")));
        page.field(
            QStringLiteral("Instrument"),
            QStringLiteral("TK40-M transmitter; tag %1; serial number %2; location %3")
                .arg(info.instrument.tag.isEmpty() ? QStringLiteral("—") : info.instrument.tag,
                     info.instrument.serial.isEmpty() ? QStringLiteral("—")
                                                      : info.instrument.serial,
                     info.instrument.location.isEmpty() ? QStringLiteral("—")
                                                        : info.instrument.location));
        // The hexadecimal digits are put in upper case together with the prefix, which is then
        // restored: 171 goes from "171 (0x00ab)" over "171 (0X00AB)" to "171 (0x00AB)".
        page.field(QStringLiteral("Module ID"),
                   result.moduleId ? QStringLiteral("%1 (0x%2)")
                                         .arg(*result.moduleId)
                                         .arg(*result.moduleId, 4, 16, QLatin1Char('0'))
                                         .toUpper()
                                         .replace(QStringLiteral("0X"), QStringLiteral("0x"))
                                   : QStringLiteral("not read"));
        page.field(QStringLiteral("Station"), QString::number(result.station));
        page.field(QStringLiteral("Line"), info.line);
        QStringList types;
        for (const ChannelResult& c : result.channels)
            types << QStringLiteral("CH%1 %2")
                         .arg(c.plan.channel + 1)
                         .arg(inputTypeName(c.plan.inputType));
        page.field(QStringLiteral("Input types"), types.join(QStringLiteral(", ")));
        page.field(QStringLiteral("Date and time"),
                   info.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")));
        page.field(QStringLiteral("Operator"), info.operatorName);
        page.field(QStringLiteral("Program"),
                   QStringLiteral("%1 %2").arg(info.program.isEmpty() ? QStringLiteral("tk40m")
                                                                      : info.program,
                                               info.version));
        if (!info.standard.isEmpty()) {
            const ReferenceStandard& st = info.standard;
            auto orDash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("—") : t; };
            page.field(QStringLiteral("Reference standard"),
                       QStringLiteral("%1; serial number %2; certificate %3, calibration due %4; "
                                      "expanded uncertainty %5 (k = 2)")
                           .arg(orDash(st.instrument), orDash(st.serial), orDash(st.certificate),
                                orDash(st.due),
                                st.uncertainty ? QStringLiteral("±%1 in the channel's unit")
                                                     .arg(QString::number(*st.uncertainty, 'g', 6))
                                               : QStringLiteral("not given")));
        }
        // The free text is printed beside the standard when both are given. With neither, the
        // field still appears with a dash, so the certificate shows that no reference was named.
        if (!info.reference.isEmpty() || info.standard.isEmpty())
            page.field(QStringLiteral("Reference"), info.reference);
        page.field(QStringLiteral("Environment"), info.environment);
        QString tol;
        if (plan.tolerance.absolute)
            tol = QStringLiteral("±%1 in the channel's unit").arg(num(*plan.tolerance.absolute, 3));
        // Either limit may stand alone. With both, 0.5 and 0.1 read "±0.500 in the channel's unit
        // or ±0.100 % of span, whichever is greater".
        if (plan.tolerance.percentOfSpan)
            tol += (tol.isEmpty() ? QString() : QStringLiteral(" or ")) +
                   QStringLiteral("±%1 % of span").arg(num(*plan.tolerance.percentOfSpan, 3));
        if (plan.tolerance.absolute && plan.tolerance.percentOfSpan)
            tol += QStringLiteral(", whichever is greater");
        page.field(
            QStringLiteral("Plan"),
            QStringLiteral("%1 samples per point after %2 s settling; tolerance %3; zero "
                           "trim %4")
                .arg(plan.samples)
                .arg(num(double(plan.settle.count()) / 1000.0, 1), tol,
                     plan.trimAllowed
                         ? (plan.trimLimit
                                ? QStringLiteral("allowed up to ±%1").arg(num(*plan.trimLimit, 1))
                                : QStringLiteral("allowed"))
                         : QStringLiteral("not allowed")));
        page.field(QStringLiteral("Plan file"),
                   QStringLiteral("%1%2").arg(
                       info.planName.isEmpty() ? QStringLiteral("(typed in)") : info.planName,
                       info.planHash.isEmpty() ? QString() : QStringLiteral(", ") + info.planHash));
        // This only words the rule. The verdicts below are taken from the result as they stand, so
        // a change to how points are judged needs this text changed too.
        page.field(QStringLiteral("Decision rule"),
                   (plan.tolerance.guardBand
                        ? QStringLiteral("guarded acceptance: a point passes when |reading − "
                                         "reference| is within the tolerance less the guard band "
                                         "w = %1 in the channel's unit (compared at a thousandth)")
                              .arg(QString::number(*plan.tolerance.guardBand, 'g', 6))
                        : QStringLiteral("simple acceptance: a point passes when |reading − "
                                         "reference| is within the tolerance (compared at a "
                                         "thousandth)")) +
                       QStringLiteral("; the expanded uncertainty U (k = 2) of each point is "
                                      "stated beside it, and a verdict whose interval error ± U "
                                      "reaches across the tolerance's limit is said to be "
                                      "ambiguous"));
        page.rule();

        // The nominal, then each pass with its own reference reading, its
        // reading, error, % of span and verdict.
        const QList<double> widths{44, 52, 48, 44, 40, 42, 52, 48, 44, 40, 42};
        for (const ChannelResult& c : result.channels) {
            // Starts the channel on a new page when fewer than 90 points are left, so its heading
            // doesn't stand alone at the foot of one.
            page.need(90);
            page.text(QStringLiteral("CH%1 — %2, span %3 … %4, tolerance ±%5: %6")
                          .arg(c.plan.channel + 1)
                          .arg(inputTypeName(c.plan.inputType), withUnit(c.plan.spanLow, c.unit),
                               withUnit(c.plan.spanHigh, c.unit),
                               c.allowed ? withUnit(*c.allowed, c.unit, 3) : QStringLiteral("none"),
                               verdictText(c.verdict)),
                      0, 10.5, true);
            // The offset is in the unit of the channel's temperature register:
            // °C, or for a signal channel the scaled value, which has none.
            const Unit offsetUnit = rangeUnit(inputTypeOfCode(c.plan.inputType));
            page.field(
                QStringLiteral("Offset before / after"),
                QStringLiteral("%1 / %2%3")
                    .arg(offsetText(c.offsetBefore, offsetUnit),
                         offsetText(c.trim == TrimOutcome::None || c.trim == TrimOutcome::Refused
                                        ? c.offsetBefore
                                        : c.offsetAfter,
                                    offsetUnit),
                         offsetUnit == Unit::None
                             ? QStringLiteral(" (of the scaled value, which has no unit)")
                             : QString()),
                170);
            if (c.plan.scaled) {
                const InputType* t = inputTypeOfCode(c.plan.inputType);
                const QString signalUnit = t ? QString::fromUtf8(unitSymbol(t->unit)) : QString();
                page.field(QStringLiteral("Verified on"),
                           QStringLiteral("the scaled value (no unit), between the range limits "
                                          "read: lower %1, upper %2; each reference, set and "
                                          "read in %3, converted by them")
                               .arg(offsetText(c.lowerLimit, Unit::None),
                                    offsetText(c.upperLimit, Unit::None), signalUnit),
                           170);
            }
            page.field(QStringLiteral("Zero trim"),
                       c.trimText.isEmpty() ? QStringLiteral("none") : c.trimText, 170);
            page.field(QStringLiteral("Result"), c.reason, 170);
            const QString u = QString::fromUtf8(unitSymbol(c.unit));
            // A scaled value has no unit: the column says what it holds.
            const QString inUnit =
                QStringLiteral("\n(%1)").arg(u.isEmpty() ? QStringLiteral("scaled") : u);
            const QString& unitSymbolText = u;
            // The unit's text begins with a line break for the other headings. Here the break is
            // already written, so it is trimmed off to avoid an empty line.
            page.row({QStringLiteral("Nominal\n") + inUnit.trimmed(),
                      QStringLiteral("As found\nreference") + inUnit,
                      QStringLiteral("As found\nreading") + inUnit,
                      QStringLiteral("As found\nerror") + inUnit,
                      QStringLiteral("As found\n% of\nspan"), QStringLiteral("As found\nverdict"),
                      QStringLiteral("As left\nreference") + inUnit,
                      QStringLiteral("As left\nreading") + inUnit,
                      QStringLiteral("As left\nerror") + inUnit,
                      QStringLiteral("As left\n% of\nspan"), QStringLiteral("As left\nverdict")},
                     widths, true);
            for (const CertificateRow& r : certificateRows(c)) {
                auto dash = [](const QString& t) { return t.isEmpty() ? QStringLiteral("—") : t; };
                auto verdict = [](const PointResult* p) {
                    // A point without an error was not judged, so it shows a dash and not "FAIL",
                    // whatever its pass flag says.
                    return !p || !p->error ? QStringLiteral("—")
                           : p->pass       ? QStringLiteral("pass")
                                           : QStringLiteral("FAIL");
                };
                // The nominal has one decimal fewer than the means: 50.0 beside a mean of 50.12
                // when the channel has two.
                QStringList cells{withUnit(r.asFound->nominal, Unit::None, c.decimals - 1)};
                QList<bool> bad{false};
                // Adds five cells for either pass, so a row has eleven, as many as `widths`. A
                // missing as-left pass is filled with dashes to keep the columns in place.
                for (const PointResult* p : {r.asFound, r.asLeft}) {
                    const bool red = p && p->error && !p->pass;
                    // A scaled reference over the signal it came from, in
                    // two lines: the column holds both.
                    cells << (!p ? QStringLiteral("—")
                              : p->signalReference
                                  ? referenceText(*p).replace(QStringLiteral(" ("),
                                                              QStringLiteral("\n("))
                                  : referenceText(*p))
                          << (!p         ? QStringLiteral("—")
                              : p->stats ? readingText(c, *p)
                                         : QStringLiteral("no result"))
                          << dash(p ? errorText(c, *p) : QString())
                          << dash(p ? percentText(*p) : QString()) << verdict(p);
                    // One flag for each cell added above: the reference and the reading stay
                    // black, while error, percentage and verdict turn red on a failed point.
                    bad << false << false << red << red << red;
                }
                page.row(cells, widths, false, bad);
                // Per pass: the repeatability, the expanded uncertainty and
                // whether it makes the verdict ambiguous; failed samples.
                QStringList notes;
                for (const PointResult* p : {r.asFound, r.asLeft}) {
                    if (!p)
                        continue;
                    const QString phase =
                        p == r.asFound ? QStringLiteral("as found") : QStringLiteral("as left");
                    QStringList parts;
                    // One decimal more than the mean, as a spread is often smaller than the
                    // reading's last digit.
                    if (const auto s = repeatability(*p))
                        parts
                            << QStringLiteral("repeatability s = %1").arg(num(*s, c.decimals + 1));
                    if (const auto u = expandedUncertainty(c, *p, info.standard.uncertainty))
                        parts << QStringLiteral("U = %1 %2 (k = 2)")
                                     .arg(num(*u, c.decimals), unitSymbolText);
                    if (ambiguous(c, *p, info.standard.uncertainty))
                        parts << QStringLiteral("the uncertainty reaches across the tolerance's "
                                                "limit: the verdict is ambiguous");
                    if (!p->failures().isEmpty())
                        parts << QStringLiteral("failed samples not averaged (%1)")
                                     .arg(p->failures().join(QStringLiteral(", ")));
                    if (!parts.isEmpty())
                        notes << phase + QStringLiteral(": ") + parts.join(QStringLiteral(", "));
                }
                // The notes of both passes go under their row in small, indented type. A row with
                // nothing to note takes no extra room.
                if (!notes.isEmpty())
                    page.text(notes.join(QStringLiteral("; ")), 10, 7);
            }
            for (const auto& [name, pass] :
                 {std::pair{QStringLiteral("as found"), &c.asFound},
                  std::pair{QStringLiteral("as left"), c.adjusted() ? &c.asLeft : nullptr}}) {
                // The as-left entry is null for a channel that was not adjusted, and is left out
                // here.
                if (!pass)
                    continue;
                if (const auto h = hysteresis(*pass))
                    page.text(QStringLiteral("Hysteresis %1: %2 (the largest difference between "
                                             "the readings at the same point, up and down)")
                                  .arg(name, withUnit(*h, c.unit, c.decimals)),
                              0, 7);
            }
            page.text(QStringLiteral("As found and as left: the mean of %1 readings; error = "
                                     "reading − reference.%2")
                          .arg(plan.samples)
                          .arg(c.adjusted() ? QString()
                                            : QStringLiteral(" Not adjusted: as left = as found.")),
                      0, 7);
            page.space(6);
        }
        page.rule();
        // One write to a line: the line breaks count when field() measures the value, so the field
        // grows with the list.
        page.field(QStringLiteral("Written to the module"),
                   result.written.isEmpty() ? QStringLiteral("nothing")
                                            : result.written.join(QLatin1Char('\n')),
                   130);
        if (!result.stopReason.isEmpty())
            page.field(QStringLiteral("Stopped"), result.stopReason, 130);
        page.field(QStringLiteral("Overall result"), verdictText(result.overall), 130);
        page.space(26);
        // Asks for both signature lines and the gap between them at once, so that a page break
        // falls before the pair.
        page.need(40);
        page.text(QStringLiteral("Verified by (name): %1          Date: ______________          "
                                 "Signature: ______________________")
                      .arg(info.operatorName.isEmpty() ? QStringLiteral("______________________")
                                                       : info.operatorName),
                  0, 9);
        page.space(14);
        page.text(QStringLiteral("Approved by (name): ______________________          Date: "
                                 "______________          Signature: ______________________"),
                  0, 9);
        *pagesUsed = page.pages();
        // Called explicitly and after the page count is taken, so that the PDF is complete in the
        // buffer before it is copied out.
        page.end();
    }
    QByteArray out = buffer.data();
    fixCreationDate(&out, info.time);
    return out;
}

} // namespace

QByteArray certificatePdf(const Result& result, const Plan& plan, const CertificateInfo& info)
{
    // Laid out once to count the pages, then with "page p of n".
    int pages = 0;
    // This pass is drawn in full and its bytes are dropped; only the count is kept. Both passes
    // break their pages alike, because the total appears only in the foot, outside the flow of the
    // content.
    renderPdf(result, plan, info, 0, &pages);
    // renderPdf() writes its count without checking the pointer, so the second pass needs
    // somewhere to put it too.
    int used = 0;
    return renderPdf(result, plan, info, pages, &used);
}

bool saveCertificate(const QString& base, const QByteArray& json, const Result& result,
                     const Plan& plan, const CertificateInfo& info, QString* error)
{
    // `base` is the path without an extension. The PDF is rendered while this list is built,
    // before either file is written. The JSON is stored as it was handed in, so the caller must
    // have made it from the same result, plan and info.
    const QList<QPair<QString, QByteArray>> outputs{
        {base + QStringLiteral(".json"), json},
        {base + QStringLiteral(".pdf"), certificatePdf(result, plan, info)}};
    for (const auto& [name, bytes] : outputs) {
        // Whole or not at all, the earlier file kept on a failure.
        const QString failed = files::writeFile(name, bytes);
        // An empty text means success. The first failure ends the loop, so after a failed JSON the
        // PDF is not tried, while a failed PDF leaves the new JSON in place. `error` may be null
        // when the caller needs only the answer.
        if (!failed.isEmpty()) {
            if (error)
                *error = failed;
            return false;
        }
    }
    return true;
}

} // namespace verify
