#include "form1model.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace clockwatch {
namespace {

using Calls = std::vector<std::string>;

// What choosing the stopwatch does, whatever state it was in: the caption is set before the button
// is shown, so that a stale one is never seen.
const Calls kStopwatchChosen{"button スタート", "button shown", "title ストップウォッチ",
                             "label 0"};

// Keeps every display call, in order, as one readable line each.
class RecordingView final : public Form1View {
 public:
  void SetLabel1Caption(const std::string& text) override { calls.push_back("label " + text); }
  void SetCommand1Caption(const std::string& text) override { calls.push_back("button " + text); }
  void SetCommand1Visible(bool visible) override {
    calls.push_back(visible ? "button shown" : "button hidden");
  }
  void SetForm1Caption(const std::string& text) override { calls.push_back("title " + text); }

  // The calls since the last Take().
  Calls Take() { return std::exchange(calls, {}); }

 private:
  Calls calls;
};

class FixedClock final : public LocalClock {
 public:
  TimeOfDay Now() const override { return now; }
  TimeOfDay now{13, 45, 0};
};

class Form1ModelTest : public testing::Test {
 protected:
  // The window as it stands after loading, in stopwatch mode, standing.
  void LoadAndChooseStopwatch() {
    model.Form_Load();
    model.stopw_Click();
    view.Take();
  }

  void Ticks(int count) {
    for (int i = 0; i < count; ++i) model.Timer1_Timer();
  }

  RecordingView view;
  FixedClock clock;
  Form1Model model{view, clock};
};

TEST_F(Form1ModelTest, LoadShowsTheClockAndHidesTheButtonWithoutTouchingTheTitle) {
  model.Form_Load();
  EXPECT_EQ(view.Take(), (Calls{"label 01:45:00 pm", "button hidden"}));
}

TEST_F(Form1ModelTest, TicksInClockModeRenewTheClockText) {
  model.Form_Load();
  view.Take();
  clock.now = {13, 45, 1};
  model.Timer1_Timer();
  clock.now = {0, 0, 0};
  model.Timer1_Timer();
  EXPECT_EQ(view.Take(), (Calls{"label 01:45:01 pm", "label 12:00:00 am"}));
}

TEST_F(Form1ModelTest, ChoosingTheEntriesSwitchesModesInOrder) {
  model.Form_Load();
  view.Take();

  model.stopw_Click();
  EXPECT_EQ(view.Take(), kStopwatchChosen);

  clock.now = {9, 30, 15};
  model.time_Click();
  EXPECT_EQ(view.Take(), (Calls{"button hidden", "title 時計", "label 09:30:15 am"}));

  // Choosing the clock again renews its text at once.
  clock.now = {9, 30, 16};
  model.time_Click();
  EXPECT_EQ(view.Take(), (Calls{"button hidden", "title 時計", "label 09:30:16 am"}));
}

TEST_F(Form1ModelTest, StandingStopwatchIgnoresTicks) {
  LoadAndChooseStopwatch();
  Ticks(3);
  EXPECT_EQ(view.Take(), Calls{});
}

TEST_F(Form1ModelTest, StartCountsTicksAndStopKeepsTheCount) {
  LoadAndChooseStopwatch();

  model.Command1_Click();
  EXPECT_EQ(view.Take(), (Calls{"label 0", "button ストップ"}));
  Ticks(3);
  EXPECT_EQ(view.Take(), (Calls{"label 1", "label 2", "label 3"}));

  model.Command1_Click();
  EXPECT_EQ(view.Take(), (Calls{"button スタート"}));
  Ticks(2);
  EXPECT_EQ(view.Take(), Calls{});

  // A new start shows 0 at once and counts from 0 again.
  model.Command1_Click();
  model.Timer1_Timer();
  EXPECT_EQ(view.Take(), (Calls{"label 0", "button ストップ", "label 1"}));
}

TEST_F(Form1ModelTest, RunLeftForTheClockComesBackStandingWithTheStartCaption) {
  LoadAndChooseStopwatch();
  model.Command1_Click();
  Ticks(2);
  view.Take();

  // The clock is shown and the count does not advance behind it.
  model.time_Click();
  clock.now = {13, 45, 2};
  model.Timer1_Timer();
  EXPECT_EQ(view.Take(),
            (Calls{"button hidden", "title 時計", "label 01:45:00 pm", "label 01:45:02 pm"}));

  // Back in stopwatch mode it stands at 0, and the button says so before it is shown...
  model.stopw_Click();
  EXPECT_EQ(view.Take(), kStopwatchChosen);
  Ticks(1);
  EXPECT_EQ(view.Take(), Calls{});

  // ...so pressing it starts from 0, and the caption turns to "stop"; pressing it again stops.
  model.Command1_Click();
  model.Timer1_Timer();
  model.Command1_Click();
  EXPECT_EQ(view.Take(), (Calls{"label 0", "button ストップ", "label 1", "button スタート"}));
}

TEST_F(Form1ModelTest, ChoosingStopwatchAgainAlwaysEndsStandingAtZero) {
  LoadAndChooseStopwatch();
  model.stopw_Click();
  EXPECT_EQ(view.Take(), kStopwatchChosen);

  model.Command1_Click();
  Ticks(5);
  view.Take();
  model.stopw_Click();
  Ticks(1);
  EXPECT_EQ(view.Take(), kStopwatchChosen);
}

TEST_F(Form1ModelTest, CountGoesOnPastTheLargestSixteenBitValue) {
  LoadAndChooseStopwatch();
  model.Command1_Click();
  Ticks(32766);
  view.Take();
  Ticks(3);
  EXPECT_EQ(view.Take(), (Calls{"label 32767", "label 32768", "label 32769"}));
}

TEST_F(Form1ModelTest, ButtonAndTicksBeforeTheStopwatchWasChosenDoNothing) {
  model.Form_Load();
  view.Take();
  // Nothing in the window reaches this: the button stays hidden until the stopwatch is chosen.
  model.Command1_Click();
  EXPECT_EQ(view.Take(), Calls{});
  model.time_Click();
  view.Take();
  model.Command1_Click();
  model.Timer1_Timer();
  EXPECT_EQ(view.Take(), (Calls{"label 01:45:00 pm"}));
}

}  // namespace
}  // namespace clockwatch
