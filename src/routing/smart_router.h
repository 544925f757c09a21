// The dynamic smart router: rule routing on the current policy, refined by a classifier model on
// the upstream for unclear cases and by a weighted distribution fixed per conversation.
#pragma once

#include <chrono>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/json.h"
#include "common/logger.h"
#include "platform/http_client.h"
#include "routing/policy_manager.h"
#include "routing/routing_policy.h"
#include "routing/rule_routing.h"

namespace varevo {

// The classifier's JSON answer, normalised.
struct classifierResult {
  std::string TaskType;   // task_type, reduced to a safe label
  std::string Model;      // model, trimmed
  std::string Effort;     // effort, trimmed and lower-cased
  double Confidence = 0;  // confidence, 0 to 1
  std::string Reason;     // reason, trimmed
};

inline constexpr std::chrono::milliseconds kClassifierClientTimeout{15000};
// Most bytes of the classifier's answer read.
inline constexpr size_t kMaxClassifierAnswerBytes = 1048576;

class dynamicSmartRouter {
 public:
  // `manager` may be null (the built-in policy is used); `logger` may be empty.
  dynamicSmartRouter(std::shared_ptr<routingPolicyManager> manager, std::string_view baseURL,
                     std::string_view apiKey, Logger logger,
                     std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient());

  // Routes a decoded request body. `cancel` is the incoming request's, so that a classifier call
  // ends when Codex abandons the request. Never fails.
  smartRouteDecision choose(std::stop_token cancel, const Json& body) const;

  // Asks the classifier model about the request.
  Result<classifierResult> classify(std::stop_token cancel, const Json& body, const std::vector<routingRule>& matches,
                                    const routingPolicy& policy) const;

 private:
  std::shared_ptr<routingPolicyManager> manager_;
  std::shared_ptr<platform::httpClient> client_;
  std::string baseURL_;
  std::string apiKey_;
  Logger logger_;
};

std::shared_ptr<dynamicSmartRouter> newDynamicSmartRouter(
    std::shared_ptr<routingPolicyManager> manager, std::string_view baseURL, std::string_view apiKey, Logger logger,
    std::shared_ptr<platform::httpClient> client = platform::defaultHttpClient());

// The text of a Responses or chat-completions answer; empty when there is none.
std::string extractModelOutputText(std::string_view responseBytes);

// Decodes the first JSON object between the first "{" and the last "}" of the text.
Result<classifierResult> parseClassifierResult(std::string_view text);

// Lower-case letters, digits, "-" and "_" only, at most 40; "unknown" when nothing remains.
std::string safeClassifierLabel(std::string_view label);

// The weighted pick for ambiguous requests, fixed per prompt_cache_key (else per user text).
smartRouteDecision weightedRoutingDecision(const Json& body, const smartRouteDecision& decision,
                                           const routingPolicy& policy);

}  // namespace varevo
