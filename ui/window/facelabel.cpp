#include "window/facelabel.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "window/advances.h"

namespace clockwatch {
namespace {

constexpr int kAlignment = Qt::AlignCenter;
// Antialiasing reaches a pixel past a glyph's ink, and the centred origin is rounded.
constexpr qreal kInkMargin = 2;

// The shaped width of `text`, and whether its characters' advances alone add up to it.
std::pair<qreal, bool> Measure(const QFontMetricsF& metrics, const QString& text) {
  const qreal width = metrics.horizontalAdvance(text);
  return {width, SumOfAdvances(metrics, text) == width};
}

}  // namespace

FaceLabel::FaceLabel(const QString& text, QWidget* parent) : QWidget(parent), text_(text) {
  // The label paints its own background, so a repaint of it paints nothing beneath it.
  setAutoFillBackground(true);
}

// Measuring loads the font at its size. Hidden, the label has nothing to paint again, so it
// measures nothing until it is shown: the window is handed to the window system sooner.
void FaceLabel::setText(const QString& text) {
  if (text == text_) return;
  if (isVisible()) {
    const QFontMetricsF metrics(font());
    if (!text_measured_) std::tie(text_width_, text_unkerned_) = Measure(metrics, text_);
    const auto [width, unkerned] = Measure(metrics, text);
    const QRect changed = ChangedRect(metrics, text, width, unkerned);
    text_ = text;
    text_width_ = width;
    text_unkerned_ = unkerned;
    text_measured_ = true;
    repaint(changed);
  } else {
    text_ = text;
    text_measured_ = false;
  }
  if (accessibleName().isEmpty()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
}

QRect FaceLabel::ChangedRect(const QFontMetricsF& metrics, const QString& text, qreal width,
                             bool unkerned) const {
  // Where both texts are the same width, centring puts them at the same origin; where each is laid
  // out by its characters' advances alone, the characters they share are drawn where they were.
  if (text.size() != text_.size() || width != text_width_ || !text_unkerned_ || !unkerned)
    return rect();
  qsizetype first = 0;
  while (first < text.size() && text[first] == text_[first]) ++first;
  if (first == text.size()) return {};
  qsizetype end = text.size();
  while (text[end - 1] == text_[end - 1]) --end;

  qreal left = (this->width() - width) / 2 + SumOfAdvances(metrics, QStringView(text).left(first));
  qreal right = left + SumOfAdvances(metrics, QStringView(text).sliced(first, end - first));
  for (const QString* shown : {&text_, &text}) {
    // Ink that overhangs the changed characters' advances, on either side.
    left = std::min(left, left + metrics.leftBearing(shown->at(first)));
    right = std::max(right, right - metrics.rightBearing(shown->at(end - 1)));
  }
  const int x = static_cast<int>(std::floor(left - kInkMargin));
  const int x_end = static_cast<int>(std::ceil(right + kInkMargin));
  return QRect(x, 0, x_end - x, height()).intersected(rect());
}

void FaceLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), kAlignment | Qt::TextForceLeftToRight, palette(),
                        isEnabled(), text_, foregroundRole());
}

void FaceLabel::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) text_measured_ = false;
  QWidget::changeEvent(event);
}

}  // namespace clockwatch
