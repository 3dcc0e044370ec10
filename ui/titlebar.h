#pragma once

#include <QWidget>

class QToolButton;

namespace clockwatch {

// The title bar the window draws itself where the Wayland compositor leaves title bars to its
// clients: the window's icon and title, and a close box. Dragging it moves the window. It has no
// minimize or maximize button, and neither a double-click nor anything else in it resizes the
// window.
class TitleBar final : public QWidget {
  Q_OBJECT

 public:
  // `window` is the top-level window it stands for, and must outlive it.
  TitleBar(QWidget* window, QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  QWidget* window_;
  QToolButton* close_;
  QPoint press_position_;
};

}  // namespace clockwatch
