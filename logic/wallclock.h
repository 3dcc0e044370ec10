#pragma once

#include <chrono>

namespace clockwatch {

// Where the tick's schedule reads the current instant from, so that tests can hand it a set time.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point Instant() const = 0;
};

}  // namespace clockwatch
