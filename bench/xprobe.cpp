// Starts a program on the X display and watches its window from outside, as the X server sees it.
//
//   xprobe [--lag SECONDS --after SECONDS] -- COMMAND [ARG...]
//
// Prints "pid N", "started_ns N" (CLOCK_MONOTONIC just before the program is started, to line
// the figures up with a kernel trace), "mapped_us N" (from then to the MapNotify of its first
// top-level window) and "painted_us N" (to the end of the first burst of drawing in it after
// that: the first frame). With --lag, it then waits --after seconds, and for SECONDS whole
// wall-clock seconds prints one "damage NS" line for each damage event of the window or any window
// inside it, stamped with the wall clock in nanoseconds since the epoch. Then it ends the program.
// A program that ends before it maps a window is reported at once, with its status; the program
// ends with the probe, also when the probe is killed.
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <string>

namespace {

std::int64_t Now(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "xprobe: %s\n", what);
  std::exit(2);
}

// How often a wait looks whether the program has ended.
constexpr int kExitCheckMs = 100;

// Fails at once where the program has ended, saying how.
void FailIfEnded(pid_t program) {
  int status = 0;
  if (waitpid(program, &status, WNOHANG) != program) return;
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "xprobe: the program ended early, killed by signal %d\n",
                 WTERMSIG(status));
  } else {
    std::fprintf(stderr, "xprobe: the program ended early, with status %d\n", WEXITSTATUS(status));
  }
  std::exit(3);
}

// Waits until an X event is queued or `deadline` (CLOCK_MONOTONIC ns) passes; false on time-out.
bool WaitForEvent(Display* display, pid_t program, std::int64_t deadline) {
  while (XPending(display) == 0) {
    const std::int64_t left_ms = (deadline - Now(CLOCK_MONOTONIC)) / 1'000'000;
    if (left_ms <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(std::min<std::int64_t>(left_ms, kExitCheckMs)));
    FailIfEnded(program);
  }
  return true;
}

// Windows come and go under us; a request about one that has gone is no reason to stop.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

// Watches a window for drawing from the moment it is created, and for windows made inside it, so
// that no early drawing is missed.
void Watch(Display* display, Window window, std::set<Window>& watched) {
  if (!watched.insert(window).second) return;
  XDamageCreate(display, window, XDamageReportNonEmpty);
  XSelectInput(display, window, SubstructureNotifyMask);
}

void WatchTree(Display* display, Window window, std::set<Window>& watched) {
  Watch(display, window, watched);
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  if (XQueryTree(display, window, &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count; ++i) WatchTree(display, children[i], watched);
    if (children != nullptr) XFree(children);
  }
}

bool IsDamage(const XEvent& event, int damage_event, Display* display) {
  if (event.type != damage_event + XDamageNotify) return false;
  XDamageSubtract(display, reinterpret_cast<const XDamageNotifyEvent*>(&event)->damage, None, None);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  double lag_seconds = 0;
  double after_seconds = 0;
  int arg = 1;
  for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg) {
    if (std::strcmp(argv[arg], "--lag") == 0 && arg + 1 < argc) {
      lag_seconds = std::atof(argv[++arg]);
    } else if (std::strcmp(argv[arg], "--after") == 0 && arg + 1 < argc) {
      after_seconds = std::atof(argv[++arg]);
    } else {
      Fail("usage: xprobe [--lag SECONDS --after SECONDS] -- COMMAND [ARG...]");
    }
  }
  if (arg + 1 >= argc) Fail("no command given");
  char** command = argv + arg + 1;

  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) Fail("cannot open the display");
  int damage_event = 0;
  int damage_error = 0;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) Fail("no DAMAGE extension");
  XSetErrorHandler(IgnoreErrors);
  const Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const std::int64_t started = Now(CLOCK_MONOTONIC);
  const pid_t parent = getpid();
  const pid_t program = fork();
  if (program == 0) {
    // The probe may be killed; the program goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    execvp(command[0], command);
    _exit(127);
  }
  std::printf("pid %d\nstarted_ns %lld\n", static_cast<int>(program),
              static_cast<long long>(started));
  std::fflush(stdout);

  std::set<Window> watched;
  Window window = 0;
  const std::int64_t map_deadline = started + 60'000'000'000;
  while (window == 0) {
    if (!WaitForEvent(display, program, map_deadline)) Fail("the program mapped no window");
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && !event.xcreatewindow.override_redirect &&
        (event.xcreatewindow.parent == root || watched.count(event.xcreatewindow.parent) != 0)) {
      Watch(display, event.xcreatewindow.window, watched);
    } else if (event.type == MapNotify && event.xmap.event == root &&
               !event.xmap.override_redirect) {
      window = event.xmap.window;
    }
  }
  std::printf("mapped_us %lld\n", static_cast<long long>((Now(CLOCK_MONOTONIC) - started) / 1000));
  std::fflush(stdout);
  WatchTree(display, window, watched);

  // The first frame: drawing that starts after the map and ends with a pause of 50 ms.
  constexpr std::int64_t kQuiet = 50'000'000;
  std::int64_t painted = 0;
  while (
      WaitForEvent(display, program, painted == 0 ? map_deadline : Now(CLOCK_MONOTONIC) + kQuiet)) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == CreateNotify && watched.count(event.xcreatewindow.parent) != 0) {
      Watch(display, event.xcreatewindow.window, watched);
    } else if (IsDamage(event, damage_event, display)) {
      painted = Now(CLOCK_MONOTONIC);
    }
  }
  if (painted == 0) Fail("the program drew nothing in its window");
  std::printf("painted_us %lld\n", static_cast<long long>((painted - started) / 1000));
  std::fflush(stdout);

  if (lag_seconds > 0) {
    // From the first whole wall-clock second after the wait, for the seconds asked.
    constexpr std::int64_t kSecond = 1'000'000'000;
    const std::int64_t begin_wall =
        (Now(CLOCK_REALTIME) + static_cast<std::int64_t>(after_seconds * 1e9)) / kSecond * kSecond +
        kSecond;
    const std::int64_t end_wall = begin_wall + static_cast<std::int64_t>(lag_seconds) * kSecond;
    std::printf("window %lld %lld\n", static_cast<long long>(begin_wall),
                static_cast<long long>(end_wall));
    for (;;) {
      const std::int64_t wall = Now(CLOCK_REALTIME);
      if (wall >= end_wall) break;
      if (!WaitForEvent(display, program, Now(CLOCK_MONOTONIC) + (end_wall - wall))) continue;
      XEvent event;
      XNextEvent(display, &event);
      if (!IsDamage(event, damage_event, display)) continue;
      const std::int64_t stamp = Now(CLOCK_REALTIME);
      if (stamp >= begin_wall && stamp < end_wall) {
        std::printf("damage %lld\n", static_cast<long long>(stamp));
      }
    }
  }
  std::fflush(stdout);
  kill(program, SIGTERM);
  waitpid(program, nullptr, 0);
  XCloseDisplay(display);
  return 0;
}
