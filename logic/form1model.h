#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "form1view.h"
#include "localclock.h"

namespace clockwatch {

// Everything the window remembers and decides: which mode it is in, the stopwatch's state and
// count, and the last clock text. One operation per window event; each changes the state and then
// calls the view in a fixed order.
class Form1Model final {
 public:
  static constexpr int kModeClock = 1;
  static constexpr int kModeStopwatch = 2;
  static constexpr int kSwStanding = 1;
  static constexpr int kSwRunning = 2;

  static constexpr std::string_view kClockTitle = "時計";
  static constexpr std::string_view kStopwatchTitle = "ストップウォッチ";
  static constexpr std::string_view kStopCaption = "ストップ";
  static constexpr std::string_view kStartCaption = "スタート";

  // Both must outlive the model.
  Form1Model(Form1View& view, const LocalClock& clock);

  Form1Model(const Form1Model&) = delete;
  Form1Model& operator=(const Form1Model&) = delete;

  void Form_Load();
  void time_Click();
  void stopw_Click();
  void Command1_Click();
  void Timer1_Timer();

 private:
  void ShowClock();
  void ShowCount();

  Form1View& view;
  const LocalClock& clock;

  // Unset until first assigned, and then never equal to anything but 1 or 2.
  std::optional<int> mode;
  std::optional<int> swstate;
  // 64 bits, so that no count a running program can reach overflows.
  std::optional<std::int64_t> swcount;
  std::optional<std::string> nowtext;
};

}  // namespace clockwatch
