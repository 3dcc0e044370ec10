#pragma once

class QString;

namespace clockwatch {

// Whether `message` is Qt's report of a thread it could not start.
bool ReportsThreadNotStarted(const QString& message);

// Ends the program with exit status 1 and one line when Qt cannot start one of its threads, as
// happens when little memory is left. Qt goes on without the thread and later waits for it
// forever: every D-Bus connection, the accessibility bus's among them, is opened by one thread of
// QtDBus that is started once and never again, and on X11 one thread reads the display's events.
// Every other message goes on to the handler that was there before.
class ThreadGuard final {
 public:
  ThreadGuard();
  ~ThreadGuard();

  ThreadGuard(const ThreadGuard&) = delete;
  ThreadGuard& operator=(const ThreadGuard&) = delete;
};

}  // namespace clockwatch
