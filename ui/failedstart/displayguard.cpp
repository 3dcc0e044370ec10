#include "failedstart/displayguard.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "failedstart/threadguard.h"

namespace clockwatch {
namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

QtMessageHandler previous_handler = nullptr;
std::vector<HeldMessage> held;

// What a platform that was found but could not start was trying to reach; empty for an X display
// when DISPLAY is not set.
QString DisplayOf(const QString& platform) {
  if (platform == QLatin1String("xcb")) {
    const QString display = qEnvironmentVariable("DISPLAY");
    return display.isEmpty() ? QString() : QStringLiteral("X display \"%1\"").arg(display);
  }
  if (platform.startsWith(QLatin1String("wayland"))) {
    // Without WAYLAND_DISPLAY, Wayland clients connect to wayland-0.
    const QString display = qEnvironmentVariable("WAYLAND_DISPLAY");
    return QStringLiteral("Wayland display \"%1\"")
        .arg(display.isEmpty() ? QStringLiteral("wayland-0") : display);
  }
  return QStringLiteral("platform \"%1\"").arg(platform);
}

// Why the plugin of a platform that was found could not be loaded (short of memory, say), as the
// dynamic loader tells it; empty where the plugin loads, and so it was the display that could not
// be opened. Qt says only that the plugin was found. Only the files named after the platform are
// read, as Qt names its own (libqxcb.so, libqwayland-generic.so): reading every plugin's metadata
// may itself fail for want of memory, and say so on stderr.
QString LoadFailure(const QString& platform) {
  QStringList folders;
  if (const QString path = qEnvironmentVariable("QT_QPA_PLATFORM_PLUGIN_PATH"); !path.isEmpty())
    folders << path;
  for (const QString& path : QCoreApplication::libraryPaths())
    folders << path + QStringLiteral("/platforms");
  for (const QString& folder : folders) {
    const QDir dir(folder);
    for (const QString& file :
         dir.entryList({QLatin1Char('*') + platform + QLatin1Char('*')}, QDir::Files)) {
      const QPluginLoader plugin(dir.filePath(file));
      const QJsonArray keys = plugin.metaData()
                                  .value(QLatin1String("MetaData"))
                                  .toObject()
                                  .value(QLatin1String("Keys"))
                                  .toArray();
      if (!keys.contains(platform)) continue;
      // Once Qt has tried the plugin, QPluginLoader::load() gives no reason; QLibrary gives the
      // dynamic loader's.
      QLibrary library(plugin.fileName());
      return library.load() ? QString() : library.errorString();
    }
  }
  return QString();
}

// The platforms Qt names in its held messages: those it could not find at all, and those it found
// but could not start.
QStringList PlatformsNamed(const QString& verb) {
  const QRegularExpression pattern(verb + QStringLiteral(" the Qt platform plugin \"([^\"]+)\""));
  QStringList names;
  for (const HeldMessage& message : held) {
    const QRegularExpressionMatch match = pattern.match(message.text);
    if (match.hasMatch() && !names.contains(match.captured(1))) names << match.captured(1);
  }
  return names;
}

// The plugins Qt lists in its fatal message, in alphabetical order.
QString PlatformsAvailable(const QString& fatal) {
  const QRegularExpressionMatch match =
      QRegularExpression(QStringLiteral("Available platform plugins are: ([^\\n]*?)\\.?\\s*$"))
          .match(fatal);
  QStringList names = match.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
  names.sort();
  return names.join(QStringLiteral(", "));
}

// One line for each cause: a platform asked for that does not exist, a plugin that could not be
// loaded, and the displays that could not be opened.
void ExplainAndExit(const QString& fatal) {
  QStringList lines;
  const QStringList missing = PlatformsNamed(QStringLiteral("Could not find"));
  if (!missing.isEmpty()) {
    lines << QStringLiteral("there is no platform %1; available: %2")
                 .arg(QLatin1Char('"') + missing.join(QStringLiteral("\", \"")) + QLatin1Char('"'),
                      PlatformsAvailable(fatal));
  }
  QStringList started = PlatformsNamed(QStringLiteral("Could not load"));
  if (started.isEmpty() && missing.isEmpty()) started << QStringLiteral("xcb");
  QStringList tried;
  bool no_x_display = false;
  for (const QString& platform : started) {
    if (const QString failure = LoadFailure(platform); !failure.isEmpty()) {
      lines << QStringLiteral("cannot load the platform plugin \"%1\": %2").arg(platform, failure);
      continue;
    }
    const QString display = DisplayOf(platform);
    if (display.isEmpty()) {
      no_x_display = true;
    } else {
      tried << display;
    }
  }
  QStringList causes;
  if (!tried.isEmpty()) causes << QStringLiteral("tried ") + tried.join(QStringLiteral(", "));
  if (no_x_display) causes << QStringLiteral("DISPLAY is not set");
  if (!causes.isEmpty())
    lines << QStringLiteral("cannot open a display (%1)").arg(causes.join(QStringLiteral("; ")));
  for (const QString& line : lines)
    std::fprintf(stderr, "clockwatch: %s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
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

// Where the X keyboard's map cannot be compiled (as when memory runs short), Qt drops the
// connection it has just made and then waits forever for the thread that reads it.
void ExplainNoKeymapAndExit() {
  std::fprintf(stderr,
               "clockwatch: cannot open a display (%s: no keyboard map could be compiled)\n",
               DisplayOf(QStringLiteral("xcb")).toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  // Qt's only fatal message while it starts is that no platform plugin could be started.
  if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) ExplainAndExit(text);
  if (text.contains(QLatin1String("failed to compile a keymap"))) ExplainNoKeymapAndExit();
  if (type == QtFatalMsg) {
    Release();
    qt_message_output(type, context, text);
    return;
  }
  // Qt goes on without a thread it could not start, and may then wait for it forever while it
  // still connects (Qt 6.8 asks for the session bus there), so such a report is not held.
  if (ReportsThreadNotStarted(text)) return previous_handler(type, context, text);
  held.push_back({type, context.category ? context.category : "", text});
}

}  // namespace

DisplayGuard::DisplayGuard() { previous_handler = qInstallMessageHandler(HoldMessage); }

DisplayGuard::~DisplayGuard() { Release(); }

}  // namespace clockwatch
