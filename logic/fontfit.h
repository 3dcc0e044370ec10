#pragma once

#include <functional>

namespace clockwatch {

// Whether every clock text, or the one likely to be the widest, fits at a size in points.
using FitsAtSize = std::function<bool(double points)>;

// The size for the clock face: `design` where every text fits; otherwise the largest size, in
// quarter points below it, at which every text does (1 pt at the least). Measuring every text at a
// size costs far more than measuring one, so the search runs on the text likely to be the widest
// and measures every text only at the size it settles on, stepping down from there where another
// text turns out wider. It starts from `likely_width`, the likely text's width at the design size,
// as if text grew in proportion to its size.
double FitPointSize(double design, double width, double likely_width, const FitsAtSize& likely_fits,
                    const FitsAtSize& all_fit);

}  // namespace clockwatch
