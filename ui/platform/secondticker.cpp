#include "platform/secondticker.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <ctime>

#include "platform/currentprocesslimits.h"
#include "secondschedule.h"
#include "systemclock.h"

namespace clockwatch {
namespace {

const WallClock& TheSystemClock() {
  static const SystemClock clock;
  return clock;
}

// Where descriptors are scarcer than the default, the ticker holds none of its own: that leaves Qt
// and GLib the room they have in a plain Qt program.
SecondTicker::Source SystemSource() {
  return DescriptorsAreScarce(CurrentProcessLimits()) ? SecondTicker::Source::QtTimer
                                                      : SecondTicker::Source::TimerFd;
}

}  // namespace

SecondTicker::SecondTicker(QObject* parent)
    : SecondTicker(SystemSource(), TheSystemClock(), parent) {}

SecondTicker::SecondTicker(Source preferred, const WallClock& clock, QObject* parent)
    : TickSource(parent), clock_(clock) {
  if (preferred == Source::TimerFd && StartTimerFd()) return;
  StartQtTimer();
}

SecondTicker::~SecondTicker() {
  if (timer_fd_ >= 0) close(timer_fd_);
}

bool SecondTicker::StartTimerFd() {
  timer_fd_ = timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (timer_fd_ < 0) return false;
  if (!ArmTimerFd()) {
    close(timer_fd_);
    timer_fd_ = -1;
    return false;
  }
  source_ = Source::TimerFd;
  notifier_ = new QSocketNotifier(timer_fd_, QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &SecondTicker::OnTimerFdReadable);
  return true;
}

// Expiries at every whole second from the next one on; they stay on whole seconds because they are
// absolute, and the kernel wakes us if the system time is set under them.
bool SecondTicker::ArmTimerFd() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  itimerspec schedule{};
  schedule.it_interval.tv_sec = 1;
  schedule.it_value.tv_sec = now.tv_sec + 1;
  return timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &schedule,
                         nullptr) == 0;
}

void SecondTicker::OnTimerFdReadable() {
  std::uint64_t expiries = 0;
  const ssize_t bytes = read(timer_fd_, &expiries, sizeof expiries);
  HandleTimerFdRead(bytes, bytes < 0 ? errno : 0);
}

void SecondTicker::HandleTimerFdRead(ssize_t bytes, int error) {
  if (bytes == sizeof(std::uint64_t)) {
    emit tick();
  } else if (bytes < 0 && error == ECANCELED) {
    // The system time was set. Until the timer is armed again every read fails like this, so aim
    // at the whole seconds of the new time. That is no second passing, so no tick.
    ArmTimerFd();
  }
}

void SecondTicker::StartQtTimer() {
  source_ = Source::QtTimer;
  timer_ = new QTimer(this);
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  connect(timer_, &QTimer::timeout, this, [this] {
    AimQtTimer();
    emit tick();
  });
  AimQtTimer();
}

// Aimed anew from the wall clock after every tick, so the ticks never drift off the whole seconds.
void SecondTicker::AimQtTimer() {
  using std::chrono::milliseconds;
  const auto now = std::chrono::duration_cast<milliseconds>(clock_.Instant().time_since_epoch());
  timer_->start(MillisecondsToNextSecond(now.count()));
}

}  // namespace clockwatch
