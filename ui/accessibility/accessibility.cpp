/*
 * Registers one factory per widget class with Qt, which asks them for an accessible interface;
 * each returns null for classes it doesn't serve.
 */
#include "accessibility/accessibility.h"

#include <QAccessible>

#include "accessibility/command1accessible.h"
#include "accessibility/facelabelaccessible.h"
#include "accessibility/form1accessible.h"

namespace clockwatch {

void InstallAccessibility() {
  QAccessible::installFactory(Form1Accessible::Factory);
  QAccessible::installFactory(Command1Accessible::Factory);
  QAccessible::installFactory(FaceLabelAccessible::Factory);
}

}  // namespace clockwatch
