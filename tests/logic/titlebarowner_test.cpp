/*
 * Checks DrawsOwnTitleBar row by row: it must be true only for a Wayland platform name whose
 * compositor leaves title bars to its clients. Each row passes a stub in place of the real query,
 * so no compositor is needed.
 */
#include "titlebarowner.h"

#include <gtest/gtest.h>

namespace clockwatch {
namespace {

bool Decorates() { return true; }
bool LeavesItToClients() { return false; }
// On X11 and offscreen, nothing may open a Wayland connection to ask.
bool MustNotBeAsked() {
  ADD_FAILURE() << "the compositor was asked on a platform that is not Wayland";
  // ADD_FAILURE records the failure without leaving the function, so a value must still follow.
  return false;
}

struct Case {
  const char* name;
  const char* platform;
  // A function rather than a bool, so that a row can fail if it is called at all.
  bool (*compositor_decorates)();
  bool draws_own;
};

TEST(DrawsOwnTitleBar, OnlyOnWaylandWhereTheCompositorDrawsNone) {
  const Case cases[] = {
      {"wayland, compositor without decorations (mutter, weston)", "wayland", LeavesItToClients,
       true},
      {"wayland-egl, compositor without decorations", "wayland-egl", LeavesItToClients, true},
      {"wayland, compositor with decorations (KWin, sway)", "wayland", Decorates, false},
      {"wayland-egl, compositor with decorations", "wayland-egl", Decorates, false},
      {"X11: the window manager draws it", "xcb", MustNotBeAsked, false},
      {"offscreen", "offscreen", MustNotBeAsked, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DrawsOwnTitleBar(c.platform, c.compositor_decorates), c.draws_own);
  }
}

}  // namespace
}  // namespace clockwatch
