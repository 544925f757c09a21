#include "common/stop_signal.h"

namespace varevo {

void stopSignal::raise() {
  {
    std::lock_guard lock(mutex_);
    if (raised_) return;
    raised_ = true;
  }
  changed_.notify_all();
  source_.request_stop();
}

bool stopSignal::raised() const {
  std::lock_guard lock(mutex_);
  return raised_;
}

bool stopSignal::wait_for(std::chrono::milliseconds duration) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, duration, [this] { return raised_; });
}

bool sleepUnlessStopped(std::stop_token token, std::chrono::milliseconds duration) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return wake.wait_for(lock, token, duration, [] { return false; }) || token.stop_requested();
}

}  // namespace varevo
