#pragma once

#include "localclock.h"
#include "wallclock.h"

namespace clockwatch {

// The system's wall clock: as an instant, and in the system's current time zone with any fraction
// of a second dropped.
class SystemClock final : public LocalClock, public WallClock {
 public:
  TimeOfDay Now() const override;
  std::chrono::system_clock::time_point Instant() const override;
};

}  // namespace clockwatch
