// Windows local time: the system's time-zone rules for the instant's year
// (SystemTimeToTzSpecificLocalTime), the offset being the difference between local and UTC.
#include <windows.h>

#include "platform/local_calendar.h"

namespace varevo::platform {

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kUnixEpochInTicks = 116444736000000000LL;  // 1970-01-01 in ticks since 1601

FILETIME fileTimeOf(int64_t ticks) {
  ULARGE_INTEGER value{};
  value.QuadPart = static_cast<ULONGLONG>(ticks);
  return FILETIME{value.LowPart, value.HighPart};
}

int64_t ticksOf(const FILETIME& time) {
  ULARGE_INTEGER value{};
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return static_cast<int64_t>(value.QuadPart);
}

std::tm fieldsOf(const SYSTEMTIME& time, int64_t dayOfYear) {
  std::tm out{};
  out.tm_year = time.wYear - 1900;
  out.tm_mon = time.wMonth - 1;
  out.tm_mday = time.wDay;
  out.tm_hour = time.wHour;
  out.tm_min = time.wMinute;
  out.tm_sec = time.wSecond;
  out.tm_wday = time.wDayOfWeek;
  out.tm_yday = static_cast<int>(dayOfYear);
  out.tm_isdst = -1;
  return out;
}

}  // namespace

localCalendar localCalendarAt(int64_t unixSeconds) {
  localCalendar out;
  int64_t utcTicks = unixSeconds * kTicksPerSecond + kUnixEpochInTicks;
  FILETIME utcFile = fileTimeOf(utcTicks);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  if (!FileTimeToSystemTime(&utcFile, &utc)) return out;
  if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) local = utc;
  FILETIME localFile{};
  SystemTimeToFileTime(&local, &localFile);
  out.offsetSeconds = static_cast<int>((ticksOf(localFile) - utcTicks) / kTicksPerSecond);

  SYSTEMTIME newYear{};
  newYear.wYear = local.wYear;
  newYear.wMonth = 1;
  newYear.wDay = 1;
  FILETIME newYearFile{};
  SystemTimeToFileTime(&newYear, &newYearFile);
  out.fields = fieldsOf(local, (ticksOf(localFile) - ticksOf(newYearFile)) / (kTicksPerSecond * 86400));
  return out;
}

}  // namespace varevo::platform
