#include <QApplication>
#include <optional>

#include "displayguard.h"
#include "form1.h"
#include "systemclock.h"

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

  const clockwatch::SystemClock clock;
  clockwatch::Form1 window(clock);
  window.show();
  return QApplication::exec();
}
