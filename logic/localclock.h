#pragma once

#include "timeofday.h"

namespace clockwatch {

// Where the model reads "now" from, so that tests can hand it a fixed time.
class LocalClock {
 public:
  virtual ~LocalClock() = default;
  virtual TimeOfDay Now() const = 0;
};

}  // namespace clockwatch
