// POSIX local time: localtime_r with the zone from TZ or /etc/localtime.
#include <ctime>

#include "platform/local_calendar.h"

namespace varevo::platform {

localCalendar localCalendarAt(int64_t unixSeconds) {
  localCalendar out;
  std::time_t seconds = static_cast<std::time_t>(unixSeconds);
  if (::localtime_r(&seconds, &out.fields) != nullptr) out.offsetSeconds = static_cast<int>(out.fields.tm_gmtoff);
  return out;
}

}  // namespace varevo::platform
