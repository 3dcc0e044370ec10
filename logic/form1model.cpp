#include "form1model.h"

#include "clocktext.h"

namespace clockwatch {

Form1Model::Form1Model(Form1View& view, const LocalClock& clock) : view(view), clock(clock) {}

void Form1Model::ShowClock() {
  nowtext = ClockText(clock.Now());
  view.SetLabel1Caption(*nowtext);
}

void Form1Model::ShowCount() { view.SetLabel1Caption(std::to_string(*swcount)); }

void Form1Model::Form_Load() {
  mode = kModeClock;
  ShowClock();
  view.SetCommand1Visible(false);
}

void Form1Model::time_Click() {
  mode = kModeClock;
  view.SetCommand1Visible(false);
  view.SetForm1Caption(std::string(kClockTitle));
  ShowClock();
}

// The stopwatch always comes back standing, so the button says so before it is shown: left as it
// was, it would still read "stop" after a run was left for the clock, and then start the count.
void Form1Model::stopw_Click() {
  mode = kModeStopwatch;
  swstate = kSwStanding;
  view.SetCommand1Caption(std::string(kStartCaption));
  view.SetCommand1Visible(true);
  view.SetForm1Caption(std::string(kStopwatchTitle));
  swcount = 0;
  ShowCount();
}

void Form1Model::Command1_Click() {
  if (swstate == kSwStanding) {
    swcount = 0;
    ShowCount();
    view.SetCommand1Caption(std::string(kStopCaption));
    swstate = kSwRunning;
  } else if (swstate == kSwRunning) {
    view.SetCommand1Caption(std::string(kStartCaption));
    swstate = kSwStanding;
  }
}

void Form1Model::Timer1_Timer() {
  if (mode == kModeClock) {
    ShowClock();
  } else if (mode == kModeStopwatch && swstate == kSwRunning) {
    swcount = *swcount + 1;
    ShowCount();
  }
}

}  // namespace clockwatch
