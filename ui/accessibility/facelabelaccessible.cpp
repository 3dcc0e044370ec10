/*
 * Reads the name from the label's text at each query, so it can't go stale; an accessible name set
 * on the widget takes its place. Factory matches by class name, which makes its static_cast valid.
 */
#include "accessibility/facelabelaccessible.h"

#include "window/facelabel.h"

namespace clockwatch {

FaceLabelAccessible::FaceLabelAccessible(FaceLabel* label)
    : QAccessibleWidget(label, QAccessible::StaticText) {}

QString FaceLabelAccessible::text(QAccessible::Text t) const {
  if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
    return static_cast<const FaceLabel*>(widget())->text();
  return QAccessibleWidget::text(t);
}

QAccessibleInterface* FaceLabelAccessible::Factory(const QString& class_name, QObject* object) {
  if (class_name == QLatin1String(FaceLabel::staticMetaObject.className()))
    return new FaceLabelAccessible(static_cast<FaceLabel*>(object));
  return nullptr;
}

}  // namespace clockwatch
