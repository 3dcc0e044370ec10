#pragma once

#include <QObject>

class QWidget;

namespace clockwatch {

// Keeps a top-level window of one size at that size. The window asks the window system for one
// size as both least and most, but a compositor may still maximize it, make it full screen, tile
// it or resize it, and some Qt releases take the size it sends. The window then leaves a maximized
// or full-screen state at once, and goes back to its one size after any other.
class OneSize final : public QObject {
  Q_OBJECT

 public:
  // `window`'s least and most size are its one size; it owns this.
  explicit OneSize(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void LeaveMaximizedOrFullScreen();
  void TakeOneSize();

  QWidget* window_;
  // Asked to leave a maximized or full-screen state, and not yet given a size since.
  bool leaving_ = false;
};

}  // namespace clockwatch
