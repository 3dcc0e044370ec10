#include "window/form1.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFontMetricsF>
#include <QLayout>
#include <QMenuBar>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <system_error>

#include "fitthread.h"
#include "platform/compositordecorations.h"
#include "platform/currentprocesslimits.h"
#include "platform/ticksource.h"
#include "titlebarowner.h"
#include "window/clockfont.h"
#include "window/facelabel.h"
#include "window/onesize.h"
#include "window/titlebar.h"
#include "window/twips.h"

namespace clockwatch {
namespace {

// The window's design, in twips.
constexpr QSize kClientArea = TwipsSize(2940, 1005);
constexpr QRect kLabel1Rect = TwipsRect(0, 0, 2895, 495);
constexpr QRect kCommand1Rect = TwipsRect(360, 600, 2175, 405);
constexpr qreal kLabel1Points = 26.25;
constexpr qreal kCommand1Points = 9.75;
constexpr auto kLabel1DesignText = Form1Model::kClockTitle;
// The Debian package of the Japanese proportional gothic face the window is designed around.
constexpr const char* kJapaneseFontPackage = "fonts-ipafont-gothic";

QString ToQString(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// "ＭＳ Ｐゴシック" where it is installed, else the Japanese proportional gothic faces that Debian
// ships. Every one is named: fontconfig answers a single missing name with a face that has no
// Japanese in it.
QFont DesignFont(qreal points) {
  QFont font;
  font.setFamilies({QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("MS PGothic"),
                    QStringLiteral("IPAPGothic"), QStringLiteral("VL PGothic"),
                    QStringLiteral("Noto Sans CJK JP")});
  font.setPointSizeF(points);
  font.setWeight(QFont::Normal);
  return font;
}

// Every character the window can show: its titles and captions, and those of the clock's texts and
// the stopwatch's counts.
QString WindowCharacters() {
  return ToQString(Form1Model::kClockTitle) + ToQString(Form1Model::kStopwatchTitle) +
         ToQString(Form1Model::kStartCaption) + ToQString(Form1Model::kStopCaption) +
         QStringLiteral("0123456789:apm");
}

// Where none of the design faces and none that fontconfig falls back on draws one of them, the
// window would show a box for it, and nothing else would say why. Under limits on memory or
// descriptors, fontconfig may also have failed to load the faces that are installed. Said once the
// event loop runs: where the start fails after the fit (memory short for a thread), that failure's
// line is the one.
void ReportCharactersNoFaceDraws(const QFont& font, bool limited) {
  const QFontMetricsF metrics(font);
  const QString characters = WindowCharacters();
  if (std::all_of(characters.begin(), characters.end(),
                  [&metrics](QChar c) { return metrics.inFont(c); }))
    return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [limited] {
        std::fprintf(
            stderr, "clockwatch: no %s font can draw the window's text%s; install the package %s\n",
            limited ? "loaded" : "installed",
            limited ? " (this process's limits on memory or descriptors may have left "
                      "too few to load them)"
                    : "",
            kJapaneseFontPackage);
        std::fflush(stderr);
      },
      Qt::QueuedConnection);
}

// Fitting the label's font loads the font database and the Japanese face at several sizes, which
// takes longer than anything else at start-up. It runs on a thread of its own while the window is
// built and handed to the window system, with a font of its own: a font shared between threads
// is changed by whichever loads its face. Where the thread would leave start-up short of what it
// needs, or cannot be started, it runs when the window is first shown, where a plain Qt window
// loads its fonts.
std::future<qreal> StartFittingLabel1Font() {
  const bool limited = !FitOnAThreadOfItsOwn(CurrentProcessLimits());
  const auto fit = [limited] {
    const QFont fitted = FitClockFont(DesignFont(kLabel1Points), kLabel1Rect.width());
    ReportCharactersNoFaceDraws(fitted, limited);
    return fitted.pointSizeF();
  };
  if (limited) return std::async(std::launch::deferred, fit);
  try {
    return std::async(std::launch::async, fit);
  } catch (const std::system_error&) {
    return std::async(std::launch::deferred, fit);
  }
}

}  // namespace

Form1::Form1(const LocalClock& clock, TickSource& ticks, OwnTitleBar own_title_bar, QWidget* parent)
    : QMainWindow(parent), model(*this, clock), label_points(StartFittingLabel1Font()) {
  SetForm1Caption(std::string(Form1Model::kClockTitle));
  QMenuBar* bar = nullptr;
  if (own_title_bar == OwnTitleBar::kAlways ||
      DrawsOwnTitleBar(QGuiApplication::platformName().toStdString(), CompositorDecoratesWindows)) {
    // Qt's own title bar would offer to minimize and maximize, and a maximize request of a window
    // of one size is a protocol error that ends the program. This one has neither.
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    auto* top = new QWidget(this);
    auto* column = new QVBoxLayout(top);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new TitleBar(this, top));
    bar = new QMenuBar(top);
    column->addWidget(bar);
    setMenuWidget(top);
  } else {
    // A title, the system menu and the close box; no minimize or maximize box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    bar = menuBar();
  }

  // The menu bar stays in the window, as designed, even where the desktop offers a global one.
  bar->setNativeMenuBar(false);
  time = bar->addAction(ToQString(Form1Model::kClockTitle));
  time->setObjectName(QStringLiteral("time"));
  stopw = bar->addAction(ToQString(Form1Model::kStopwatchTitle));
  stopw->setObjectName(QStringLiteral("stopw"));

  auto* client = new QWidget(this);
  client->setFixedSize(kClientArea);
  setCentralWidget(client);
  // The window manager is given one size as both least and most, so the user cannot resize it;
  // where a compositor gives it another size all the same, it takes its own again.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  new OneSize(this, OneSize::WhileLeavingOn(QGuiApplication::platformName()));

  Label1 = new FaceLabel(ToQString(kLabel1DesignText), client);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(kLabel1Rect);
  // Its size is fixed, as designed: no new text changes it or asks for a new layout.
  Label1->setFixedSize(kLabel1Rect.size());
  Label1->setFont(DesignFont(kLabel1Points));

  Command1 = new QPushButton(ToQString(Form1Model::kStartCaption), client);
  Command1->setObjectName(QStringLiteral("Command1"));
  Command1->setGeometry(kCommand1Rect);
  Command1->setFont(DesignFont(kCommand1Points));

  connect(time, &QAction::triggered, this, [this] { model.time_Click(); });
  connect(stopw, &QAction::triggered, this, [this] { model.stopw_Click(); });
  // Queued: the menu bar gives the focus back once the entry's action has run.
  for (QAction* entry : {time, stopw})
    connect(entry, &QAction::triggered, this, &Form1::ReportFocusAfterMenu, Qt::QueuedConnection);
  connect(Command1, &QPushButton::clicked, this, [this] { model.Command1_Click(); });
  connect(&ticks, &TickSource::tick, this, [this] { model.Timer1_Timer(); });

  model.Form_Load();
}

// The fitted size is waited for once the window has been handed to the window system, and so
// still before the event loop draws the first frame.
void Form1::setVisible(bool visible) {
  QMainWindow::setVisible(visible);
  if (visible && label_points.valid()) {
    QFont font = Label1->font();
    font.setPointSizeF(label_points.get());
    Label1->setFont(font);
  }
}

QString Form1::FaceText() const { return Label1->text(); }

// Chosen from the keyboard, an entry leaves the focus with the menu bar when no control had it
// before, and Qt tells assistive technologies nothing of it: a screen reader would stay on the
// menu entry it last announced. The window is where the keyboard now acts, so it is reported as
// focused, and a screen reader speaks its title and its description, which is what the face shows.
void Form1::ReportFocusAfterMenu() {
  QWidget* focus = QApplication::focusWidget();
  if (!isActiveWindow() || (focus != nullptr && qobject_cast<QMenuBar*>(focus) == nullptr)) return;
  QAccessibleEvent event(this, QAccessible::Focus);
  QAccessible::updateAccessibility(&event);
}

void Form1::SetLabel1Caption(const std::string& text) { Label1->setText(ToQString(text)); }

void Form1::SetCommand1Caption(const std::string& text) { Command1->setText(ToQString(text)); }

// Hidden, the button is disabled too. Qt gives the focus to a hidden widget when the menu bar hands
// it back to the control that had it before, and a screen reader then announces a button that
// cannot be seen; a disabled widget cannot take the focus.
void Form1::SetCommand1Visible(bool visible) {
  if (visible) Command1->setEnabled(true);
  Command1->setVisible(visible);
  if (!visible) Command1->setEnabled(false);
}

// The icon text too: minimized, the window is named by it, to screen readers and, on X11, to the
// window manager.
void Form1::SetForm1Caption(const std::string& text) {
  const QString caption = ToQString(text);
  setWindowIconText(caption);
  setWindowTitle(caption);
}

}  // namespace clockwatch
