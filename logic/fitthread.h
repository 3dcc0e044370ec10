#pragma once

#include <cstdint>
#include <optional>

namespace clockwatch {

// What the process may use of what start-up could run short of.
struct ProcessLimits {
  // The most address space, in bytes, or none.
  std::optional<std::uint64_t> address_space;
  // The most file descriptors open at once (the soft limit).
  std::uint64_t descriptors = 0;
};

// The kernel's own soft limit on file descriptors, which desktops and service managers keep.
inline constexpr std::uint64_t kDefaultDescriptorLimit = 1024;

// Whether the label's font may be fitted on a thread of its own while the window is built, rather
// than on the main thread when the window is first shown. Under an address-space limit the thread
// would take its stack and the C library's arena for its allocations (64 MiB reserved on 64-bit
// glibc) out of what loading the font database needs. Where descriptors are scarcer than the
// default, fontconfig's files open on the thread would take those that the threads Qt starts
// meanwhile need, and Qt ends the program when one of them gets none.
bool FitOnAThreadOfItsOwn(const ProcessLimits& limits);

}  // namespace clockwatch
