#pragma once

namespace clockwatch {

// Has screen readers see the window, its face and its button through the program's own accessible
// interfaces. Called once, before the window is made.
void InstallAccessibility();

}  // namespace clockwatch
