#pragma once

#include <QFont>

namespace clockwatch {

// The width, in pixels, of the widest text the clock can show in `font`: the widest of the 24
// hours, each with the two digits whose advances add up to the most as its minutes and seconds,
// which are the widest pair wherever the face does not kern digits.
qreal WidestClockTextWidth(const QFont& font);

// `font` where every clock text fits in `width` pixels at its size; otherwise the same face at the
// largest size, in quarter points, at which it does.
QFont FitClockFont(QFont font, int width);

}  // namespace clockwatch
