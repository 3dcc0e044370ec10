#include "systemclock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <thread>

namespace clockwatch {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

// Sets TZ for the length of a test and puts back what was there.
class ScopedTimeZone final {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved = old;
    Set(zone);
  }
  ~ScopedTimeZone() {
    if (saved) {
      setenv("TZ", saved->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

  // Only the environment: whoever reads local time must notice by itself.
  static void Set(const char* zone) { setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> saved;
};

// Zones of fixed offsets, written as POSIX TZ strings so that they need no zone files. Half hours,
// and both sides of UTC, so that neither a wrong hour nor UTC can pass.
struct Zone {
  const char* tz;
  int offset_seconds;  // east of UTC
};
constexpr Zone kIndia{"<+0530>-5:30", 5 * 3600 + 30 * 60};
constexpr Zone kMarquesas{"<-0930>9:30", -(9 * 3600 + 30 * 60)};

int SecondOfDay(TimeOfDay time) { return (time.hour * 60 + time.minute) * 60 + time.second; }

// Reads the clock when the wall clock is between `from` and `to` into its second, and returns
// what it read with the second of the day it should have read in `zone`.
std::pair<TimeOfDay, int> ReadAtPhase(const SystemClock& clock, const Zone& zone, milliseconds from,
                                      milliseconds to) {
  for (;;) {
    const auto before = system_clock::now();
    const auto phase = before - std::chrono::floor<seconds>(before);
    if (phase < from || phase >= to) {
      std::this_thread::sleep_for(milliseconds(1));
      continue;
    }
    const TimeOfDay read = clock.Now();
    const auto after = system_clock::now();
    const auto second = std::chrono::floor<seconds>(before);
    // Read again if a whole second fell between the two readings.
    if (std::chrono::floor<seconds>(after) != second) continue;
    const long long utc = second.time_since_epoch().count();
    const int expected = static_cast<int>(((utc + zone.offset_seconds) % 86400 + 86400) % 86400);
    return {read, expected};
  }
}

TEST(SystemClock, ReadsTheLocalTimeToTheWholeSecondDroppingTheFraction) {
  const SystemClock clock;
  struct Case {
    const char* name;
    Zone zone;
    milliseconds from;
    milliseconds to;
  };
  const Case cases[] = {
      {"east of UTC, early in the second", kIndia, milliseconds(50), milliseconds(400)},
      {"east of UTC, late in the second", kIndia, milliseconds(600), milliseconds(950)},
      {"west of UTC, early in the second", kMarquesas, milliseconds(50), milliseconds(400)},
      {"west of UTC, late in the second", kMarquesas, milliseconds(600), milliseconds(950)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedTimeZone zone(c.zone.tz);
    const auto [read, expected] = ReadAtPhase(clock, c.zone, c.from, c.to);
    EXPECT_EQ(SecondOfDay(read), expected)
        << "read " << read.hour << ":" << read.minute << ":" << read.second;
  }
}

// What a change of the system's zone amounts to for a running program: the zone it was started in
// is no longer the one in force.
TEST(SystemClock, FollowsAChangeOfZoneWhileRunning) {
  const SystemClock clock;
  const ScopedTimeZone zone(kIndia.tz);
  const auto [first, first_expected] =
      ReadAtPhase(clock, kIndia, milliseconds(50), milliseconds(950));
  EXPECT_EQ(SecondOfDay(first), first_expected);

  ScopedTimeZone::Set(kMarquesas.tz);
  const auto [second, second_expected] =
      ReadAtPhase(clock, kMarquesas, milliseconds(50), milliseconds(950));
  EXPECT_EQ(SecondOfDay(second), second_expected);
}

}  // namespace
}  // namespace clockwatch
