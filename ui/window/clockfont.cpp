#include "window/clockfont.h"

#include <QFontMetricsF>
#include <QString>
#include <QStringList>
#include <algorithm>

#include "clocktext.h"
#include "fontfit.h"
#include "window/advances.h"

namespace clockwatch {
namespace {

// The clock texts that can be the widest: minutes and seconds draw the same two digits, so the
// pair whose advances add up to the most serves both, in each of the 24 hours.
QStringList CandidateClockTexts(const QFontMetricsF& metrics) {
  int widest_pair = 0;
  qreal widest_pair_advances = -1;
  for (int value = 0; value < 60; ++value) {
    const qreal sum = SumOfAdvances(metrics, QString::asprintf("%02d", value));
    if (sum > widest_pair_advances) {
      widest_pair_advances = sum;
      widest_pair = value;
    }
  }
  QStringList texts;
  for (int hour = 0; hour < 24; ++hour)
    texts.append(QString::fromStdString(ClockText({hour, widest_pair, widest_pair})));
  return texts;
}

// Of those, the one whose characters' advances add up to the most.
QString LikelyWidestClockText(const QFont& font) {
  const QFontMetricsF metrics(font);
  QString widest;
  qreal widest_advances = -1;
  for (const QString& text : CandidateClockTexts(metrics)) {
    const qreal sum = SumOfAdvances(metrics, text);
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
  qreal widest = 0;
  for (const QString& text : CandidateClockTexts(metrics))
    widest = std::max(widest, metrics.horizontalAdvance(text));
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
