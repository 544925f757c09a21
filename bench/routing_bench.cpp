// Rule routing of a request carrying 1,000,000 characters of mixed Chinese and English text, with
// the built-in policy and with a policy of 512 terms, against lower-casing the same text alone.
// After the run it prints each routing time divided by the lower-casing time.
#include <benchmark/benchmark.h>

#include <iostream>
#include <map>
#include <random>
#include <string>

#include "common/json.h"
#include "common/text.h"
#include "routing/routing_policy.h"
#include "routing/rule_routing.h"
#include "routing/unicode_lower.h"

namespace varevo {
namespace {

constexpr size_t kTextChars = 1000000;

// Report prose that names none of the built-in policy's terms, so that every scan reads it all.
std::string requestText() {
  const std::string_view sentences[] = {
      "本周项目进度总体平稳，现场人员按计划完成了基础浇筑与钢筋绑扎工作。",
      "The Quarterly Review covers Budget, Staffing and the Supplier Schedule for Region North. ",
      "下一阶段需要协调设备进场时间，并与监理单位确认验收节点。",
      "Meeting Notes: Alice OUTLINED the Risks; Bob agreed to Follow Up with the Vendor. ",
      "天气原因导致两天停工，已在周报中说明并调整后续安排。",
  };
  std::string text;
  size_t chars = 0;
  for (size_t i = 0; chars < kTextChars; ++i) {
    std::string_view sentence = sentences[i % std::size(sentences)];
    size_t count = codePointCount(sentence);
    if (chars + count > kTextChars) sentence = cutCodePoints(sentence, kTextChars - chars), count = kTextChars - chars;
    text += sentence;
    chars += count;
  }
  return text;
}

Json requestBody(const std::string& text) {
  return {{"model", "halcyra-auto"},
          {"input", {{{"role", "user"}, {"content", {{{"type", "input_text"}, {"text", text}}}}}}}};
}

// 32 rules of 16 terms each: Chinese terms of two to six characters and English words, drawn
// at random and therefore almost never present in the text.
routingPolicy policyWith512Terms() {
  std::mt19937 random(42);
  auto chineseTerm = [&] {
    std::string term;
    for (size_t i = 0, n = 2 + random() % 5; i < n; ++i) appendUtf8(term, U'\u4E00' + random() % 3000);
    return term;
  };
  auto englishTerm = [&] {
    std::string term;
    for (size_t i = 0, n = 4 + random() % 9; i < n; ++i) term += static_cast<char>('a' + random() % 26);
    return term;
  };
  Json rules = Json::array();
  for (int r = 0; r < 32; ++r) {
    Json terms = Json::array();
    for (int t = 0; t < 16; ++t) terms.push_back(t % 2 ? englishTerm() : chineseTerm());
    rules.push_back({{"reason", "rule_" + std::to_string(r)},
                     {"model", "gpt-5.6-kemo"},
                     {"effort", "medium"},
                     {"priority", r},
                     {"match_any", terms}});
  }
  Json document = {{"schema_version", 1},
                   {"policy_version", "bench-512"},
                   {"refresh_seconds", 300},
                   {"default", {{"model", "grok-4.6"}, {"effort", "low"}}},
                   {"rules", rules},
                   {"classifier", {{"enabled", false}}}};
  auto policy = parseRoutingPolicy(document.dump());
  if (!policy) {
    std::cerr << policy.error().message << "\n";
    std::abort();
  }
  return *policy;
}

const std::string& sharedText() {
  static const std::string text = requestText();
  return text;
}

void BM_LowerCaseOnly(benchmark::State& state) {
  const std::string& text = sharedText();
  for (auto _ : state) benchmark::DoNotOptimize(toLowerUnicode(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_LowerCaseOnly)->Unit(benchmark::kMillisecond);

void routeWith(benchmark::State& state, const routingPolicy& policy) {
  Json body = requestBody(sharedText());
  for (auto _ : state) benchmark::DoNotOptimize(chooseSmartRouteWithPolicy(body, policy));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * sharedText().size()));
}

void BM_RuleRoutingDefaultPolicy(benchmark::State& state) { routeWith(state, defaultRoutingPolicy()); }
BENCHMARK(BM_RuleRoutingDefaultPolicy)->Unit(benchmark::kMillisecond);

void BM_RuleRouting512Terms(benchmark::State& state) {
  static const routingPolicy policy = policyWith512Terms();
  routeWith(state, policy);
}
BENCHMARK(BM_RuleRouting512Terms)->Unit(benchmark::kMillisecond);

// Console output as usual, then each routing time over the lower-casing time of the same run.
class ratioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    double lower = times_["BM_LowerCaseOnly"];
    for (const auto& [name, time] : times_) {
      if (name != "BM_LowerCaseOnly" && lower > 0) std::cout << name << " / BM_LowerCaseOnly = " << time / lower << "\n";
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace varevo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  varevo::ratioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
