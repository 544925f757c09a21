#include "routing/routing_policy.h"

#include <algorithm>
#include <set>

#include "common/format.h"
#include "common/json_fields.h"
#include "common/text.h"
#include "routing/term_index.h"
#include "routing/unicode_lower.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr size_t kMaxTermChars = 80;
constexpr size_t kMaxPolicyVersionBytes = 64;
constexpr size_t kMaxRules = 32;

// Decoding: every record member is looked up regardless of letter case, undeclared members are
// refused, and null leaves a field at its zero value.

// Starts decoding an object member: absent or null means nothing to do.
Result<const Json*> objectMember(const Json& object, std::string_view name,
                                 std::initializer_list<std::string_view> declared) {
  const Json* value = findMember(object, name);
  if (!value || value->is_null()) return nullptr;
  if (!value->is_object()) return std::unexpected(fieldTypeError(*value, name));
  if (auto error = rejectUndeclaredMembers(*value, declared)) return std::unexpected(*error);
  return value;
}

MaybeError decodeTarget(const Json& object, std::string_view name, routingTarget& out) {
  auto value = objectMember(object, name, {"model", "effort"});
  if (!value) return value.error();
  if (!*value) return std::nullopt;
  if (auto error = decodeMember(**value, "model", out.Model)) return error;
  return decodeMember(**value, "effort", out.Effort);
}

MaybeError decodeRule(const Json& value, routingRule& rule) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_object()) return fieldTypeError(value, "rules");
  if (auto error = rejectUndeclaredMembers(value, {"reason", "model", "effort", "priority", "match_any",
                                                   "match_all_groups", "min_text_chars", "min_file_count"})) {
    return error;
  }
  if (auto error = decodeMember(value, "reason", rule.Reason)) return error;
  if (auto error = decodeMember(value, "model", rule.Model)) return error;
  if (auto error = decodeMember(value, "effort", rule.Effort)) return error;
  if (auto error = decodeMember(value, "priority", rule.Priority)) return error;
  if (auto error = decodeMember(value, "match_any", rule.MatchAny)) return error;
  if (const Json* groups = findMember(value, "match_all_groups"); groups && !groups->is_null()) {
    if (!groups->is_array()) return fieldTypeError(*groups, "match_all_groups");
    rule.MatchAllGroups.clear();
    for (const auto& group : *groups) {
      if (auto error = decodeValue(group, "match_all_groups", rule.MatchAllGroups.emplace_back())) return error;
    }
  }
  if (auto error = decodeMember(value, "min_text_chars", rule.MinTextChars)) return error;
  return decodeMember(value, "min_file_count", rule.MinFileCount);
}

MaybeError decodeClassifier(const Json& object, routingClassifierPolicy& out) {
  auto value = objectMember(object, "classifier",
                            {"enabled", "model", "effort", "confidence_threshold", "timeout_seconds",
                             "max_input_chars", "low_confidence"});
  if (!value) return value.error();
  if (!*value) return std::nullopt;
  const Json& classifier = **value;
  if (auto error = decodeMember(classifier, "enabled", out.Enabled)) return error;
  if (auto error = decodeMember(classifier, "model", out.Model)) return error;
  if (auto error = decodeMember(classifier, "effort", out.Effort)) return error;
  if (auto error = decodeMember(classifier, "confidence_threshold", out.ConfidenceThreshold)) return error;
  if (auto error = decodeMember(classifier, "timeout_seconds", out.TimeoutSeconds)) return error;
  if (auto error = decodeMember(classifier, "max_input_chars", out.MaxInputChars)) return error;
  return decodeTarget(classifier, "low_confidence", out.LowConfidence);
}

MaybeError decodeDistribution(const Json& object, routingDistributionPolicy& out) {
  auto value = objectMember(object, "ambiguous_distribution", {"enabled", "weights"});
  if (!value) return value.error();
  if (!*value) return std::nullopt;
  if (auto error = decodeMember(**value, "enabled", out.Enabled)) return error;
  const Json* weights = findMember(**value, "weights");
  if (!weights || weights->is_null()) return std::nullopt;
  if (!weights->is_object()) return fieldTypeError(*weights, "weights");
  out.Weights.clear();
  for (auto it = weights->begin(); it != weights->end(); ++it) {
    int64_t weight = 0;
    if (auto error = decodeValue(it.value(), "weights", weight)) return error;
    out.Weights[it.key()] = weight;
  }
  return std::nullopt;
}

MaybeError decodePolicy(const Json& document, routingPolicy& policy) {
  if (!document.is_object()) return recordTypeError(document, "routing policy");
  if (auto error = rejectUndeclaredMembers(document, {"schema_version", "policy_version", "refresh_seconds", "default",
                                                      "rules", "classifier", "ambiguous_distribution"})) {
    return error;
  }
  if (auto error = decodeMember(document, "schema_version", policy.SchemaVersion)) return error;
  if (auto error = decodeMember(document, "policy_version", policy.PolicyVersion)) return error;
  if (auto error = decodeMember(document, "refresh_seconds", policy.RefreshSeconds)) return error;
  if (auto error = decodeTarget(document, "default", policy.Default)) return error;
  if (const Json* rules = findMember(document, "rules"); rules && !rules->is_null()) {
    if (!rules->is_array()) return fieldTypeError(*rules, "rules");
    for (const auto& rule : *rules) {
      if (auto error = decodeRule(rule, policy.Rules.emplace_back())) return error;
    }
  }
  if (auto error = decodeClassifier(document, policy.Classifier)) return error;
  return decodeDistribution(document, policy.Distribution);
}

bool isTermValid(std::string_view term) { return !term.empty() && codePointCount(term) <= kMaxTermChars; }

// Trims and lower-cases every term in place; false when one is then empty or too long.
bool normaliseTerms(std::vector<std::string>& terms, size_t& total) {
  for (auto& term : terms) {
    term = toLowerUnicode(trimSpace(term));
    ++total;
    if (!isTermValid(term)) return false;
  }
  return true;
}

bool isValidReason(std::string_view reason) {
  if (reason.empty() || reason.size() > 48) return false;
  auto lowerOrDigit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lowerOrDigit(reason[0])) return false;
  return std::ranges::all_of(reason.substr(1), [&](char c) { return lowerOrDigit(c) || c == '_' || c == '-'; });
}

bool isSmartRouteModel(std::string_view model) { return std::ranges::find(smartRouteModels, model) != smartRouteModels.end(); }

MaybeError validateRule(size_t index, routingRule& rule, std::set<std::string>& reasons, size_t& termTotal) {
  std::string label = formatText("rules[%zu]", index);
  rule.Reason = toLowerUnicode(trimSpace(rule.Reason));
  if (!isValidReason(rule.Reason) || !reasons.insert(rule.Reason).second) {
    return Error(formatText("%s.reason 无效或重复", label.c_str()));
  }
  routingTarget target{rule.Model, rule.Effort};
  if (auto error = validateRoutingTarget(label, target)) return error;
  rule.Model = std::move(target.Model);
  rule.Effort = std::move(target.Effort);
  if (rule.Priority < -1000 || rule.Priority > 1000 || rule.MinTextChars < 0 || rule.MinFileCount < 0) {
    return Error(formatText("%s 的优先级或阈值无效", label.c_str()));
  }
  if (!normaliseTerms(rule.MatchAny, termTotal)) return Error(formatText("%s.match_any 包含无效关键词", label.c_str()));
  for (auto& group : rule.MatchAllGroups) {
    if (group.empty()) return Error(formatText("%s.match_all_groups 包含空组", label.c_str()));
    if (!normaliseTerms(group, termTotal)) {
      return Error(formatText("%s.match_all_groups 包含无效关键词", label.c_str()));
    }
  }
  if (rule.MatchAny.empty() && rule.MatchAllGroups.empty() && rule.MinTextChars == 0 && rule.MinFileCount == 0) {
    return Error(formatText("%s 没有任何匹配条件", label.c_str()));
  }
  return std::nullopt;
}

MaybeError validateClassifier(routingClassifierPolicy& classifier) {
  if (!classifier.Enabled) return std::nullopt;
  routingTarget own{classifier.Model, classifier.Effort};
  if (auto error = validateRoutingTarget("classifier", own)) return error;
  classifier.Model = std::move(own.Model);
  classifier.Effort = std::move(own.Effort);
  if (auto error = validateRoutingTarget("classifier.low_confidence", classifier.LowConfidence)) return error;
  if (!(classifier.ConfidenceThreshold >= 0.5 && classifier.ConfidenceThreshold <= 0.99)) {
    return Error("classifier.confidence_threshold 必须在 0.5 到 0.99 之间");
  }
  if (classifier.TimeoutSeconds < 1 || classifier.TimeoutSeconds > 15) {
    return Error("classifier.timeout_seconds 必须在 1 到 15 之间");
  }
  if (classifier.MaxInputChars < 256 || classifier.MaxInputChars > 8000) {
    return Error("classifier.max_input_chars 必须在 256 到 8000 之间");
  }
  return std::nullopt;
}

MaybeError validateDistribution(const routingDistributionPolicy& distribution) {
  int64_t sum = 0;
  for (const auto& [model, weight] : distribution.Weights) {
    if (!isSmartRouteModel(model) || weight < 0 || weight > 10000) {
      return Error(formatText("ambiguous_distribution.weights[%s] 无效", quoteString(model).c_str()));
    }
    sum += weight;
  }
  if (distribution.Enabled && sum == 0 && !distribution.Weights.empty()) {
    return Error("启用 ambiguous_distribution 时权重总和必须大于 0");
  }
  return std::nullopt;
}

}  // namespace

routingPolicy defaultRoutingPolicy() {
  // The document is part of the build and its test proves that it parses.
  static const routingPolicy policy = parseRoutingPolicy(embedded::builtinRoutingPolicy()).value();
  return policy;
}

Result<routingPolicy> parseRoutingPolicy(std::string_view bytes) {
  auto [first, rest] = splitFirstJsonValue(bytes);
  auto document = parseJson(first);
  if (!document) return std::unexpected(wrapError("路由策略不是有效 JSON：%w", document.error()));
  routingPolicy policy;
  if (auto error = decodePolicy(*document, policy)) return std::unexpected(wrapError("路由策略不是有效 JSON：%w", *error));
  if (!isOnlyJsonSpace(rest)) {
    auto second = parseFirstJsonValue(rest);
    if (second) return fail("路由策略只能包含一个 JSON 对象");
    return std::unexpected(wrapError("路由策略末尾存在无效内容：%w", second.error()));
  }
  if (auto error = validateRoutingPolicy(policy)) return std::unexpected(*error);
  return policy;
}

MaybeError validateRoutingTarget(std::string_view label, routingTarget& target) {
  std::string name(label);
  target.Model = std::string(trimSpace(target.Model));
  target.Effort = toLowerUnicode(trimSpace(target.Effort));
  if (!isSmartRouteModel(target.Model)) return Error(formatText("%s.model 不在允许的智能路由模型中", name.c_str()));
  const std::string_view efforts[] = {"low", "medium", "high", "xhigh"};
  if (std::ranges::find(efforts, target.Effort) == std::end(efforts)) {
    return Error(formatText("%s.effort 必须是 low、medium、high 或 xhigh", name.c_str()));
  }
  if (target.Effort == "xhigh" && target.Model != "grok-4.6") {
    return Error(formatText("%s 只有 Grok 4.6 可以配置 xhigh", name.c_str()));
  }
  return std::nullopt;
}

MaybeError validateRoutingPolicy(routingPolicy& policy) {
  if (policy.SchemaVersion != 1) {
    return Error(formatText("不支持路由策略 schema_version=%lld", static_cast<long long>(policy.SchemaVersion)));
  }
  policy.PolicyVersion = std::string(trimSpace(policy.PolicyVersion));
  if (policy.PolicyVersion.empty() || policy.PolicyVersion.size() > kMaxPolicyVersionBytes) {
    return Error("policy_version 不能为空且不能超过 64 字节");
  }
  if (policy.RefreshSeconds < 60 || policy.RefreshSeconds > 3600) return Error("refresh_seconds 必须在 60 到 3600 之间");
  if (auto error = validateRoutingTarget("default", policy.Default)) return error;
  if (policy.Rules.empty() || policy.Rules.size() > kMaxRules) return Error("rules 数量必须在 1 到 32 之间");
  std::set<std::string> reasons;
  size_t termTotal = 0;
  for (size_t i = 0; i < policy.Rules.size(); ++i) {
    if (auto error = validateRule(i, policy.Rules[i], reasons, termTotal)) return error;
  }
  if (termTotal > kMaxRoutingTerms) return Error("路由策略关键词总数不能超过 512");
  if (auto error = validateClassifier(policy.Classifier)) return error;
  if (auto error = validateDistribution(policy.Distribution)) return error;
  policy.termIndex = routingTermIndex::build(policy.Rules);
  return std::nullopt;
}

}  // namespace varevo
