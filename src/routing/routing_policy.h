// The routing policy document: its records, the built-in default policy, the strict parser and
// the validator every policy passes before routing uses it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace varevo {

namespace embedded {
std::string_view builtinRoutingPolicy();  // builtin_routing_policy.json
}  // namespace embedded

class routingTermIndex;

struct routingTarget {
  std::string Model;   // model
  std::string Effort;  // effort

  bool operator==(const routingTarget&) const = default;
};

struct routingRule {
  std::string Reason;  // reason: the rule's identifier, unique within the policy
  std::string Model;   // model
  std::string Effort;  // effort
  int64_t Priority = 0;                             // priority: higher wins, -1000 to 1000
  std::vector<std::string> MatchAny;                // match_any
  std::vector<std::vector<std::string>> MatchAllGroups;  // match_all_groups
  int64_t MinTextChars = 0;                         // min_text_chars (0: no such condition)
  int64_t MinFileCount = 0;                         // min_file_count (0: no such condition)

  bool operator==(const routingRule&) const = default;
};

struct routingClassifierPolicy {
  bool Enabled = false;               // enabled
  std::string Model;                  // model
  std::string Effort;                 // effort
  double ConfidenceThreshold = 0;     // confidence_threshold, 0.5 to 0.99
  int64_t TimeoutSeconds = 0;         // timeout_seconds, 1 to 15
  int64_t MaxInputChars = 0;          // max_input_chars, 256 to 8000
  routingTarget LowConfidence;        // low_confidence

  bool operator==(const routingClassifierPolicy&) const = default;
};

struct routingDistributionPolicy {
  bool Enabled = false;                    // enabled
  std::map<std::string, int64_t> Weights;  // weights: model name to weight, 0 to 10000

  bool operator==(const routingDistributionPolicy&) const = default;
};

// A policy is a value; copies share the compiled term index, which never changes once built.
struct routingPolicy {
  int64_t SchemaVersion = 0;              // schema_version, only 1
  std::string PolicyVersion;              // policy_version, 1 to 64 bytes after trimming
  int64_t RefreshSeconds = 0;             // refresh_seconds, 60 to 3600
  routingTarget Default;                  // default
  std::vector<routingRule> Rules;         // rules, 1 to 32
  routingClassifierPolicy Classifier;     // classifier
  routingDistributionPolicy Distribution;  // ambiguous_distribution

  // All rule terms compiled for one-pass matching; built by validation and by the default policy.
  // Routing rebuilds it when it is missing or no longer describes `Rules`.
  std::shared_ptr<const routingTermIndex> termIndex;
};

// Most terms (match_any and group terms together) a policy may hold.
inline constexpr size_t kMaxRoutingTerms = 512;

// The built-in policy "builtin-1.5.0" (builtin_routing_policy.json, embedded at build time and read
// by parseRoutingPolicy), used until a cached or published policy is available.
routingPolicy defaultRoutingPolicy();

// Decodes exactly one JSON object (undeclared members rejected at any depth, member names matched
// regardless of letter case), then validates and normalises it.
Result<routingPolicy> parseRoutingPolicy(std::string_view bytes);

// Checks the policy and normalises it in place (trimmed and lower-cased reasons, efforts, terms).
MaybeError validateRoutingPolicy(routingPolicy& policy);

// Checks one model and effort; trims the model, trims and lower-cases the effort. `label` names
// the target in messages ("default", "rules[2]", "classifier", ...).
MaybeError validateRoutingTarget(std::string_view label, routingTarget& target);

}  // namespace varevo
