#include "platform/compositordecorations.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace clockwatch {

// The program asks the compositor named by WAYLAND_DISPLAY whether it offers to draw title bars,
// here a display of the test's own, in a runtime folder of its own.
class CompositorDecorationsTest : public QObject {
  Q_OBJECT

 private slots:
  void isToldByTheDecorationManagerGlobal_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("decorates");
    QTest::newRow("offers xdg-decoration, as KWin and sway do")
        << QStringList{QStringLiteral("--decorations")} << true;
    QTest::newRow("offers none, as mutter and weston do") << QStringList{} << false;
  }
  void isToldByTheDecorationManagerGlobal() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, decorates);
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    const QString socket = QStringLiteral("wayland-test");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("WAYLAND_DISPLAY", socket.toLocal8Bit());
    QProcess compositor;
    compositor.start(QStringLiteral(CLOCKWATCH_FAKE_COMPOSITOR), QStringList{socket} + arguments);
    QVERIFY(compositor.waitForReadyRead(10000));
    QCOMPARE(compositor.readLine().trimmed(), QByteArray("ready"));

    QCOMPARE(CompositorDecoratesWindows(), decorates);
    compositor.kill();
    compositor.waitForFinished();
  }

  // Where no compositor answers, Qt's own choice stands.
  void isTakenToDecorateWhereNoneAnswers() {
    QTemporaryDir runtime;
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    qputenv("WAYLAND_DISPLAY", "wayland-none");
    QVERIFY(CompositorDecoratesWindows());
  }
};

}  // namespace clockwatch

QTEST_GUILESS_MAIN(clockwatch::CompositorDecorationsTest)
#include "compositordecorations_test.moc"
