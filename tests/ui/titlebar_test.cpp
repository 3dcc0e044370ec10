#include "window/titlebar.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <memory>

#include "fakeclock.h"
#include "platform/ticksource.h"
#include "window/form1.h"
#include "window/gnomeframe.h"

namespace clockwatch {
namespace {}  // namespace

// The title bar the window draws itself where the Wayland compositor draws none. The offscreen
// display is one that draws none either, so the window is told to draw its own.
class TitleBarTest : public QObject {
  Q_OBJECT

 private:
  FakeClock clock;
  TickSource ticks;
  std::unique_ptr<Form1> window;

  TitleBar* bar() const { return window->findChild<TitleBar*>(); }
  QAbstractButton* closeBox() const {
    return window->findChild<QAbstractButton*>(QStringLiteral("closeBox"));
  }
  QAction* entry(const char* name) const { return window->findChild<QAction*>(name); }

  // The bar as it is on the screen, not drawn afresh: what the window last painted of it.
  QImage shown(const QRect& part) const {
    const QRect where(bar()->mapTo(window.get(), part.topLeft()), part.size());
    return window->screen()->grabWindow(window->winId()).toImage().copy(where);
  }
  QRect titleArea() const {
    const int clear = bar()->height();
    return {clear, 0, bar()->width() - 2 * clear, bar()->height()};
  }

 private slots:
  void init() {
    window = std::make_unique<Form1>(clock, ticks, Form1::OwnTitleBar::kAlways);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(bar() != nullptr);
  }
  void cleanup() { window.reset(); }

  // The window that draws its own bar asks for no other: neither the compositor's nor Qt's, with
  // buttons to minimize and maximize.
  void isTheOnlyTitleBar() {
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(window->windowHandle()->flags() & Qt::FramelessWindowHint);
  }

  void isTheWindowsTopEdgeAboveTheMenuBar() {
    const QRect inside = window->contentsRect();
    QCOMPARE(QRect(bar()->mapTo(window.get(), QPoint(0, 0)), bar()->size()).topLeft(),
             inside.topLeft());
    QCOMPARE(bar()->width(), inside.width());
    const auto* menu = window->findChild<QMenuBar*>();
    QCOMPARE(menu->mapTo(window.get(), QPoint(0, 0)).y(),
             bar()->mapTo(window.get(), QPoint(0, 0)).y() + bar()->height());
    QCOMPARE(menu->actions().size(), 2);
  }

  // GNOME's title font, bold, where it is installed; the height GNOME gives its bars.
  void drawsTheTitleAsGnomeDoes() {
    const QFontInfo title(bar()->font());
    QCOMPARE(title.family(), QStringLiteral("Cantarell"));
    QVERIFY(title.bold());
    QCOMPARE(bar()->font().pointSizeF(), 11.0);
    QCOMPARE(bar()->height(), kGnomeFrame.bar_height + 1);
  }

  void showsTheWindowsIcon() {
    QPixmap red(16, 16);
    red.fill(Qt::red);
    window->setWindowIcon(QIcon(red));
    const QRect left(0, 0, bar()->height(), bar()->height());
    QTRY_VERIFY([&] {
      const QImage image = shown(left);
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
          if (image.pixelColor(x, y) == QColor(Qt::red)) return true;
      return false;
    }());
  }

  void itsTitleFollowsTheWindowTitle() {
    const QImage clock_title = shown(titleArea());
    entry("stopw")->trigger();
    QTRY_VERIFY(shown(titleArea()) != clock_title);
    const QImage stopwatch_title = shown(titleArea());
    // Drawn as the bar draws the title afresh, not just anything new.
    QCOMPARE(stopwatch_title,
             bar()->grab(titleArea()).toImage().convertToFormat(stopwatch_title.format()));
    entry("time")->trigger();
    QTRY_COMPARE(shown(titleArea()), clock_title);
  }

  // Only the stopwatch's button is in the Tab chain: no Tab and Space, however often, can press
  // the close box.
  void tabAndSpaceNeverCloseTheWindow() {
    entry("stopw")->trigger();
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    for (int i = 0; i < 6; ++i) {
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                      Qt::Key_Tab);
      QVERIFY(!closeBox()->hasFocus());
      QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window.get(),
                      Qt::Key_Space);
      QVERIFY(window->isVisible());
    }
    QVERIFY(window->findChild<QPushButton*>(QStringLiteral("Command1"))->hasFocus());
  }

  // Lit under the pointer, as the pointer comes across the bar, and out again when it leaves.
  void theCloseBoxLightsUpUnderThePointer() {
    const QRect box = closeBox()->geometry();
    const QImage out = shown(box);
    QTest::mouseMove(window.get(), bar()->mapTo(window.get(), QPoint(box.left() - 10, 10)));
    QTest::mouseMove(window.get(), bar()->mapTo(window.get(), box.center()));
    QTRY_VERIFY(shown(box) != out);
    QTest::mouseMove(window.get(), bar()->mapTo(window.get(), QPoint(box.left() - 10, 10)));
    QTRY_COMPARE(shown(box), out);
  }

  void theCloseBoxClosesTheWindow() {
    QTest::mouseClick(closeBox(), Qt::LeftButton);
    QVERIFY(!window->isVisible());
  }

  // As every desktop's close box does, it acts when the press is released over it: a press
  // dragged off it, onto the bar or out of the window, is taken back.
  void aPressDraggedOffTheCloseBoxClosesNothing_data() {
    QTest::addColumn<QPoint>("offset");
    QTest::newRow("onto the bar") << QPoint(-40, 0);
    QTest::newRow("out of the window") << QPoint(60, -30);
  }
  void aPressDraggedOffTheCloseBoxClosesNothing() {
    QFETCH(QPoint, offset);
    const QPoint off = closeBox()->rect().center() + offset;
    QTest::mousePress(closeBox(), Qt::LeftButton);
    QTest::mouseMove(closeBox(), off);
    QTest::mouseRelease(closeBox(), Qt::LeftButton, {}, off);
    QVERIFY(window->isVisible());
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::TitleBarTest)
#include "titlebar_test.moc"
