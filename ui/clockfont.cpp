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

// The clock text whose characters' advances in `font` add up to the most: single characters
// looked up, rather than eighty texts shaped.
QString LikelyWidestClockText(const QFont& font) {
  const QFontMetricsF metrics(font);
  const auto advances = [&metrics](const QString& text) {
    qreal sum = 0;
    for (const QChar c : text) sum += metrics.horizontalAdvance(c);
    return sum;
  };
  int widest_pair = 0;
  qreal widest_pair_advances = -1;
  for (int value = 0; value < 60; ++value) {
    const qreal sum = advances(QString::asprintf("%02d", value));
    if (sum > widest_pair_advances) {
      widest_pair_advances = sum;
      widest_pair = value;
    }
  }
  QString widest;
  qreal widest_advances = -1;
  for (int hour = 0; hour < 24; ++hour) {
    const QString text = QString::fromStdString(ClockText({hour, widest_pair, widest_pair}));
    const qreal sum = advances(text);
    if (sum > widest_advances) {
      widest_advances = sum;
      widest = text;
    }
  }
  return widest;
}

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
  // Measuring a size shapes some eighty texts. One text that does not fit proves a size too large,
  // and the text whose characters' advances add up to the most is the widest wherever the face
  // does not kern them: sizes too large are rejected on it alone.
  const QString likely_widest = LikelyWidestClockText(font);
  const auto fits = [&font, &likely_widest, width](qreal points) {
    QFont sized = font;
    sized.setPointSizeF(points);
    return QFontMetricsF(sized).horizontalAdvance(likely_widest) <= width &&
           WidestClockTextWidth(sized) <= width;
  };
  if (fits(design)) return font;
  // Every size measured costs the loading of a font, so start where text that grows in proportion
  // to its size would just fit, and step from there to the largest size that truly does.
  const qreal likely_width = QFontMetricsF(font).horizontalAdvance(likely_widest);
  const qreal guess = std::floor(design * width / likely_width / kPointStep) * kPointStep;
  qreal points = std::clamp(guess, kSmallestPoints, design - kPointStep);
  while (points - kPointStep >= kSmallestPoints && !fits(points)) points -= kPointStep;
  while (points + kPointStep < design && fits(points + kPointStep)) points += kPointStep;
  font.setPointSizeF(points);
  return font;
}

}  // namespace clockwatch
