// The splash screen's picture, drawn in code so that the program carries no
// image files.
#pragma once

#include <QPixmap>

namespace splashpicture
{

constexpr int Width = 800;
constexpr int Height = 641;

/// The product picture, Width × Height pixels.
QPixmap draw();

} // namespace splashpicture
