#include "platform/shorttimeslice.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace clockwatch {
namespace {

// The kernel's struct sched_attr, as far as its first version goes.
struct SchedAttr {
  std::uint32_t size;
  std::uint32_t sched_policy;
  std::uint64_t sched_flags;
  std::int32_t sched_nice;
  std::uint32_t sched_priority;
  std::uint64_t sched_runtime;
  std::uint64_t sched_deadline;
  std::uint64_t sched_period;
};

// Longer than a tick takes, and shorter than the scheduler's own slice even on one core.
constexpr std::uint64_t kSliceNs = 500'000;

}  // namespace

// A thread woken while every core runs other work waits until the running task has used its time
// slice, some 3 ms here, unless its own slice is shorter: then Linux (6.12 and later) lets it run
// at once. For an ordinary thread the runtime asks for just that; older kernels ignore it.
void RequestShortTimeSlices() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, 0);
  if (errno != 0) return;
  SchedAttr attr{};
  attr.size = sizeof attr;
  attr.sched_policy = SCHED_OTHER;
  attr.sched_nice = nice;
  attr.sched_runtime = kSliceNs;
  syscall(SYS_sched_setattr, 0, &attr, 0);
}

}  // namespace clockwatch
