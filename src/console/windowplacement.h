// Where a window of its own opens beside the main window: to its right, else
// to its left, where the whole window fits on the screen; else at the screen's
// right edge, narrowed where needed (never below the window's minimum width)
// so that the main window's port controls stay clear.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class ConsoleHost;
class QWidget;

namespace placement
{
/// Where a window of `size` (its frame included) opens beside the main
/// window's frame `main` on the screen's `area`, at its size: right of it,
/// else left of it, else at the area's right edge; never above or left of
/// the area.
QPoint besidePosition(const QRect& main, const QSize& size, const QRect& area);
/// The same keeping the screen x `clearUntil` (the port controls' right
/// edge) clear where neither side has room: the window narrowed down to
/// `minimumWidth`; its place and size, frame included.
QRect besideGeometry(const QRect& main, const QSize& size, const QRect& area, int clearUntil,
                     int minimumWidth);
/// Moves (and where needed narrows) `window`, shown, beside `main`'s window.
void placeBeside(QWidget* window, const ConsoleHost* main);
} // namespace placement
