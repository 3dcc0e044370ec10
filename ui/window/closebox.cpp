#include "window/closebox.h"

#include <QPainter>

#include "window/gnomeframe.h"

namespace clockwatch {
namespace {

// GNOME's close box: a × of 1.5 px strokes 8 px across, on a round highlight under the pointer.
constexpr qreal kCrossHalf = 3.25;
constexpr qreal kStroke = 1.5;

}  // namespace

CloseBox::CloseBox(QWidget* parent) : QAbstractButton(parent) {
  // Repainted as the pointer comes and goes.
  setAttribute(Qt::WA_Hover);
  setFixedSize(sizeHint());
}

QSize CloseBox::sizeHint() const { return {kGnomeFrame.close_target, kGnomeFrame.close_target}; }

void CloseBox::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (isDown() || underMouse()) {
    painter.setPen(QColor::fromRgba(kGnomeFrame.ring));
    painter.setBrush(QColor(isDown() ? kGnomeFrame.pressed : kGnomeFrame.hover));
    painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
  }
  painter.setPen(QPen(palette().color(QPalette::WindowText), kStroke, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = QRectF(rect()).center();
  painter.drawLine(c + QPointF(-kCrossHalf, -kCrossHalf), c + QPointF(kCrossHalf, kCrossHalf));
  painter.drawLine(c + QPointF(-kCrossHalf, kCrossHalf), c + QPointF(kCrossHalf, -kCrossHalf));
}

}  // namespace clockwatch
