#pragma once

#include <cstdint>

namespace clockwatch {

// How far past a whole second a timer that counts whole milliseconds is aimed, so that it never
// fires while the wall clock still reads the second before.
inline constexpr int kTickMarginMs = 1;

// Milliseconds from `epoch_ms` (wall-clock milliseconds since the epoch, any sign) to just past the
// next whole second. Depends on nothing but the reading, so a clock set back or forward between two
// ticks only moves the next one onto the new whole second.
int MillisecondsToNextSecond(std::int64_t epoch_ms);

}  // namespace clockwatch
