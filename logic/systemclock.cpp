#include "systemclock.h"

#include <chrono>
#include <ctime>

namespace clockwatch {

TimeOfDay SystemClock::Now() const {
  // localtime_r reads the zone once per process; tzset looks again. With TZ unset it stats
  // /etc/localtime and reads it anew only when the file was replaced or rewritten, so a change of
  // the system's zone or an update of its rules shows at the next tick. A set TZ governs as it is.
  tzset();
  const auto now = std::chrono::floor<std::chrono::seconds>(Instant());
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
}

std::chrono::system_clock::time_point SystemClock::Instant() const {
  return std::chrono::system_clock::now();
}

}  // namespace clockwatch
