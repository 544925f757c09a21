#include "devtools/renderer_injection.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "devtools/testing/fake_renderer_endpoint.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr injectionTiming kQuick{.deadline = std::chrono::milliseconds(800),
                                 .settle = std::chrono::milliseconds(200),
                                 .listRetry = std::chrono::milliseconds(30),
                                 .pass = std::chrono::milliseconds(25)};

TEST(RendererExpression, SetsTheInputsBeforeTheScript) {
  relayInjection injection{.models = {"gpt-5.6-kemo", "grok-4.6"}, .defaultModel = "grok-4.6",
                           .proxyToken = "t0k", .script = "bridge();"};
  EXPECT_EQ(rendererExpression(injection),
            "window.__HALCYRA_LOCALIZATION_ONLY__=false;window.__HALCYRA_INJECT_MODELS__=[\"gpt-5.6-kemo\",\"grok-4.6\"];"
            "window.__HALCYRA_INJECT_DEFAULT__=\"grok-4.6\";window.__HALCYRA_PROXY_TOKEN__=\"t0k\";\nbridge();");
  injection.models = {"</script>"};
  EXPECT_THAT(rendererExpression(injection), HasSubstr("[\"\\u003c/script\\u003e\"]"));
  EXPECT_EQ(localizationOnlyExpression("bridge();"),
            "window.__HALCYRA_LOCALIZATION_ONLY__=true;window.__HALCYRA_INJECT_MODELS__=[];"
            "window.__HALCYRA_INJECT_DEFAULT__='';\nbridge();");
}

TEST(InjectExpressionIntoCodex, EvaluatesOnlyRendererPagesAndRegistersForNewDocuments) {
  testing::fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({
      testing::rendererTarget("A", "page", "app://codex/index.html", endpoint.pageSocket("A")),
      testing::rendererTarget("D", "page", "devtools://devtools/bundled/inspector.html", endpoint.pageSocket("D")),
      testing::rendererTarget("W", "service_worker", "app://codex/sw.js", endpoint.pageSocket("W")),
      testing::rendererTarget("N", "page", "app://codex/index.html", ""),
      testing::rendererTarget("V", "webview", "app://codex/view.html", endpoint.pageSocket("V")),
  }));
  std::vector<std::string> progress;
  auto error = injectExpressionIntoCodex(endpoint.port(), "run();", "正在注入…",
                                         [&](std::string_view text) { progress.emplace_back(text); }, kQuick);
  ASSERT_FALSE(error) << error->message;
  EXPECT_THAT(endpoint.commands(), ElementsAre("A Page.addScriptToEvaluateOnNewDocument", "A Runtime.evaluate",
                                               "V Page.addScriptToEvaluateOnNewDocument", "V Runtime.evaluate"));
  auto params = endpoint.params();
  EXPECT_EQ(params[0], (Json{{"source", "run();"}}));
  EXPECT_EQ(params[1], (Json{{"expression", "run();"}, {"awaitPromise", false}, {"returnByValue", true}}));
  EXPECT_THAT(progress, ElementsAre("正在注入…", "正在注入…"));
}

TEST(InjectExpressionIntoCodex, PicksUpAPageThatOpensSoonAfterTheFirst) {
  testing::fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
  std::vector<std::string> progress;
  auto error = injectExpressionIntoCodex(endpoint.port(), "run();", "s",
                                         [&](std::string_view text) {
                                           progress.emplace_back(text);
                                           endpoint.setTargets(Json::array(
                                               {testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A")),
                                                testing::rendererTarget("B", "page", "app://codex/", endpoint.pageSocket("B"))}));
                                         },
                                         kQuick);
  ASSERT_FALSE(error) << error->message;
  EXPECT_THAT(endpoint.commands(), ElementsAre("A Page.addScriptToEvaluateOnNewDocument", "A Runtime.evaluate",
                                               "B Page.addScriptToEvaluateOnNewDocument", "B Runtime.evaluate"));
}

TEST(InjectExpressionIntoCodex, ExplainsWhyNoPageWasInjected) {
  struct testCase {
    const char* name;
    int status;
    bool withPage;
    Json evaluateResult;
    std::string error;
  };
  const testCase cases[] = {
      {"endpoint error", 500, false, {}, "没有连接到 Codex 调试页面：DevTools HTTP 500"},
      {"no renderer page", 200, false, {}, "没有发现 Codex 调试页面；请确认官方 Codex 已完全退出后再启动"},
      {"script threw", 200, true, {{"exceptionDetails", {{"text", "Uncaught"}}}},
       "没有连接到 Codex 调试页面：页面脚本异常：{\"text\":\"Uncaught\"}"},
  };
  for (const auto& c : cases) {
    testing::fakeRendererEndpoint endpoint([&](const std::string&) { return c.evaluateResult; });
    Json targets = Json::array({testing::rendererTarget("W", "worker", "app://codex/w.js", endpoint.pageSocket("W"))});
    if (c.withPage) targets.push_back(testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A")));
    endpoint.setTargets(targets, c.status);
    auto error = injectExpressionIntoCodex(endpoint.port(), "run();", "s", nullptr, kQuick);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message, c.error) << c.name;
  }
}

TEST(InjectIntoCodex, RefusesAnEmptyModelList) {
  auto error = injectIntoCodex(1, relayInjection{.script = "run();"}, nullptr, kQuick);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "没有可注入的模型");
}

TEST(EvaluateTarget, ReportsAScriptException) {
  testing::fakeRendererEndpoint endpoint([](const std::string&) {
    return Json{{"result", {{"type", "object"}}}, {"exceptionDetails", {{"exceptionId", 1}}}};
  });
  auto error = evaluateTarget(endpoint.pageSocket("A"), "throw 1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "页面脚本异常：{\"exceptionId\":1}");
  EXPECT_THAT(endpoint.commands(), ElementsAre("A Runtime.evaluate"));
}

}  // namespace
}  // namespace varevo
