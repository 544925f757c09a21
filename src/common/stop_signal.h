// A one-shot broadcast: raised once, waited on or tested by any number of threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>

namespace varevo {

class stopSignal {
 public:
  // Raises the signal; later calls do nothing.
  void raise();
  bool raised() const;
  // Waits until the signal is raised or the time passes; true when raised.
  bool wait_for(std::chrono::milliseconds duration) const;
  // A token that reports the signal, for cancelling requests and waits tied to it.
  std::stop_token token() const { return source_.get_token(); }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool raised_ = false;  // guarded by mutex_
  std::stop_source source_;
};

// Sleeps for `duration` unless the token is stopped first; true when it was stopped.
bool sleepUnlessStopped(std::stop_token token, std::chrono::milliseconds duration);

}  // namespace varevo
