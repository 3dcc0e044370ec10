#pragma once

namespace clockwatch {

// Holds back Qt's messages while the application connects to its display. When no display can be
// opened, Qt would print several lines and abort with a core dump; instead the program ends with
// exit status 1 and a line for each cause: a platform asked for that does not exist (with those
// that do), a platform plugin that could not be loaded (with the dynamic loader's reason), and the
// displays it tried (and, on X11, a keyboard map that could not be compiled, after which Qt would
// wait forever). Once the connection stands, the messages held back go on to Qt's own handler.
class DisplayGuard final {
 public:
  DisplayGuard();
  ~DisplayGuard();

  DisplayGuard(const DisplayGuard&) = delete;
  DisplayGuard& operator=(const DisplayGuard&) = delete;
};

}  // namespace clockwatch
