#include "clockfont.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>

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
  while (WidestClockTextWidth(font) > width && font.pointSizeF() - kPointStep >= kSmallestPoints) {
    font.setPointSizeF(font.pointSizeF() - kPointStep);
  }
  return font;
}

}  // namespace clockwatch
