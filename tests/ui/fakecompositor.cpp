// A Wayland display that offers nothing but, when asked to, the global by which a compositor
// offers to draw its clients' title bars (xdg-decoration), for the program to find or miss. It
// serves on the socket named, in XDG_RUNTIME_DIR, and says "ready" once clients can connect.
// Usage: fakecompositor SOCKET [--decorations]
#include <wayland-server-core.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Only the name and the version are read from the registry; no client binds it here.
const wl_interface kDecorationManager{"zxdg_decoration_manager_v1", 1, 0, nullptr, 0, nullptr};

void Bind(wl_client* client, void*, std::uint32_t version, std::uint32_t id) {
  wl_resource_create(client, &kDecorationManager, static_cast<int>(version), id);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  wl_display* display = wl_display_create();
  if (display == nullptr || wl_display_add_socket(display, argv[1]) != 0) return 1;
  if (argc > 2 && std::strcmp(argv[2], "--decorations") == 0)
    wl_global_create(display, &kDecorationManager, 1, nullptr, Bind);
  std::puts("ready");
  std::fflush(stdout);
  wl_display_run(display);
  wl_display_destroy(display);
  return 0;
}
