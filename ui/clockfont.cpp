#include "clockfont.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>
#include <cmath>

#include "clocktext.h"

namespace clockwatch {
namespace {

// Sizes are tried a quarter point apart, the finest step the design's own sizes use.
constexpr qreal kPointStep = 0.25;
constexpr qreal kSmallestPoints = 1.0;

}  // namespace

qreal WidestClockTextWidth(const QFont& font) {
  const QFontMetricsF metrics(font);
  // Minutes and seconds draw the same two digits, so one widest pair serves both; the hour and
  // am/pm are tried in full, in every one of the 24 hours.
  int widest_pair = 0;
  qreal widest_pair_width = -1;
  for (int value = 0; value < 60; ++value) {
    const qreal width = metrics.horizontalAdvance(QString::asprintf("%02d", value));
    if (width > widest_pair_width) {
      widest_pair_width = width;
      widest_pair = value;
    }
  }
  qreal widest = 0;
  for (int hour = 0; hour < 24; ++hour) {
    const std::string text = ClockText({hour, widest_pair, widest_pair});
    widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(text)));
  }
  return widest;
}

QFont FitClockFont(QFont font, int width) {
  const qreal design = font.pointSizeF();
  const qreal widest = WidestClockTextWidth(font);
  if (widest <= width) return font;
  const auto fits = [&font, width](qreal points) {
    QFont sized = font;
    sized.setPointSizeF(points);
    return WidestClockTextWidth(sized) <= width;
  };
  // Every size measured costs the loading of a font, so start where text that grows in proportion
  // to its size would just fit, and step from there to the largest size that truly does.
  const qreal guess = std::floor(design * width / widest / kPointStep) * kPointStep;
  qreal points = std::clamp(guess, kSmallestPoints, design - kPointStep);
  while (points - kPointStep >= kSmallestPoints && !fits(points)) points -= kPointStep;
  while (points + kPointStep < design && fits(points + kPointStep)) points += kPointStep;
  font.setPointSizeF(points);
  return font;
}

}  // namespace clockwatch
