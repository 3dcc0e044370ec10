#include "platform/compositordecorations.h"

#include <wayland-client.h>

#include <QGuiApplication>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace clockwatch {
namespace {

// Read before Qt connects: the Wayland library takes an inherited connection out of the
// environment as it takes the connection up.
const bool kInheritedConnection = std::getenv("WAYLAND_SOCKET") != nullptr;

void OnGlobal(void* data, wl_registry*, std::uint32_t, const char* interface, std::uint32_t) {
  if (std::strcmp(interface, "zxdg_decoration_manager_v1") == 0) *static_cast<bool*>(data) = true;
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

constexpr wl_registry_listener kListener{OnGlobal, OnGlobalRemove};

// One round trip to the compositor's list of globals, on an event queue of the question's own, so
// that nothing else reading the same connection sees its events.
bool AskOn(wl_display* display) {
  wl_event_queue* queue = wl_display_create_queue(display);
  auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
  bool offered = false;
  wl_registry* registry = wl_display_get_registry(wrapper);
  wl_registry_add_listener(registry, &kListener, &offered);
  const bool answered = wl_display_roundtrip_queue(display, queue) >= 0;
  wl_registry_destroy(registry);
  wl_proxy_wrapper_destroy(wrapper);
  wl_event_queue_destroy(queue);
  return offered || !answered;
}

}  // namespace

// The compositor asked is the one the window is on: from Qt 6.5 on, through Qt's own connection.
// Qt 6.4 has no public way to reach that, so it is asked on a connection of the program's own, to
// WAYLAND_DISPLAY. An inherited connection (WAYLAND_SOCKET) can neither be shared nor reached again
// that way: the window then draws its own title bar, and so never gets Qt's, whose maximize button
// a window of one size must not have.
bool CompositorDecoratesWindows() {
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
  // Only a QGuiApplication has Qt's connection; qGuiApp would cast any application to one.
  auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (auto* wayland =
          gui == nullptr ? nullptr : gui->nativeInterface<QNativeInterface::QWaylandApplication>())
    return AskOn(wayland->display());
#endif
  if (kInheritedConnection) return false;
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return true;
  const bool decorates = AskOn(display);
  wl_display_disconnect(display);
  return decorates;
}

}  // namespace clockwatch
