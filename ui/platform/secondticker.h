#pragma once

#include <sys/types.h>

#include "platform/ticksource.h"
#include "wallclock.h"

class QSocketNotifier;
class QTimer;

namespace clockwatch {

// Ticks once a second, on the wall clock's whole seconds, from creation until it is destroyed.
// One wake-up gives one tick, however many seconds went by meanwhile (a resume, a stalled loop),
// so whoever counts ticks never catches up.
class SecondTicker final : public TickSource {
  Q_OBJECT

 public:
  enum class Source {
    // A realtime timerfd with absolute expiries, also woken when the system time is set.
    TimerFd,
    // A precise single-shot QTimer aimed again after every tick, where there is no timerfd.
    QtTimer,
  };

  // Ticks from the timerfd where the system has one and the process has descriptors to spare,
  // else from the QTimer aimed by the system's clock.
  explicit SecondTicker(QObject* parent = nullptr);
  // `clock` aims the QTimer and must outlive the ticker. The timerfd keeps the kernel's own wall
  // clock, which it is armed on and which the kernel wakes it by.
  SecondTicker(Source preferred, const WallClock& clock, QObject* parent);
  ~SecondTicker() override;

  Source source() const { return source_; }

 private:
  // The tests give it what the kernel answers when the system time is set, and read the timerfd's
  // schedule off the kernel.
  friend class SecondTickerTest;

  bool StartTimerFd();
  bool ArmTimerFd();
  void OnTimerFdReadable();
  // What to do with one read of the timerfd: `bytes` is what read() returned, `error` its errno.
  void HandleTimerFdRead(ssize_t bytes, int error);
  void StartQtTimer();
  void AimQtTimer();

  const WallClock& clock_;
  Source source_ = Source::QtTimer;
  int timer_fd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace clockwatch
