#pragma once

#include "localclock.h"

namespace clockwatch {

// The system's wall clock in the system's current time zone, any fraction of a second dropped.
class SystemClock final : public LocalClock {
 public:
  TimeOfDay Now() const override;
};

}  // namespace clockwatch
