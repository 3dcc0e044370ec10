#pragma once

#include <QWidget>

namespace clockwatch {

class CloseBox;

// The title bar the window draws itself where the Wayland compositor leaves title bars to its
// clients, drawn as GNOME's own title bars are: the window's icon, its title centred in bold, and
// a flat close box; the title and the box dimmed while the window is inactive. Dragging it moves
// the window. It has no minimize or maximize button, and neither a double-click nor anything else
// in it resizes the window.
//
// It also draws the window's edge, which the compositor does not draw either: rounded top corners
// and a thin dark outline that sets the window apart from what is behind it.
class TitleBar final : public QWidget {
  Q_OBJECT

 public:
  // `window` is the frameless top-level window it stands for, not yet shown, and must outlive it.
  TitleBar(QWidget* window, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void PaintWindowEdge();

  QWidget* window_;
  CloseBox* close_;
  QPoint press_position_;
  bool pressed_on_bar_ = false;
};

}  // namespace clockwatch
