/*
 * Turns a finished verification result into a printable A4 PDF and saves it beside the JSON form
 * of the same certificate. Page is the layout helper: it keeps a cursor m_y in points, and its
 * text, field and row methods measure their content, ask need() for room, draw at the cursor and
 * move it down. certificatePdf() feeds it from top to bottom with the verdict box, header fields,
 * plan, one block per channel and the signature lines, all into a memory buffer. saveCertificate()
 * builds both outputs first and then hands them to files::writeFile() one after the other.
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
    // Negative zero compares equal to 0 and is replaced by plain 0.0, so it prints as "0.00" and
    // not "-0.00".
    return QString::number(v == 0 ? 0.0 : v, 'f', decimals);
}

QString signedNum(double v, int decimals)
{
    // The sign is judged on the finished text, not on v: at 2 decimals 1.5 gives "+1.50", -0.25
    // keeps its own minus, and 0 gives "+0.00".
    const QString t = num(v, decimals);
    return t.startsWith(QLatin1Char('-')) ? t : QLatin1Char('+') + t;
}

QString offsetText(std::optional<qint64> raw, Unit unit)
{
    // The raw offset counts tenths of the unit: raw 15 stands for 1.5 and raw -3 for -0.3. An
    // absent value is put in words so that it can't be taken for an offset of 0.
    return raw ? withUnit(double(*raw) / 10.0, unit) : QStringLiteral("not read");
}

/// Lays text out top to bottom on the writer's pages, in points.
class Page
{
public:
    // Page size, margins and resolution must be set on the writer before this runs, because the
    // scale and the usable area are read here once. The writer is held by reference and painted
    // on, so it must outlive the Page.
    explicit Page(QPdfWriter& writer) : m_writer(writer), m_painter(&writer)
    {
        // The painter works in the writer's device units; everything here is
        // given in points (1/72 in).
        m_scale = double(writer.resolution()) / 72.0;
        // At 300 dpi the scale is 300 / 72, about 4.17 device units to a point.
        m_painter.scale(m_scale, m_scale);
        // The area inside the margins: A4 less 15 mm on each side leaves about 510 by 757 points.
        const QRectF page = writer.pageLayout().paintRect(QPageLayout::Point);
        m_width = page.width();
        m_height = page.height();
    }

    double width() const { return m_width; }

    // Replaces the painter's current font, so text must be measured and drawn after the call for
    // its own size and weight. Worked at 300 dpi: size 9 becomes a 2.16 point font, which the
    // device resolution turns into 9 units, and the painter's scale makes those 9 points on paper.
    void font(double size, bool bold = false)
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        // Point sizes are taken at the device's resolution, and the painter
        // already scales points to it.
        f.setPointSizeF(size / m_scale);
        f.setBold(bold);
        m_painter.setFont(f);
    }

    /// Room for `height` more points on this page, or a new page.
    void need(double height)
    {
        // Call this with the full height of the next block and before building rectangles from
        // m_y, since a new page sets m_y back to 0. A block that ends exactly at m_height still
        // fits.
        if (m_y + height > m_height) {
            m_writer.newPage();
            m_y = 0;
        }
    }

    /// Text wrapped within the page's width from x; moves down.
    void text(const QString& t, double x = 0, double size = 9, bool bold = false)
    {
        font(size, bold);
        // The height of 1000 only leaves space for measuring. need() may move m_y afterwards, so
        // just the measured height is carried on to the drawing.
        const QRectF box(x, m_y, m_width - x, 1000);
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
        // The value is measured in the regular font because it is drawn in it; measured in bold,
        // its lines could break at other places.
        font(9);
        const QRectF used = m_painter.boundingRect(QRectF(labelWidth, 0, m_width - labelWidth, 1000),
                                                   Qt::TextWordWrap, value.isEmpty() ? QStringLiteral("—") : value);
        // The larger of one label line and the wrapped value, so a long value pushes the next
        // field down and a short one still leaves room for the label.
        const double h = std::max(lh, used.height());
        // Room is taken once for both columns, which keeps label and value on the same page.
        need(h);
        font(9, true);
        m_painter.drawText(QRectF(0, m_y, labelWidth, h), Qt::AlignLeft | Qt::AlignTop, label);
        font(9);
        m_painter.drawText(QRectF(labelWidth, m_y, m_width - labelWidth, h), Qt::TextWordWrap,
                           value.isEmpty() ? QStringLiteral("—") : value);
        m_y += h + 1;
    }

    /// One row of a table: cells at the given column widths (points), right
    /// aligned but for the first; a line under the header.
    void row(const QStringList& cells, const QList<double>& widths, bool header = false,
             const QList<bool>& bad = {})
    {
        font(8, header);
        const double h = QFontMetricsF(m_painter.font()).height() + 3;
        need(h);
        double x = 0;
        // `widths` needs an entry for each cell. `bad` may be shorter or empty: cells past its end
        // are drawn in black.
        for (int i = 0; i < cells.size(); ++i) {
            // Leaves 2 points free at each side and 1 above and below, so neighbouring columns
            // don't touch: a 50 point column has 46 for its text.
            const QRectF cell(x + 2, m_y + 1, widths[i] - 4, h - 2);
            const bool red = i < bad.size() && bad[i];
            if (red)
                m_painter.setPen(QColor(0xB0, 0x00, 0x00));
            m_painter.drawText(cell, (i == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter,
                               cells[i]);
            // The pen stays set on the painter, so without this the following cells and lines
            // would be red too.
            if (red)
                m_painter.setPen(Qt::black);
            x += widths[i];
        }
        m_y += h;
        if (header) {
            // x now holds the sum of the widths, so the line ends with the last column and not at
            // the page edge.
            m_painter.drawLine(QPointF(0, m_y), QPointF(x, m_y));
            m_y += 1;
        }
    }

    void rule()
    {
        need(6);
        // The line sits in its own gap, 3 points below what came before and 4 above what follows.
        m_y += 3;
        m_painter.drawLine(QPointF(0, m_y), QPointF(m_width, m_y));
        m_y += 4;
    }

    // There is no page check here. A gap that runs past the bottom makes the next need() start a
    // page, where m_y is 0 again and the gap is gone.
    void space(double h) { m_y += h; }

    // Draws the framed verdict at a fixed place, y = 0, and leaves m_y alone, so the title that
    // follows starts at the same height on the left. Call it first, on the empty first page; later
    // it would land on text already drawn there.
    void box(const QString& t, const QColor& colour)
    {
        font(16, true);
        const double h = QFontMetricsF(m_painter.font()).height() + 8;
        need(h);
        // At the top right, beside the title.
        const QRectF r(m_width - 100, 0, 100, h);
        m_painter.setPen(QPen(colour, 2));
        m_painter.drawRect(r);
        m_painter.setPen(colour);
        m_painter.drawText(r, Qt::AlignCenter, t);
        m_painter.setPen(Qt::black);
    }

    // Finishes the PDF, so it must run while the writer still exists.
    bool end() { return m_painter.end(); }

private:
    QPdfWriter& m_writer;
    QPainter m_painter;
    double m_scale = 1;
    double m_width = 0;
    double m_height = 0;
    // Distance of the cursor from the top of the printable area, in points; back to 0 on each new
    // page.
    double m_y = 0;
};

} // namespace

// Composes the document in memory and touches no file. The inner scope ends the painter and then
// destroys the writer before the buffer is read, so the returned bytes hold the complete PDF.
QByteArray certificatePdf(const Result& result, const Plan& plan, const CertificateInfo& info)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("TK40-M verification certificate"));
        writer.setCreator(QStringLiteral("tk40m %1").arg(info.version));
        Page page(writer);

        // A verdict that is neither Pass nor Fail falls through to the third colour.
        const QColor colour = result.overall == Verdict::Pass   ? QColor(0x00, 0x70, 0x20)
                              : result.overall == Verdict::Fail ? QColor(0xB0, 0x00, 0x00)
                                                                : QColor(0x80, 0x60, 0x00);
        page.box(verdictText(result.overall), colour);
        page.text(QStringLiteral("Verification certificate — TK40-M transmitter"), 0, 13, true);
        page.text(QStringLiteral("As-found / as-left verification and zero trim"), 0, 9);
        page.rule();

        // An ID of 26 becomes "26 (0x001a)", toUpper() makes it "26 (0X001A)", and the replacement
        // restores the small x: "26 (0x001A)".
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
        // Channels count from 0 in the data and from 1 on paper.
        for (const ChannelResult& c : result.channels)
            types << QStringLiteral("CH%1 %2").arg(c.plan.channel + 1).arg(inputTypeName(c.plan.inputType));
        page.field(QStringLiteral("Input types"), types.join(QStringLiteral(", ")));
        page.field(QStringLiteral("Date and time"),
                   info.time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss 'UTC'")));
        page.field(QStringLiteral("Operator"), info.operatorName);
        page.field(QStringLiteral("Program"), QStringLiteral("tk40m %1").arg(info.version));
        page.field(QStringLiteral("Reference"), info.reference);
        page.field(QStringLiteral("Environment"), info.environment);
        // With an absolute 0.5 and 0.1 percent both set, this reads "±0.500 in the channel's unit
        // or ±0.100 % of span, whichever is greater". With one set, just its own part appears.
        QString tol;
        if (plan.tolerance.absolute)
            tol = QStringLiteral("±%1 in the channel's unit").arg(num(*plan.tolerance.absolute, 3));
        if (plan.tolerance.percentOfSpan)
            tol += (tol.isEmpty() ? QString() : QStringLiteral(" or "))
                   + QStringLiteral("±%1 % of span").arg(num(*plan.tolerance.percentOfSpan, 3));
        if (plan.tolerance.absolute && plan.tolerance.percentOfSpan)
            tol += QStringLiteral(", whichever is greater");
        // The settle time is held in milliseconds and printed in seconds: 2500 becomes 2.5.
        page.field(QStringLiteral("Plan"),
                   QStringLiteral("%1 samples per point after %2 s settling; tolerance %3; zero "
                                  "trim %4")
                       .arg(plan.samples)
                       .arg(num(double(plan.settle.count()) / 1000.0, 1), tol,
                            plan.trimAllowed
                                ? (plan.trimLimit ? QStringLiteral("allowed up to ±%1")
                                                        .arg(num(*plan.trimLimit, 1))
                                                  : QStringLiteral("allowed"))
                                : QStringLiteral("not allowed")));
        page.rule();

        // Nine widths for the nine cells of a row; they add up to 473 points, within the roughly
        // 510 of the page. A new column needs an entry here, in the header and in both lists of
        // the data row.
        const QList<double> widths{62, 58, 62, 50, 46, 62, 50, 46, 37};
        for (const ChannelResult& c : result.channels) {
            // Starts a new page when fewer than 90 points remain, so a channel's heading isn't
            // left at the foot of a page without its fields.
            page.need(90);
            page.text(QStringLiteral("CH%1 — %2, span %3 … %4, tolerance ±%5: %6")
                          .arg(c.plan.channel + 1)
                          .arg(inputTypeName(c.plan.inputType), withUnit(c.plan.spanLow, c.unit),
                               withUnit(c.plan.spanHigh, c.unit),
                               c.allowed ? withUnit(*c.allowed, c.unit, 3) : QStringLiteral("none"),
                               verdictText(c.verdict)),
                      0, 10.5, true);
            // For the outcomes None and Refused the offset before is repeated as the offset after.
            // The other outcomes show offsetAfter, which reads "not read" when it has no value.
            page.field(QStringLiteral("Offset before / after"),
                       QStringLiteral("%1 / %2")
                           .arg(offsetText(c.offsetBefore, c.unit),
                                offsetText(c.trim == TrimOutcome::None ||
                                                   c.trim == TrimOutcome::Refused
                                               ? c.offsetBefore
                                               : c.offsetAfter,
                                           c.unit)),
                       120);
            page.field(QStringLiteral("Zero trim"),
                       c.trimText.isEmpty() ? QStringLiteral("none") : c.trimText, 120);
            page.field(QStringLiteral("Result"), c.reason, 120);
            const QString u = QString::fromUtf8(unitSymbol(c.unit));
            page.row({QStringLiteral("Nominal (%1)").arg(u), QStringLiteral("Reference"),
                      QStringLiteral("As found"), QStringLiteral("Error"), QStringLiteral("% span"),
                      QStringLiteral("As left"), QStringLiteral("Error"), QStringLiteral("% span"),
                      QStringLiteral("Pass")},
                     widths, true);
            // Each row must have an as-found point, since it is read without a null check. asLeft
            // may be null and then gives dashes.
            for (const CertificateRow& r : certificateRows(c)) {
                // A null point gives a dash and a point without statistics gives "no result", so
                // the two cases can be told apart on paper.
                auto reading = [](const PointResult* p) {
                    return !p ? QStringLiteral("—")
                              : p->stats ? num(p->stats->mean, 2) : QStringLiteral("no result");
                };
                auto error = [](const PointResult* p) {
                    return p && p->error ? signedNum(*p->error, 2) : QStringLiteral("—");
                };
                auto percent = [](const PointResult* p) {
                    return p && p->errorPercent ? signedNum(*p->errorPercent, 2) : QStringLiteral("—");
                };
                // The later pass decides: a point that failed as found but passes as left shows
                // "yes", with its as-found error still in red. Without an as-left point the
                // as-found one decides.
                const PointResult* last = r.asLeft ? r.asLeft : r.asFound;
                const bool pass = last->pass;
                // In the list of flags, positions 3 and 4 are the as-found error and % span, 6 and
                // 7 the same as left, and 8 the pass mark. The readings stay black.
                page.row({num(r.asFound->nominal, 1), num(r.asFound->reference, 2),
                          reading(r.asFound), error(r.asFound), percent(r.asFound),
                          reading(r.asLeft), error(r.asLeft), percent(r.asLeft),
                          pass ? QStringLiteral("yes") : QStringLiteral("NO")},
                         widths, false,
                         {false, false, false, !r.asFound->pass, !r.asFound->pass, false,
                          r.asLeft && !r.asLeft->pass, r.asLeft && !r.asLeft->pass, !pass});
                // Failures of both passes share one small line under the row, joined by a
                // semicolon.
                QStringList notes;
                for (const PointResult* p : {r.asFound, r.asLeft}) {
                    if (p && !p->failures().isEmpty())
                        notes << QStringLiteral("%1: failed samples not averaged (%2)")
                                     .arg(p == r.asFound ? QStringLiteral("as found")
                                                         : QStringLiteral("as left"),
                                          p->failures().join(QStringLiteral(", ")));
                }
                if (!notes.isEmpty())
                    page.text(notes.join(QStringLiteral("; ")), 10, 7);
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
        // The entries are joined with line breaks, and field() grows with the height of its value,
        // so each entry starts on its own line.
        page.field(QStringLiteral("Written to the module"),
                   result.written.isEmpty() ? QStringLiteral("nothing")
                                            : result.written.join(QLatin1Char('\n')),
                   130);
        if (!result.stopReason.isEmpty())
            page.field(QStringLiteral("Stopped"), result.stopReason, 130);
        page.field(QStringLiteral("Overall result"), verdictText(result.overall), 130);
        page.space(26);
        // Asks for more than the signature text itself needs, so that it isn't squeezed in at the
        // very foot of a page.
        page.need(40);
        page.text(QStringLiteral("Verified by: ______________________________          "
                                 "Approved by: ______________________________"),
                  0, 9);
        page.end();
    }
    return buffer.data();
}

bool saveCertificate(const QString& base, const QByteArray& json, const Result& result,
                     const Plan& plan, const CertificateInfo& info, QString* error)
{
    // Both byte arrays are ready before the first write, so the PDF is composed before a file
    // changes. The JSON goes first: if the PDF then can't be written, the function returns false
    // and the new JSON stays in place.
    const QList<QPair<QString, QByteArray>> outputs{
        {base + QStringLiteral(".json"), json},
        {base + QStringLiteral(".pdf"), certificatePdf(result, plan, info)}};
    for (const auto& [name, bytes] : outputs) {
        // Whole or not at all, the earlier file kept on a failure.
        const QString failed = files::writeFile(name, bytes);
        // An empty text from writeFile() means success, otherwise it is the reason. `error` may be
        // null, and it is left untouched on success.
        if (!failed.isEmpty()) {
            if (error)
                *error = failed;
            return false;
        }
    }
    return true;
}

} // namespace verify
