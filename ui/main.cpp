#include <QApplication>
#include <QDirIterator>
#include <QIcon>
#include <optional>

#include "displayguard.h"
#include "form1.h"
#include "systemclock.h"

namespace {

// Every size of the icon that the program carries among its resources.
QIcon ProgramIcon() {
  QIcon icon;
  QDirIterator images(QStringLiteral(":/icons"), {QStringLiteral("*.png")}, QDir::Files,
                      QDirIterator::Subdirectories);
  while (images.hasNext()) icon.addFile(images.next());
  return icon;
}

}  // namespace

int main(int, char** argv) {
  // The program takes no command line: Qt sees the program's name and nothing else.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  std::optional<QApplication> app;
  {
    const clockwatch::DisplayGuard guard;
    app.emplace(qt_argc, qt_argv);
  }
  QApplication::setApplicationName(QStringLiteral("clockwatch"));
  // Ties the window to its desktop entry, and so to the launcher and the task bar, on Wayland.
  QApplication::setDesktopFileName(QStringLiteral(CLOCKWATCH_APP_ID));
  QApplication::setWindowIcon(ProgramIcon());

  const clockwatch::SystemClock clock;
  clockwatch::Form1 window(clock);
  window.show();
  return QApplication::exec();
}
