#include "routing/route_memory.h"

#include "common/text.h"

namespace varevo {

smartRouteDecision smartRouteMemory::resolve(std::string_view conversationKey, smartRouteDecision decision) {
  std::string key(trimSpace(conversationKey));
  if (key.empty()) return decision;
  std::lock_guard lock(mutex_);
  if (decision.TextChars > 0 || decision.FileCount > 0) {
    auto [entry, added] = routes_.insert_or_assign(key, decision);
    if (added) order_.push_back(std::move(key));
    while (order_.size() > limit_) {
      routes_.erase(order_.front());
      order_.pop_front();
    }
    return decision;
  }
  auto stored = routes_.find(key);
  if (stored == routes_.end() || stored->second.Model.empty()) return decision;
  decision.Model = stored->second.Model;
  decision.Effort = stored->second.Effort;
  decision.Reason = "session_continuation";
  return decision;
}

}  // namespace varevo
