/*
 * The order of the two tests matters: && skips the call off Wayland, and swapping them would ask
 * the compositor on every platform.
 */
#include "titlebarowner.h"

#include "platformname.h"

namespace clockwatch {

bool DrawsOwnTitleBar(std::string_view platform_name, bool (*compositor_decorates)()) {
  return IsWaylandPlatform(platform_name) && !compositor_decorates();
}

}  // namespace clockwatch
