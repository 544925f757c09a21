#include "devtools/renderer_injection.h"

#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "devtools/testing/scripted_websocket_server.h"
#include "testing/loopback_server.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr injectionTiming kQuick{.deadline = std::chrono::milliseconds(800),
                                 .settle = std::chrono::milliseconds(200),
                                 .listRetry = std::chrono::milliseconds(30),
                                 .pass = std::chrono::milliseconds(25)};

// A renderer endpoint without a browser: /json/list on a loopback HTTP server, and pages on a
// scripted WebSocket server that record the commands each page receives and answer them.
class fakeRendererEndpoint {
 public:
  explicit fakeRendererEndpoint(Json evaluateResult = {{"result", {{"type", "undefined"}}}})
      : pages_([this, evaluateResult](testing::websocketPeer& peer) { servePage(peer, evaluateResult); }),
        list_([this](const testing::recordedRequest& request, testing::responseWriter& out) {
          if (request.path != "/json/list") return out.respond(404, {}, "");
          std::lock_guard lock(mutex_);
          out.respond(listStatus_, {{"Content-Type", "application/json"}}, targets_.dump());
        }) {}

  int port() const { return list_.port(); }
  std::string pageSocket(const std::string& id) const { return pages_.url("/devtools/page/" + id); }
  void setTargets(Json targets, int status = 200) {
    std::lock_guard lock(mutex_);
    targets_ = std::move(targets);
    listStatus_ = status;
  }
  // "page method" for every command received so far.
  std::vector<std::string> commands() {
    pages_.waitForScripts();
    std::lock_guard lock(mutex_);
    return commands_;
  }
  std::vector<Json> params() {
    pages_.waitForScripts();
    std::lock_guard lock(mutex_);
    return params_;
  }

 private:
  void servePage(testing::websocketPeer& peer, const Json& evaluateResult) {
    const std::string& request = peer.request();
    std::string page = request.substr(request.find("/page/") + 6);
    page = page.substr(0, page.find(' '));
    while (auto frame = peer.readFrame()) {
      if (frame->opcode != 1) continue;
      auto command = Json::parse(frame->payload);
      {
        std::lock_guard lock(mutex_);
        commands_.push_back(page + " " + command["method"].get<std::string>());
        params_.push_back(command["params"]);
      }
      Json result = command["method"] == "Runtime.evaluate" ? evaluateResult : Json{{"identifier", "1"}};
      peer.sendFrame(1, Json{{"id", command["id"]}, {"result", result}}.dump());
    }
  }

  std::mutex mutex_;
  Json targets_ = Json::array();   // guarded by mutex_
  int listStatus_ = 200;           // guarded by mutex_
  std::vector<std::string> commands_;  // guarded by mutex_
  std::vector<Json> params_;           // guarded by mutex_
  testing::scriptedWebSocketServer pages_;
  testing::loopbackServer list_;
};

Json target(const std::string& id, const std::string& type, const std::string& url, const std::string& socket) {
  Json entry = {{"id", id}, {"type", type}, {"title", id}, {"url", url}};
  if (!socket.empty()) entry["webSocketDebuggerUrl"] = socket;
  return entry;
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

TEST(InjectExpressionIntoCodex, EvaluatesOnlyRendererPagesAndRegistersForNewDocuments) {
  fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({
      target("A", "page", "app://codex/index.html", endpoint.pageSocket("A")),
      target("D", "page", "devtools://devtools/bundled/inspector.html", endpoint.pageSocket("D")),
      target("W", "service_worker", "app://codex/sw.js", endpoint.pageSocket("W")),
      target("N", "page", "app://codex/index.html", ""),
      target("V", "webview", "app://codex/view.html", endpoint.pageSocket("V")),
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
  fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({target("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
  std::vector<std::string> progress;
  auto error = injectExpressionIntoCodex(endpoint.port(), "run();", "s",
                                         [&](std::string_view text) {
                                           progress.emplace_back(text);
                                           endpoint.setTargets(Json::array(
                                               {target("A", "page", "app://codex/", endpoint.pageSocket("A")),
                                                target("B", "page", "app://codex/", endpoint.pageSocket("B"))}));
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
    fakeRendererEndpoint endpoint(c.evaluateResult);
    Json targets = Json::array({target("W", "worker", "app://codex/w.js", endpoint.pageSocket("W"))});
    if (c.withPage) targets.push_back(target("A", "page", "app://codex/", endpoint.pageSocket("A")));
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
  fakeRendererEndpoint endpoint({{"result", {{"type", "object"}}}, {"exceptionDetails", {{"exceptionId", 1}}}});
  auto error = evaluateTarget(endpoint.pageSocket("A"), "throw 1");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "页面脚本异常：{\"exceptionId\":1}");
  EXPECT_THAT(endpoint.commands(), ElementsAre("A Runtime.evaluate"));
}

}  // namespace
}  // namespace varevo
