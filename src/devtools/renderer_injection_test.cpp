#include "devtools/renderer_injection.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "devtools/renderer_bridge.h"
#include "devtools/testing/fake_renderer_endpoint.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr injectionTiming kQuick{.deadline = 1500ms, .settle = 200ms, .pass = 25ms};
constexpr bridgeTiming kQuickBridge{.listInterval = 30ms, .eventedListInterval = 30ms,
                                    .session = {.reconnect = 20ms, .reconnectLimit = 40ms}};

const bridgeScript kScript{"run();", "inPlace();", "healthy();"};

// The commands each page received, in order, once the bridge has ended.
std::map<std::string, std::vector<std::string>> commandsByPage(testing::fakeRendererEndpoint& endpoint) {
  std::map<std::string, std::vector<std::string>> byPage;
  for (const auto& command : endpoint.commands()) {
    auto space = command.find(' ');
    byPage[command.substr(0, space)].push_back(command.substr(space + 1));
  }
  return byPage;
}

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

TEST(RelayBridgeScript, RefusesAnEmptyModelList) {
  auto script = relayBridgeScript(relayInjection{.script = "run();"});
  ASSERT_FALSE(script);
  EXPECT_EQ(script.error().message, "没有可注入的模型");
}

TEST(InjectExpressionIntoCodex, GivesEveryRendererPageASessionThatRegistersForNewDocuments) {
  testing::fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({
      testing::rendererTarget("A", "page", "app://codex/index.html", endpoint.pageSocket("A")),
      testing::rendererTarget("D", "page", "devtools://devtools/bundled/inspector.html", endpoint.pageSocket("D")),
      testing::rendererTarget("W", "service_worker", "app://codex/sw.js", endpoint.pageSocket("W")),
      testing::rendererTarget("N", "page", "app://codex/index.html", ""),
      testing::rendererTarget("V", "webview", "app://codex/view.html", endpoint.pageSocket("V")),
  }));
  std::vector<std::string> progress;
  {
    rendererBridge bridge(endpoint.port(), kScript, nullptr, kQuickBridge);
    auto error = injectExpressionIntoCodex(bridge, "正在注入…", [&](std::string_view text) { progress.emplace_back(text); },
                                           kQuick);
    ASSERT_FALSE(error) << error->message;
    // The sessions stay open after the wait.
    EXPECT_EQ(bridge.pages().size(), 2u);
    for (const auto& page : bridge.pages()) EXPECT_TRUE(page.state.open) << page.ID;
  }
  auto session = ElementsAre("Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Runtime.evaluate",
                             "Runtime.evaluate");
  auto byPage = commandsByPage(endpoint);
  EXPECT_EQ(byPage.size(), 2u);
  EXPECT_THAT(byPage["A"], session);
  EXPECT_THAT(byPage["V"], session);
  std::vector<Json> params = endpoint.params();
  EXPECT_THAT(params, ::testing::Contains(Json{{"source", "run();"}, {"runImmediately", true}}));
  EXPECT_THAT(params, ::testing::Contains(Json{{"expression", "inPlace();"}, {"returnByValue", true}}));
  EXPECT_THAT(params,
              ::testing::Contains(Json{{"expression", "run();"}, {"awaitPromise", false}, {"returnByValue", true}}));
  EXPECT_THAT(progress, ElementsAre("正在注入…", "正在注入…"));
}

TEST(InjectExpressionIntoCodex, APageWithTheBridgeInPlaceIsNotEvaluatedAgain) {
  testing::fakeRendererEndpoint endpoint([](const std::string&) {
    return Json{{"result", {{"type", "boolean"}, {"value", true}}}};
  });
  endpoint.setTargets(Json::array({testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
  {
    rendererBridge bridge(endpoint.port(), kScript, nullptr, kQuickBridge);
    ASSERT_FALSE(injectExpressionIntoCodex(bridge, "s", nullptr, kQuick));
  }
  EXPECT_THAT(commandsByPage(endpoint)["A"],
              ElementsAre("Page.enable", "Page.addScriptToEvaluateOnNewDocument", "Runtime.evaluate"));
}

TEST(InjectExpressionIntoCodex, PicksUpAPageThatOpensSoonAfterTheFirstAndReleasesClosedOnes) {
  testing::fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
  rendererBridge bridge(endpoint.port(), kScript, nullptr, kQuickBridge);
  bool opened = false;
  auto error = injectExpressionIntoCodex(bridge, "s",
                                         [&](std::string_view) {
                                           if (opened) return;
                                           opened = true;
                                           endpoint.setTargets(Json::array(
                                               {testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A")),
                                                testing::rendererTarget("B", "page", "app://codex/", endpoint.pageSocket("B"))}));
                                         },
                                         kQuick);
  ASSERT_FALSE(error) << error->message;
  std::vector<std::string> ids;
  for (const auto& page : bridge.pages()) ids.push_back(page.ID);
  EXPECT_THAT(ids, UnorderedElementsAre("A", "B"));

  endpoint.setTargets(Json::array({testing::rendererTarget("B", "page", "app://codex/", endpoint.pageSocket("B"))}));
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (bridge.pages().size() != 1 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(bridge.pages().size(), 1u);
  EXPECT_EQ(bridge.pages().front().ID, "B");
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
    rendererBridge bridge(endpoint.port(), kScript, nullptr, kQuickBridge);
    auto error = injectExpressionIntoCodex(bridge, "s", nullptr, {.deadline = 600ms, .settle = 200ms, .pass = 25ms});
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->message, c.error) << c.name;
  }
}

TEST(InjectExpressionIntoCodex, AnEndedBridgeInjectsNothingAndClosesItsSessions) {
  testing::fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
  stopSignal proxyDone;
  rendererBridge bridge(endpoint.port(), kScript, nullptr, kQuickBridge, proxyDone.token());
  ASSERT_FALSE(injectExpressionIntoCodex(bridge, "s", nullptr, kQuick));
  proxyDone.raise();
  EXPECT_TRUE(bridge.ended().raised());
  endpoint.commands();  // returns once every page connection has ended
  auto error = injectExpressionIntoCodex(bridge, "s", nullptr, kQuick);
  ASSERT_TRUE(error);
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
