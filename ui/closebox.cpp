#include "closebox.h"

#include <QPainter>

namespace clockwatch {
namespace {

// GNOME's title buttons: a round 26 px target, and a × of 2 px strokes about 8 px across.
constexpr int kTarget = 26;
constexpr qreal kCrossHalf = 3.5;
constexpr qreal kStroke = 2;
// The highlight is lighter than the bar under the pointer, with a faint ring, and darker pressed.
constexpr int kHoverPercent = 108;
constexpr int kPressedPercent = 110;
constexpr int kRingAlpha = 30;

}  // namespace

CloseBox::CloseBox(QWidget* parent) : QAbstractButton(parent) {
  // Repainted as the pointer comes and goes.
  setAttribute(Qt::WA_Hover);
  setFixedSize(kTarget, kTarget);
}

QSize CloseBox::sizeHint() const { return {kTarget, kTarget}; }

void CloseBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QColor bar = palette().color(QPalette::Window);
  if (isDown() || underMouse()) {
    painter.setPen(QColor(0, 0, 0, kRingAlpha));
    painter.setBrush(isDown() ? bar.darker(kPressedPercent) : bar.lighter(kHoverPercent));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  painter.setPen(QPen(palette().color(QPalette::WindowText), kStroke, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = QRectF(rect()).center();
  painter.drawLine(c + QPointF(-kCrossHalf, -kCrossHalf), c + QPointF(kCrossHalf, kCrossHalf));
  painter.drawLine(c + QPointF(-kCrossHalf, kCrossHalf), c + QPointF(kCrossHalf, -kCrossHalf));
}

}  // namespace clockwatch
