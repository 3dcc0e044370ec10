/*
 * Answers a screen reader's queries from the button itself at the time of asking, keeping no copy
 * of caption, count or state. Factory makes the interface only for a button inside a Form1, which
 * is what lets text() cast the button's window unchecked.
 */
#include "accessibility/command1accessible.h"

#include <QPushButton>

#include "window/form1.h"

namespace clockwatch {

Command1Accessible::Command1Accessible(QPushButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

QPushButton* Command1Accessible::button() const { return static_cast<QPushButton*>(widget()); }

QString Command1Accessible::text(QAccessible::Text t) const {
  // A name or description set on the widget itself wins: the base class returns it.
  if (t == QAccessible::Name && button()->accessibleName().isEmpty()) return button()->text();
  if (t == QAccessible::Description && button()->accessibleDescription().isEmpty())
    return static_cast<const Form1*>(button()->window())->FaceText();
  return QAccessibleWidget::text(t);
}

QAccessible::State Command1Accessible::state() const {
  QAccessible::State state = QAccessibleWidget::state();
  state.pressed = button()->isDown();
  return state;
}

QStringList Command1Accessible::actionNames() const {
  return QStringList(pressAction()) + QAccessibleWidget::actionNames();
}

void Command1Accessible::doAction(const QString& action_name) {
  if (action_name == pressAction()) {
    // animateClick() returns at once and clicks a moment later, so the caller doesn't wait for the
    // click's handlers.
    if (button()->isEnabled()) button()->animateClick();
    return;
  }
  QAccessibleWidget::doAction(action_name);
}

QAccessibleInterface* Command1Accessible::Factory(const QString& class_name, QObject* object) {
  if (class_name != QLatin1String(QPushButton::staticMetaObject.className())) return nullptr;
  // Asked for while the button is being made, before it has its name: the window's one push
  // button is Command1.
  auto* button = static_cast<QPushButton*>(object);
  // Null here leaves a push button in another window to Qt's own interface.
  if (qobject_cast<Form1*>(button->window()) == nullptr) return nullptr;
  return new Command1Accessible(button);
}

}  // namespace clockwatch
