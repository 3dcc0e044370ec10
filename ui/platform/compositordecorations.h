#pragma once

namespace clockwatch {

// Whether the Wayland compositor draws the title bars of its clients' windows: whether it offers
// them server-side decorations (xdg-decoration), as KWin and sway do. Where it does not, as with
// GNOME's mutter and weston, Qt would draw a title bar of its own, with minimize and maximize
// buttons that a window of one size must not have. True where no compositor answers, so that Qt's
// own choice stands; false where the compositor the window is on cannot be asked.
bool CompositorDecoratesWindows();

}  // namespace clockwatch
