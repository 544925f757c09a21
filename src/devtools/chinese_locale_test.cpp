#include "devtools/chinese_locale.h"

#include <gtest/gtest.h>

#include "devtools/testing/fake_renderer_endpoint.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

Json evaluatedTo(Json value) { return {{"result", {{"type", value.is_string() ? "string" : "object"}, {"value", value}}}}; }

TEST(TargetChineseLocaleState, ReadsThePagesStatus) {
  struct testCase {
    const char* name;
    Json answer;
    std::string error;  // empty: success
    bool installed;
  };
  const testCase cases[] = {
      {"no bridge", evaluatedTo("null"), "", false},
      {"empty", evaluatedTo(""), "", false},
      {"not a text", evaluatedTo(Json{{"installed", true}}), "", false},
      {"partial status", evaluatedTo(R"({"installed":true,"mode":"fallback","translated":12})"), "", true},
      {"threw", {{"result", {{"type", "object"}}}, {"exceptionDetails", {{"text", "x"}}}}, "读取中文界面状态时页面脚本异常",
       false},
      {"not JSON", evaluatedTo("{broken"), "解析中文界面状态失败：", false},
      {"wrong member type", evaluatedTo(R"({"installed":"yes"})"), "解析中文界面状态失败：", false},
  };
  for (const auto& c : cases) {
    testing::fakeRendererEndpoint endpoint([&](const std::string&) { return c.answer; });
    auto state = targetChineseLocaleState(endpoint.pageSocket("A"));
    if (c.error.empty()) {
      ASSERT_TRUE(state) << c.name << ": " << state.error().message;
      EXPECT_EQ(state->Installed, c.installed) << c.name;
    } else {
      ASSERT_FALSE(state) << c.name;
      EXPECT_TRUE(state.error().message.starts_with(c.error)) << c.name << ": " << state.error().message;
    }
  }
}

TEST(TargetChineseLocaleState, DecodesEveryMember) {
  auto state = decodeChineseLocaleState(
      R"({"installed":true,"active":true,"officialSetting":false,"fallbackInstalled":true,"restartRequired":true,)"
      R"("translated":3,"visibleChinese":40,"visibleEnglish":2,"mode":"fallback","error":"","heartbeat":1700000000123})");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_TRUE(state->Installed && state->Active && !state->OfficialSetting && state->FallbackInstalled &&
              state->RestartRequired);
  EXPECT_EQ(state->Translated, 3);
  EXPECT_EQ(state->VisibleChinese, 40);
  EXPECT_EQ(state->VisibleEnglish, 2);
  EXPECT_EQ(state->Mode, "fallback");
  EXPECT_EQ(state->Heartbeat, 1700000000123);
}

TEST(WaitForChineseLocalization, ExplainsAnUnconfirmedInterface) {
  struct testCase {
    const char* name;
    Json answer;
    std::string error;
  };
  const testCase cases[] = {
      {"page reported an error", evaluatedTo(R"({"installed":true,"active":false,"error":"设置接口不可用"})"),
       "中文设置未生效：设置接口不可用"},
      {"reading failed", evaluatedTo("{broken"), "无法确认中文界面：解析中文界面状态失败："},
      {"nothing installed", evaluatedTo("null"), "无法确认中文界面注入状态"},
  };
  for (const auto& c : cases) {
    testing::fakeRendererEndpoint endpoint([&](const std::string&) { return c.answer; });
    endpoint.setTargets(Json::array({testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
    chineseLocaleState state;
    auto error = waitForChineseLocalization(endpoint.port(), 300ms, state, {.pass = 25ms});
    ASSERT_TRUE(error) << c.name;
    EXPECT_TRUE(error->message.starts_with(c.error)) << c.name << ": " << error->message;
  }
}

}  // namespace
}  // namespace varevo
