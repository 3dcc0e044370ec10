#pragma once

#include <QMainWindow>
#include <future>
#include <string>

#include "form1model.h"
#include "form1view.h"
#include "localclock.h"

class QAction;
class QPushButton;

namespace clockwatch {

class FaceLabel;
class TickSource;

// The program's one window: a label, a push button, a menu bar of two entries and a one-second
// tick. It passes each of their events to its model and carries out the model's display calls.
class Form1 final : public QMainWindow, public Form1View {
  Q_OBJECT

 public:
  // Who draws the title bar: whoever the display leaves it to, or the window itself whatever the
  // display (for the window tests: on their offscreen display, no one draws one).
  enum class OwnTitleBar { kWhereTheDisplayHasNone, kAlways };

  // `clock` must outlive the window; each tick of `ticks` is the window's one-second tick. The
  // window is loaded (showing the time) but not yet shown.
  explicit Form1(const LocalClock& clock, TickSource& ticks,
                 OwnTitleBar own_title_bar = OwnTitleBar::kWhereTheDisplayHasNone,
                 QWidget* parent = nullptr);

  void setVisible(bool visible) override;

  // What the face shows now, for what assistive technologies read of the window.
  QString FaceText() const;

  void SetLabel1Caption(const std::string& text) override;
  void SetCommand1Caption(const std::string& text) override;
  void SetCommand1Visible(bool visible) override;
  void SetForm1Caption(const std::string& text) override;

 private:
  // After a menu entry is chosen: where no control has the focus back, the window has it.
  void ReportFocusAfterMenu();

  Form1Model model;
  FaceLabel* Label1 = nullptr;
  QPushButton* Command1 = nullptr;
  QAction* time = nullptr;
  QAction* stopw = nullptr;
  // The size the label's font is fitted to, until the window is first shown.
  std::future<qreal> label_points;
};

}  // namespace clockwatch
