#include "window/programicon.h"

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace clockwatch {
namespace {

// The icon's 16-unit grid and its colours, as in the SVG: a one-unit border around the window,
// and inside it the title bar with a light close box.
constexpr int kGrid = 16;
constexpr QRectF kBorder{1, 2, 14, 12};
constexpr QRectF kWindow{2, 3, 12, 10};
constexpr QRectF kTitleBar{2, 3, 12, 2};
constexpr QRectF kCloseBox{12, 3, 2, 1};
constexpr QRgb kWindowColour = 0xffffffff;
constexpr QRgb kTitleBarColour = 0xff1f5fbf;
constexpr QRgb kBorderColour = 0xff1b2b45;

}  // namespace

QImage ProgramIconImage(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.scale(qreal(size) / kGrid, qreal(size) / kGrid);
  painter.fillRect(kBorder, QColor::fromRgba(kBorderColour));
  painter.fillRect(kWindow, QColor::fromRgba(kWindowColour));
  painter.fillRect(kTitleBar, QColor::fromRgba(kTitleBarColour));
  painter.fillRect(kCloseBox, QColor::fromRgba(kWindowColour));
  return image;
}

QIcon ProgramIcon() {
  QIcon icon;
  for (const int size : {CLOCKWATCH_ICON_SIZES})
    icon.addPixmap(QPixmap::fromImage(ProgramIconImage(size)));
  return icon;
}

}  // namespace clockwatch
