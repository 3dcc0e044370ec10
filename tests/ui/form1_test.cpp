#include "form1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "clockfont.h"
#include "clocktext.h"
#include "facelabel.h"
#include "secondticker.h"

namespace clockwatch {
namespace {

class SettableClock final : public LocalClock {
 public:
  TimeOfDay Now() const override { return now; }
  TimeOfDay now{13, 45, 0};
};

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private:
  SettableClock clock;
  std::unique_ptr<Form1> window;

  FaceLabel* label() const { return window->findChild<FaceLabel*>(QStringLiteral("Label1")); }
  QPushButton* button() const {
    return window->findChild<QPushButton*>(QStringLiteral("Command1"));
  }
  QAction* entry(const char* name) const { return window->findChild<QAction*>(name); }
  void tick() const { emit window->findChild<SecondTicker*>(QStringLiteral("Timer1"))->tick(); }

  // Chooses a menu entry from the keyboard in the active window: Alt, then Right as often as
  // `rights`, then Return.
  void chooseFromTheKeyboard(int rights) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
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
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
  }
  void cleanup() { window.reset(); }

  void opensAsAClockWithNoButton() {
    QCOMPARE(window->windowTitle(), QStringLiteral("時計"));
    QCOMPARE(label()->text(), QStringLiteral("01:45:00 pm"));
    QVERIFY(!button()->isVisible());
    QCOMPARE(button()->text(), QStringLiteral("スタート"));
  }

  void isLaidOutAsDesigned() {
    QCOMPARE(window->centralWidget()->size(), QSize(196, 67));
    QCOMPARE(label()->geometry(), QRect(0, 0, 193, 33));
    QCOMPARE(button()->geometry(), QRect(24, 40, 145, 27));
    // The menu bar sits above the client area, inside the window.
    QVERIFY(!window->menuBar()->isNativeMenuBar());
    QCOMPARE(window->height(), window->menuBar()->height() + 67);
  }

  void cannotBeResizedMinimizedOrMaximized() {
    QCOMPARE(window->minimumSize(), window->maximumSize());
    QCOMPARE(window->size(), window->minimumSize());
    const Qt::WindowFlags flags = window->windowFlags();
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(flags & Qt::WindowSystemMenuHint);
  }

  void menuBarHasTwoEntriesThatActAtOnce() {
    const QList<QAction*> actions = window->menuBar()->actions();
    QCOMPARE(actions.size(), 2);
    QCOMPARE(actions[0], entry("time"));
    QCOMPARE(actions[1], entry("stopw"));
    QCOMPARE(actions[0]->text(), QStringLiteral("時計"));
    QCOMPARE(actions[1]->text(), QStringLiteral("ストップウォッチ"));
    for (QAction* action : actions) {
      QVERIFY(!action->menu());
      QVERIFY(action->shortcut().isEmpty());
    }
  }

  void usesTheDesignFonts() {
    const QString design = QString::fromUtf16(u"\uFF2D\uFF33\u0020\uFF30\u30B4\u30B7\u30C3\u30AF");
    for (QWidget* widget : {static_cast<QWidget*>(label()), static_cast<QWidget*>(button())}) {
      QCOMPARE(widget->font().families().value(0), design);
      QVERIFY(widget->font().families().contains(QStringLiteral("IPAPGothic")));
      QCOMPARE(widget->font().weight(), QFont::Normal);
    }
    QCOMPARE(button()->font().pointSizeF(), 9.75);
    // By the time the window is shown, the label's font is its design font fitted to the label.
    QFont designed = label()->font();
    designed.setPointSizeF(26.25);
    QCOMPARE(label()->font(), FitClockFont(designed, label()->width()));
    // The Japanese face Debian ships is the one drawn where "ＭＳ Ｐゴシック" is missing.
    QCOMPARE(QFontInfo(label()->font()).family(), QStringLiteral("IPAPGothic"));
  }

  // Until it is shown, the label carries the design size; the fitting is tested on its own.
  void theLabelIsDesignedAt26AndAQuarterPoints() {
    const Form1 unshown(clock);
    const auto* designed = unshown.findChild<FaceLabel*>(QStringLiteral("Label1"));
    QCOMPARE(designed->font().pointSizeF(), 26.25);
    QCOMPARE(designed->font().families(), label()->font().families());
  }

  void onlyTheButtonTakesFocus() {
    QCOMPARE(label()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(window->menuBar()->focusPolicy(), Qt::NoFocus);
    QCOMPARE(button()->focusPolicy(), Qt::StrongFocus);
  }

  void menuButtonAndTicksDriveTheStopwatch() {
    entry("stopw")->trigger();
    QCOMPARE(window->windowTitle(), QStringLiteral("ストップウォッチ"));
    QVERIFY(button()->isVisible());
    QCOMPARE(label()->text(), QStringLiteral("0"));
    tick();
    QCOMPARE(label()->text(), QStringLiteral("0"));

    QTest::mouseClick(button(), Qt::LeftButton);
    QCOMPARE(button()->text(), QStringLiteral("ストップ"));
    tick();
    tick();
    QCOMPARE(label()->text(), QStringLiteral("2"));

    // The keyboard presses the button too.
    button()->setFocus();
    QTest::keyClick(button(), Qt::Key_Space);
    QCOMPARE(button()->text(), QStringLiteral("スタート"));
    tick();
    QCOMPARE(label()->text(), QStringLiteral("2"));

    clock.now = {0, 0, 5};
    entry("time")->trigger();
    QCOMPARE(window->windowTitle(), QStringLiteral("時計"));
    QVERIFY(!button()->isVisible());
    QCOMPARE(label()->text(), QStringLiteral("12:00:05 am"));
  }

  // A run left for the clock comes back standing, and the button says so: pressed, it starts.
  void theStopwatchChosenAgainAfterARunOffersToStart() {
    entry("stopw")->trigger();
    QTest::mouseClick(button(), Qt::LeftButton);
    entry("time")->trigger();
    entry("stopw")->trigger();
    QVERIFY(button()->isVisible());
    QCOMPARE(button()->text(), QStringLiteral("スタート"));
    QTest::mouseClick(button(), Qt::LeftButton);
    QCOMPARE(button()->text(), QStringLiteral("ストップ"));
  }

  // As push buttons do on every desktop, the button acts when it is released over itself: a press
  // that is dragged off and released elsewhere is taken back.
  void aPressDraggedOffTheButtonDoesNothing() {
    entry("stopw")->trigger();
    const QPoint outside(button()->width() + 10, button()->height() / 2);
    QTest::mousePress(button(), Qt::LeftButton);
    QTest::mouseMove(button(), outside);
    QTest::mouseRelease(button(), Qt::LeftButton, {}, outside);
    QCOMPARE(button()->text(), QStringLiteral("スタート"));
    tick();
    QCOMPARE(label()->text(), QStringLiteral("0"));
  }

  // What a screen reader reads of the window and the button. (The offscreen platform has no
  // accessibility bridge, so no accessibility events are sent here: what a screen reader is told
  // is tested end to end, with Orca.)
  void theWindowIsDescribedByWhatTheFaceShowsNow() {
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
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
    QAccessibleInterface* command = QAccessible::queryAccessibleInterface(button());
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
    // The real ticker runs too, and may have counted a second of its own.
    QVERIFY(label()->text().toInt() >= 2);
    QCOMPARE(command->text(QAccessible::Description), label()->text());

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

  void theHiddenButtonGivesUpTheFocusAndTakesItAgainWhenShown() {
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

  void realTicksRenewTheClock() {
    clock.now = {9, 30, 15};
    QTRY_COMPARE_WITH_TIMEOUT(label()->text(), QStringLiteral("09:30:15 am"), 10000);
  }
};

}  // namespace clockwatch

QTEST_MAIN(clockwatch::Form1Test)
#include "form1_test.moc"
