#pragma once

namespace clockwatch {

// A local time of day to the whole second; the date plays no part in what the clock shows.
struct TimeOfDay {
  int hour = 0;    // 0-23
  int minute = 0;  // 0-59
  int second = 0;  // 0-59
};

}  // namespace clockwatch
