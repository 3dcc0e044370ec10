#pragma once

#include <QAccessibleWidget>

namespace clockwatch {

class FaceLabel;

// What a screen reader sees of a FaceLabel: static text whose name is what it shows, as it sees a
// QLabel.
class FaceLabelAccessible final : public QAccessibleWidget {
 public:
  explicit FaceLabelAccessible(FaceLabel* label);

  QString text(QAccessible::Text t) const override;

  // For QAccessible::installFactory: the interface of a FaceLabel, and nothing for anything else.
  static QAccessibleInterface* Factory(const QString& class_name, QObject* object);
};

}  // namespace clockwatch
