/*
 * Compares only the start of the name, and case-sensitively, so an empty name is not Wayland.
 */
#include "platformname.h"

namespace clockwatch {

bool IsWaylandPlatform(std::string_view platform_name) {
  return platform_name.starts_with("wayland");
}

}  // namespace clockwatch
