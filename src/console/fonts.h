// The console's typeface. Its texts are laid out for 宋体 (SimSun); where that
// face is missing (Linux, most BSDs) the name is mapped to an installed CJK
// face so that Chinese glyphs render and keep their size.
#pragma once

#include <QFont>

namespace fonts
{

/// Maps "宋体" and "SimSun" to the first installed CJK face of a fixed
/// preference list (a Ming/serif face first, as 宋体 is one). Safe to call more
/// than once; needs a QGuiApplication. Where 宋体 itself is installed the
/// mapping is never consulted.
void installFontSubstitutions();

/// 宋体 at `points` points.
QFont songTi(qreal points, bool bold = false);

} // namespace fonts
