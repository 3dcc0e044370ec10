/*
 * Runs the decision over a table of limits and compares each answer with the expected one. Each
 * row departs from the first, with no address-space limit and 1024 descriptors, in one limit only,
 * so a refusal has a single cause.
 */
#include "fitthread.h"

#include <gtest/gtest.h>

namespace clockwatch {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;

struct Case {
  const char* name;
  ProcessLimits limits;
  bool on_a_thread;
};

TEST(FitOnAThreadOfItsOwn, OnlyWhereNothingItSharesWithStartUpIsScarce) {
  const Case cases[] = {
      {"no address-space limit, the default descriptors", {std::nullopt, 1024}, true},
      {"no address-space limit, more descriptors", {std::nullopt, 1 << 20}, true},
      {"an address-space limit, however large", {std::uint64_t{64} << 30, 1024}, false},
      {"an address-space limit the program starts in (ulimit -v 140 MiB)",
       {140 * kMiB, 1024},
       false},
      {"one descriptor fewer than the default", {std::nullopt, 1023}, false},
      {"few descriptors (ulimit -n 8)", {std::nullopt, 8}, false},
  };
  for (const Case& c : cases) {
    // Adds the row's name to a failure message, since all rows share one test and EXPECT carries
    // on to the next.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitOnAThreadOfItsOwn(c.limits), c.on_a_thread);
  }
}

}  // namespace
}  // namespace clockwatch
