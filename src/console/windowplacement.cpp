/*
 * Works out in frame coordinates where a window fits beside the main one, then applies it to the
 * real widget. Position comes first, narrowing only if that position covers the port controls.
 */
#include "windowplacement.h"

#include "consolehost.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace placement
{

QPoint besidePosition(const QRect& main, const QSize& size, const QRect& area)
{
    int x = area.right() + 1 - size.width();
    if (main.right() + 1 + size.width() <= area.right() + 1)
        x = main.right() + 1;
    else if (main.left() - size.width() >= area.left())
        x = main.left() - size.width();
    const int y = std::min(main.top(), area.bottom() + 1 - size.height());
    // Clamping to left and top comes last, so an oversized window overhangs on the right or bottom
    // instead.
    return {std::max(x, area.left()), std::max(y, area.top())};
}

QRect besideGeometry(const QRect& main, const QSize& size, const QRect& area, int clearUntil,
                     int minimumWidth)
{
    QPoint at = besidePosition(main, size, area);
    QSize sized = size;
    const bool beside = at.x() > main.right() || at.x() + size.width() <= main.left();
    if (!beside && at.x() <= clearUntil) {
        // With area.right() 1919 and clearUntil 1500 the width is 419, so the left edge lands on
        // 1501, the first clear pixel.
        const int width = std::max(minimumWidth, area.right() - clearUntil);
        if (width < size.width()) {
            sized.setWidth(width);
            at.setX(std::max(area.right() + 1 - width, area.left()));
        }
    }
    return {at, sized};
}

void placeBeside(QWidget* window, const ConsoleHost* main)
{
    const QScreen* screen = main ? main->screen() : nullptr;
    if (!screen)
        return;
    // The frame's width is known once shown; before, the client size stands for it.
    const QSize frame = window->frameGeometry().size().expandedTo(window->size());
    const int border = frame.width() - window->width();
    const QRect ports = main->portControlsRect();
    // Without a valid port rectangle, only a window reaching left of the main frame gets narrowed.
    const int clearUntil = ports.isValid() ? main->mapToGlobal(ports.topRight()).x() + 4
                                           : main->frameGeometry().left() - 1;
    const QRect placed = besideGeometry(main->frameGeometry(), frame, screen->availableGeometry(),
                                        clearUntil, window->minimumSizeHint().width() + border);
    // resize() takes the client width, so the border comes off; move() takes the frame's corner.
    if (placed.width() != frame.width())
        window->resize(placed.width() - border, window->height());
    window->move(placed.topLeft());
}

} // namespace placement
