/*
 * Compares strictly, so a limit of exactly 1024 is not scarce and 1023 is.
 */
#include "processlimits.h"

namespace clockwatch {

bool DescriptorsAreScarce(const ProcessLimits& limits) {
  return limits.descriptors < kDefaultDescriptorLimit;
}

}  // namespace clockwatch
