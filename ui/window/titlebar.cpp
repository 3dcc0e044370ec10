#include "window/titlebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "window/closebox.h"
#include "window/gnomeframe.h"

namespace clockwatch {
namespace {

// GNOME's title bar, drawn as mutter draws it round an X11 window: the bar and a 1 px line beneath,
// the title in Cantarell Bold 11 where it is installed, the close box 4 px from the bar's right and
// the icon as far from its left; windows with 8 px rounded top corners.
constexpr int kSeparator = 1;
constexpr int kSide = 4;
constexpr int kIconSize = 16;
constexpr qreal kTitlePoints = 11;
constexpr qreal kCornerRadius = 8;
// The window's outline, a translucent black that darkens whatever is behind it, as GNOME's does.
constexpr int kBorder = 1;
constexpr int kOutlineAlpha = 60;

// A rectangle with its top corners rounded.
QPainterPath RoundedTop(const QRectF& rect, qreal radius) {
  QPainterPath path;
  path.setFillRule(Qt::WindingFill);
  path.addRoundedRect(rect, radius, radius);
  path.addRect(rect.adjusted(0, radius, 0, 0));
  return path.simplified();
}

QFont TitleFont(const QFont& base) {
  QFont font = base;
  font.setFamilies({QStringLiteral("Cantarell"), base.family()});
  font.setPointSizeF(kTitlePoints);
  font.setBold(true);
  return font;
}

}  // namespace

TitleBar::TitleBar(QWidget* window, QWidget* parent)
    : QWidget(parent), window_(window), close_(new CloseBox(this)) {
  // The rounded corners show what is behind the window.
  window_->setAttribute(Qt::WA_TranslucentBackground);
  window_->setContentsMargins(kBorder, kBorder, kBorder, kBorder);
  window_->installEventFilter(this);

  // Qt picks the colour group by whether the window is active, and repaints the bar and the close
  // box when that changes, since the groups differ.
  QPalette colours = palette();
  colours.setColor(QPalette::Active, QPalette::Window, QColor(kGnomeFrame.top));
  colours.setColor(QPalette::Inactive, QPalette::Window, QColor(kGnomeFrame.inactive_bar));
  colours.setColor(QPalette::Active, QPalette::WindowText, QColor(kGnomeFrame.title));
  colours.setColor(QPalette::Inactive, QPalette::WindowText, QColor(kGnomeFrame.inactive_title));
  setPalette(colours);
  setFont(TitleFont(font()));

  close_->setObjectName(QStringLiteral("closeBox"));
  // Only the stopwatch's button takes the keyboard focus.
  close_->setFocusPolicy(Qt::NoFocus);
  close_->setAccessibleName(QStringLiteral("閉じる"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(kSide, 0, kSide, kSeparator);
  row->addStretch();
  row->addWidget(close_);
  connect(close_, &CloseBox::clicked, window_, &QWidget::close);
  connect(window_, &QWidget::windowTitleChanged, this, [this] { update(); });
  connect(window_, &QWidget::windowIconChanged, this, [this] { update(); });
}

QSize TitleBar::sizeHint() const { return {0, kGnomeFrame.bar_height + kSeparator}; }

bool TitleBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Paint) PaintWindowEdge();
  return false;
}

// Beneath everything the window holds: its background, rounded at the top, and its outline, in
// the margin that the window keeps free of its contents.
void TitleBar::PaintWindowEdge() {
  QPainter painter(window_);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer(window_->rect());
  painter.fillPath(
      RoundedTop(outer.adjusted(kBorder, kBorder, -kBorder, -kBorder), kCornerRadius - kBorder),
      window_->palette().color(QPalette::Window));
  const qreal half = kBorder / 2.0;
  painter.strokePath(RoundedTop(outer.adjusted(half, half, -half, -half), kCornerRadius - half),
                     QPen(QColor(0, 0, 0, kOutlineAlpha), kBorder));
}

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int bar_height = height() - kSeparator;
  const bool active = isActiveWindow();
  const QPainterPath bar = RoundedTop(QRectF(0, 0, width(), bar_height), kCornerRadius - kBorder);
  if (active) {
    QLinearGradient fall(0, kGnomeFrame.highlight_rows, 0, bar_height);
    fall.setColorAt(0, QColor(kGnomeFrame.top));
    fall.setColorAt(1, QColor(kGnomeFrame.bottom));
    painter.fillPath(bar, fall);
  } else {
    painter.fillPath(bar, QColor(kGnomeFrame.inactive_bar));
  }
  if (kGnomeFrame.highlight_rows > 0) {
    painter.save();
    painter.setClipPath(bar);
    painter.fillRect(0, 0, width(), kGnomeFrame.highlight_rows,
                     QColor(active ? kGnomeFrame.highlight : kGnomeFrame.inactive_highlight));
    painter.restore();
  }
  painter.fillRect(0, bar_height, width(), kSeparator,
                   QColor(active ? kGnomeFrame.line : kGnomeFrame.inactive_line));
  const QRect icon(kSide + (close_->width() - kIconSize) / 2, (bar_height - kIconSize) / 2,
                   kIconSize, kIconSize);
  window_->windowIcon().paint(&painter, icon);
  // The title is centred in the whole bar, as GNOME centres it, clear of the icon and the box.
  const int clear = kSide + close_->width();
  const QRect title(clear, 0, width() - 2 * clear, bar_height);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(title, Qt::AlignCenter,
                   fontMetrics().elidedText(window_->windowTitle(), Qt::ElideRight, title.width()));
}

// The move starts once the pointer has been dragged, so that a click or a double-click leaves the
// window where it is; and only for a press on the bar itself. A press on the close box that is
// dragged off it comes here too (the box passes on the motion it has no use for), and is the
// box's to take back, not a move.
void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  press_position_ = event->position().toPoint();
  pressed_on_bar_ = true;
  event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  const bool dragged = (event->position().toPoint() - press_position_).manhattanLength() >=
                       QApplication::startDragDistance();
  if (!pressed_on_bar_ || !(event->buttons() & Qt::LeftButton) || !dragged ||
      window_->windowHandle() == nullptr)
    return QWidget::mouseMoveEvent(event);
  pressed_on_bar_ = false;
  window_->windowHandle()->startSystemMove();
  event->accept();
}

void TitleBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) pressed_on_bar_ = false;
  QWidget::mouseReleaseEvent(event);
}

// A double-click on a title bar maximizes the window on most desktops; this window has one size.
void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace clockwatch
