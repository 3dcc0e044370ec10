/*
 * Adds up single-character widths, for ranking texts and detecting kerning.
 */
#include "window/advances.h"

#include <QFontMetricsF>

namespace clockwatch {

qreal SumOfAdvances(const QFontMetricsF& metrics, QStringView text) {
  // Empty text gives 0.
  qreal sum = 0;
  for (const QChar c : text) sum += metrics.horizontalAdvance(c);
  return sum;
}

}  // namespace clockwatch
