#pragma once

#include <string>
#include <string_view>

#include "timeofday.h"

namespace clockwatch {

// The pattern the clock face is drawn by.
inline constexpr std::string_view kClockPattern = "hh:nn:ss am/pm";

// Formats a time by a pattern of the tokens hh (hour), nn (minute), ss (second) and am/pm; any
// other character stands for itself. With am/pm in the pattern, hh counts on the 12-hour clock.
std::string FormatTime(std::string_view pattern, TimeOfDay time);

// The clock face's text, for example "01:45:00 pm": always 11 characters.
std::string ClockText(TimeOfDay time);

}  // namespace clockwatch
