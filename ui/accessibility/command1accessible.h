#pragma once

#include <QAccessibleWidget>

class QPushButton;

namespace clockwatch {

// What a screen reader sees of the stopwatch's button: a push button named by its caption, as Qt
// shows any push button, whose description is the count on the face, read afresh each time it is
// asked for. With the focus on the button, "where am I" then gives the count as well as the
// caption. No change of the count is announced: it changes every second while the stopwatch runs.
class Command1Accessible final : public QAccessibleWidget {
 public:
  explicit Command1Accessible(QPushButton* button);

  QString text(QAccessible::Text t) const override;
  QAccessible::State state() const override;
  QStringList actionNames() const override;
  void doAction(const QString& action_name) override;

  // For QAccessible::installFactory: the interface of a Form1's push button, and nothing for
  // anything else (push buttons elsewhere keep Qt's own).
  static QAccessibleInterface* Factory(const QString& class_name, QObject* object);

 private:
  QPushButton* button() const;
};

}  // namespace clockwatch
