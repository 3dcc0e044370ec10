#pragma once

#include <QAbstractButton>

namespace clockwatch {

// The title bar's close box, drawn as GNOME's title bars draw theirs: a flat ×, on a round
// highlight while the pointer is over it or it is pressed. It draws in its palette's window text
// colour, so that it dims with the title in an inactive window.
class CloseBox final : public QAbstractButton {
  Q_OBJECT

 public:
  explicit CloseBox(QWidget* parent);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace clockwatch
