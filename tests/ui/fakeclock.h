#pragma once

#include <chrono>

#include "localclock.h"
#include "wallclock.h"

namespace clockwatch {

// A clock that reads whatever the test last set: as a time of day, for the window, and as an
// instant, for the tick's schedule.
class FakeClock final : public LocalClock, public WallClock {
 public:
  TimeOfDay Now() const override { return now; }
  std::chrono::system_clock::time_point Instant() const override { return instant; }

  TimeOfDay now{13, 45, 0};
  std::chrono::system_clock::time_point instant;
};

}  // namespace clockwatch
