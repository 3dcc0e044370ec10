#include "window/onesize.h"

#include <QEvent>
#include <QWidget>

namespace clockwatch {
namespace {

constexpr Qt::WindowStates kOtherSizes = Qt::WindowMaximized | Qt::WindowFullScreen;

}  // namespace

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
  if (window_->windowState() & kOtherSizes) {
    QMetaObject::invokeMethod(this, &OneSize::LeaveMaximizedOrFullScreen, Qt::QueuedConnection);
    return false;
  }
  if (event->type() == QEvent::Resize) leaving_ = false;
  if (!leaving_ && window_->size() != window_->minimumSize())
    QMetaObject::invokeMethod(this, &OneSize::TakeOneSize, Qt::QueuedConnection);
  return false;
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
