#include "window/onesize.h"

#include <QApplication>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace clockwatch {
namespace {

constexpr QSize kOne(196, 86);
// What a compositor gives a full-screen window.
constexpr QSize kScreen(1024, 768);

using WhileLeaving = OneSize::WhileLeaving;

// A window system that makes the window full screen as it gives it the screen's size, so that the
// window hears of the state before it takes the size; afterwards it records the sizes it sends.
class FullScreenOnce final : public QObject {
 public:
  explicit FullScreenOnce(QWidget* window) : window_(window) { window->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() != QEvent::Resize) return false;
    if (window_->size() == kScreen && window_->windowState() == Qt::WindowNoState && !made_)
      window_->overrideWindowState(Qt::WindowFullScreen);
    made_ = true;
    sent.append(window_->size());
    return false;
  }
  QList<QSize> sent;

 private:
  QWidget* window_;
  bool made_ = false;
};

// The sizes the window is given and the times it is hidden.
class Seen final : public QObject {
 public:
  explicit Seen(QWidget* window) : window_(window) { window->installEventFilter(this); }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize) sizes.append(window_->size());
    if (event->type() == QEvent::Hide) ++hidden;
    return false;
  }
  QList<QSize> sizes;
  int hidden = 0;

 private:
  QWidget* window_;
};

}  // namespace

class OneSizeTest final : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    window = std::make_unique<QWidget>();
    window->setFixedSize(kOne);
  }
  void cleanup() { window.reset(); }

  void knowsWhatEachPlatformAllowsWhileLeaving() {
    QCOMPARE(OneSize::WhileLeavingOn(u"xcb"), WhileLeaving::kAnySize);
    QCOMPARE(OneSize::WhileLeavingOn(u"offscreen"), WhileLeaving::kAnySize);
    QCOMPARE(OneSize::WhileLeavingOn(u"wayland"), WhileLeaving::kStateSize);
    QCOMPARE(OneSize::WhileLeavingOn(u"wayland-egl"), WhileLeaving::kStateSize);
  }

  // The compositor makes the window full screen and gives it the screen's size, and then sends no
  // new size when the window leaves the state, as sway may not for an X11 window. On X11 the
  // window asks for its one size at once; on Wayland it keeps the state's size until the
  // compositor answers, with a new size, whatever that is.
  void leavesFullScreenThatNoSizeAnswers_data() {
    QTest::addColumn<WhileLeaving>("whileLeaving");
    QTest::addColumn<QSize>("unanswered");
    QTest::newRow("X11") << WhileLeaving::kAnySize << kOne;
    QTest::newRow("Wayland") << WhileLeaving::kStateSize << kScreen;
  }
  void leavesFullScreenThatNoSizeAnswers() {
    QFETCH(WhileLeaving, whileLeaving);
    QFETCH(QSize, unanswered);
    new OneSize(window.get(), whileLeaving);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The platform takes the screen's size as the window's normal one: leaving the state gives it
    // no other.
    FullScreenOnce compositor(window.get());
    window->windowHandle()->resize(kScreen);
    QTRY_COMPARE(compositor.sent.value(0), kScreen);
    QTRY_COMPARE(window->windowState(), Qt::WindowNoState);
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(window->size(), unanswered);
    QCOMPARE(window->windowHandle()->size(), unanswered);
    // An answer.
    window->windowHandle()->resize(kOne * 2);
    QTRY_VERIFY(compositor.sent.contains(kOne * 2));
    QTRY_COMPARE(window->size(), kOne);
    QCOMPARE(window->windowHandle()->size(), kOne);
  }

  // Maximized at its one size, as Qt before 6.8 answers a compositor's maximized state on Wayland,
  // the window goes before it draws again and comes back as a new one; elsewhere it leaves the
  // state as it is.
  void leavesMaximized_data() {
    QTest::addColumn<WhileLeaving>("whileLeaving");
    QTest::addColumn<bool>("remapped");
    QTest::newRow("X11") << WhileLeaving::kAnySize << false;
    QTest::newRow("Wayland") << WhileLeaving::kStateSize
                             << (QT_VERSION < QT_VERSION_CHECK(6, 8, 0));
  }
  void leavesMaximized() {
    QFETCH(WhileLeaving, whileLeaving);
    QFETCH(bool, remapped);
    new OneSize(window.get(), whileLeaving);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    Seen seen(window.get());
    window->overrideWindowState(Qt::WindowMaximized);
    QCOMPARE(window->isVisible(), !remapped);
    QTRY_VERIFY(window->isVisible());
    QTRY_COMPARE(window->windowState(), Qt::WindowNoState);
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QCOMPARE(seen.hidden, remapped ? 1 : 0);
    // The new window is not maximized again.
    QCOMPARE(seen.sizes, QList<QSize>());
    QCOMPARE(window->size(), kOne);
  }

 private:
  std::unique_ptr<QWidget> window;
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::OneSizeTest)
#include "onesize_test.moc"
