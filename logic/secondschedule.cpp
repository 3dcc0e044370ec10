#include "secondschedule.h"

namespace clockwatch {

int MillisecondsToNextSecond(std::int64_t epoch_ms) {
  constexpr std::int64_t kSecondMs = 1000;
  // The floored remainder, so that times before the epoch aim at whole seconds too.
  const std::int64_t into_second = ((epoch_ms % kSecondMs) + kSecondMs) % kSecondMs;
  return static_cast<int>(kSecondMs - into_second) + kTickMarginMs;
}

}  // namespace clockwatch
