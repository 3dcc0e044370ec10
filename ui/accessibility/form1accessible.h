#pragma once

#include <QAccessibleWidget>

namespace clockwatch {

class Form1;

// What a screen reader sees of the window: a frame whose description is what the face shows, read
// afresh each time it is asked for. A screen reader speaks a window's description when the window
// becomes active, when the focus comes back to it and at "where am I", so the user hears the time
// or the count with the title. No change of it is announced: the face changes every second, and a
// screen reader would speak each change of the focused window's description.
class Form1Accessible final : public QAccessibleWidget {
 public:
  explicit Form1Accessible(Form1* window);

  QString text(QAccessible::Text t) const override;

  // For QAccessible::installFactory: the interface of a Form1, and nothing for anything else.
  static QAccessibleInterface* Factory(const QString& class_name, QObject* object);
};

}  // namespace clockwatch
