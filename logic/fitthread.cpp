/*
 * Refuses the thread under an address-space limit of whatever size, and otherwise lets the
 * descriptor count decide.
 */
#include "fitthread.h"

namespace clockwatch {

bool FitOnAThreadOfItsOwn(const ProcessLimits& limits) {
  return !limits.address_space && !DescriptorsAreScarce(limits);
}

}  // namespace clockwatch
