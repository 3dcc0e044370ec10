#include "fontfit.h"

#include <algorithm>
#include <cmath>

namespace clockwatch {
namespace {

// Sizes are tried a quarter point apart, the finest step the design's own sizes use.
constexpr double kPointStep = 0.25;
constexpr double kSmallestPoints = 1.0;

}  // namespace

double FitPointSize(double design, double width, double likely_width, const FitsAtSize& likely_fits,
                    const FitsAtSize& all_fit) {
  if (likely_fits(design) && all_fit(design)) return design;
  // Every size tried costs the loading of a font, so the search starts near the answer.
  const double guess = std::floor(design * width / likely_width / kPointStep) * kPointStep;
  double points = std::clamp(guess, kSmallestPoints, design - kPointStep);
  while (points - kPointStep >= kSmallestPoints && !likely_fits(points)) points -= kPointStep;
  while (points + kPointStep < design && likely_fits(points + kPointStep)) points += kPointStep;
  while (points - kPointStep >= kSmallestPoints && !all_fit(points)) points -= kPointStep;
  return points;
}

}  // namespace clockwatch
