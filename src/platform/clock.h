// Wall-clock time: Unix milliseconds and RFC 3339 local time with its offset.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace varevo::platform {

int64_t unixMillisNow();

// "2025-03-01T14:05:09+08:00", or "...Z" when the local zone is UTC.
std::string localTimeRFC3339(std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// Local calendar time through a strftime format, for example "%Y%m%d-%H%M%S" for backup names.
std::string localTimeFormatted(const char* strftimeFormat,
                               std::chrono::system_clock::time_point when = std::chrono::system_clock::now());

// "Mon, 02 Jan 2006 15:04:05 GMT" (HTTP dates), and its parser.
std::string httpDate(int64_t unixSeconds);
std::optional<int64_t> parseHttpDate(std::string_view text);

}  // namespace varevo::platform
