#include "displayguard.h"

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace clockwatch {
namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

QtMessageHandler previous_handler = nullptr;
std::vector<HeldMessage> held;

std::string DisplaysTried() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  std::string tried;
  if (wayland && *wayland) tried += "Wayland display \"" + std::string(wayland) + "\"";
  if (x11 && *x11) tried += (tried.empty() ? "" : ", ") + std::string("X display \"") + x11 + "\"";
  return tried.empty() ? "DISPLAY is not set" : "tried " + tried;
}

// Gives the messages held back to the handler that was there before, which takes all from now on.
void Release() {
  qInstallMessageHandler(previous_handler);
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
  held.clear();
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Qt's only fatal message while it starts is that no platform plugin could open its display.
  if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
    std::fprintf(stderr, "clockwatch: cannot open a display (%s)\n", DisplaysTried().c_str());
    std::fflush(stderr);
    std::_Exit(EXIT_FAILURE);
  }
  if (type == QtFatalMsg) {
    Release();
    qt_message_output(type, context, text);
    return;
  }
  held.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

DisplayGuard::DisplayGuard() { previous_handler = qInstallMessageHandler(HoldMessage); }

DisplayGuard::~DisplayGuard() { Release(); }

}  // namespace clockwatch
