#include "routing/rule_routing.h"

#include <algorithm>

#include "common/text.h"
#include "routing/term_index.h"
#include "routing/unicode_lower.h"

namespace varevo {

namespace {

// The user texts of the input as views into it, and its file count.
struct routingPieces {
  std::vector<std::string_view> texts;
  int64_t fileCount = 0;
};

bool isFileType(std::string_view type) {
  return type == "file" || type == "attachment" || type == "input_file" || type == "file_attachment";
}

std::string lowerTrimmedString(const Json& object, std::string_view name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return {};
  return toLowerUnicode(trimSpace(it->get_ref<const std::string&>()));
}

// Request bodies are parsed with a bounded depth already; the walk keeps its own bound so that it
// never depends on where its input came from.
void collectPieces(const Json& value, const std::string& inheritedRole, size_t depth, routingPieces& out) {
  if (depth > kMaxJsonDepth) return;
  if (value.is_string()) {
    if (inheritedRole.empty() || inheritedRole == "user") out.texts.push_back(value.get_ref<const std::string&>());
  } else if (value.is_array()) {
    for (const auto& item : value) collectPieces(item, inheritedRole, depth + 1, out);
  } else if (value.is_object()) {
    std::string role = lowerTrimmedString(value, "role");
    if (role.empty()) role = inheritedRole;
    if (isFileType(lowerTrimmedString(value, "type"))) ++out.fileCount;
    if (!role.empty() && role != "user") return;
    if (auto text = value.find("text"); text != value.end() && text->is_string()) {
      std::string_view trimmed = trimSpace(text->get_ref<const std::string&>());
      if (!trimmed.empty()) out.texts.push_back(trimmed);
    }
    if (auto content = value.find("content"); content != value.end()) collectPieces(*content, role, depth + 1, out);
  }
}

routingPieces collectRoutingPieces(const Json& input) {
  routingPieces pieces;
  collectPieces(input, "user", 0, pieces);
  return pieces;
}

const Json& inputOf(const Json& body) {
  static const Json absent;
  if (!body.is_object()) return absent;
  auto it = body.find("input");
  return it == body.end() ? absent : *it;
}

std::vector<routingRule> orderMatches(const std::vector<routingRule>& rules, const std::vector<bool>& matched) {
  std::vector<routingRule> matches;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (matched[i]) matches.push_back(rules[i]);
  }
  std::ranges::stable_sort(matches, std::ranges::greater{}, &routingRule::Priority);
  return matches;
}

bool thresholdMatches(const routingRule& rule, int64_t textChars, int64_t fileCount) {
  return (rule.MinTextChars > 0 && textChars >= rule.MinTextChars) ||
         (rule.MinFileCount > 0 && fileCount >= rule.MinFileCount);
}

std::vector<routingRule> matchWithIndex(const std::vector<routingRule>& rules, const routingTermIndex& index,
                                        std::string_view lowerText, int64_t textChars, int64_t fileCount) {
  auto found = index.scan(lowerText);
  std::vector<bool> matched(rules.size());
  for (size_t i = 0; i < rules.size(); ++i) {
    matched[i] = thresholdMatches(rules[i], textChars, fileCount) || found[i].anyTerm || found[i].allGroups;
  }
  return orderMatches(rules, matched);
}

}  // namespace

routingInput smartRoutingInput(const Json& input) {
  auto pieces = collectRoutingPieces(input);
  routingInput result;
  for (size_t i = 0; i < pieces.texts.size(); ++i) {
    if (i > 0) result.Text += '\n';
    result.Text += pieces.texts[i];
  }
  result.FileCount = pieces.fileCount;
  return result;
}

smartRouteDecision chooseSmartRoute(const Json& body) {
  return chooseSmartRouteWithPolicy(body, defaultRoutingPolicy()).decision;
}

ruleRoutingResult chooseSmartRouteWithPolicy(const Json& body, const routingPolicy& policy) {
  auto pieces = collectRoutingPieces(inputOf(body));
  // Lower-cased and counted in one pass over the pieces, joined with line feeds.
  std::string lowerText;
  size_t textChars = 0;
  size_t bytes = pieces.texts.size();
  for (auto text : pieces.texts) bytes += text.size();
  lowerText.reserve(bytes);
  for (size_t i = 0; i < pieces.texts.size(); ++i) {
    if (i > 0) {
      lowerText += '\n';
      ++textChars;
    }
    textChars += appendLowerUnicode(lowerText, pieces.texts[i]);
  }

  ruleRoutingResult result;
  result.decision = {policy.Default.Model, policy.Default.Effort, "policy_default", static_cast<int64_t>(textChars),
                     pieces.fileCount};
  auto index = policy.termIndex && policy.termIndex->describes(policy.Rules) ? policy.termIndex
                                                                               : routingTermIndex::build(policy.Rules);
  result.matches = matchWithIndex(policy.Rules, *index, lowerText, result.decision.TextChars, pieces.fileCount);
  if (!result.matches.empty()) {
    const auto& first = result.matches.front();
    result.decision.Model = first.Model;
    result.decision.Effort = first.Effort;
    result.decision.Reason = first.Reason;
  }
  return result;
}

std::vector<routingRule> matchingRoutingRules(const std::vector<routingRule>& rules, std::string_view lowerText,
                                              int64_t textChars, int64_t fileCount) {
  return matchWithIndex(rules, *routingTermIndex::build(rules), lowerText, textChars, fileCount);
}

bool routingRuleMatches(std::string_view lowerText, int64_t textChars, int64_t fileCount, const routingRule& rule) {
  if (thresholdMatches(rule, textChars, fileCount)) return true;
  if (!rule.MatchAny.empty() && containsRoutingTerm(lowerText, rule.MatchAny)) return true;
  return !rule.MatchAllGroups.empty() && std::ranges::all_of(rule.MatchAllGroups, [&](const auto& group) {
    return containsRoutingTerm(lowerText, group);
  });
}

bool containsRoutingTerm(std::string_view text, const std::vector<std::string>& terms) {
  return std::ranges::any_of(terms, [&](const std::string& term) { return text.find(term) != std::string_view::npos; });
}

}  // namespace varevo
