#pragma once

#include <QIcon>
#include <QImage>

namespace clockwatch {

// The program's icon, a plain window with a coloured title bar, drawn as the SVG in data/icons
// draws it. Painting a few rectangles is quicker at start-up than decoding the PNGs, whose
// decoder alone takes milliseconds to load.
QImage ProgramIconImage(int size);

// The icon at each of the sizes that are installed as PNGs.
QIcon ProgramIcon();

}  // namespace clockwatch
