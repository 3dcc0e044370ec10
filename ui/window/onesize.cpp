#include "window/onesize.h"

#include <QEvent>
#include <QWidget>

#include "platformname.h"

namespace clockwatch {
namespace {

constexpr Qt::WindowStates kOtherSizes = Qt::WindowMaximized | Qt::WindowFullScreen;

// Before Qt 6.8, Qt on Wayland takes no size from a compositor beyond the window's least and most,
// so it answers a maximized state at the one size. weston 10 takes only frames of the maximized
// size from then on, and weighs a request to leave the state against the last frame's state, which
// was not maximized: it never lets the window out, and the window's next frame is a protocol error
// that ends the program.
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
constexpr bool kMaximizedAtOneSize = true;
#else
constexpr bool kMaximizedAtOneSize = false;
#endif

}  // namespace

OneSize::WhileLeaving OneSize::WhileLeavingOn(QStringView platform_name) {
  return IsWaylandPlatform(platform_name.toString().toStdString()) ? WhileLeaving::kStateSize
                                                                   : WhileLeaving::kAnySize;
}

OneSize::OneSize(QWidget* window, WhileLeaving while_leaving)
    : QObject(window), window_(window), while_leaving_(while_leaving) {
  window_->installEventFilter(this);
}

// Each is put right once the window system's change has been taken in: changed back from within
// its own event, the window system's state and Qt's would disagree. While the compositor holds the
// window maximized or full screen, the window must keep the size it was given there (on Wayland,
// any other is a protocol error that ends the program): its one size waits for the compositor's
// answer to leaving that state, which comes as a new size. On X11 it is asked for at once.
bool OneSize::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_ ||
      (event->type() != QEvent::WindowStateChange && event->type() != QEvent::Resize))
    return false;
  if (kMaximizedAtOneSize && while_leaving_ == WhileLeaving::kStateSize &&
      event->type() == QEvent::WindowStateChange &&
      (window_->windowState() & Qt::WindowMaximized)) {
    Remap();
    return false;
  }
  if (window_->windowState() & kOtherSizes) {
    QMetaObject::invokeMethod(this, &OneSize::LeaveMaximizedOrFullScreen, Qt::QueuedConnection);
    return false;
  }
  if (event->type() == QEvent::Resize) leaving_ = false;
  if (!leaving_ && window_->size() != window_->minimumSize())
    QMetaObject::invokeMethod(this, &OneSize::TakeOneSize, Qt::QueuedConnection);
  return false;
}

// A new window at the one size is the way out: the old one goes at once, before it draws again.
void OneSize::Remap() {
  window_->hide();
  window_->setWindowState(window_->windowState() & ~kOtherSizes);
  QMetaObject::invokeMethod(window_, &QWidget::show, Qt::QueuedConnection);
}

void OneSize::LeaveMaximizedOrFullScreen() {
  if (!(window_->windowState() & kOtherSizes)) return;
  leaving_ = while_leaving_ == WhileLeaving::kStateSize;
  window_->setWindowState(window_->windowState() & ~kOtherSizes);
}

// Only where the window has one size: while it is laid out it may have none yet.
void OneSize::TakeOneSize() {
  const QSize one = window_->minimumSize();
  if (one == window_->maximumSize() && window_->size() != one && !leaving_ &&
      !(window_->windowState() & kOtherSizes))
    window_->resize(one);
}

}  // namespace clockwatch
