/*
 * Takes the window's description from FaceText() at each query, unless one was set on the widget;
 * other texts come from the base class. Factory's class name check is what makes its cast valid.
 */
#include "accessibility/form1accessible.h"

#include "window/form1.h"

namespace clockwatch {

Form1Accessible::Form1Accessible(Form1* window) : QAccessibleWidget(window, QAccessible::Window) {}

QString Form1Accessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Description && widget()->accessibleDescription().isEmpty())
    return static_cast<const Form1*>(widget())->FaceText();
  return QAccessibleWidget::text(t);
}

QAccessibleInterface* Form1Accessible::Factory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(Form1::staticMetaObject.className()))
    return new Form1Accessible(static_cast<Form1*>(object));
  return nullptr;
}

}  // namespace clockwatch
