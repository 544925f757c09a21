// Test support for the launch flows: what a flow reports (its posts and its log lines), and the
// tasks it starts beside itself, joined when the test ends.
#pragma once

#include <algorithm>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/launch_environment.h"
#include "app/ui_update.h"
#include "testing/log_recorder.h"

namespace varevo::testing {

class updateRecorder {
 public:
  updatePoster poster() {
    return [this](const uiUpdate& update) {
      std::lock_guard lock(mutex_);
      updates_.push_back(update);
    };
  }
  std::vector<uiUpdate> all() const {
    std::lock_guard lock(mutex_);
    return updates_;
  }
  std::vector<std::string> statuses() const {
    std::vector<std::string> texts;
    for (const auto& update : all()) {
      if (!update.Status.empty()) texts.push_back(update.Status);
    }
    return texts;
  }
  // The statuses with repeats in a row folded, as the window shows them.
  std::vector<std::string> shownStatuses() const {
    std::vector<std::string> texts = statuses();
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
    return texts;
  }
  uiUpdate last() const {
    std::lock_guard lock(mutex_);
    return updates_.empty() ? uiUpdate{} : updates_.back();
  }
  size_t doneCount() const {
    auto updates = all();
    return std::ranges::count_if(updates, [](const uiUpdate& update) { return update.Done; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uiUpdate> updates_;  // guarded by mutex_
};

class joinedTasks {
 public:
  ~joinedTasks() { joinAll(); }
  taskStarter starter() {
    return [this](std::function<void()> work) {
      std::lock_guard lock(mutex_);
      threads_.emplace_back(std::move(work));
    };
  }
  void joinAll() {
    std::vector<std::jthread> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
  }

 private:
  std::mutex mutex_;
  std::vector<std::jthread> threads_;  // guarded by mutex_
};

}  // namespace varevo::testing
