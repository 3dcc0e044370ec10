#include <QApplication>

#include "accessibility/accessibility.h"
#include "failedstart/failedstarthandler.h"
#include "platform/secondticker.h"
#include "platform/shorttimeslice.h"
#include "systemclock.h"
#include "window/form1.h"
#include "window/programicon.h"

int main(int, char** argv) {
  // The program takes no command line: Qt sees the program's name and nothing else.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  // On X11, Qt hands each repaint to the server through shared memory and then waits for the
  // server's completion event, which wakes its event thread and the main thread again: four
  // wake-ups a second where the tick needs one. The label is a few kilobytes; sent plainly over
  // the socket it looks the same.
  qputenv("QT_XCB_NO_MITSHM", "1");
  // Qt 6.4 joins the accessibility bus only where the bus publishes its address on the X root
  // window, or where a screen reader already runs when the bus appears: it asks that once and
  // never listens for the answer to change. A screen reader started later (on Wayland, say) would
  // never find the program. Always on, the program joins the bus as GTK programs do; Qt sends
  // nothing over it until an assistive technology registers for events.
  if (!qEnvironmentVariableIsSet("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"))
    qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
  clockwatch::FailedStartHandler failed_start;
  const QApplication app(qt_argc, qt_argv);
  failed_start.Connected();
  QApplication::setApplicationName(QStringLiteral("clockwatch"));
  // Ties the window to its desktop entry, and so to the launcher and the task bar, on Wayland.
  QApplication::setDesktopFileName(QStringLiteral(CLOCKWATCH_APP_ID));
  QApplication::setWindowIcon(clockwatch::ProgramIcon());
  clockwatch::InstallAccessibility();

  const clockwatch::SystemClock clock;
  clockwatch::SecondTicker ticks;
  clockwatch::Form1 window(clock, ticks);
  window.show();
  // The tick is painted on this thread; under load it would start a scheduler's slice late. Asked
  // for only now, the slice is this thread's alone: threads inherit it, and Qt's own, which only
  // wait on the X server and the bus, have started by now. Start-up keeps the scheduler's slice.
  clockwatch::RequestShortTimeSlices();
  return QApplication::exec();
}
