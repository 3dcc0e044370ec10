// Drives clockwatch's real window through many ticks, as fast as the event loop takes them, and
// prints its resident set after each of the tick counts given: tickdrive 1000 1000000
#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ticksource.h"
#include "systemclock.h"
#include "window/form1.h"

namespace {

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> marks;
  for (int i = 1; i < argc; ++i) marks.push_back(std::strtol(argv[i], nullptr, 10));
  if (marks.empty()) {
    std::fprintf(stderr, "usage: tickdrive COUNT...\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qt_argc = 1;
  QApplication app(qt_argc, argv);

  const clockwatch::SystemClock clock;
  // The driver's ticks are the window's only ones.
  clockwatch::TickSource driven;
  clockwatch::Form1 window(clock, driven);
  window.show();

  long ticks = 0;
  std::size_t next_mark = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    emit driven.tick();
    if (++ticks == marks[next_mark]) {
      std::printf("rss_kib_after %ld %ld\n", ticks, ResidentKiB());
      std::fflush(stdout);
      if (++next_mark == marks.size()) QApplication::quit();
    }
  });
  driver.start(0);
  return QApplication::exec();
}
