#pragma once

#include <string_view>

namespace clockwatch {

// Whether Qt's platform is Wayland: every name Qt gives it begins so ("wayland", "wayland-egl").
bool IsWaylandPlatform(std::string_view platform_name);

}  // namespace clockwatch
