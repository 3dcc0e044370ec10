/*
 * The constructor swaps in a message handler and keeps the old one in a file-wide pointer, through
 * which the handler forwards messages and the destructor restores it.
 */
#include "failedstart/threadguard.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

namespace clockwatch {
namespace {

// What Qt says, followed by the system's reason in parentheses, when a thread cannot be created.
constexpr QLatin1String kThreadNotStarted("QThread::start: Thread creation error");

// Guards must not nest: a second would store EndIfThreadNotStarted here, and forwarding would
// recurse.
QtMessageHandler previous_handler = nullptr;

void EndIfThreadNotStarted(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (ReportsThreadNotStarted(text)) {
    const QString reason = text.mid(kThreadNotStarted.size()).trimmed();
    std::fprintf(stderr, "clockwatch: cannot start a thread %s\n",
                 reason.toLocal8Bit().constData());
    std::fflush(stderr);
    // _Exit runs no destructors or atexit handlers, so none can wait for the missing thread.
    std::_Exit(EXIT_FAILURE);
  }
  previous_handler(type, context, text);
}

}  // namespace

bool ReportsThreadNotStarted(const QString& message) {
  return message.startsWith(kThreadNotStarted);
}

ThreadGuard::ThreadGuard() { previous_handler = qInstallMessageHandler(EndIfThreadNotStarted); }

ThreadGuard::~ThreadGuard() { qInstallMessageHandler(previous_handler); }

}  // namespace clockwatch
