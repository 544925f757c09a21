// The local calendar time of an instant, with the zone's offset from UTC at that instant; the one
// part of the clock that each system provides in its own way.
#pragma once

#include <cstdint>
#include <ctime>

namespace varevo::platform {

struct localCalendar {
  std::tm fields{};       // year, month, day, hour, minute, second, weekday, day of year
  int offsetSeconds = 0;  // east of UTC
};

localCalendar localCalendarAt(int64_t unixSeconds);

}  // namespace varevo::platform
