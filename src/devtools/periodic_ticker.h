// A fixed-rate ticker for background tasks: ticks come one interval apart from the start, and
// ticks missed while the task was busy are dropped rather than delivered in a burst.
#pragma once

#include <chrono>

#include "common/stop_signal.h"

namespace varevo {

class periodicTicker {
 public:
  explicit periodicTicker(std::chrono::milliseconds interval)
      : interval_(interval), next_(std::chrono::steady_clock::now() + interval) {}

  // Waits for the next tick; false when the stop signal came first.
  bool waitForTick(const stopSignal& stop) {
    auto now = std::chrono::steady_clock::now();
    while (next_ <= now - interval_) next_ += interval_;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_ - now);
    if (stop.raised() || stop.wait_for(std::max(wait, std::chrono::milliseconds(0)))) return false;
    next_ += interval_;
    return true;
  }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point next_;
};

}  // namespace varevo
