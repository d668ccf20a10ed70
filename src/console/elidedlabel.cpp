/*
 * Draws a label's text itself so that a text too long for its room is cut with "…" while QLabel
 * keeps the whole. The current width decides everything: the text is measured against it, giving
 * the line count, the cut and the drawn string. Changing the text, width or wrapping refits the
 * minimum height, through which the layout gives a wrapping label its extra lines.
 */
#include "elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(int hintCap, QWidget* parent) : QLabel(parent), m_hintCap(hintCap)
{
    // Measuring and painting both work on the raw characters, so markup must not be interpreted.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Without a width of its own it takes what the layout's stretch gives;
    // with one it keeps it and gives way only when the room runs out.
    setSizePolicy(hintCap > 0 ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                  QSizePolicy::Preferred);
}

void ElidedLabel::setWrapsWhole(bool wraps)
{
    m_wraps = wraps;
    fitHeight();
    update();
}

// QLabel's setText is not virtual: a call through a QLabel pointer skips the height fit.
void ElidedLabel::setText(const QString& text)
{
    QLabel::setText(text);
    fitHeight();
}

int ElidedLabel::wrappedHeight() const
{
    // At least 1 pixel wide, since a label not yet laid out may have no room; the height of 1 <<
    // 20 leaves the wrapping unbounded.
    const int width = qMax(1, contentsRect().width());
    return fontMetrics()
        .boundingRect(QRect(0, 0, width, 1 << 20), Qt::TextWordWrap, text())
        .height();
}

int ElidedLabel::lines() const
{
    if (!m_wraps || text().isEmpty() ||
        fontMetrics().horizontalAdvance(text()) <= contentsRect().width())
        return 1;
    const int line = fontMetrics().lineSpacing();
    // Rounds up: a height of 31 at a spacing of 15 gives (31 + 14) / 15 = 3 lines.
    return qMin(MaxLines, (wrappedHeight() + line - 1) / line);
}

void ElidedLabel::fitHeight()
{
    if (!m_wraps)
        return;
    const QMargins m = contentsMargins();
    // One line: the label's own height, as without wrapping.
    const int n = lines();
    const int height = n > 1 ? n * fontMetrics().lineSpacing() + m.top() + m.bottom() : 0;
    // A new minimum can cause a resize, which calls this again; an unchanged value ends the cycle.
    if (minimumHeight() != height)
        setMinimumHeight(height);
}

bool ElidedLabel::elided() const
{
    if (fontMetrics().horizontalAdvance(text()) <= contentsRect().width())
        return false;
    return !m_wraps || wrappedHeight() > MaxLines * fontMetrics().lineSpacing();
}

QString ElidedLabel::shownText() const
{
    if (!m_wraps || lines() == 1)
        return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
    if (!elided())
        return text();
    // Whole lines up to the last, which is cut with "…".
    QString shown = text();
    // Measured with the "…" attached, as it may itself wrap onto another line.
    while (!shown.isEmpty() && fontMetrics()
                                       .boundingRect(QRect(0, 0, contentsRect().width(), 1 << 20),
                                                     Qt::TextWordWrap, shown + QStringLiteral("…"))
                                       .height() > MaxLines * fontMetrics().lineSpacing())
        shown.chop(1);
    return shown + QStringLiteral("…");
}

QSize ElidedLabel::sizeHint() const
{
    const QSize full = QLabel::sizeHint();
    // With a cap of 330, a 500-pixel hint becomes 330 and a 120-pixel one stays.
    return {qMin(full.width(), m_hintCap), full.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QMargins m = contentsMargins();
    // Room for "…" at least, so that a cut text is seen to be cut.
    const int least = fontMetrics().horizontalAdvance(QStringLiteral("…")) + m.left() + m.right();
    return {least, QLabel::minimumSizeHint().height()};
}

bool ElidedLabel::event(QEvent* event)
{
    // Synced before QLabel handles the request, so the tip shown is current.
    if (event->type() == QEvent::ToolTip)
        syncToolTip();
    return QLabel::event(event);
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fitHeight();
    syncToolTip();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    syncToolTip();
    QPainter painter(this);
    const QRect room = contentsRect();
    const int flags = lines() > 1 ? Qt::TextWordWrap : Qt::TextSingleLine;
    style()->drawItemText(&painter, room, int(alignment()) | flags, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

void ElidedLabel::syncToolTip()
{
    const QString tip = elided() ? text() : QString();
    // Runs on each paint, so an unchanged tooltip is not set again.
    if (toolTip() != tip)
        setToolTip(tip);
}
