#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>

#include "facelabel.h"
#include "form1.h"
#include "secondticker.h"

namespace clockwatch {
namespace {

class SettableClock final : public LocalClock {
 public:
  TimeOfDay Now() const override { return now; }
  TimeOfDay now{13, 45, 0};
};

}  // namespace

// What a screen reader can read from the window, and where the keyboard focus goes, on the
// offscreen platform. (It has no accessibility bridge, so Qt sends no accessibility events here:
// what a screen reader is told is tested end to end, with Orca.)
class Form1AccessibleTest : public QObject {
  Q_OBJECT

 private:
  SettableClock clock;
  std::unique_ptr<Form1> window;

  QPushButton* button() const {
    return window->findChild<QPushButton*>(QStringLiteral("Command1"));
  }
  QAction* entry(const char* name) const { return window->findChild<QAction*>(name); }
  void tick() const { emit window->findChild<SecondTicker*>(QStringLiteral("Timer1"))->tick(); }
  static QAccessibleInterface* Of(QObject* object) {
    return QAccessible::queryAccessibleInterface(object);
  }

  // Chooses a menu entry from the keyboard: Alt, then Right as often as `rights`, then Return.
  void chooseFromTheKeyboard(int rights) {
    QTest::keyClick(window.get(), Qt::Key_Alt);
    QMenuBar* bar = window->menuBar();
    QTRY_VERIFY(bar->hasFocus());
    for (int i = 0; i < rights; ++i) QTest::keyClick(bar, Qt::Key_Right);
    QTest::keyClick(bar, Qt::Key_Return);
  }

 private slots:
  void init() {
    clock.now = {13, 45, 0};
    window = std::make_unique<Form1>(clock);
    window->show();
    QApplication::setActiveWindow(window.get());
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
  }
  void cleanup() { window.reset(); }

  void theWindowIsDescribedByWhatTheFaceShowsNow() {
    QAccessibleInterface* frame = Of(window.get());
    QCOMPARE(frame->role(), QAccessible::Window);
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("時計"));
    QCOMPARE(frame->text(QAccessible::Description), QStringLiteral("01:45:00 pm"));

    clock.now = {13, 45, 1};
    tick();
    QCOMPARE(frame->text(QAccessible::Description), QStringLiteral("01:45:01 pm"));

    entry("stopw")->trigger();
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("ストップウォッチ"));
    QCOMPARE(frame->text(QAccessible::Description), QStringLiteral("0"));
  }

  void theButtonIsNamedByItsCaptionAndDescribedByTheCount() {
    entry("stopw")->trigger();
    QAccessibleInterface* command = Of(button());
    QCOMPARE(command->role(), QAccessible::Button);
    QCOMPARE(command->text(QAccessible::Name), QStringLiteral("スタート"));
    QCOMPARE(command->text(QAccessible::Description), QStringLiteral("0"));
    QVERIFY(command->state().focusable);

    // Pressed as an assistive technology presses it.
    QAccessibleActionInterface* actions = command->actionInterface();
    QVERIFY(actions->actionNames().contains(QAccessibleActionInterface::pressAction()));
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(command->text(QAccessible::Name), QStringLiteral("ストップ"));
    tick();
    tick();
    QCOMPARE(command->text(QAccessible::Description), QStringLiteral("2"));

    button()->setDown(true);
    QVERIFY(command->state().pressed);
    button()->setDown(false);
    QVERIFY(!command->state().pressed);
  }

  void theFocusGoesBackToTheButtonWhereItWas() {
    entry("stopw")->trigger();
    button()->setFocus();
    chooseFromTheKeyboard(1);
    QVERIFY(button()->hasFocus());
  }

  void aButtonHiddenByTheClockNeverTakesTheFocus() {
    entry("stopw")->trigger();
    button()->setFocus();
    chooseFromTheKeyboard(0);
    QCOMPARE(window->windowTitle(), QStringLiteral("時計"));
    QVERIFY(!button()->isVisible());
    QVERIFY(!button()->hasFocus());
    QVERIFY(QApplication::focusWidget() != button());

    // Shown again, it takes the focus as before.
    entry("stopw")->trigger();
    QVERIFY(button()->isEnabled());
    QTest::keyClick(window.get(), Qt::Key_Tab);
    QVERIFY(button()->hasFocus());
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::Form1AccessibleTest)
#include "form1accessible_test.moc"
