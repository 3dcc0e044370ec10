#include "titlebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

#include "closebox.h"

namespace clockwatch {
namespace {

// GNOME's title bar: 36 px and a 1 px line beneath, the title in Cantarell Bold 11 where it is
// installed, the buttons 5 px from the bar's edges; windows with 8 px rounded top corners.
constexpr int kHeight = 37;
constexpr int kSeparator = 1;
constexpr int kSide = 5;
constexpr int kIconSize = 16;
constexpr qreal kTitlePoints = 11;
constexpr qreal kCornerRadius = 8;
// The window's outline, a translucent black that darkens whatever is behind it, as GNOME's does.
constexpr int kBorder = 1;
constexpr int kOutlineAlpha = 60;
// The active bar a shade darker than the window, and the line beneath it darker still; the
// inactive bar is the window's colour, its title and close box half way to it.
constexpr int kDarkerPercent = 107;
constexpr int kSeparatorPercent = 125;
constexpr qreal kDimmedTitle = 0.5;

QColor Mix(const QColor& from, const QColor& to, qreal part) {
  return QColor::fromRgbF(from.redF() + (to.redF() - from.redF()) * part,
                          from.greenF() + (to.greenF() - from.greenF()) * part,
                          from.blueF() + (to.blueF() - from.blueF()) * part);
}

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
  const QColor window_colour = colours.color(QPalette::Active, QPalette::Window);
  colours.setColor(QPalette::Active, QPalette::Window, window_colour.darker(kDarkerPercent));
  colours.setColor(QPalette::Inactive, QPalette::Window, window_colour);
  colours.setColor(
      QPalette::Inactive, QPalette::WindowText,
      Mix(colours.color(QPalette::Active, QPalette::WindowText), window_colour, kDimmedTitle));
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

QSize TitleBar::sizeHint() const { return {0, kHeight}; }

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
  const QColor bar = palette().color(QPalette::Window);
  painter.fillPath(RoundedTop(QRectF(0, 0, width(), bar_height), kCornerRadius - kBorder), bar);
  painter.fillRect(0, bar_height, width(), kSeparator,
                   palette().color(QPalette::Active, QPalette::Window).darker(kSeparatorPercent));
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
