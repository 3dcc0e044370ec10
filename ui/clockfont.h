#pragma once

#include <QFont>

namespace clockwatch {

// The width, in pixels, of the widest text the clock can show in `font`.
qreal WidestClockTextWidth(const QFont& font);

// `font` where every clock text fits in `width` pixels at its size; otherwise the same face at the
// largest size, in quarter points, at which it does.
QFont FitClockFont(QFont font, int width);

}  // namespace clockwatch
