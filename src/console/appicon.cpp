/*
 * Paints the icon with shapes sized as fractions of the requested width, so one routine serves
 * every size. icon() calls pixmap() once per size, which redraws each picture instead of scaling
 * one down.
 */
#include "appicon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace appicon
{

QPixmap pixmap(int size)
{
    QPixmap pm(size, size);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = size;

    QLinearGradient tile(0, 0, s, s);
    tile.setColorAt(0, QColor(24, 78, 140));
    tile.setColorAt(1, QColor(32, 150, 140));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(QRectF(0, 0, s, s), s * 0.18, s * 0.18);

    // Module body with its four input terminals along the top edge.
    const QRectF body(s * 0.18, s * 0.30, s * 0.64, s * 0.52);
    p.setBrush(QColor(245, 247, 250));
    p.drawRoundedRect(body, s * 0.05, s * 0.05);
    p.setBrush(QColor(60, 66, 74));
    const qreal pin = s * 0.10;
    for (int i = 0; i < 4; ++i) {
        // The pins are spread evenly between margins of 0.05 s inside the body. At size 100 they
        // start at 23, 37.67, 52.33 and 67, and the last one ends at 77, five short of the body's
        // right edge at 82.
        const qreal x = body.left() + s * 0.05 + i * (body.width() - s * 0.10 - pin) / 3;
        p.drawRect(QRectF(x, body.top() - pin * 0.9, pin, pin));
    }
    // Status lamp.
    p.setBrush(QColor(40, 200, 90));
    p.drawEllipse(QPointF(body.right() - s * 0.12, body.bottom() - s * 0.12), s * 0.06, s * 0.06);
    // Display window.
    p.setBrush(QColor(24, 78, 140));
    p.drawRect(
        QRectF(body.left() + s * 0.07, body.top() + s * 0.10, body.width() * 0.55, s * 0.14));
    return pm;
}

QIcon icon()
{
    QIcon result;
    for (int size : {16, 24, 32, 48, 64, 128})
        result.addPixmap(pixmap(size));
    return result;
}

} // namespace appicon
