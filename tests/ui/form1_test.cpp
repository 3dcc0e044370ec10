#include "window/form1.h"

#include <pthread.h>

#include <QAccessible>
#include <QAccessibleBridge>
#include <QAction>
#include <QApplication>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>
#include <algorithm>
#include <cstddef>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "accessibility/accessibility.h"
#include "clocktext.h"
#include "fakeclock.h"
#include "platform/secondticker.h"
#include "window/clockfont.h"
#include "window/facelabel.h"

namespace clockwatch {
namespace {

// The accessibility events the program sends, as the desktop's accessibility bridge receives them.
// The offscreen platform has no bridge of its own; this one is the test's, found by Qt as a plugin.
class RecordingBridge final : public QAccessibleBridge {
 public:
  void setRootObject(QAccessibleInterface*) override {}
  void notifyAccessibilityUpdate(QAccessibleEvent* event) override {
    sent.emplace_back(event->object(), event->type());
  }

  static qsizetype Count(const QObject* object, QAccessible::Event type) {
    return std::count_if(sent.begin(), sent.end(), [&](const auto& event) {
      return event.first == object && event.second == type;
    });
  }

  static inline std::vector<std::pair<const QObject*, QAccessible::Event>> sent;
};

class RecordingBridgePlugin final : public QAccessibleBridgePlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QAccessibleBridgeFactoryInterface_iid FILE "recordingbridge.json")

 public:
  // Qt uses the bridge to the end of the program and never deletes it.
  QAccessibleBridge* create(const QString&) override {
    static RecordingBridge bridge;
    return &bridge;
  }
};

// Whether a window was ever at another size than its first, or in a state other than the normal.
class SizesSeen final : public QObject {
 public:
  explicit SizesSeen(QWidget* window) : window_(window), first_(window->size()) {
    window->installEventFilter(this);
  }
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Resize || event->type() == QEvent::WindowStateChange)
      other = other || window_->size() != first_ || window_->windowState() != Qt::WindowNoState;
    return false;
  }
  bool other = false;

 private:
  QWidget* window_;
  QSize first_;
};

}  // namespace

class Form1Test : public QObject {
  Q_OBJECT

 private:
  FakeClock clock;
  // The window's ticks are the test's own: no timer runs, so each tick() is one second counted.
  TickSource ticks;
  std::unique_ptr<Form1> window;

  FaceLabel* label() const { return window->findChild<FaceLabel*>(QStringLiteral("Label1")); }
  QPushButton* button() const {
    return window->findChild<QPushButton*>(QStringLiteral("Command1"));
  }
  QAction* entry(const char* name) const { return window->findChild<QAction*>(name); }
  void tick() { emit ticks.tick(); }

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
  // As the program does before it makes its window.
  void initTestCase() { InstallAccessibility(); }
  void init() {
    clock.now = {13, 45, 0};
    window = std::make_unique<Form1>(clock, ticks);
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

  // What a compositor may do to a window of one size all the same, as a maximize or full-screen
  // request, tiling or an interactive resize. The window leaves the state before anything else is
  // taken from its event queue, and is at its one size again.
  void keepsItsOneSizeWhateverTheWindowSystemDoes_data() {
    QTest::addColumn<int>("attempt");
    QTest::newRow("maximized") << 0;
    QTest::newRow("full screen") << 1;
    QTest::newRow("given another size") << 2;
    QTest::newRow("full screen, then given another size") << 3;
  }
  void keepsItsOneSizeWhateverTheWindowSystemDoes() {
    QFETCH(int, attempt);
    const QSize one = window->size();
    SizesSeen seen(window.get());
    switch (attempt) {
      case 0:
        window->setWindowState(Qt::WindowMaximized);
        break;
      case 1:
        window->setWindowState(Qt::WindowFullScreen);
        break;
      case 2:
        window->windowHandle()->resize(one * 3);
        break;
      case 3:
        window->setWindowState(Qt::WindowFullScreen);
        window->windowHandle()->resize(one * 2);
        break;
    }
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
    QVERIFY2(seen.other, "the window system's change never reached the window");
    QCOMPARE(window->windowState(), Qt::WindowNoState);
    QCOMPARE(window->size(), one);
    QCOMPARE(window->windowHandle()->size(), one);
    QVERIFY(window->isVisible());
    QCOMPARE(window->centralWidget()->geometry().bottom(), window->height() - 1);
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

  // The font is fitted once: shown again, the window keeps it.
  void keepsTheFittedFontWhenShownAgain() {
    const QFont fitted = label()->font();
    window->hide();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QCOMPARE(label()->font(), fitted);
  }

  // As when memory runs short: no thread of the program's can start, so the label's font is fitted
  // on the window's own thread, and is the same.
  void fitsTheLabelWhereNoThreadCanStart() {
    pthread_attr_t usual;
    QCOMPARE(pthread_getattr_default_np(&usual), 0);
    pthread_attr_t unmappable;
    pthread_attr_init(&unmappable);
    // A stack larger than any address space.
    pthread_attr_setstacksize(&unmappable, std::size_t{1} << 60);
    QCOMPARE(pthread_setattr_default_np(&unmappable), 0);
    bool thread_started = true;
    try {
      std::thread([] {}).join();
    } catch (const std::system_error&) {
      thread_started = false;
    }
    Form1 starved(clock, ticks);
    pthread_setattr_default_np(&usual);
    pthread_attr_destroy(&unmappable);
    pthread_attr_destroy(&usual);
    QVERIFY(!thread_started);

    starved.show();
    QVERIFY(QTest::qWaitForWindowExposed(&starved));
    const auto* fitted = starved.findChild<FaceLabel*>(QStringLiteral("Label1"));
    QCOMPARE(fitted->font(), label()->font());
  }

  // Until it is shown, the label carries the design size; the fitting is tested on its own.
  void theLabelIsDesignedAt26AndAQuarterPoints() {
    const Form1 unshown(clock, ticks);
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

  // What a screen reader reads of the window and the button. (Here only the test's own bridge hears
  // the accessibility events: what a screen reader is told is tested end to end, with Orca.)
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

  // The face is read as a label is: static text named by what it shows now.
  void theFaceIsReadAsTheTextItShows() {
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(label());
    QCOMPARE(face->role(), QAccessible::StaticText);
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("01:45:00 pm"));
    clock.now = {13, 45, 1};
    tick();
    QCOMPARE(face->text(QAccessible::Name), QStringLiteral("01:45:01 pm"));
  }

  // Minimized, a window is named by its icon text, as a screen reader's list of windows shows it.
  void theMinimizedWindowIsStillNamedByItsTitle() {
    window->setWindowState(Qt::WindowMinimized);
    QVERIFY(window->isMinimized());
    QAccessibleInterface* frame = QAccessible::queryAccessibleInterface(window.get());
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("時計"));
    entry("stopw")->trigger();
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("ストップウォッチ"));
    entry("time")->trigger();
    QCOMPARE(frame->text(QAccessible::Name), QStringLiteral("時計"));
  }

  void theButtonIsNamedByItsCaptionAndDescribedByTheCount() {
    entry("stopw")->trigger();
    QAccessibleInterface* command = QAccessible::queryAccessibleInterface(button());
    QCOMPARE(command->role(), QAccessible::Button);
    QCOMPARE(command->text(QAccessible::Name), QStringLiteral("スタート"));
    QCOMPARE(command->text(QAccessible::Description), QStringLiteral("0"));
    QVERIFY(command->state().focusable);

    // Pressed as an assistive technology presses it. Press comes first: screen readers and braille
    // routing keys call the first action by default.
    QAccessibleActionInterface* actions = command->actionInterface();
    QCOMPARE(actions->actionNames().value(0), QAccessibleActionInterface::pressAction());
    actions->doAction(QAccessibleActionInterface::pressAction());
    QTRY_COMPARE(command->text(QAccessible::Name), QStringLiteral("ストップ"));
    tick();
    tick();
    tick();
    QCOMPARE(command->text(QAccessible::Description), QStringLiteral("3"));

    button()->setDown(true);
    QVERIFY(command->state().pressed);
    button()->setDown(false);
    QVERIFY(!command->state().pressed);
  }

  void aMenuChoiceReportsTheFocusOnlyInTheActiveWindow_data() {
    QTest::addColumn<bool>("active");
    QTest::newRow("active: the window is reported focused") << true;
    QTest::newRow("in the background: nothing is reported") << false;
  }

  // An assistive technology can choose an entry of a window in the background; that window must not
  // then announce itself over the one the user is in.
  void aMenuChoiceReportsTheFocusOnlyInTheActiveWindow() {
    QFETCH(bool, active);
    QWidget other;
    other.show();
    QWidget* const activated = active ? static_cast<QWidget*>(window.get()) : &other;
    activated->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(activated));
    QCOMPARE(window->isActiveWindow(), active);

    RecordingBridge::sent.clear();
    entry("time")->trigger();
    // The report is queued behind the menu bar's own handling of the choice.
    QCoreApplication::processEvents();
    QCOMPARE(RecordingBridge::Count(window.get(), QAccessible::Focus), active ? 1 : 0);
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

  // Handed the program's ticker, the window follows the wall clock's seconds.
  void realTicksRenewTheClock() {
    SecondTicker seconds;
    const Form1 ticked(clock, seconds);
    clock.now = {9, 30, 15};
    QTRY_COMPARE_WITH_TIMEOUT(ticked.FaceText(), QStringLiteral("09:30:15 am"), 10000);
  }
};

}  // namespace clockwatch

Q_IMPORT_PLUGIN(RecordingBridgePlugin)
QTEST_MAIN(clockwatch::Form1Test)
#include "form1_test.moc"
