#include "secondschedule.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace clockwatch {
namespace {

TEST(MillisecondsToNextSecond, AimsJustPastTheNextWholeSecond) {
  struct Case {
    const char* name;
    std::int64_t now_ms;
    int delay_ms;
  };
  constexpr std::int64_t kSecond = 1'766'000'000'000;  // a whole second in 2025
  const Case cases[] = {
      {"just before a whole second", kSecond - 1, 1 + kTickMarginMs},
      {"on a whole second waits for the next one", kSecond, 1000 + kTickMarginMs},
      {"just after a whole second", kSecond + 1, 999 + kTickMarginMs},
      {"half way", kSecond + 500, 500 + kTickMarginMs},
      {"clock set back a minute and a quarter second", kSecond - 60'250, 250 + kTickMarginMs},
      {"clock set forward an hour and 0.9 s", kSecond + 3'600'900, 100 + kTickMarginMs},
      {"before the epoch", -1, 1 + kTickMarginMs},
      {"well before the epoch", -1'500, 500 + kTickMarginMs},
      {"the epoch itself", 0, 1000 + kTickMarginMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MillisecondsToNextSecond(c.now_ms), c.delay_ms);
  }
}

}  // namespace
}  // namespace clockwatch
