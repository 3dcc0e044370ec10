/*
 * Builds the text by eating the pattern from the front: each pass of the loop takes one token or
 * one literal character off it and appends what that stands for. The clock face goes through the
 * same loop with its fixed pattern. Nothing is kept between calls.
 */
#include "clocktext.h"

namespace clockwatch {
namespace {

constexpr std::string_view kAmPm = "am/pm";

void AppendTwoDigits(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10 % 10);
  out += static_cast<char>('0' + value % 10);
}

}  // namespace

std::string FormatTime(std::string_view pattern, TimeOfDay time) {
  // Looked up before the loop, because the marker may stand after the hour it governs, as it does
  // in the clock's own pattern.
  const bool twelve_hour = pattern.find(kAmPm) != std::string_view::npos;
  std::string out;
  out.reserve(pattern.size());
  while (!pattern.empty()) {
    if (pattern.starts_with("hh")) {
      // Hours 0 and 12 both leave remainder 0 and read 12; 13 leaves 1 and reads 01.
      const int hour = twelve_hour ? (time.hour % 12 == 0 ? 12 : time.hour % 12) : time.hour;
      AppendTwoDigits(out, hour);
      pattern.remove_prefix(2);
    } else if (pattern.starts_with("nn")) {
      AppendTwoDigits(out, time.minute);
      pattern.remove_prefix(2);
    } else if (pattern.starts_with("ss")) {
      AppendTwoDigits(out, time.second);
      pattern.remove_prefix(2);
    } else if (pattern.starts_with(kAmPm)) {
      out += time.hour < 12 ? "am" : "pm";
      pattern.remove_prefix(kAmPm.size());
    } else {
      out += pattern.front();
      pattern.remove_prefix(1);
    }
  }
  return out;
}

std::string ClockText(TimeOfDay time) { return FormatTime(kClockPattern, time); }

}  // namespace clockwatch
