#include "titlebar.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

namespace clockwatch {
namespace {

constexpr int kHeight = 24;
constexpr int kIconSize = 16;
constexpr int kIconMargin = 4;
// A shade darker than the window, so that the bar reads as the window's frame.
constexpr int kDarkerPercent = 112;

}  // namespace

TitleBar::TitleBar(QWidget* window, QWidget* parent)
    : QWidget(parent), window_(window), close_(new QToolButton(this)) {
  close_->setObjectName(QStringLiteral("closeBox"));
  close_->setIcon(style()->standardIcon(QStyle::SP_TitleBarCloseButton));
  close_->setAutoRaise(true);
  close_->setFixedSize(kHeight, kHeight);
  // Only the stopwatch's button takes the keyboard focus.
  close_->setFocusPolicy(Qt::NoFocus);
  close_->setAccessibleName(QStringLiteral("閉じる"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  row->addWidget(close_);
  connect(close_, &QToolButton::clicked, window_, &QWidget::close);
  connect(window_, &QWidget::windowTitleChanged, this, [this] { update(); });
  connect(window_, &QWidget::windowIconChanged, this, [this] { update(); });
}

QSize TitleBar::sizeHint() const { return {0, kHeight}; }

void TitleBar::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().color(QPalette::Window).darker(kDarkerPercent));
  const QRect icon(kIconMargin, (height() - kIconSize) / 2, kIconSize, kIconSize);
  window_->windowIcon().paint(&painter, icon);
  // The title is centred in the whole bar, as window managers centre it.
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, window_->windowTitle());
}

// The move starts once the pointer has been dragged, so that a click or a double-click leaves the
// window where it is.
void TitleBar::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  press_position_ = event->position().toPoint();
  event->accept();
}

void TitleBar::mouseMoveEvent(QMouseEvent* event) {
  const bool dragged = (event->position().toPoint() - press_position_).manhattanLength() >=
                       QApplication::startDragDistance();
  if (!(event->buttons() & Qt::LeftButton) || !dragged || window_->windowHandle() == nullptr)
    return QWidget::mouseMoveEvent(event);
  window_->windowHandle()->startSystemMove();
  event->accept();
}

// A double-click on a title bar maximizes the window on most desktops; this window has one size.
void TitleBar::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }

}  // namespace clockwatch
