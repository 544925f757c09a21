#include "proxy/connection_watch.h"

#include <chrono>
#include <utility>
#include <vector>

namespace varevo {

namespace {

// How often the watcher looks for new connections to watch while it waits on others.
constexpr std::chrono::milliseconds kWatchInterval{100};
constexpr int kChecksBeforeRest = 10;

}  // namespace

connectionWatch::connectionWatch() : thread_([this] { run(); }) {}

// A flag under the mutex rather than a stop token: the MinGW runtime's stop callbacks can miss
// the wake-up that ends their deregistration.
connectionWatch::~connectionWatch() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void connectionWatch::watchHangUp(uint64_t id, platform::nativeSocket socket, std::stop_source cancel) {
  change(id, entry{socket, std::move(cancel)});
}

void connectionWatch::forget(uint64_t id) {
  std::lock_guard lock(mutex_);
  entries_.erase(id);
}

// The watcher picks a change up within kWatchInterval; it is woken only from its rest after a
// second with nothing to watch, so that steady traffic costs no wake-ups.
void connectionWatch::change(uint64_t id, entry value) {
  std::lock_guard lock(mutex_);
  value.serial = ++serials_;
  entries_.insert_or_assign(id, std::move(value));
  if (resting_) changed_.notify_one();
}

void connectionWatch::run() {
  std::unique_lock lock(mutex_);
  int idleChecks = 0;
  while (!stopping_) {
    std::vector<std::pair<uint64_t, uint64_t>> watched;  // id and serial
    std::vector<platform::socketWatchItem> items;
    for (const auto& [id, value] : entries_) {
      if (value.quiet) continue;
      watched.emplace_back(id, value.serial);
      items.push_back({value.socket});
    }
    idleChecks = entries_.empty() ? idleChecks + 1 : 0;
    if (idleChecks > kChecksBeforeRest) {
      resting_ = true;
      changed_.wait(lock, [&] { return stopping_ || !entries_.empty(); });
      resting_ = false;
      continue;
    }
    if (items.empty()) {
      changed_.wait_for(lock, kWatchInterval, [&] { return stopping_; });
      continue;
    }
    lock.unlock();
    bool ok = platform::waitForSocketNews(items, kWatchInterval);
    lock.lock();
    if (!ok) {
      changed_.wait_for(lock, kWatchInterval, [&] { return stopping_; });
      continue;
    }
    std::vector<std::stop_source> hungUp;
    for (size_t i = 0; i < items.size(); ++i) {
      if (!items[i].hungUp && !items[i].hasData) continue;
      auto found = entries_.find(watched[i].first);
      if (found == entries_.end() || found->second.serial != watched[i].second) continue;
      // Looked at again under the lock: while the registration holds, nothing reads the socket,
      // and it cannot have been closed and its handle reused.
      platform::socketWatchItem now{found->second.socket};
      if (!platform::waitForSocketNews({&now, 1}, std::chrono::milliseconds(0))) continue;
      if (now.hasData) found->second.quiet = true;
      if (now.hungUp) {
        found->second.quiet = true;
        platform::shutdownSocket(found->second.socket);
        hungUp.push_back(found->second.cancel);
      }
    }
    lock.unlock();
    for (auto& cancel : hungUp) cancel.request_stop();
    lock.lock();
  }
}

}  // namespace varevo
