#include "routing/rule_routing.h"

#include <random>

#include <gtest/gtest.h>

#include "routing/decision_printer.h"
#include "routing/term_index.h"

namespace varevo {
namespace {

Json userText(std::string text) {
  return {{"model", "halcyra-auto"},
          {"input", {{{"role", "user"}, {"content", {{{"type", "input_text"}, {"text", std::move(text)}}}}}}}};
}

Json withFiles(int count) {
  Json content = Json::array();
  for (int i = 0; i < count; ++i) content.push_back({{"type", "input_file"}, {"file_id", "f" + std::to_string(i)}});
  return {{"input", {{{"role", "user"}, {"content", content}}}}};
}

TEST(RuleRouting, CollectsUserTextAndFiles) {
  struct testCase {
    const char* name;
    Json input;
    std::string text;
    int64_t files;
  };
  const testCase cases[] = {
      {"plain string", "  hello ", "  hello ", 0},
      {"absent", nullptr, "", 0},
      {"assistant only", Json::parse(R"([{"role":"assistant","content":[{"type":"output_text","text":"hi"}]}])"), "", 0},
      {"file and text", Json::parse(R"([{"role":"user","content":[{"type":"input_file","file_id":"x"},
                                        {"type":"input_text","text":" read it "}]}])"), "read it", 1},
      {"image is no file", Json::parse(R"([{"role":"user","content":[{"type":"input_image","image_url":"u"}]}])"), "", 0},
      {"role in capitals", Json::parse(R"([{"role":" USER ","content":"a"},{"role":"system","content":"b"}])"), "a", 0},
      {"strings joined, empty kept", Json::parse(R"(["a", "", {"content":["b", 3, null]}])"), "a\n\nb", 0},
      {"developer files not counted inside",
       Json::parse(R"([{"role":"developer","type":"file","content":[{"type":"file"},{"text":"x"}]}])"), "", 1},
      {"file types", Json::parse(R"([{"type":" FILE "},{"type":"attachment"},{"type":"file_attachment"},{"type":"input_file"}])"),
       "", 4},
      {"nested role inherited", Json::parse(R"([{"role":"assistant","content":[{"content":"no"}]},{"content":[{"text":"yes"}]}])"),
       "yes", 0},
  };
  for (const auto& c : cases) {
    auto input = smartRoutingInput(c.input);
    EXPECT_EQ(input.Text, c.text) << c.name;
    EXPECT_EQ(input.FileCount, c.files) << c.name;
  }
}

// Input built in memory may nest without the parser's bound; the walk stops at its own.
TEST(RuleRouting, DeepInputIsWalkedOnlyToItsBound) {
  auto nested = [](size_t depth) {
    Json value = "deep";
    for (size_t i = 0; i < depth; ++i) {
      Json outer = Json::array();
      outer.push_back(std::move(value));
      value = std::move(outer);
    }
    return value;
  };
  EXPECT_EQ(smartRoutingInput(nested(100)).Text, "deep");
  EXPECT_EQ(smartRoutingInput(nested(200000)).Text, "");
}

TEST(RuleRouting, DefaultPolicyDecisions) {
  struct testCase {
    const char* name;
    Json body;
    smartRouteDecision decision;
    size_t matches;
  };
  const testCase cases[] = {
      {"no match", userText("你好"), {"grok-4.6", "low", "policy_default", 2, 0}, 0},
      {"one routine term", userText("请帮我查找替换这些词"), {"grok-4.6", "low", "routine_file_operation", 10, 0}, 1},
      {"structured before drafting", userText("用 JSON 撰写技术方案"),
       {"gpt-5.6-kemo", "medium", "structured_batch", 13, 0}, 2},
      {"drafting by its two groups", userText("请撰写施工组织设计"),
       {"gpt-5.6-nivo", "high", "complex_bid_drafting", 9, 0}, 1},
      {"one group is not enough", userText("please draft something"), {"grok-4.6", "low", "policy_default", 22, 0}, 0},
      {"upper-case words", userText("FIND AND REPLACE the Dates"),
       {"grok-4.6", "low", "routine_file_operation", 26, 0}, 1},
      {"six files", withFiles(6), {"gpt-5.6-ruvo", "medium", "large_multi_document", 0, 6}, 1},
      {"five files", withFiles(5), {"grok-4.6", "low", "policy_default", 0, 5}, 0},
      {"text threshold", userText(std::string(700000, 'a')),
       {"gpt-5.6-ruvo", "medium", "large_multi_document", 700000, 0}, 1},
      {"below text threshold", userText(std::string(699999, 'a')), {"grok-4.6", "low", "policy_default", 699999, 0}, 0},
      {"no input", Json::object(), {"grok-4.6", "low", "policy_default", 0, 0}, 0},
  };
  for (const auto& c : cases) {
    auto result = chooseSmartRouteWithPolicy(c.body, defaultRoutingPolicy());
    EXPECT_EQ(result.decision, c.decision) << c.name;
    EXPECT_EQ(result.matches.size(), c.matches) << c.name;
    EXPECT_EQ(chooseSmartRoute(c.body), c.decision) << c.name;
  }
}

TEST(RuleRouting, OrdersByPriorityKeepingPolicyOrderForTies) {
  auto rule = [](std::string reason, int64_t priority, std::string term) {
    return routingRule{std::move(reason), "grok-4.6", "low", priority, {std::move(term)}, {}, 0, 0};
  };
  std::vector<routingRule> rules = {rule("low", 1, "a"), rule("first_tie", 5, "b"), rule("second_tie", 5, "c"),
                                    rule("unmatched", 9, "zzz"), rule("top", 7, "d")};
  auto matches = matchingRoutingRules(rules, "abcd", 4, 0);
  std::vector<std::string> reasons;
  for (const auto& m : matches) reasons.push_back(m.Reason);
  EXPECT_EQ(reasons, (std::vector<std::string>{"top", "first_tie", "second_tie", "low"}));

  // A policy changed after validation is matched by its current rules, not a stale index.
  routingPolicy policy = defaultRoutingPolicy();
  policy.Rules = {rule("second", 3, "x"), rule("first", 3, "y")};
  EXPECT_EQ(chooseSmartRouteWithPolicy(userText("y x"), policy).decision.Reason, "second");
}

TEST(RuleRouting, RuleConditions) {
  routingRule groups{"g", "grok-4.6", "low", 0, {}, {{"write", "draft"}, {"plan"}}, 0, 0};
  routingRule emptyGroup{"e", "grok-4.6", "low", 0, {}, {{"plan"}, {}}, 0, 0};
  routingRule thresholds{"t", "grok-4.6", "low", 0, {}, {}, 10, 2};
  struct testCase {
    const routingRule* rule;
    std::string text;
    int64_t chars;
    int64_t files;
    bool matches;
  };
  const testCase cases[] = {
      {&groups, "draft a plan", 12, 0, true},     {&groups, "draft a memo", 12, 0, false},
      {&emptyGroup, "plan", 4, 0, false},         {&thresholds, "", 10, 0, true},
      {&thresholds, "", 9, 1, false},             {&thresholds, "", 0, 2, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(routingRuleMatches(c.text, c.chars, c.files, *c.rule), c.matches) << c.rule->Reason << " " << c.text;
    EXPECT_EQ(matchingRoutingRules({*c.rule}, c.text, c.chars, c.files).size(), c.matches ? 1u : 0u)
        << c.rule->Reason << " " << c.text;
  }
}

// The one-pass index must agree with the plain per-rule substring test, for term sets that
// overlap, nest and share prefixes and suffixes, in both of its table forms.
TEST(RuleRouting, IndexAgreesWithPlainMatching) {
  std::mt19937 random(7);
  const std::vector<std::string> alphabet = {"a", "b", "ab", "中", "文", "\xE4\xB8", " "};
  auto randomText = [&](size_t pieces) {
    std::string text;
    for (size_t i = 0; i < pieces; ++i) text += alphabet[random() % alphabet.size()];
    return text;
  };
  auto randomRules = [&](size_t ruleCount, size_t termsPerList, size_t termPieces) {
    std::vector<routingRule> rules;
    for (size_t r = 0; r < ruleCount; ++r) {
      routingRule rule{"r" + std::to_string(r), "grok-4.6", "low", static_cast<int64_t>(random() % 3), {}, {}, 0, 0};
      for (size_t t = 0; t < termsPerList; ++t) rule.MatchAny.push_back(randomText(1 + random() % termPieces));
      if (r % 2 == 0) {
        rule.MatchAllGroups.resize(2);
        for (auto& group : rule.MatchAllGroups) {
          for (size_t t = 0; t < termsPerList; ++t) group.push_back(randomText(1 + random() % termPieces));
        }
      }
      rules.push_back(std::move(rule));
    }
    return rules;
  };
  struct testCase {
    std::vector<routingRule> rules;
    bool dense;
  };
  std::vector<testCase> cases;
  cases.push_back({randomRules(6, 3, 4), true});
  // Long terms of many distinct bytes outgrow the dense table.
  std::vector<routingRule> large = randomRules(4, 3, 4);
  for (int t = 0; t < 500; ++t) {
    std::string term;
    for (int i = 0; i < 80; ++i) term += static_cast<char>(0x21 + random() % 220);
    large[1].MatchAny.push_back(term);
  }
  cases.push_back({large, false});

  for (const auto& c : cases) {
    EXPECT_EQ(routingTermIndex::build(c.rules)->usesDenseTable(), c.dense);
    for (int round = 0; round < 300; ++round) {
      std::string text = randomText(random() % 40);
      std::vector<std::string> expected;
      for (const auto& rule : c.rules) {
        if (routingRuleMatches(text, 0, 0, rule)) expected.push_back(rule.Reason);
      }
      std::vector<std::string> plain;
      for (const auto& rule : c.rules) {
        if (std::ranges::find(expected, rule.Reason) != expected.end()) plain.push_back(rule.Reason);
      }
      auto matches = matchingRoutingRules(c.rules, text, 0, 0);
      std::vector<std::string> found;
      for (const auto& m : matches) found.push_back(m.Reason);
      std::ranges::sort(found);
      std::ranges::sort(plain);
      ASSERT_EQ(found, plain) << "text: " << text;
    }
  }
}

}  // namespace
}  // namespace varevo
