#include "failedstart/failedstarthandler.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

namespace clockwatch {
namespace {

// What the program printed on stderr, and its exit status.
struct Ended {
  std::string stderr_text;
  int status = -1;
};

// Runs `body` in a child process, with DISPLAY set, and gives what it printed on stderr and its
// exit status (-1 where it did not exit, as on an abort); it ends with status 0 unless something in
// `body` ends it first.
Ended InChild(const std::function<void()>& body) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    // The handler gives on what it does not recognise to Qt's own, not to the test's.
    qInstallMessageHandler(nullptr);
    // An abort is the program's, not the test's handler of crashes.
    std::signal(SIGABRT, SIG_DFL);
    setenv("DISPLAY", ":5", 1);
    body();
    std::fflush(stderr);
    std::_Exit(EXIT_SUCCESS);
  }
  close(out[1]);
  Ended ended;
  char buffer[256];
  for (ssize_t got; (got = read(out[0], buffer, sizeof buffer)) > 0;)
    ended.stderr_text.append(buffer, static_cast<std::size_t>(got));
  close(out[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return ended;
}

// One message of Qt's sent while the application connects to its display or after it has
// connected, and a line "--" printed as the connection stands.
Ended Run(const char* message, bool after_connecting) {
  return InChild([&] {
    FailedStartHandler handler;
    if (!after_connecting) qWarning("%s", message);
    std::fputs("--\n", stderr);
    std::fflush(stderr);
    handler.Connected();
    if (after_connecting) qWarning("%s", message);
  });
}

}  // namespace

// The messages of Qt's that the failed start recognises while the program runs, and those it holds
// back while the application connects. (Its lines for the displays that cannot be opened are tested
// end to end, with the real program.)
class FailedStartHandlerTest : public QObject {
  Q_OBJECT

 private slots:
  void givesEachMessageItsLineOrPassesItOn_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("after_connecting");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("status");
    const QString no_thread =
        QStringLiteral("QThread::start: Thread creation error (Resource temporarily unavailable)");
    const QString no_thread_line =
        QStringLiteral("clockwatch: cannot start a thread (Resource temporarily unavailable)\n");
    const QString no_keymap = QStringLiteral("xkbcommon: failed to compile a keymap");
    QTest::newRow("a thread that cannot start, while connecting")
        << no_thread << false << no_thread_line << 1;
    // The thread that opens D-Bus connections, say, started once the window is up.
    QTest::newRow("a thread that cannot start, once connected")
        << no_thread << true << QStringLiteral("--\n") + no_thread_line << 1;
    QTest::newRow("no keyboard map, while connecting")
        << no_keymap << false
        << QStringLiteral(
               "clockwatch: cannot open a display (X display \":5\": no keyboard map could be "
               "compiled)\n")
        << 1;
    QTest::newRow("no keyboard map, once connected: Qt's own")
        << no_keymap << true << QStringLiteral("--\n") + no_keymap + QLatin1Char('\n') << 0;
    QTest::newRow("any other message, while connecting: held until then")
        << QStringLiteral("a warning") << false << QStringLiteral("--\na warning\n") << 0;
    QTest::newRow("any other message, once connected: Qt's own")
        << QStringLiteral("a warning") << true << QStringLiteral("--\na warning\n") << 0;
  }
  void givesEachMessageItsLineOrPassesItOn() {
    QFETCH(QString, message);
    QFETCH(bool, after_connecting);
    QFETCH(QString, printed);
    QFETCH(int, status);
    const Ended ended = Run(message.toUtf8().constData(), after_connecting);
    QCOMPARE(QString::fromStdString(ended.stderr_text), printed);
    QCOMPARE(ended.status, status);
  }

  // An exception that nothing catches ends the program, as std::terminate does; out of memory, it
  // says so in one line.
  void endsOutOfMemoryWithOneLine_data() {
    QTest::addColumn<bool>("out_of_memory");
    QTest::addColumn<QString>("printed");
    QTest::addColumn<int>("status");
    QTest::newRow("std::bad_alloc")
        << true
        << QStringLiteral(
               "clockwatch: out of memory (this process's limit on memory may be too low)\n")
        << 1;
    QTest::newRow("any other exception: an abort") << false << QString() << -1;
  }
  void endsOutOfMemoryWithOneLine() {
    QFETCH(bool, out_of_memory);
    QFETCH(QString, printed);
    QFETCH(int, status);
    const Ended ended = InChild([&] {
      FailedStartHandler handler;
      handler.Connected();
      try {
        if (out_of_memory) throw std::bad_alloc();
        throw std::runtime_error("another");
      } catch (...) {
        std::terminate();
      }
    });
    QCOMPARE(QString::fromStdString(ended.stderr_text), printed);
    QCOMPARE(ended.status, status);
  }
};

}  // namespace clockwatch

QTEST_APPLESS_MAIN(clockwatch::FailedStartHandlerTest)
#include "failedstarthandler_test.moc"
