#include "routing/routing_policy.h"

#include <functional>

#include <gtest/gtest.h>

#include "common/json.h"

namespace varevo {
namespace {

Json basePolicy() {
  return Json::parse(R"({
    "schema_version": 1, "policy_version": "remote-7", "refresh_seconds": 120,
    "default": {"model": "grok-4.6", "effort": "low"},
    "rules": [{"reason": "ops", "model": "grok-4.6", "effort": "low", "priority": 10, "match_any": ["rename"]}],
    "classifier": {"enabled": true, "model": "gpt-5.6-kemo", "effort": "low", "confidence_threshold": 0.75,
                   "timeout_seconds": 8, "max_input_chars": 4000,
                   "low_confidence": {"model": "gpt-5.6-ruvo", "effort": "medium"}},
    "ambiguous_distribution": {"enabled": false, "weights": {"grok-4.6": 70}}
  })");
}

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

Json termList(size_t count) {
  Json terms = Json::array();
  for (size_t i = 0; i < count; ++i) terms.push_back("t" + std::to_string(i));
  return terms;
}

Json rule(std::string reason) {
  return {{"reason", std::move(reason)}, {"model", "grok-4.6"}, {"effort", "low"}, {"match_any", {"x"}}};
}

// The built-in policy as it was written in code before it became a document.
routingPolicy writtenDefaultPolicy() {
  routingPolicy policy;
  policy.SchemaVersion = 1;
  policy.PolicyVersion = "builtin-1.5.0";
  policy.RefreshSeconds = 300;
  policy.Default = {"grok-4.6", "low"};
  policy.Classifier = {true, "gpt-5.6-kemo", "low", 0.75, 8, 4000, {"gpt-5.6-ruvo", "medium"}};
  policy.Distribution = {false, {{"grok-4.6", 70}, {"gpt-5.6-ruvo", 15}, {"gpt-5.6-kemo", 10}, {"gpt-5.6-nivo", 5}}};

  routingRule routine{"routine_file_operation", "grok-4.6", "low", 100, {}, {}, 0, 0};
  routine.MatchAny = {"find and replace", "copy and paste", "copy/paste", "replace company name", "replace date",
                      "rename file", "find file", "search files", "locate file", "open file", "format document",
                      "upload files", "复制粘贴", "复制并粘贴", "查找替换", "查找并替换", "批量替换", "全局替换",
                      "替换公司名称", "修改公司名称", "替换日期", "修改日期", "修改页码", "调整格式", "统一格式",
                      "套用格式", "整理目录", "更新目录", "重命名文件", "查找文件", "搜索文件", "定位文件",
                      "打开文件", "上传文件", "批量上传", "上传网站"};

  routingRule structured{"structured_batch", "gpt-5.6-kemo", "medium", 90, {}, {}, 0, 0};
  structured.MatchAny = {"extract", "classify", "categorize", "csv", "json", "table", "schema", "field mapping",
                         "batch", "ocr", "批量", "提取", "分类", "字段", "表格", "格式转换", "结构化", "清单", "去重",
                         "图片识别文字", "图片转文字", "文字识别", "扫描件识别"};

  routingRule large{"large_multi_document", "gpt-5.6-ruvo", "medium", 80, {}, {}, 700000, 6};
  large.MatchAny = {"all files", "entire folder", "directory", "multiple documents", "cross-document",
                    "long document", "全部文件", "整个文件夹", "文件夹", "多份文档", "跨文档", "交叉分析", "长文档",
                    "综合多份"};

  routingRule drafting{"complex_bid_drafting", "gpt-5.6-nivo", "high", 70, {}, {}, 0, 0};
  drafting.MatchAny = {"complex rewrite", "substantive rewrite", "scoring point response", "point-by-point response",
                       "复杂改写", "深度重写", "评分点响应", "逐条响应"};
  drafting.MatchAllGroups = {
      {"draft", "write", "rewrite", "expand", "polish", "optimize", "create", "撰写", "编写", "起草", "重写", "改写",
       "扩写", "润色", "优化", "生成", "制定", "完善", "制作", "做一份"},
      {"construction organization design", "technical proposal", "method statement", "implementation plan",
       "technical response", "project execution plan", "quality assurance plan", "safety plan",
       "emergency response plan", "scoring criteria", "evaluation criteria", "technical section", "response text",
       "施工组织设计", "技术方案", "施工方案", "实施方案", "项目实施方案", "技术标", "技术章节", "质量保证措施",
       "质量保障措施", "安全保证措施", "安全保障措施", "安全文明施工", "环境保护措施", "环保措施", "应急预案",
       "应急保障措施", "项目重点", "项目难点", "技术难点", "评分标准", "评分办法", "评分细则", "响应内容",
       "技术内容", "核心章节", "核心段落"},
  };

  policy.Rules = {std::move(routine), std::move(structured), std::move(large), std::move(drafting)};
  return policy;
}

TEST(RoutingPolicy, EmbeddedDocumentParsesToTheWrittenPolicy) {
  auto parsed = parseRoutingPolicy(embedded::builtinRoutingPolicy());
  ASSERT_TRUE(parsed) << parsed.error().message;
  routingPolicy written = writtenDefaultPolicy();
  EXPECT_EQ(parsed->SchemaVersion, written.SchemaVersion);
  EXPECT_EQ(parsed->PolicyVersion, written.PolicyVersion);
  EXPECT_EQ(parsed->RefreshSeconds, written.RefreshSeconds);
  EXPECT_EQ(parsed->Default, written.Default);
  EXPECT_EQ(parsed->Rules, written.Rules);
  EXPECT_EQ(parsed->Classifier, written.Classifier);
  EXPECT_EQ(parsed->Distribution, written.Distribution);
  EXPECT_NE(parsed->termIndex, nullptr);
}

TEST(RoutingPolicy, DefaultPolicyIsTheBuiltInOne) {
  routingPolicy policy = defaultRoutingPolicy();
  EXPECT_EQ(policy.PolicyVersion, "builtin-1.5.0");
  EXPECT_EQ(policy.RefreshSeconds, 300);
  ASSERT_EQ(policy.Rules.size(), 4u);
  const size_t anySizes[] = {36, 23, 14, 8};
  const int64_t priorities[] = {100, 90, 80, 70};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(policy.Rules[i].MatchAny.size(), anySizes[i]);
    EXPECT_EQ(policy.Rules[i].Priority, priorities[i]);
  }
  ASSERT_EQ(policy.Rules[3].MatchAllGroups.size(), 2u);
  EXPECT_EQ(policy.Rules[3].MatchAllGroups[0].size(), 20u);
  EXPECT_EQ(policy.Rules[3].MatchAllGroups[1].size(), 39u);
  EXPECT_EQ(policy.Rules[2].MinTextChars, 700000);
  EXPECT_EQ(policy.Rules[2].MinFileCount, 6);
  EXPECT_EQ(policy.Distribution.Weights.at("grok-4.6"), 70);

  // It already satisfies the validator, which changes nothing in it.
  routingPolicy validated = policy;
  EXPECT_FALSE(validateRoutingPolicy(validated).has_value());
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(validated.Rules[i].MatchAny, policy.Rules[i].MatchAny);
    EXPECT_EQ(validated.Rules[i].MatchAllGroups, policy.Rules[i].MatchAllGroups);
  }

  // Each call gives a fresh value.
  policy.Rules.clear();
  EXPECT_EQ(defaultRoutingPolicy().Rules.size(), 4u);
}

TEST(RoutingPolicy, ParsesAndNormalises) {
  Json document = basePolicy();
  document["policy_version"] = "  remote-8 ";
  document["rules"][0]["Reason"] = " Ops_Files-2 ";
  document["rules"][0].erase("reason");
  document["rules"][0]["model"] = " grok-4.6 ";
  document["rules"][0]["effort"] = "XHIGH";
  document["rules"][0]["MATCH_ANY"] = {"  Find FILE ", "ÄRGER"};
  document["rules"][0].erase("match_any");
  document["rules"][0]["match_all_groups"] = {{" Draft "}, {"Plan"}};
  auto policy = parseRoutingPolicy(document.dump() + " \n\t ");
  ASSERT_TRUE(policy.has_value()) << policy.error().message;
  EXPECT_EQ(policy->PolicyVersion, "remote-8");
  const routingRule& r = policy->Rules[0];
  EXPECT_EQ(r.Reason, "ops_files-2");
  EXPECT_EQ(r.Model, "grok-4.6");
  EXPECT_EQ(r.Effort, "xhigh");
  EXPECT_EQ(r.MatchAny, (std::vector<std::string>{"find file", "ärger"}));
  EXPECT_EQ(r.MatchAllGroups, (std::vector<std::vector<std::string>>{{"draft"}, {"plan"}}));
  EXPECT_EQ(policy->Classifier.LowConfidence.Model, "gpt-5.6-ruvo");
  EXPECT_DOUBLE_EQ(policy->Classifier.ConfidenceThreshold, 0.75);
}

TEST(RoutingPolicy, RejectsMalformedDocuments) {
  const std::string base = basePolicy().dump();
  struct testCase {
    std::string text;
    std::string errorPrefix;
  };
  const testCase cases[] = {
      {base + base, "路由策略只能包含一个 JSON 对象"},
      {base + " 7", "路由策略只能包含一个 JSON 对象"},
      {base + " x", "路由策略末尾存在无效内容："},
      {base + " {", "路由策略末尾存在无效内容："},
      {"", "路由策略不是有效 JSON："},
      {"[1]", "路由策略不是有效 JSON："},
      {"{\"schema_version\": 1,}", "路由策略不是有效 JSON："},
      {"{\"schema_version\": 1", "路由策略不是有效 JSON："},
  };
  for (const auto& c : cases) {
    auto policy = parseRoutingPolicy(c.text);
    ASSERT_FALSE(policy.has_value()) << c.text;
    if (c.errorPrefix.ends_with("：")) {
      EXPECT_TRUE(policy.error().message.starts_with(c.errorPrefix)) << c.text << " → " << policy.error().message;
      EXPECT_GT(policy.error().message.size(), c.errorPrefix.size()) << "the decoder's cause is appended";
    } else {
      EXPECT_EQ(policy.error().message, c.errorPrefix) << c.text;
    }
  }
}

TEST(RoutingPolicy, ChecksEveryField) {
  using change = std::function<void(Json&)>;
  struct testCase {
    const char* name;
    change apply;
    std::string error;  // empty: accepted; a text ending in "：" is a prefix
  };
  const std::string chinese80 = repeat("汉", 80);
  const testCase cases[] = {
      {"undeclared rule member", [](Json& d) { d["rules"][0]["weight"] = 3; }, "路由策略不是有效 JSON："},
      {"undeclared nested member", [](Json& d) { d["classifier"]["low_confidence"]["x"] = 1; }, "路由策略不是有效 JSON："},
      {"undeclared top member", [](Json& d) { d["extra"] = nullptr; }, "路由策略不是有效 JSON："},
      {"member names in any case", [](Json& d) { d["Schema_Version"] = d["schema_version"]; d.erase("schema_version"); }, ""},
      {"fractional priority", [](Json& d) { d["rules"][0]["priority"] = 1.5; }, "路由策略不是有效 JSON："},
      {"string as integer", [](Json& d) { d["refresh_seconds"] = "120"; }, "路由策略不是有效 JSON："},
      {"schema 2", [](Json& d) { d["schema_version"] = 2; }, "不支持路由策略 schema_version=2"},
      {"schema missing", [](Json& d) { d.erase("schema_version"); }, "不支持路由策略 schema_version=0"},
      {"blank version", [](Json& d) { d["policy_version"] = "   "; }, "policy_version 不能为空且不能超过 64 字节"},
      {"version 64 bytes", [](Json& d) { d["policy_version"] = std::string(64, 'v'); }, ""},
      {"version 65 bytes", [](Json& d) { d["policy_version"] = std::string(65, 'v'); }, "policy_version 不能为空且不能超过 64 字节"},
      {"refresh 59", [](Json& d) { d["refresh_seconds"] = 59; }, "refresh_seconds 必须在 60 到 3600 之间"},
      {"refresh 60", [](Json& d) { d["refresh_seconds"] = 60; }, ""},
      {"refresh 3600", [](Json& d) { d["refresh_seconds"] = 3600; }, ""},
      {"refresh 3601", [](Json& d) { d["refresh_seconds"] = 3601; }, "refresh_seconds 必须在 60 到 3600 之间"},
      {"default model", [](Json& d) { d["default"]["model"] = "gpt-4"; }, "default.model 不在允许的智能路由模型中"},
      {"no rules", [](Json& d) { d["rules"] = Json::array(); }, "rules 数量必须在 1 到 32 之间"},
      {"32 rules", [](Json& d) { for (int i = 1; i < 32; ++i) d["rules"].push_back(rule("r" + std::to_string(i))); }, ""},
      {"33 rules", [](Json& d) { for (int i = 1; i < 33; ++i) d["rules"].push_back(rule("r" + std::to_string(i))); },
       "rules 数量必须在 1 到 32 之间"},
      {"reasons differing in case", [](Json& d) { d["rules"].push_back(rule("OPS")); }, "rules[1].reason 无效或重复"},
      {"reason of 48", [](Json& d) { d["rules"][0]["reason"] = std::string(48, 'a'); }, ""},
      {"reason of 49", [](Json& d) { d["rules"][0]["reason"] = std::string(49, 'a'); }, "rules[0].reason 无效或重复"},
      {"reason starting with _", [](Json& d) { d["rules"][0]["reason"] = "_ops"; }, "rules[0].reason 无效或重复"},
      {"reason starting with -", [](Json& d) { d["rules"][0]["reason"] = "-ops"; }, "rules[0].reason 无效或重复"},
      {"reason with a dot", [](Json& d) { d["rules"][0]["reason"] = "ops.files"; }, "rules[0].reason 无效或重复"},
      {"model with capital", [](Json& d) { d["rules"][0]["model"] = "Grok-4.6"; }, "rules[0].model 不在允许的智能路由模型中"},
      {"no effort", [](Json& d) { d["rules"][0].erase("effort"); }, "rules[0].effort 必须是 low、medium、high 或 xhigh"},
      {"xhigh elsewhere", [](Json& d) { d["rules"].push_back(rule("b")); d["rules"][1]["model"] = "gpt-5.6-nivo"; d["rules"][1]["effort"] = "xhigh"; },
       "rules[1] 只有 Grok 4.6 可以配置 xhigh"},
      {"priority 1000", [](Json& d) { d["rules"][0]["priority"] = 1000; }, ""},
      {"priority -1000", [](Json& d) { d["rules"][0]["priority"] = -1000; }, ""},
      {"priority 1001", [](Json& d) { d["rules"][0]["priority"] = 1001; }, "rules[0] 的优先级或阈值无效"},
      {"negative text threshold", [](Json& d) { d["rules"][0]["min_text_chars"] = -1; }, "rules[0] 的优先级或阈值无效"},
      {"negative file threshold", [](Json& d) { d["rules"][0]["min_file_count"] = -1; }, "rules[0] 的优先级或阈值无效"},
      {"term of 80", [&](Json& d) { d["rules"][0]["match_any"] = {chinese80}; }, ""},
      {"term of 81", [&](Json& d) { d["rules"][0]["match_any"] = {chinese80 + "汉"}; }, "rules[0].match_any 包含无效关键词"},
      {"blank term", [](Json& d) { d["rules"][0]["match_any"] = {"   "}; }, "rules[0].match_any 包含无效关键词"},
      {"empty group", [](Json& d) { d["rules"][0]["match_all_groups"] = {{"a"}, Json::array()}; }, "rules[0].match_all_groups 包含空组"},
      {"group term of 81", [&](Json& d) { d["rules"][0]["match_all_groups"] = {{chinese80 + "汉"}}; },
       "rules[0].match_all_groups 包含无效关键词"},
      {"no condition", [](Json& d) { d["rules"][0].erase("match_any"); }, "rules[0] 没有任何匹配条件"},
      {"only a threshold", [](Json& d) { d["rules"][0].erase("match_any"); d["rules"][0]["min_file_count"] = 2; }, ""},
      {"512 terms", [](Json& d) { d["rules"][0]["match_any"] = termList(500); d["rules"][0]["match_all_groups"] = Json::array({termList(12)}); }, ""},
      {"513 terms", [](Json& d) { d["rules"][0]["match_any"] = termList(500); d["rules"][0]["match_all_groups"] = Json::array({termList(13)}); },
       "路由策略关键词总数不能超过 512"},
      {"disabled classifier unchecked", [](Json& d) { d["classifier"] = {{"enabled", false}, {"model", "gpt-4"}}; }, ""},
      {"classifier model", [](Json& d) { d["classifier"]["model"] = "gpt-4"; }, "classifier.model 不在允许的智能路由模型中"},
      {"low confidence target", [](Json& d) { d["classifier"]["low_confidence"]["effort"] = "max"; },
       "classifier.low_confidence.effort 必须是 low、medium、high 或 xhigh"},
      {"threshold 0.49", [](Json& d) { d["classifier"]["confidence_threshold"] = 0.49; }, "classifier.confidence_threshold 必须在 0.5 到 0.99 之间"},
      {"threshold 1", [](Json& d) { d["classifier"]["confidence_threshold"] = 1; }, "classifier.confidence_threshold 必须在 0.5 到 0.99 之间"},
      {"threshold 0.99", [](Json& d) { d["classifier"]["confidence_threshold"] = 0.99; }, ""},
      {"timeout 0", [](Json& d) { d["classifier"]["timeout_seconds"] = 0; }, "classifier.timeout_seconds 必须在 1 到 15 之间"},
      {"timeout 16", [](Json& d) { d["classifier"]["timeout_seconds"] = 16; }, "classifier.timeout_seconds 必须在 1 到 15 之间"},
      {"input 255", [](Json& d) { d["classifier"]["max_input_chars"] = 255; }, "classifier.max_input_chars 必须在 256 到 8000 之间"},
      {"input 8001", [](Json& d) { d["classifier"]["max_input_chars"] = 8001; }, "classifier.max_input_chars 必须在 256 到 8000 之间"},
      {"distribution on, no weights", [](Json& d) { d["ambiguous_distribution"] = {{"enabled", true}, {"weights", Json::object()}}; }, ""},
      {"distribution on, all zero", [](Json& d) { d["ambiguous_distribution"] = {{"enabled", true}, {"weights", {{"grok-4.6", 0}}}}; },
       "启用 ambiguous_distribution 时权重总和必须大于 0"},
      {"distribution off, all zero", [](Json& d) { d["ambiguous_distribution"]["weights"] = {{"grok-4.6", 0}}; }, ""},
      {"weight -1", [](Json& d) { d["ambiguous_distribution"]["weights"]["gpt-5.6-nivo"] = -1; },
       "ambiguous_distribution.weights[\"gpt-5.6-nivo\"] 无效"},
      {"weight 10001", [](Json& d) { d["ambiguous_distribution"]["weights"]["grok-4.6"] = 10001; },
       "ambiguous_distribution.weights[\"grok-4.6\"] 无效"},
      {"weight 10000", [](Json& d) { d["ambiguous_distribution"]["weights"]["grok-4.6"] = 10000; }, ""},
      {"weight key outside", [](Json& d) { d["ambiguous_distribution"]["weights"]["gpt\"4"] = 1; },
       "ambiguous_distribution.weights[\"gpt\\\"4\"] 无效"},
  };
  for (const auto& c : cases) {
    Json document = basePolicy();
    c.apply(document);
    auto policy = parseRoutingPolicy(document.dump());
    if (c.error.empty()) {
      EXPECT_TRUE(policy.has_value()) << c.name << ": " << policy.error().message;
    } else if (c.error.ends_with("：")) {
      ASSERT_FALSE(policy.has_value()) << c.name;
      EXPECT_TRUE(policy.error().message.starts_with(c.error)) << c.name << ": " << policy.error().message;
    } else {
      ASSERT_FALSE(policy.has_value()) << c.name;
      EXPECT_EQ(policy.error().message, c.error) << c.name;
    }
  }
}

TEST(RoutingPolicy, TargetValidationNormalises) {
  routingTarget target{" grok-4.6\t", " XHigh "};
  EXPECT_FALSE(validateRoutingTarget("classifier.result", target).has_value());
  EXPECT_EQ(target.Model, "grok-4.6");
  EXPECT_EQ(target.Effort, "xhigh");
  routingTarget empty{"gpt-5.6-kemo", ""};
  EXPECT_EQ(validateRoutingTarget("classifier.result", empty)->message,
            "classifier.result.effort 必须是 low、medium、high 或 xhigh");
}

}  // namespace
}  // namespace varevo
