// A logger that keeps every event for later inspection, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/logger.h"

namespace varevo::testing {

class logRecorder {
 public:
  using entry = std::pair<std::string, std::string>;  // event, detail

  Logger logger() {
    return [this](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex_);
      entries_.emplace_back(event, detail);
    };
  }

  std::vector<entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }

  // The details logged under `event`, in order.
  std::vector<std::string> details(std::string_view event) const {
    std::vector<std::string> found;
    for (const auto& [name, detail] : entries()) {
      if (name == event) found.push_back(detail);
    }
    return found;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<entry> entries_;  // guarded by mutex_
};

}  // namespace varevo::testing
