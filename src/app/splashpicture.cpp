/*
 * Paints the splash picture in fixed pixel coordinates, from back to front: background, then the
 * module on its rail, then the texts at the left. The three steps share one painter, and pen,
 * brush and font carry over from one to the next, so each step sets what it needs before drawing.
 * Captions are translated while they are painted, so the language has to be set before draw() is
 * called.
 */
#include "splashpicture.h"

#include "fonts.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

namespace splashpicture
{

namespace
{

// The 9 points only serve to get the font; the pixel size replaces them, so the text keeps fitting
// the fixed layout whatever the screen's resolution.
QFont pixelFont(int pixels, bool bold = false)
{
    QFont font = fonts::songTi(9, bold);
    font.setPixelSize(pixels);
    return font;
}

void drawBackground(QPainter& p)
{
    QLinearGradient sky(0, 0, Width, Height);
    sky.setColorAt(0.0, QColor(10, 34, 64));
    sky.setColorAt(0.6, QColor(16, 74, 104));
    sky.setColorAt(1.0, QColor(22, 118, 122));
    p.fillRect(QRect(0, 0, Width, Height), sky);

    // Faint traces, as on a circuit board.
    p.setPen(QPen(QColor(255, 255, 255, 18), 1));
    for (int x = 20; x < Width; x += 40)
        p.drawLine(x, 0, x, Height);
    for (int y = 20; y < Height; y += 40)
        p.drawLine(0, y, Width, y);

    // The outer stop is the same colour with alpha 0, so the glow fades out without an edge and
    // leaves the rest of the picture as it was.
    QRadialGradient glow(QPointF(590, 300), 300);
    glow.setColorAt(0, QColor(120, 220, 230, 70));
    glow.setColorAt(1, QColor(120, 220, 230, 0));
    p.fillRect(QRect(0, 0, Width, Height), glow);
}

void drawModule(QPainter& p)
{
    // DIN rail behind the module.
    const QRectF rail(400, 286, 380, 34);
    // The gradient uses the rail's own coordinates and has to follow if the rail is moved.
    QLinearGradient metal(rail.topLeft(), rail.bottomLeft());
    metal.setColorAt(0, QColor(210, 214, 220));
    metal.setColorAt(0.5, QColor(150, 156, 164));
    metal.setColorAt(1, QColor(200, 204, 210));
    p.setPen(Qt::NoPen);
    p.setBrush(metal);
    p.drawRect(rail);

    const QRectF body(500, 130, 180, 350);
    p.setBrush(QColor(0, 0, 0, 70)); // shadow
    p.drawRoundedRect(body.translated(8, 10), 12, 12);
    QLinearGradient shell(body.topLeft(), body.topRight());
    shell.setColorAt(0, QColor(236, 239, 243));
    shell.setColorAt(1, QColor(196, 202, 210));
    p.setBrush(shell);
    p.drawRoundedRect(body, 12, 12);

    // Terminal blocks, four screws each, top and bottom.
    for (qreal top : {body.top() - 14, body.bottom() - 30}) {
        // The body spans 130 to 480, so the blocks start at 116 and 450, and each stands out 14
        // pixels beyond its end of the body.
        const QRectF block(body.left() + 14, top, body.width() - 28, 44);
        p.setBrush(QColor(30, 130, 80));
        p.drawRoundedRect(block, 6, 6);
        for (int i = 0; i < 4; ++i) {
            // The first and last screws sit 20 pixels inside the block's ends: with a block from
            // 514 to 666, the centres are at 534, 571.3, 608.7 and 646.
            const QPointF c(block.left() + 20 + i * (block.width() - 40) / 3, block.center().y());
            p.setBrush(QColor(190, 196, 204));
            p.drawEllipse(c, 9, 9);
            p.setPen(QPen(QColor(90, 96, 104), 2));
            p.drawLine(c + QPointF(-6, 0), c + QPointF(6, 0));
            // The outline is switched off again, or the next screw and block would be drawn with
            // the slot's pen.
            p.setPen(Qt::NoPen);
        }
    }

    // Front label with the type, and one lamp per channel.
    const QRectF front(body.left() + 22, body.top() + 60, body.width() - 44, 200);
    p.setBrush(QColor(18, 52, 92));
    p.drawRoundedRect(front, 6, 6);
    p.setPen(QColor(255, 255, 255));
    p.setFont(pixelFont(26, true));
    p.drawText(QRectF(front.left(), front.top() + 14, front.width(), 34), Qt::AlignCenter,
               QStringLiteral("TK40-M"));
    p.setFont(pixelFont(13));
    p.setPen(QColor(170, 210, 235));
    p.drawText(QRectF(front.left(), front.top() + 50, front.width(), 20), Qt::AlignCenter,
               QStringLiteral("4CH · RS-485"));
    for (int ch = 0; ch < 4; ++ch) {
        // The front starts at 190, so the rows are at 282, 308, 334 and 360, inside its lower edge
        // at 390.
        const qreal y = front.top() + 92 + ch * 26;
        p.setPen(Qt::NoPen);
        // Only the first channel's lamp is drawn bright.
        p.setBrush(ch == 0 ? QColor(60, 230, 110) : QColor(50, 120, 80));
        p.drawEllipse(QPointF(front.left() + 30, y), 6, 6);
        p.setPen(QColor(220, 230, 240));
        p.setFont(pixelFont(13));
        p.drawText(QRectF(front.left() + 46, y - 10, 80, 20), Qt::AlignVCenter | Qt::AlignLeft,
                   QStringLiteral("CH%1").arg(ch + 1));
    }
    p.setPen(Qt::NoPen);
}

void drawTexts(QPainter& p)
{
    p.setPen(QColor(255, 255, 255));
    p.setFont(pixelFont(72, true));
    p.drawText(QRect(48, 120, 420, 90), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TK40-M"));

    p.setFont(pixelFont(30, true));
    p.drawText(QRect(52, 214, 420, 44), Qt::AlignLeft | Qt::AlignVCenter,
               QCoreApplication::translate("SplashPicture", "四通道变送模块"));
    p.setFont(pixelFont(24));
    p.setPen(QColor(180, 225, 240));
    p.drawText(QRect(52, 262, 420, 36), Qt::AlignLeft | Qt::AlignVCenter,
               QCoreApplication::translate("SplashPicture", "调试软件"));

    p.setPen(QPen(QColor(90, 200, 210), 3));
    p.drawLine(52, 312, 300, 312);

    p.setPen(QColor(215, 232, 244));
    p.setFont(pixelFont(17));
    const QStringList lines{
        QCoreApplication::translate("SplashPicture", "热电阻  PT100 · PT1000"),
        QCoreApplication::translate("SplashPicture", "热电偶  K · J · R · S · T · E · B · N"),
        QCoreApplication::translate("SplashPicture", "信号    mV · V · mA"),
        QCoreApplication::translate("SplashPicture", "Modbus RTU 从站"),
    };
    int y = 334;
    for (const QString& line : lines) {
        p.drawText(QRect(52, y, 420, 26), Qt::AlignLeft | Qt::AlignVCenter, line);
        // Rows start at 334, 366, 398 and 430; each is 26 high, which leaves 6 pixels between
        // them.
        y += 32;
    }
}

} // namespace

// Needs a running GUI application, as every QPixmap does. A new pixmap has undefined content, so
// the background, which fills the whole area, must be painted first.
QPixmap draw()
{
    QPixmap picture(Width, Height);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawBackground(p);
    drawModule(p);
    drawTexts(p);
    return picture;
}

} // namespace splashpicture
