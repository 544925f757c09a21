#include "routing/smart_router.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/stop_signal.h"
#include "platform/files.h"
#include "routing/decision_printer.h"
#include "testing/log_recorder.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

Json request(std::string text, std::string cacheKey = "") {
  Json body = {{"model", "halcyra-auto"}, {"input", {{{"role", "user"}, {"content", std::move(text)}}}}};
  if (!cacheKey.empty()) body["prompt_cache_key"] = cacheKey;
  return body;
}

std::string responsesAnswer(std::string_view text) {
  return Json{{"output", {{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", text}}}}}}}}.dump();
}

std::string chatAnswer(std::string_view text) {
  return Json{{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}}.dump();
}

std::string classification(std::string_view model, std::string_view effort, double confidence) {
  return Json{{"task_type", "Drafting"}, {"model", model}, {"effort", effort}, {"confidence", confidence},
              {"reason", "原因"}}
      .dump();
}

// A policy with three keyword rules; the classifier and distribution settings vary.
std::string policyDocument(bool distribution, Json weights, int64_t timeoutSeconds = 8) {
  Json rule = {{"model", "grok-4.6"}, {"effort", "low"}};
  Json document = {
      {"schema_version", 1},
      {"policy_version", "test-policy"},
      {"refresh_seconds", 300},
      {"default", {{"model", "grok-4.6"}, {"effort", "low"}}},
      {"rules",
       {{{"reason", "ops"}, {"model", "grok-4.6"}, {"effort", "low"}, {"priority", 100}, {"match_any", {"rename"}}},
        {{"reason", "tables"}, {"model", "gpt-5.6-kemo"}, {"effort", "medium"}, {"priority", 90},
         {"match_any", {"table"}}},
        {{"reason", "drafts"}, {"model", "gpt-5.6-nivo"}, {"effort", "high"}, {"priority", 70},
         {"match_any", {"draft"}}}}},
      {"classifier",
       {{"enabled", true}, {"model", "gpt-5.6-kemo"}, {"effort", "low"}, {"confidence_threshold", 0.75},
        {"timeout_seconds", timeoutSeconds}, {"max_input_chars", 256},
        {"low_confidence", {{"model", "gpt-5.6-ruvo"}, {"effort", "medium"}}}}},
      {"ambiguous_distribution", {{"enabled", distribution}, {"weights", std::move(weights)}}},
  };
  return document.dump();
}

const Json kUsualWeights = {{"grok-4.6", 70}, {"gpt-5.6-ruvo", 15}, {"gpt-5.6-kemo", 10}, {"gpt-5.6-nivo", 5}};

class SmartRouterTest : public ::testing::Test {
 protected:
  ~SmartRouterTest() override { release_.raise(); }

  void answer(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }
  void hang() {
    std::lock_guard lock(mutex_);
    hang_ = true;
  }

  // A policy manager that serves `document` from its cache file; it is never started.
  std::shared_ptr<routingPolicyManager> managerWith(const std::string& document) {
    std::string path = folder_.file("routing-policy.json");
    EXPECT_FALSE(platform::writeFile(path, document).has_value());
    auto manager = newRoutingPolicyManager("http://127.0.0.1:9/unused", path, {});
    EXPECT_EQ(manager->snapshot().PolicyVersion, "test-policy");
    return manager;
  }

  dynamicSmartRouter router(std::shared_ptr<routingPolicyManager> manager = nullptr, std::string key = " sk-test ") {
    return dynamicSmartRouter(std::move(manager), upstreamBase(), key, log_.logger());
  }
  std::string upstreamBase() const { return upstream_.origin() + "/v1/"; }

  std::vector<testing::recordedRequest> received() const { return upstream_.requests(); }

  testing::logRecorder log_;
  stopSignal release_;
  std::stop_source cancel_;

 private:
  void serve(const testing::recordedRequest&, testing::responseWriter& out) {
    int status;
    std::string body;
    bool hang;
    {
      std::lock_guard lock(mutex_);
      status = status_;
      body = body_;
      hang = hang_;
    }
    if (hang) {
      release_.wait_for(60s);
      out.abort();
      return;
    }
    out.respond(status, {{"Content-Type", "application/json"}}, body);
  }

  std::mutex mutex_;
  int status_ = 200;
  std::string body_;
  bool hang_ = false;
  testing::temporaryFolder folder_;
  testing::loopbackServer upstream_{[this](const auto& request, auto& out) { serve(request, out); }};
};

TEST_F(SmartRouterTest, SendsTheClassifyingRequest) {
  answer(200, responsesAnswer(classification("gpt-5.6-nivo", "high", 0.9)));
  auto decision = router().choose(cancel_.get_token(), request("请看看这个 <b>&"));
  EXPECT_EQ(decision, (smartRouteDecision{"gpt-5.6-nivo", "high", "classifier", 10, 0}));

  auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/v1/responses");
  EXPECT_EQ(sent[0].headers.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(sent[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].headers.get("Accept"), "application/json");
  EXPECT_EQ(sent[0].headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1 Router");
  EXPECT_TRUE(sent[0].body.starts_with("{\"input\":\"用户任务：\\n请看看这个 \\u003cb\\u003e\\u0026\\n\\n元数据："))
      << sent[0].body;
  Json body = Json::parse(sent[0].body);
  EXPECT_EQ(body["input"].get<std::string>(),
            "用户任务：\n请看看这个 <b>&\n\n元数据：文字字符数=10，附件数=0，规则候选=，"
            "业务倾向权重=gpt-5.6-kemo=10,gpt-5.6-nivo=5,gpt-5.6-ruvo=15,grok-4.6=70");
  EXPECT_TRUE(body["instructions"].get<std::string>().starts_with("你是Halcyra Codex 的任务路由器。"));
  EXPECT_EQ(body["max_output_tokens"], 220);
  EXPECT_EQ(body["model"], "gpt-5.6-kemo");
  EXPECT_EQ(body["reasoning"], (Json{{"effort", "low"}}));
  EXPECT_EQ(body["store"], false);
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body.size(), 7u);

  EXPECT_EQ(log_.details("router.classifier_selected"),
            (std::vector<std::string>{
                "policy=builtin-1.5.0 model=gpt-5.6-nivo effort=high confidence=0.90 task_type=drafting matches=0"}));
}

TEST_F(SmartRouterTest, CutsTheTaskAndListsCandidates) {
  answer(200, responsesAnswer(classification("gpt-5.6-kemo", "medium", 0.8)));
  auto manager = managerWith(policyDocument(false, {{"gpt-5.6-nivo", 0}}));
  std::string task = "  draft a table " + std::string(300, 'y') + "  ";
  auto decision = router(manager).choose(cancel_.get_token(), request(task));
  EXPECT_EQ(decision, (smartRouteDecision{"gpt-5.6-kemo", "medium", "classifier", 318, 0}));
  auto sent = received();
  ASSERT_EQ(sent.size(), 1u);
  std::string expected = "用户任务：\ndraft a table " + std::string(242, 'y') +
                         "\n\n元数据：文字字符数=256，附件数=0，规则候选=tables,drafts，业务倾向权重=gpt-5.6-nivo=0";
  EXPECT_EQ(Json::parse(sent[0].body)["input"].get<std::string>(), expected);
}

// The classifier's answers and what routing makes of them, with the built-in policy (no rule
// matches "请看看这个"; the distribution is off).
TEST_F(SmartRouterTest, FollowsOrRefusesTheAnswer) {
  struct testCase {
    const char* name;
    int status;
    std::string body;
    smartRouteDecision decision;
    std::string failure;  // the logged error, empty when the answer was used
  };
  const smartRouteDecision ruleDecision{"grok-4.6", "low", "policy_default", 5, 0};
  const testCase cases[] = {
      {"confident", 200, responsesAnswer(classification("gpt-5.6-ruvo", "HIGH", 0.75)),
       {"gpt-5.6-ruvo", "high", "classifier", 5, 0}, ""},
      {"prose around a code fence", 200,
       chatAnswer("好的：\n```json\n" + classification("gpt-5.6-nivo", "high", 0.95) + "\n```\n以上。"),
       {"gpt-5.6-nivo", "high", "classifier", 5, 0}, ""},
      {"low confidence", 200, responsesAnswer(classification("gpt-5.6-nivo", "high", 0.6)),
       {"gpt-5.6-ruvo", "medium", "classifier_low_confidence", 5, 0}, ""},
      {"extra member", 200,
       responsesAnswer(R"({"task_type":"x","model":"grok-4.6","effort":"low","confidence":0.9,"reason":"r","extra":1})"),
       ruleDecision, "分类器 JSON 无效：json: unknown field \"extra\""},
      {"model outside", 200, responsesAnswer(classification("gpt-4o", "low", 0.9)), ruleDecision,
       "分类器返回了不允许的模型 \"gpt-4o\""},
      {"model in other case", 200, responsesAnswer(classification("GROK-4.6", "low", 0.9)), ruleDecision,
       "分类器返回了不允许的模型 \"GROK-4.6\""},
      {"no effort", 200, responsesAnswer(R"({"model":"grok-4.6","confidence":0.9})"), ruleDecision,
       "classifier.result.effort 必须是 low、medium、high 或 xhigh"},
      {"xhigh elsewhere", 200, responsesAnswer(classification("gpt-5.6-kemo", "xhigh", 0.9)), ruleDecision,
       "classifier.result 只有 Grok 4.6 可以配置 xhigh"},
      {"confidence 1.2", 200, responsesAnswer(classification("grok-4.6", "low", 1.2)), ruleDecision,
       "分类器 confidence 不在 0 到 1 之间"},
      {"confidence as text", 200,
       responsesAnswer(R"({"model":"grok-4.6","effort":"low","confidence":"0.9"})"), ruleDecision,
       "分类器 JSON 无效：json: cannot unmarshal string into field confidence"},
      {"no JSON", 200, responsesAnswer("grok-4.6 I think"), ruleDecision, "分类器没有返回 JSON"},
      {"not a Responses answer", 200, "<html>", ruleDecision, "分类器没有返回 JSON"},
      {"HTTP 401", 401, "{\"error\":\"invalid key\"}\r\nsecond line", ruleDecision,
       "分类器返回 HTTP 401：{\"error\":\"invalid key\"}  second line"},
  };
  for (const auto& c : cases) {
    testing::logRecorder log;
    answer(c.status, c.body);
    auto decision = dynamicSmartRouter(nullptr, upstreamBase(), "sk", log.logger()).choose(cancel_.get_token(),
                                                                                            request("请看看这个"));
    EXPECT_EQ(decision, c.decision) << c.name;
    auto failures = log.details("router.classifier_failed");
    if (c.failure.empty()) {
      EXPECT_TRUE(failures.empty()) << c.name;
    } else {
      EXPECT_EQ(failures, (std::vector<std::string>{"policy=builtin-1.5.0 error=" + c.failure})) << c.name;
    }
  }
}

TEST_F(SmartRouterTest, ClearCasesNeverWaitForTheClassifier) {
  answer(200, responsesAnswer(classification("gpt-5.6-nivo", "high", 0.99)));
  auto routing = router(managerWith(policyDocument(true, kUsualWeights)));
  EXPECT_EQ(routing.choose(cancel_.get_token(), request("rename it")).Reason, "ops") << "exactly one rule";
  EXPECT_EQ(routing.choose(cancel_.get_token(), request("  \n ")).Reason, "policy_default") << "no user text";
  EXPECT_EQ(routing.choose(cancel_.get_token(), Json{{"input", nullptr}}).Reason, "policy_default") << "no input";
  EXPECT_EQ(received().size(), 0u);

  Json withFile = {{"input", {{{"role", "user"}, {"content", {{{"type", "input_file"}}}}}}}};
  EXPECT_EQ(routing.choose(cancel_.get_token(), withFile).Reason, "classifier") << "a file alone is input";
  EXPECT_EQ(received().size(), 1u);
}

TEST_F(SmartRouterTest, UnsureAnswersFollowTheDistribution) {
  struct testCase {
    const char* name;
    std::string policy;
    std::string key;
    std::string text;
    smartRouteDecision decision;
  };
  const testCase cases[] = {
      // The picks follow the SHA-256 of the conversation key over the weights 70/15/10/5.
      {"key to grok", policyDocument(true, kUsualWeights), "conv-0", "请看看", {"grok-4.6", "low", "ambiguous_distribution", 3, 0}},
      {"key to kemo", policyDocument(true, kUsualWeights), "conv-1", "请看看", {"gpt-5.6-kemo", "medium", "ambiguous_distribution", 3, 0}},
      {"key to ruvo", policyDocument(true, kUsualWeights), "conv-3", "请看看", {"gpt-5.6-ruvo", "medium", "ambiguous_distribution", 3, 0}},
      {"key to nivo", policyDocument(true, kUsualWeights), " conv-8 ", "请看看", {"gpt-5.6-nivo", "high", "ambiguous_distribution", 3, 0}},
      {"text without a key", policyDocument(true, kUsualWeights), "", "请看看这个", {"grok-4.6", "low", "ambiguous_distribution", 5, 0}},
      {"empty weights keep the rule route", policyDocument(true, Json::object()), "conv-8", "draft a table",
       {"gpt-5.6-kemo", "medium", "ambiguous_distribution", 13, 0}},
      {"distribution off", policyDocument(false, kUsualWeights), "conv-8", "请看看",
       {"gpt-5.6-ruvo", "medium", "classifier_low_confidence", 3, 0}},
  };
  answer(200, responsesAnswer(classification("gpt-5.6-nivo", "high", 0.6)));
  for (const auto& c : cases) {
    auto routing = router(managerWith(c.policy));
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(routing.choose(cancel_.get_token(), request(c.text, c.key)), c.decision) << c.name;
    }
  }
}

TEST_F(SmartRouterTest, FailuresFallBackToRulesOrTheDistribution) {
  answer(500, "upstream down");
  struct testCase {
    const char* name;
    std::string policy;
    std::string text;
    smartRouteDecision decision;
  };
  const testCase cases[] = {
      {"two matches keep the first rule", policyDocument(true, kUsualWeights), "draft a table",
       {"gpt-5.6-kemo", "medium", "tables", 13, 0}},
      {"no match, distribution on", policyDocument(true, kUsualWeights), "请看看",
       {"gpt-5.6-nivo", "high", "ambiguous_distribution", 3, 0}},
      {"no match, empty weights", policyDocument(true, Json::object()), "请看看",
       {"grok-4.6", "low", "policy_default", 3, 0}},
      {"no match, distribution off", policyDocument(false, kUsualWeights), "请看看",
       {"grok-4.6", "low", "policy_default", 3, 0}},
  };
  for (const auto& c : cases) {
    testing::logRecorder log;
    dynamicSmartRouter routing(managerWith(c.policy), upstreamBase(), "sk", log.logger());
    EXPECT_EQ(routing.choose(cancel_.get_token(), request(c.text, "conv-8")), c.decision) << c.name;
    EXPECT_EQ(log.details("router.classifier_failed"),
              (std::vector<std::string>{"policy=test-policy error=分类器返回 HTTP 500：upstream down"}))
        << c.name;
  }
}

TEST_F(SmartRouterTest, AnEchoedKeyNeverReachesTheLog) {
  answer(401, "invalid key sk-echoed-secret in header Authorization: Bearer sk-echoed-secret");
  testing::logRecorder log;
  dynamicSmartRouter routing(managerWith(policyDocument(false, kUsualWeights)), upstreamBase(), "sk-echoed-secret",
                             log.logger());
  routing.choose(cancel_.get_token(), request("请看看"));
  EXPECT_EQ(log.details("router.classifier_failed"),
            (std::vector<std::string>{
                "policy=test-policy error=分类器返回 HTTP 401：invalid key [redacted] in header Authorization: Bearer "
                "[redacted]"}));
}

// A redirect off the upstream's origin ends the call: not even another port of the same host
// sees the request.
TEST_F(SmartRouterTest, DoesNotFollowARedirectOffTheUpstream) {
  testing::loopbackServer elsewhere([](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(200, {{"Content-Type", "application/json"}}, responsesAnswer(classification("grok-4.6", "low", 0.9)));
  });
  answer(307, "");
  testing::loopbackServer redirecting([&](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(307, {{"Location", elsewhere.origin() + "/v1/responses"}}, "");
  });
  testing::logRecorder log;
  dynamicSmartRouter routing(managerWith(policyDocument(false, kUsualWeights)), redirecting.origin() + "/v1", "sk-key",
                             log.logger());
  EXPECT_EQ(routing.choose(cancel_.get_token(), request("请看看")).Reason, "policy_default");
  EXPECT_TRUE(elsewhere.requests().empty());
  ASSERT_EQ(log.details("router.classifier_failed").size(), 1u);
  EXPECT_NE(log.details("router.classifier_failed")[0].find("redirect leaves the origin"), std::string::npos);
}

TEST_F(SmartRouterTest, WithoutAKeyRoutingStillAnswers) {
  auto routing = router(managerWith(policyDocument(true, kUsualWeights)), "  ");
  EXPECT_EQ(routing.choose(cancel_.get_token(), request("请看看", "conv-1")),
            (smartRouteDecision{"gpt-5.6-kemo", "medium", "ambiguous_distribution", 3, 0}));
  EXPECT_EQ(routing.choose(cancel_.get_token(), request("draft a table", "conv-1")).Reason, "tables");
  EXPECT_EQ(log_.details("router.classifier_failed"),
            (std::vector<std::string>(2, "policy=test-policy error=分类器缺少 API 地址或 Key")));
  EXPECT_EQ(received().size(), 0u);
}

// The call ends at the policy's deadline, or sooner when Codex abandons the request.
TEST_F(SmartRouterTest, AHangingClassifierEndsAtItsDeadline) {
  hang();
  auto started = std::chrono::steady_clock::now();
  auto decision = router(managerWith(policyDocument(false, kUsualWeights, 1))).choose(cancel_.get_token(), request("请看看"));
  EXPECT_EQ(decision, (smartRouteDecision{"grok-4.6", "low", "policy_default", 3, 0}));
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
  ASSERT_EQ(log_.details("router.classifier_failed").size(), 1u);

  std::jthread abandon([this] {
    while (received().size() < 2) std::this_thread::sleep_for(10ms);
    cancel_.request_stop();
  });
  started = std::chrono::steady_clock::now();
  decision = router(managerWith(policyDocument(false, kUsualWeights, 15))).choose(cancel_.get_token(), request("请看看"));
  EXPECT_EQ(decision.Reason, "policy_default");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 12s);
  EXPECT_EQ(log_.details("router.classifier_failed").size(), 2u);
}

TEST(ClassifierAnswer, ExtractsTheOutputText) {
  struct testCase {
    std::string bytes;
    std::string text;
  };
  const testCase cases[] = {
      {R"({"output_text":"  top  ","output":[{"type":"output_text","text":"ignored"}]})", "top"},
      {R"({"output_text":"  ","output":[{"type":"message","content":[{"type":"output_text","text":" a "},
          {"type":"TEXT","text":"b"},{"type":"reasoning","text":"no"}]}]})", "a\nb"},
      {R"({"choices":[{"message":{"content":" chat "}},{"message":{"content":5}}]})", "chat"},
      {R"({"output":[{"type":"text","text":""}]})", ""},
      {R"([{"type":"text","text":"not an object"}])", ""},
      {"not json", ""},
      // Eight levels below the top are walked, deeper ones are not.
      {R"({"output":[[[[[[[{"type":"text","text":"deep"}]]]]]]]})", "deep"},
      {R"({"output":[[[[[[[[{"type":"text","text":"deeper"}]]]]]]]]})", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(extractModelOutputText(c.bytes), c.text) << c.bytes;
}

TEST(ClassifierAnswer, ParsesTheJsonObject) {
  auto result = parseClassifierResult(
      "前言 {\"TASK_TYPE\":\" Field Extraction/表格 \",\"model\":\" grok-4.6 \",\"effort\":\" MEDIUM \","
      "\"confidence\":0.8,\"reason\":\" 简短 \"} {\"model\":\"x\"} 后记");
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(result->TaskType, "fieldextraction");
  EXPECT_EQ(result->Model, "grok-4.6");
  EXPECT_EQ(result->Effort, "medium");
  EXPECT_DOUBLE_EQ(result->Confidence, 0.8);
  EXPECT_EQ(result->Reason, "简短");

  struct testCase {
    std::string text;
    std::string error;
  };
  const testCase failures[] = {
      {"no braces", "分类器没有返回 JSON"},
      {"} backwards {", "分类器没有返回 JSON"},
      {"{ only opening", "分类器没有返回 JSON"},
      {"{\"model\": }", "分类器 JSON 无效："},
      {"{\"model\":\"grok-4.6\",\"weight\":1}", "分类器 JSON 无效：json: unknown field \"weight\""},
      {"{\"model\":7}", "分类器 JSON 无效：json: cannot unmarshal number into field model"},
  };
  for (const auto& c : failures) {
    auto parsed = parseClassifierResult(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_TRUE(parsed.error().message.starts_with(c.error)) << c.text << " → " << parsed.error().message;
  }
}

TEST(ClassifierAnswer, SafeLabels) {
  const std::pair<std::string, std::string> cases[] = {
      {" Field Extraction/表格-v2_x ", "fieldextraction-v2_x"},
      {"", "unknown"},
      {"施工组织设计", "unknown"},
      {std::string(60, 'a'), std::string(40, 'a')},
      {"ÀB" + std::string(45, 'c'), "b" + std::string(39, 'c')},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(safeClassifierLabel(in), out) << in;
}

TEST(WeightedDistribution, PicksByWeightAndTakesTheEffortFromThePolicy) {
  routingPolicy policy = defaultRoutingPolicy();
  policy.Distribution = {true, {{"grok-4.6", 0}, {"gpt-5.6-ruvo", 1}, {"gpt-5.6-nivo", 1}, {"gpt-5.6-kemo", -3}}};
  const smartRouteDecision start{"grok-4.6", "low", "policy_default", 7, 2};
  struct testCase {
    std::string key;
    std::string model;
    std::string effort;
  };
  // With weights 0/1/0/1 the digest of "conv-1" and "conv-3" selects ruvo, of "conv-2" nivo.
  const testCase cases[] = {{"conv-1", "gpt-5.6-ruvo", "medium"}, {"conv-2", "gpt-5.6-nivo", "high"},
                            {"conv-3", "gpt-5.6-ruvo", "medium"}};
  for (const auto& c : cases) {
    auto decision = weightedRoutingDecision(request("x", c.key), start, policy);
    EXPECT_EQ(decision, (smartRouteDecision{c.model, c.effort, "ambiguous_distribution", 7, 2})) << c.key;
  }

  // The effort comes from the first rule naming the model, then the default target, then the
  // model's usual effort.
  policy.Distribution.Weights = {{"grok-4.6", 1}};
  policy.Rules[0].Effort = "xhigh";
  EXPECT_EQ(weightedRoutingDecision(request("x"), start, policy).Effort, "xhigh");
  policy.Rules.erase(policy.Rules.begin());
  policy.Default = {"grok-4.6", "medium"};
  EXPECT_EQ(weightedRoutingDecision(request("x"), start, policy).Effort, "medium");
  policy.Default = {"gpt-5.6-kemo", "high"};
  EXPECT_EQ(weightedRoutingDecision(request("x"), start, policy).Effort, "low");

  policy.Distribution.Weights = {{"grok-4.6", 0}};
  EXPECT_EQ(weightedRoutingDecision(request("x"), start, policy), start) << "no positive weight";
}

}  // namespace
}  // namespace varevo
