// Test support: a logger that keeps every event for later inspection, from any thread.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/logger.h"

namespace varevo {

class logRecorder {
 public:
  using entry = std::pair<std::string, std::string>;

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

  std::vector<std::string> details(std::string_view event) const {
    std::vector<std::string> out;
    for (const auto& [name, detail] : entries()) {
      if (name == event) out.push_back(detail);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<entry> entries_;
};

}  // namespace varevo
