#include "failedstart/failedstarthandler.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace clockwatch {
namespace {

// What the program printed on stderr, and its exit status.
struct Ended {
  std::string stderr_text;
  int status = -1;
};

// Runs the handler in a child process: one message of Qt's sent while the application connects to
// its display or after it has connected, a line "--" printed as the connection stands, and an end
// with status 0 unless the handler ends the program first.
Ended Run(const char* message, bool after_connecting) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(out[1], STDERR_FILENO);
    close(out[0]);
    // The handler gives on what it does not recognise to Qt's own, not to the test's.
    qInstallMessageHandler(nullptr);
    setenv("DISPLAY", ":5", 1);
    FailedStartHandler handler;
    if (!after_connecting) qWarning("%s", message);
    std::fputs("--\n", stderr);
    std::fflush(stderr);
    handler.Connected();
    if (after_connecting) qWarning("%s", message);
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
};

}  // namespace clockwatch

QTEST_APPLESS_MAIN(clockwatch::FailedStartHandlerTest)
#include "failedstarthandler_test.moc"
