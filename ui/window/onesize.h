#pragma once

#include <QObject>
#include <QStringView>

class QWidget;

namespace clockwatch {

// Keeps a top-level window of one size at that size. The window asks the window system for one
// size as both least and most, but a compositor may still maximize it, make it full screen, tile
// it or resize it, and some Qt releases take the size it sends. The window then leaves a maximized
// or full-screen state at once (as a new window, where the compositor would not let it out), and
// goes back to its one size after any other.
class OneSize final : public QObject {
  Q_OBJECT

 public:
  // The sizes the window system allows between the window's request to leave a maximized or
  // full-screen state and its answer.
  enum class WhileLeaving {
    // X11: any. A size is a request to the window manager, which weighs it after the request to
    // leave; it need not answer with a size of its own (sway may keep the state's).
    kAnySize,
    // Wayland: only the state's (any other is a protocol error that ends the program). The answer
    // comes as a new size.
    kStateSize,
  };

  // What the window system of Qt's platform `platform_name` allows.
  static WhileLeaving WhileLeavingOn(QStringView platform_name);

  // `window`'s least and most size are its one size; it owns this.
  OneSize(QWidget* window, WhileLeaving while_leaving);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Remap();
  void LeaveMaximizedOrFullScreen();
  void TakeOneSize();

  QWidget* window_;
  WhileLeaving while_leaving_;
  // Asked to leave a maximized or full-screen state, and not yet given a size since.
  bool leaving_ = false;
};

}  // namespace clockwatch
