#pragma once

#include <QString>
#include <QWidget>

class QFontMetricsF;

namespace clockwatch {

// One line of text centred in a fixed rectangle, drawn as a QLabel draws it, for text that changes
// every second: only the characters that changed are painted again, at once rather than on the next
// pass of the event loop. The clock's face changes a digit or two a second; laying out, repainting
// and sending the whole label each time was most of what a tick cost.
class FaceLabel final : public QWidget {
  Q_OBJECT

 public:
  explicit FaceLabel(const QString& text, QWidget* parent = nullptr);

  QString text() const { return text_; }
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The part of the label that differs between the text shown and `text`, `width` wide and, where
  // `unkerned`, laid out by its characters' advances alone.
  QRect ChangedRect(const QFontMetricsF& metrics, const QString& text, qreal width,
                    bool unkerned) const;

  QString text_;
  // The shaped width of text_, and whether it is the sum of its characters' advances (no kerning
  // or ligature moved them); both hold only while text_measured_.
  qreal text_width_ = 0;
  bool text_unkerned_ = false;
  bool text_measured_ = false;
};

}  // namespace clockwatch
