#pragma once

#include <QStringView>

class QFontMetricsF;

namespace clockwatch {

// The sum of the advances of a text's characters, each looked up alone: the text's width wherever
// the face neither kerns nor joins them, without the shaping that measuring the whole text takes.
qreal SumOfAdvances(const QFontMetricsF& metrics, QStringView text);

}  // namespace clockwatch
