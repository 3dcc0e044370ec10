/*
 * Copies two soft limits from getrlimit into a ProcessLimits.
 */
#include "platform/currentprocesslimits.h"

#include <sys/resource.h>

namespace clockwatch {

ProcessLimits CurrentProcessLimits() {
  ProcessLimits limits;
  rlimit limit{};
  // Where unlimited or unreadable, address_space keeps the default ProcessLimits gives it.
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    limits.address_space = limit.rlim_cur;
  limits.descriptors = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
  return limits;
}

}  // namespace clockwatch
