#include "platform/clock.h"

#include <array>
#include <cctype>

#include "common/format.h"
#include "platform/local_calendar.h"

namespace varevo::platform {

namespace {

constexpr std::array<const char*, 7> kWeekdays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 7> kLongWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                      "Thursday", "Friday", "Saturday"};
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int64_t floorDiv(int64_t value, int64_t divisor) {
  int64_t quotient = value / divisor;
  return (value % divisor < 0) ? quotient - 1 : quotient;
}

int64_t unixSecondsOf(std::chrono::system_clock::time_point when) {
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
  return floorDiv(millis, 1000);
}

struct civilDate {
  int64_t year;
  int month;  // 1..12
  int day;    // 1..31
};

// Days since 1970-01-01 to the proleptic Gregorian date, and back (Howard Hinnant's algorithms).
civilDate civilFromDays(int64_t days) {
  days += 719468;
  int64_t era = floorDiv(days, 146097);
  int64_t dayOfEra = days - era * 146097;
  int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  int day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
  int month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
  return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t daysFromCivil(int64_t year, int month, int day) {
  year -= month <= 2 ? 1 : 0;
  int64_t era = floorDiv(year, 400);
  int64_t yearOfEra = year - era * 400;
  int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + dayOfEra - 719468;
}

// 1970-01-01 was a Thursday.
int weekdayOf(int64_t days) { return static_cast<int>(days + 4 - floorDiv(days + 4, 7) * 7); }

bool isLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysInMonth(int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[static_cast<size_t>(month - 1)];
}

// A cursor over an HTTP date that takes fixed pieces and fails once anything does not match.
class dateScanner {
 public:
  explicit dateScanner(std::string_view text) : text_(text) {}

  bool literal(std::string_view expected) {
    if (text_.substr(at_, expected.size()) != expected) return fail();
    at_ += expected.size();
    return ok_;
  }
  // One of the names; gives its index.
  template <size_t N>
  int name(const std::array<const char*, N>& names) {
    for (size_t i = 0; i < N; ++i) {
      std::string_view candidate = names[i];
      if (text_.substr(at_, candidate.size()) == candidate) {
        at_ += candidate.size();
        return static_cast<int>(i);
      }
    }
    fail();
    return -1;
  }
  // Exactly `digits` decimal digits; a leading space stands for a zero when `spacePadded`.
  int number(size_t digits, bool spacePadded = false) {
    int value = 0;
    for (size_t i = 0; i < digits; ++i) {
      char c = at_ < text_.size() ? text_[at_] : '\0';
      if (spacePadded && i == 0 && c == ' ') {
        ++at_;
        continue;
      }
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        fail();
        return 0;
      }
      value = value * 10 + (c - '0');
      ++at_;
    }
    return value;
  }
  bool finished() const { return ok_ && at_ == text_.size(); }

 private:
  bool fail() { return ok_ = false; }
  std::string_view text_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct dateFields {
  int64_t year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int weekday = -1;
};

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<dateFields> scanImfFixdate(std::string_view text) {
  dateScanner scan(text);
  dateFields out;
  out.weekday = scan.name(kWeekdays);
  scan.literal(", ");
  out.day = scan.number(2);
  scan.literal(" ");
  out.month = scan.name(kMonths) + 1;
  scan.literal(" ");
  out.year = scan.number(4);
  scan.literal(" ");
  out.hour = scan.number(2);
  scan.literal(":");
  out.minute = scan.number(2);
  scan.literal(":");
  out.second = scan.number(2);
  scan.literal(" GMT");
  if (!scan.finished()) return std::nullopt;
  return out;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"; two-digit years from 70 on are the 1900s.
std::optional<dateFields> scanRfc850(std::string_view text) {
  dateScanner scan(text);
  dateFields out;
  out.weekday = scan.name(kLongWeekdays);
  scan.literal(", ");
  out.day = scan.number(2);
  scan.literal("-");
  out.month = scan.name(kMonths) + 1;
  scan.literal("-");
  int year = scan.number(2);
  out.year = year >= 70 ? 1900 + year : 2000 + year;
  scan.literal(" ");
  out.hour = scan.number(2);
  scan.literal(":");
  out.minute = scan.number(2);
  scan.literal(":");
  out.second = scan.number(2);
  scan.literal(" GMT");
  if (!scan.finished()) return std::nullopt;
  return out;
}

// "Sun Nov  6 08:49:37 1994"
std::optional<dateFields> scanAsctime(std::string_view text) {
  dateScanner scan(text);
  dateFields out;
  out.weekday = scan.name(kWeekdays);
  scan.literal(" ");
  out.month = scan.name(kMonths) + 1;
  scan.literal(" ");
  out.day = scan.number(2, true);
  scan.literal(" ");
  out.hour = scan.number(2);
  scan.literal(":");
  out.minute = scan.number(2);
  scan.literal(":");
  out.second = scan.number(2);
  scan.literal(" ");
  out.year = scan.number(4);
  if (!scan.finished()) return std::nullopt;
  return out;
}

std::optional<int64_t> unixSecondsOfFields(const dateFields& date) {
  if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > daysInMonth(date.year, date.month) ||
      date.hour > 23 || date.minute > 59 || date.second > 59) {
    return std::nullopt;
  }
  int64_t days = daysFromCivil(date.year, date.month, date.day);
  if (weekdayOf(days) != date.weekday) return std::nullopt;
  return days * 86400 + date.hour * 3600 + date.minute * 60 + date.second;
}

}  // namespace

int64_t unixMillisNow() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
}

std::string localTimeRFC3339(std::chrono::system_clock::time_point when) {
  localCalendar local = localCalendarAt(unixSecondsOf(when));
  const std::tm& t = local.fields;
  std::string out = formatText("%04d-%02d-%02dT%02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                               t.tm_hour, t.tm_min, t.tm_sec);
  if (local.offsetSeconds == 0) return out + "Z";
  int minutes = (local.offsetSeconds < 0 ? -local.offsetSeconds : local.offsetSeconds) / 60;
  return out + formatText("%c%02d:%02d", local.offsetSeconds < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

std::string localTimeFormatted(const char* strftimeFormat, std::chrono::system_clock::time_point when) {
  localCalendar local = localCalendarAt(unixSecondsOf(when));
  char buffer[256];
  size_t length = std::strftime(buffer, sizeof buffer, strftimeFormat, &local.fields);
  return std::string(buffer, length);
}

std::string httpDate(int64_t unixSeconds) {
  int64_t days = floorDiv(unixSeconds, 86400);
  int64_t secondOfDay = unixSeconds - days * 86400;
  civilDate date = civilFromDays(days);
  return formatText("%s, %02d %s %04lld %02d:%02d:%02d GMT", kWeekdays[static_cast<size_t>(weekdayOf(days))], date.day,
                    kMonths[static_cast<size_t>(date.month - 1)], static_cast<long long>(date.year),
                    static_cast<int>(secondOfDay / 3600), static_cast<int>(secondOfDay / 60 % 60),
                    static_cast<int>(secondOfDay % 60));
}

std::optional<int64_t> parseHttpDate(std::string_view text) {
  for (auto scan : {scanImfFixdate, scanRfc850, scanAsctime}) {
    if (auto fields = scan(text)) return unixSecondsOfFields(*fields);
  }
  return std::nullopt;
}

}  // namespace varevo::platform
