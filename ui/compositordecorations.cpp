#include "compositordecorations.h"

#include <wayland-client.h>

#include <cstdint>
#include <cstring>

namespace clockwatch {
namespace {

void OnGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) *static_cast<bool*>(data) = true;
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener{OnGlobal, OnGlobalRemove};

}  // namespace

// A connection of its own, for one round trip to the compositor's list of globals: Qt 6.4 has no
// public way to ask its own.
bool CompositorDecoratesWindows() {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return true;
  bool offered = false;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kListener, &offered);
  const bool answered = wl_display_roundtrip(display) >= 0;
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return offered || !answered;
}

}  // namespace clockwatch
