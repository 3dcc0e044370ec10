#pragma once

#include <string_view>

namespace clockwatch {

// Whether the program draws its window's title bar itself: on Wayland where the compositor does
// not draw title bars, as GNOME's mutter and weston do not. Where the compositor draws them (KWin,
// sway), and on X11, the window manager draws the title bar from the window's flags.
// `compositor_decorates` is asked only on Wayland, since it opens a connection to the compositor.
bool DrawsOwnTitleBar(std::string_view platform_name, bool (*compositor_decorates)());

}  // namespace clockwatch
