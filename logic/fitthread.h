#pragma once

#include "processlimits.h"

namespace clockwatch {

// Whether the label's font may be fitted on a thread of its own while the window is built, rather
// than on the main thread when the window is first shown. Under an address-space limit the thread
// would take its stack and the C library's arena for its allocations (64 MiB reserved on 64-bit
// glibc) out of what loading the font database needs. Where descriptors are scarcer than the
// default, fontconfig's files open on the thread would take those that the threads Qt starts
// meanwhile need, and Qt ends the program when one of them gets none.
bool FitOnAThreadOfItsOwn(const ProcessLimits& limits);

}  // namespace clockwatch
