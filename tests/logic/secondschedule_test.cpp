#include "secondschedule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace clockwatch {
namespace {

// The timer is aimed one millisecond past the next whole second: a timer that counts whole
// milliseconds, aimed at the second itself, can fire while the wall clock still reads the second
// before, showing that second twice and then skipping one.
TEST(MillisecondsToNextSecond, AimsOneMillisecondPastTheNextWholeSecond) {
  struct Case {
    const char* name;
    std::int64_t now_ms;
    int delay_ms;
  };
  constexpr std::int64_t kSecond = 1'766'000'000'000;  // a whole second in 2025
  const Case cases[] = {
      {"just before a whole second", kSecond - 1, 2},
      {"on a whole second waits for the next one", kSecond, 1001},
      {"just after a whole second", kSecond + 1, 1000},
      {"half way", kSecond + 500, 501},
      {"clock set back a minute and a quarter second", kSecond - 60'250, 251},
      {"clock set forward an hour and 0.9 s", kSecond + 3'600'900, 101},
      {"before the epoch", -1, 2},
      {"well before the epoch", -1'500, 501},
      {"the epoch itself", 0, 1001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MillisecondsToNextSecond(c.now_ms), c.delay_ms);
  }
}

}  // namespace
}  // namespace clockwatch
