#pragma once

namespace clockwatch {

// Asks the scheduler for short time slices for the calling thread, so that its wake-ups preempt
// busy work at once; where the kernel has no such request, nothing changes.
void RequestShortTimeSlices();

}  // namespace clockwatch
