// Injection, upkeep and the locale wait against a real headless Chromium (native build only).
#ifndef _WIN32

#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/build_constants.h"
#include "common/json.h"
#include "devtools/cdp_targets.h"
#include "devtools/chinese_locale.h"
#include "devtools/image_delivery.h"
#include "devtools/renderer_bridge.h"
#include "devtools/renderer_bridge_script.h"
#include "devtools/renderer_injection.h"
#include "devtools/renderer_upkeep.h"
#include "devtools/runtime_evaluate.h"
#include "devtools/testing/peer_process.h"
#include "platform/clock.h"
#include "platform/files.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;

constexpr injectionTiming kShortSettle{.settle = 300ms};
constexpr bridgeTiming kQuickBridge{.listInterval = 100ms, .eventedListInterval = 1000ms};

// The stand-in names this build's version in its install guard, as the real script does.
std::string standInBridgeSource() {
  auto script = platform::readFile(testing::devtoolsSourceFolder() + "/testing/stand-in-bridge.js", 1 << 20);
  if (!script) return "throw new Error('stand-in script missing')";
  constexpr std::string_view kPlaceholder = "@VAREVO_VERSION@";
  if (size_t at = script->find(kPlaceholder); at != std::string::npos) script->replace(at, kPlaceholder.size(), kVersion);
  return *script;
}

relayInjection standInInjection() {
  return {.models = {"gpt-5.6-kemo", "grok-4.6"}, .defaultModel = "grok-4.6", .proxyToken = "token-1",
          .script = standInBridgeSource()};
}

bridgeScript standInScript() { return *relayBridgeScript(standInInjection()); }

Json valueIn(const std::string& socket, const std::string& expression) {
  auto result = evaluateOnce(socket, evaluateParams(expression));
  return result ? evaluatedValue(*result) : Json();
}

// A browser-initiated command (scripts may not navigate a page to a data: address).
bool pageCommand(const std::string& socket, const std::string& method, const Json& params) {
  auto client = dialWebSocket(socket);
  if (!client) return false;
  bool ok = client->command(method, params).has_value();
  client->Close();
  return ok;
}

// Polls until the condition holds; generous, since the machine may be loaded.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return condition();
}

std::vector<cdpTarget> pages(int port) {
  std::vector<cdpTarget> found;
  auto targets = listCDPTargets(*platform::defaultHttpClient(), port);
  for (const auto& target : targets ? *targets : std::vector<cdpTarget>{}) {
    if (target.Type == "page") found.push_back(target);
  }
  return found;
}

class ChromiumRenderer : public ::testing::Test {
 protected:
  void start(const std::string& initialUrl) {
    chromium_ = std::make_unique<testing::headlessChromium>(initialUrl);
    ASSERT_TRUE(chromium_->ready()) << chromium_->startupLog();
    ASSERT_TRUE(eventually([&] { return pages(port()).size() == 1; }));
    first_ = pages(port()).front();
    ASSERT_TRUE(eventually([&] {
      return valueIn(first_.WebSocketDebuggerURL, "location.href === " + Json(initialUrl).dump() +
                                                     " && document.readyState === 'complete'") == true;
    }));
  }
  int port() const { return chromium_->port(); }

  std::unique_ptr<testing::headlessChromium> chromium_;
  cdpTarget first_;
};

TEST_F(ChromiumRenderer, InjectsEveryOpenPageOnceThroughItsSession) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,first"));
  std::string second = chromium_->openPage("data:text/html,second");
  ASSERT_FALSE(second.empty());

  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAttempt{};
  rendererBridge bridge(port(), standInScript(), nullptr, kQuickBridge);
  auto error = injectExpressionIntoCodex(bridge, kRelayInjectionStatus, [&](std::string_view) {
    if (firstAttempt == std::chrono::steady_clock::duration{}) firstAttempt = std::chrono::steady_clock::now() - started;
  }, kShortSettle);
  ASSERT_FALSE(error) << error->message;
  auto total = std::chrono::steady_clock::now() - started;
  std::cout << "injection: first attempt after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(firstAttempt).count() << " ms, done after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(total).count() << " ms (settle 300 ms)\n";

  // runImmediately ran the registration in the current documents: no second evaluation.
  for (const auto& page : pages(port())) {
    EXPECT_EQ(valueIn(page.WebSocketDebuggerURL, "window.__standInRuns"), 1) << page.URL;
    EXPECT_EQ(valueIn(page.WebSocketDebuggerURL, "window.__HALCYRA_PROXY_TOKEN__"), "token-1") << page.URL;
    EXPECT_EQ(valueIn(page.WebSocketDebuggerURL, "window.__HALCYRA_LOCALIZATION_ONLY__"), false) << page.URL;
  }
  EXPECT_EQ(pages(port()).size(), 2u);
  EXPECT_EQ(bridge.pages().size(), 2u);
}

TEST_F(ChromiumRenderer, WaitsForTheEndpointWhileCodexIsStarting) {
  int port = testing::freeLoopbackPort();
  MaybeError error = Error("not finished");
  rendererBridge bridge(port, standInScript(), nullptr, kQuickBridge);
  std::thread injection([&] { error = injectExpressionIntoCodex(bridge, "s", nullptr, kShortSettle); });
  testing::headlessChromium late("data:text/html,late", port);
  injection.join();
  ASSERT_TRUE(late.ready()) << late.startupLog();
  EXPECT_FALSE(error) << error->message;
}

// Chromium keeps a new-document registration only while the session that made it is open: the
// bridge's session keeps it, so a reload and a navigation run the script at their document start.
TEST_F(ChromiumRenderer, TheSessionKeepsTheBridgeThroughReloadsAndNavigations) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,reloaded"));
  rendererBridge bridge(port(), standInScript(), nullptr, kQuickBridge);
  ASSERT_FALSE(injectExpressionIntoCodex(bridge, "s", nullptr, kShortSettle));

  std::string socket = first_.WebSocketDebuggerURL;
  for (int reload = 0; reload < 3; ++reload) {
    valueIn(socket, "window.__beforeReload = true");
    ASSERT_TRUE(pageCommand(socket, "Page.reload", Json::object()));
    EXPECT_TRUE(eventually([&] {
      return valueIn(socket, "!window.__beforeReload && window.__standInRuns === 1 && "
                             "window.__halcyraCodexVarevoInstalled === '1.5.1'") == true;
    })) << reload;
  }
  ASSERT_TRUE(pageCommand(socket, "Page.navigate", {{"url", "data:text/html,navigated"}}));
  EXPECT_TRUE(eventually([&] {
    return valueIn(socket, "location.href === 'data:text/html,navigated' && window.__standInRuns === 1") == true;
  }));
  ASSERT_EQ(bridge.pages().size(), 1u);
  EXPECT_EQ(bridge.pages().front().state.registered, 1);
}

TEST_F(ChromiumRenderer, HealthCheckFailsForEachStaleOrForeignBridge) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,health"));
  auto injection = standInInjection();
  std::string expression = rendererExpression(injection);
  std::string health = rendererHealthExpression(injection.models.size(), injection.defaultModel);
  std::string socket = first_.WebSocketDebuggerURL;
  ASSERT_FALSE(evaluateTarget(socket, expression));
  auto healthy = targetVarevoHealthy(socket, health);
  ASSERT_TRUE(healthy) << healthy.error().message;
  EXPECT_TRUE(*healthy);

  const char* spoilers[] = {
      "window.__halcyraCodexVarevoInstalled = '1.5.0'",
      "window.__halcyraCodexVarevoMode = 'localization'",
      "window.__halcyraCodexVarevoStatus.installed = false",
      "window.__halcyraCodexVarevoStatus.models = 3",
      "window.__halcyraCodexDefaultModel = 'gpt-5.6-kemo'",
      "window.__halcyraCodexVarevoStatus.heartbeat = Date.now() - 15000",
      "delete window.__halcyraCodexVarevoStatus.heartbeat",
      "window.__halcyraChineseLocaleStatus.installed = false",
      "window.__halcyraChineseLocaleStatus.heartbeat = Date.now() - 20000",
      "delete window.__halcyraChineseLocaleStatus",
      "window.__halcyraCodexVarevoStatus = { get installed() { throw new Error('broken'); } }",
  };
  for (const char* spoiler : spoilers) {
    valueIn(socket, std::string("clearInterval(window.__standInTimer);") + spoiler);
    healthy = targetVarevoHealthy(socket, health);
    ASSERT_TRUE(healthy) << spoiler << ": " << healthy.error().message;
    EXPECT_FALSE(*healthy) << spoiler;
    ASSERT_FALSE(evaluateTarget(socket, expression));
    EXPECT_TRUE(targetVarevoHealthy(socket, health).value_or(false)) << spoiler;
  }

  // Visible Chinese text is not the bridge's to control: a page without any is still healthy.
  valueIn(socket, "clearInterval(window.__standInTimer); window.__halcyraChineseLocaleStatus.active = false");
  EXPECT_TRUE(targetVarevoHealthy(socket, health).value_or(false));
  valueIn(socket, "window.__halcyraCodexVarevoMode = 'localization'");
  EXPECT_TRUE(targetVarevoHealthy(socket, localizationHealthExpression()).value_or(false));
}

TEST_F(ChromiumRenderer, UpkeepInjectsNewPagesAndRefreshesStaleOnesLoggingOnlyChanges) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,kept"));
  auto script = standInScript();
  ASSERT_FALSE(evaluateTarget(first_.WebSocketDebuggerURL, script.expression));

  std::mutex mutex;
  std::vector<std::string> log;
  stopSignal stop;
  std::thread upkeep([&] {
    maintainCodexInjection(port(), script, stop, [&](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex);
      log.push_back(std::string(event) + " " + std::string(detail));
    }, {.interval = 200ms});
  });

  std::string later = chromium_->openPage("data:text/html,later");
  ASSERT_FALSE(later.empty());
  std::string laterSocket = chromium_->pageSocketUrl(later);
  EXPECT_TRUE(eventually([&] { return valueIn(laterSocket, "window.__standInRuns") == 1; }));

  // A stale heartbeat is refreshed by running the bridge again, which changes nothing to log.
  std::string socket = first_.WebSocketDebuggerURL;
  valueIn(socket, "clearInterval(window.__standInTimer); window.__halcyraCodexVarevoStatus.heartbeat = 1; 1");
  EXPECT_TRUE(eventually([&] { return valueIn(socket, "window.__standInRuns") == 2; }));

  auto stopped = std::chrono::steady_clock::now();
  stop.raise();
  upkeep.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  std::lock_guard lock(mutex);
  EXPECT_THAT(log, ElementsAre("varevo.reinjected target=" + later));
}

// The real bridge in a page without interface text: no Chinese is visible, and the upkeep leaves
// the page alone.
TEST_F(ChromiumRenderer, APageWithoutTranslatableTextIsNotInjectedAgain) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,<p>12345</p>"));
  relayInjection injection = standInInjection();
  injection.script = std::string(embedded::rendererBridgeScript());
  auto script = *relayBridgeScript(injection);
  rendererBridge bridge(port(), script, nullptr, kQuickBridge);
  ASSERT_FALSE(injectExpressionIntoCodex(bridge, "s", nullptr, kShortSettle));

  std::mutex mutex;
  std::vector<std::string> log;
  stopSignal stop;
  std::thread upkeep([&] {
    maintainCodexInjection(port(), script, stop, [&](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex);
      log.push_back(std::string(event) + " " + std::string(detail));
    }, {.interval = 200ms});
  });
  std::string socket = first_.WebSocketDebuggerURL;
  EXPECT_TRUE(eventually([&] { return valueIn(socket, "window.__halcyraChineseLocaleStatus.active") == false; }));
  std::this_thread::sleep_for(2s);
  stop.raise();
  upkeep.join();
  EXPECT_TRUE(targetVarevoHealthy(socket, script.health).value_or(false));
  std::lock_guard lock(mutex);
  EXPECT_THAT(log, ::testing::IsEmpty());
}

TEST_F(ChromiumRenderer, LocaleWaitTellsTheOfficialSettingFromTheFallback) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,official"));
  ASSERT_FALSE(evaluateTarget(first_.WebSocketDebuggerURL, standInScript().expression));

  chineseLocaleState state;
  auto started = std::chrono::steady_clock::now();
  auto error = waitForChineseLocalization(port(), 20s, state);
  ASSERT_FALSE(error) << error->message;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(state.Installed && state.Active && state.OfficialSetting);
  EXPECT_EQ(state.Mode, "official");
  EXPECT_GT(state.Heartbeat, 0);

  ASSERT_TRUE(pageCommand(first_.WebSocketDebuggerURL, "Page.navigate", {{"url", "data:text/html,fallback"}}));
  ASSERT_TRUE(eventually([&] { return valueIn(first_.WebSocketDebuggerURL, "location.href") == "data:text/html,fallback"; }));
  ASSERT_FALSE(evaluateTarget(first_.WebSocketDebuggerURL, rendererExpression(standInInjection())));
  started = std::chrono::steady_clock::now();
  error = waitForChineseLocalization(port(), 1500ms, state);
  ASSERT_FALSE(error) << error->message;
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms);
  EXPECT_TRUE(state.FallbackInstalled);
  EXPECT_FALSE(state.OfficialSetting);
  EXPECT_EQ(state.Mode, "fallback");

  // A page without the bridge gives nothing to confirm.
  std::string bare = chromium_->openPage("data:text/html,bare");
  chromium_->closePage(first_.ID);
  ASSERT_TRUE(eventually([&] { return pages(port()).size() == 1; }));
  error = waitForChineseLocalization(port(), 600ms, state);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "无法确认中文界面注入状态");
  EXPECT_FALSE(state.Installed);

  // Given the launch's expression, the wait brings the bridge into such a page itself.
  error = waitForChineseLocalization(port(), 10s, state, {}, standInScript().expression);
  ASSERT_FALSE(error) << error->message;
  EXPECT_TRUE(state.Installed && state.OfficialSetting);
}

TEST_F(ChromiumRenderer, DeliversImagesOnceTheBridgeIsThere) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,images"));
  auto store = std::make_shared<imageStore>("", nullptr);
  store->add("https://img.example/generated.png");
  std::mutex mutex;
  std::vector<std::string> log;
  stopSignal done;
  std::thread delivery([&] {
    syncProxyImagesToCodex(port(), store, done, platform::unixMillisNow(), [&](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex);
      log.push_back(std::string(event) + " " + std::string(detail));
    }, {.tick = 50ms});
  });
  auto logged = [&](const std::string& line) {
    std::lock_guard lock(mutex);
    return std::find(log.begin(), log.end(), line) != log.end();
  };
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return !log.empty() && log.front().find("image.delivery_error target=" + first_.ID + " error=页面脚本异常：") == 0 &&
           log.front().find("Halcyra renderer bridge is not ready") != std::string::npos;
  }));
  ASSERT_FALSE(evaluateTarget(first_.WebSocketDebuggerURL, rendererExpression(standInInjection())));
  EXPECT_TRUE(eventually([&] { return logged("image.delivered target=" + first_.ID + " count=1"); }));
  done.raise();
  delivery.join();
  EXPECT_EQ(valueIn(first_.WebSocketDebuggerURL, "JSON.stringify(window.__acceptedImages.map((i) => i.source))"),
            R"(["https://img.example/generated.png"])");
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
