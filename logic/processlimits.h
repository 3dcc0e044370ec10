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

// Whether descriptors are scarcer than the default, where a plain Qt program needs all it has:
// GLib ends a process that cannot make one for a thread's event loop.
bool DescriptorsAreScarce(const ProcessLimits& limits);

}  // namespace clockwatch
