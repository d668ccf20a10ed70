#include "elidedlabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(int hintCap, QWidget* parent) : QLabel(parent), m_hintCap(hintCap)
{
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Without a width of its own it takes what the layout's stretch gives;
    // with one it keeps it and gives way only when the room runs out.
    setSizePolicy(hintCap > 0 ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                  QSizePolicy::Preferred);
}

bool ElidedLabel::elided() const
{
    return fontMetrics().horizontalAdvance(text()) > contentsRect().width();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::sizeHint() const
{
    const QSize full = QLabel::sizeHint();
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
    if (event->type() == QEvent::ToolTip)
        syncToolTip();
    return QLabel::event(event);
}

void ElidedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    syncToolTip();
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    syncToolTip();
    QPainter painter(this);
    const QRect room = contentsRect();
    style()->drawItemText(&painter, room, int(alignment()) | Qt::TextSingleLine, palette(),
                          isEnabled(), shownText(), foregroundRole());
}

void ElidedLabel::syncToolTip()
{
    const QString tip = elided() ? text() : QString();
    if (toolTip() != tip)
        setToolTip(tip);
}
