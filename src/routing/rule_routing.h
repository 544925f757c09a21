// Rule-based smart routing: the user text and file count taken from a Responses request, the
// matching and ordering of a policy's rules, and the decision handed to the request adaptation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "routing/routing_policy.h"

namespace varevo {

struct smartRouteDecision {
  std::string Model;
  std::string Effort;
  // "policy_default", a rule's reason, "session_continuation", "classifier",
  // "classifier_low_confidence" or "ambiguous_distribution"
  std::string Reason;
  int64_t TextChars = 0;  // code points of the collected user text
  int64_t FileCount = 0;  // file items in the request input

  bool operator==(const smartRouteDecision&) const = default;
};

// What routing looks at in a request's input.
struct routingInput {
  std::string Text;       // the user texts joined with line feeds
  int64_t FileCount = 0;  // file objects met anywhere in the input
};

// Walks the decoded `input` member of a request body (null when absent).
routingInput smartRoutingInput(const Json& input);

// Rule routing on the built-in policy.
smartRouteDecision chooseSmartRoute(const Json& body);

struct ruleRoutingResult {
  smartRouteDecision decision;
  std::vector<routingRule> matches;  // ordered by priority, highest first, stable
};

// Rule routing on `policy`: the decision and the matching rules in their order.
ruleRoutingResult chooseSmartRouteWithPolicy(const Json& body, const routingPolicy& policy);

// The matching rules among `rules`, sorted by priority (highest first), stable for ties.
std::vector<routingRule> matchingRoutingRules(const std::vector<routingRule>& rules, std::string_view lowerText,
                                              int64_t textChars, int64_t fileCount);

// Whether one rule matches the lower-cased text, its length in code points and the file count.
bool routingRuleMatches(std::string_view lowerText, int64_t textChars, int64_t fileCount, const routingRule& rule);

// Whether any of the terms occurs in the text (plain substring test).
bool containsRoutingTerm(std::string_view text, const std::vector<std::string>& terms);

}  // namespace varevo
