#include "failedstart/failedstarthandler.h"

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
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "platformname.h"

namespace clockwatch {
namespace {

struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};

// Qt's own handler, which takes every message the program does not recognise.
QtMessageHandler qt_handler = nullptr;
bool connecting = false;
std::vector<HeldMessage> held;
// What Qt's held messages named: the platforms it could not find at all, and those it found but
// could not start.
QStringList platforms_missing;
QStringList platforms_not_started;

[[noreturn]] void EndWith(const QStringList& lines) {
  for (const QString& line : lines)
    std::fprintf(stderr, "clockwatch: %s\n", line.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(EXIT_FAILURE);
}

// What a platform that was found but could not start was trying to reach; empty for an X display
// when DISPLAY is not set.
QString DisplayOf(const QString& platform) {
  if (platform == QLatin1String("xcb")) {
    const QString display = qEnvironmentVariable("DISPLAY");
    return display.isEmpty() ? QString() : QStringLiteral("X display \"%1\"").arg(display);
  }
  if (IsWaylandPlatform(platform.toStdString())) {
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

// Qt goes on without a thread it could not start, and later waits for it forever: every D-Bus
// connection, the accessibility bus's among them, is opened by one thread of QtDBus that is
// started once and never again, and on X11 one thread reads the display's events.
[[noreturn]] void NoThread(const QRegularExpressionMatch& match) {
  EndWith({QStringLiteral("cannot start a thread ") + match.captured(1).trimmed()});
}

// Qt's one fatal message while it starts: no platform could be started. One line for each cause:
// a platform asked for that does not exist (with those that do, in alphabetical order), a plugin
// that could not be loaded, and the displays that could not be opened.
[[noreturn]] void NoPlatform(const QRegularExpressionMatch& match) {
  QStringList lines;
  if (!platforms_missing.isEmpty()) {
    QStringList available = match.captured(1).split(QStringLiteral(", "), Qt::SkipEmptyParts);
    available.sort();
    lines << QStringLiteral("there is no platform %1; available: %2")
                 .arg(QLatin1Char('"') + platforms_missing.join(QStringLiteral("\", \"")) +
                          QLatin1Char('"'),
                      available.join(QStringLiteral(", ")));
  }
  QStringList started = platforms_not_started;
  if (started.isEmpty() && platforms_missing.isEmpty()) started << QStringLiteral("xcb");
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
  EndWith(lines);
}

// Where the X keyboard's map cannot be compiled (as when memory runs short), Qt drops the
// connection it has just made and then waits forever for the thread that reads it.
[[noreturn]] void NoKeymap(const QRegularExpressionMatch&) {
  EndWith({QStringLiteral("cannot open a display (%1: no keyboard map could be compiled)")
               .arg(DisplayOf(QStringLiteral("xcb")))});
}

void NoteMissing(const QRegularExpressionMatch& match) {
  if (!platforms_missing.contains(match.captured(1))) platforms_missing << match.captured(1);
}

void NoteNotStarted(const QRegularExpressionMatch& match) {
  if (!platforms_not_started.contains(match.captured(1)))
    platforms_not_started << match.captured(1);
}

struct Recognised {
  // Only while the application connects to its display; and only as Qt's fatal message.
  bool while_connecting;
  bool fatal;
  // What Qt says, in English, and what its captures give the action. Kept with its row, each
  // pattern is compiled once, at its first match: a start short of memory brings a message for
  // each thing that fails, and compiling the patterns anew for each would itself run short.
  QRegularExpression qt_says;
  void (*act)(const QRegularExpressionMatch&);
};

// The messages of Qt's that the program recognises, the first that matches taken. Those that end
// the program print its lines and give exit status 1; those that are noted are held as any other.
const Recognised kRecognised[] = {
    // "clockwatch: cannot start a thread (<the system's reason>)"
    {false, false, QRegularExpression(R"qt(^QThread::start: Thread creation error([\s\S]*))qt"),
     NoThread},
    // "clockwatch: there is no platform ...", "cannot load the platform plugin ...", "cannot open a
    // display (...)"
    {true, true,
     QRegularExpression(
         R"qt(platform plugin(?:[\s\S]*Available platform plugins are: ([^\n]*?)\.?\s*$)?)qt"),
     NoPlatform},
    // "clockwatch: cannot open a display (X display ...: no keyboard map could be compiled)"
    {true, false, QRegularExpression(R"qt(failed to compile a keymap)qt"), NoKeymap},
    // Noted for the lines of a start with no platform.
    {true, false, QRegularExpression(R"qt(Could not find the Qt platform plugin "([^"]+)")qt"),
     NoteMissing},
    {true, false, QRegularExpression(R"qt(Could not load the Qt platform plugin "([^"]+)")qt"),
     NoteNotStarted},
};

// Gives the messages held back to Qt's own handler.
void Release() {
  connecting = false;
  for (const HeldMessage& message : held) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    qt_message_output(message.type, context, message.text);
  }
  held.clear();
}

void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  for (const Recognised& row : kRecognised) {
    if ((row.while_connecting && !connecting) || (row.fatal && type != QtFatalMsg)) continue;
    if (const QRegularExpressionMatch match = row.qt_says.match(text); match.hasMatch()) {
      row.act(match);
      break;
    }
  }
  if (!connecting) return qt_handler(type, context, text);
  if (type == QtFatalMsg) {
    Release();
    qt_message_output(type, context, text);
    return;
  }
  held.push_back({type, context.category ? context.category : "", text});
}

// Qt lets std::bad_alloc from its own allocations run out of the event loop, which ends the
// program with an abort and a core dump. Out of memory, the program says so instead.
[[noreturn]] void Terminated() {
  try {
    if (const std::exception_ptr thrown = std::current_exception()) std::rethrow_exception(thrown);
  } catch (const std::bad_alloc&) {
    std::fputs("clockwatch: out of memory (this process's limit on memory may be too low)\n",
               stderr);
    std::_Exit(EXIT_FAILURE);
  } catch (...) {
  }
  std::abort();
}

}  // namespace

FailedStartHandler::FailedStartHandler() {
  std::set_terminate(Terminated);
  connecting = true;
  qt_handler = qInstallMessageHandler(Handle);
}

FailedStartHandler::~FailedStartHandler() {
  Release();
  qInstallMessageHandler(qt_handler);
}

void FailedStartHandler::Connected() { Release(); }

}  // namespace clockwatch
