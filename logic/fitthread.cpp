#include "fitthread.h"

namespace clockwatch {

bool FitOnAThreadOfItsOwn(const ProcessLimits& limits) {
  return !limits.address_space && limits.descriptors >= kDefaultDescriptorLimit;
}

}  // namespace clockwatch
