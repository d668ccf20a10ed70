// The console's window icon, drawn in code: a four-terminal module on a
// blue-green tile.
#pragma once

#include <QIcon>
#include <QPixmap>

namespace appicon
{

/// The icon at the usual window and task-bar sizes.
QIcon icon();
/// One square rendering of the icon, `size` pixels wide.
QPixmap pixmap(int size);

} // namespace appicon
