#include "clockfont.h"

#include <QFontMetricsF>
#include <QString>
#include <algorithm>

#include "clocktext.h"
#include "fontfit.h"

namespace clockwatch {
namespace {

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
  const auto sized = [&font](qreal points) {
    QFont at_size = font;
    at_size.setPointSizeF(points);
    return at_size;
  };
  // The text whose characters' advances add up to the most is the widest wherever the face does
  // not kern them.
  const QString likely_widest = LikelyWidestClockText(font);
  const auto likely_fits = [&sized, &likely_widest, width](double points) {
    return QFontMetricsF(sized(points)).horizontalAdvance(likely_widest) <= width;
  };
  const auto all_fit = [&sized, width](double points) {
    return WidestClockTextWidth(sized(points)) <= width;
  };
  font.setPointSizeF(FitPointSize(font.pointSizeF(), width,
                                  QFontMetricsF(font).horizontalAdvance(likely_widest), likely_fits,
                                  all_fit));
  return font;
}

}  // namespace clockwatch
