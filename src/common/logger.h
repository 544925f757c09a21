// The logger: a function of an event name ("area.happening") and a detail, possibly empty.
#pragma once

#include <functional>
#include <string_view>

namespace varevo {

using Logger = std::function<void(std::string_view event, std::string_view detail)>;

// Calls the logger when there is one.
inline void logEvent(const Logger& logger, std::string_view event, std::string_view detail) {
  if (logger) logger(event, detail);
}

}  // namespace varevo
