// The per-conversation route memory: requests without user text or files get the route last
// chosen for their conversation (keyed by prompt_cache_key). Oldest stored conversations go first.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "routing/rule_routing.h"

namespace varevo {

class smartRouteMemory {
 public:
  explicit smartRouteMemory(size_t limit = 256) : limit_(limit) {}

  // Stores a decision made from user text or files; gives a decision without either the stored
  // route of its conversation (reason "session_continuation"). An empty key changes nothing.
  smartRouteDecision resolve(std::string_view conversationKey, smartRouteDecision decision);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, smartRouteDecision> routes_;  // guarded by mutex_
  std::deque<std::string> order_;                                // guarded by mutex_; first stored first
  size_t limit_;
};

}  // namespace varevo
