#pragma once

namespace clockwatch {

// Qt's message handler while the program runs, which turns the messages of a start that cannot go
// on into one line each and exit status 1, where Qt would print several lines and then abort with
// a core dump or wait forever. While the application connects to its display, Qt's messages are
// held back, to be read for the causes if no display can be opened; once it is connected, they go
// on to Qt's own handler, as every message it does not recognise does from then on.
class FailedStartHandler final {
 public:
  FailedStartHandler();
  ~FailedStartHandler();

  FailedStartHandler(const FailedStartHandler&) = delete;
  FailedStartHandler& operator=(const FailedStartHandler&) = delete;

  // The application is connected to its display.
  void Connected();
};

}  // namespace clockwatch
