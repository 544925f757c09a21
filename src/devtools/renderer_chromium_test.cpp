// Injection, upkeep and the locale wait against a real headless Chromium (native build only).
#ifndef _WIN32

#include <chrono>
#include <functional>
#include <iostream>
#include <mutex>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "devtools/cdp_targets.h"
#include "devtools/chinese_locale.h"
#include "devtools/image_delivery.h"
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

constexpr injectionTiming kShortSettle{.settle = 300ms};

relayInjection standInInjection() {
  auto script = platform::readFile(testing::devtoolsSourceFolder() + "/testing/stand-in-bridge.js", 1 << 20);
  return {.models = {"gpt-5.6-kemo", "grok-4.6"}, .defaultModel = "grok-4.6", .proxyToken = "token-1",
          .script = script ? *script : std::string("throw new Error('stand-in script missing')")};
}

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
  }
  int port() const { return chromium_->port(); }

  std::unique_ptr<testing::headlessChromium> chromium_;
  cdpTarget first_;
};

TEST_F(ChromiumRenderer, InjectsEveryOpenPage) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,first"));
  std::string second = chromium_->openPage("data:text/html,second");
  ASSERT_FALSE(second.empty());

  auto started = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration firstAttempt{};
  auto error = injectIntoCodex(port(), standInInjection(), [&](std::string_view) {
    if (firstAttempt == std::chrono::steady_clock::duration{}) firstAttempt = std::chrono::steady_clock::now() - started;
  }, kShortSettle);
  ASSERT_FALSE(error) << error->message;
  auto total = std::chrono::steady_clock::now() - started;
  std::cout << "injection: first attempt after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(firstAttempt).count() << " ms, done after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(total).count() << " ms (settle 300 ms)\n";

  for (const auto& page : pages(port())) {
    EXPECT_EQ(valueIn(page.WebSocketDebuggerURL, "window.__standInRuns"), 1) << page.URL;
    EXPECT_EQ(valueIn(page.WebSocketDebuggerURL, "window.__HALCYRA_PROXY_TOKEN__"), "token-1") << page.URL;
    EXPECT_EQ(valueIn(page.WebSocketDebuggerURL, "window.__HALCYRA_LOCALIZATION_ONLY__"), false) << page.URL;
  }
  EXPECT_EQ(pages(port()).size(), 2u);

  auto single = std::chrono::steady_clock::now();
  EXPECT_FALSE(injectTarget(first_.WebSocketDebuggerURL, rendererExpression(standInInjection())));
  std::cout << "injection: one page took "
            << std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - single).count()
            << " us\n";
}

TEST_F(ChromiumRenderer, WaitsForTheEndpointWhileCodexIsStarting) {
  int port = testing::freeLoopbackPort();
  MaybeError error = Error("not finished");
  std::thread injection([&] { error = injectIntoCodex(port, standInInjection(), nullptr, kShortSettle); });
  testing::headlessChromium late("data:text/html,late", port);
  injection.join();
  ASSERT_TRUE(late.ready()) << late.startupLog();
  EXPECT_FALSE(error) << error->message;
}

// Chromium drops a session's new-document registrations when the session closes, so after a
// reload it is the upkeep that brings the bridge back.
TEST_F(ChromiumRenderer, UpkeepRestoresTheBridgeAfterAReload) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,reloaded"));
  auto injection = standInInjection();
  ASSERT_FALSE(injectIntoCodex(port(), injection, nullptr, kShortSettle));
  stopSignal stop;
  std::thread upkeep([&] { maintainCodexInjection(port(), injection, stop, nullptr, {.interval = 200ms}); });

  std::string socket = first_.WebSocketDebuggerURL;
  valueIn(socket, "window.__beforeReload = true");
  ASSERT_TRUE(pageCommand(socket, "Page.reload", Json::object()));
  EXPECT_TRUE(eventually([&] {
    return valueIn(socket, "!window.__beforeReload && window.__standInRuns === 1 && "
                           "window.__halcyraCodexVarevoInstalled === '1.5.1'") == true;
  }));
  stop.raise();
  upkeep.join();
}

TEST_F(ChromiumRenderer, HealthCheckFailsForEachStaleOrForeignBridge) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,health"));
  auto injection = standInInjection();
  std::string expression = rendererExpression(injection);
  std::string health = rendererHealthExpression(injection.models.size(), injection.defaultModel);
  std::string socket = first_.WebSocketDebuggerURL;
  ASSERT_FALSE(injectTarget(socket, expression));
  auto healthy = targetVarevoHealthy(socket, health);
  ASSERT_TRUE(healthy) << healthy.error().message;
  EXPECT_TRUE(*healthy);

  const char* spoilers[] = {
      "window.__halcyraCodexVarevoInstalled = '1.5.0'",
      "window.__halcyraCodexVarevoStatus.installed = false",
      "window.__halcyraCodexVarevoStatus.models = 3",
      "window.__halcyraCodexDefaultModel = 'gpt-5.6-kemo'",
      "window.__halcyraCodexVarevoStatus.heartbeat = Date.now() - 15000",
      "delete window.__halcyraCodexVarevoStatus.heartbeat",
      "window.__halcyraChineseLocaleStatus.active = false",
      "window.__halcyraChineseLocaleStatus.heartbeat = Date.now() - 20000",
      "delete window.__halcyraChineseLocaleStatus",
      "window.__halcyraCodexVarevoStatus = { get installed() { throw new Error('broken'); } }",
  };
  for (const char* spoiler : spoilers) {
    valueIn(socket, std::string("clearInterval(window.__standInTimer);") + spoiler);
    healthy = targetVarevoHealthy(socket, health);
    ASSERT_TRUE(healthy) << spoiler << ": " << healthy.error().message;
    EXPECT_FALSE(*healthy) << spoiler;
    ASSERT_FALSE(injectTarget(socket, expression));
    EXPECT_TRUE(targetVarevoHealthy(socket, health).value_or(false)) << spoiler;
  }
}

TEST_F(ChromiumRenderer, UpkeepInjectsNewPagesAndRefreshesStaleOnes) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,kept"));
  auto injection = standInInjection();
  ASSERT_FALSE(injectIntoCodex(port(), injection, nullptr, kShortSettle));

  std::mutex mutex;
  std::vector<std::string> log;
  stopSignal stop;
  std::thread upkeep([&] {
    maintainCodexInjection(port(), injection, stop, [&](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex);
      log.push_back(std::string(event) + " " + std::string(detail));
    }, {.interval = 200ms});
  });

  std::string later = chromium_->openPage("data:text/html,later");
  ASSERT_FALSE(later.empty());
  std::string laterSocket = chromium_->pageSocketUrl(later);
  EXPECT_TRUE(eventually([&] { return valueIn(laterSocket, "window.__standInRuns") == 1; }));

  std::string socket = first_.WebSocketDebuggerURL;
  valueIn(socket, "clearInterval(window.__standInTimer); window.__halcyraCodexVarevoStatus.heartbeat = 1; 1");
  EXPECT_TRUE(eventually([&] { return valueIn(socket, "window.__standInRuns") == 2; }));

  auto stopped = std::chrono::steady_clock::now();
  stop.raise();
  upkeep.join();
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 5s);
  std::lock_guard lock(mutex);
  EXPECT_THAT(log, Contains("varevo.reinjected target=" + later));
  EXPECT_THAT(log, Contains("varevo.reinjected target=" + first_.ID));
}

TEST_F(ChromiumRenderer, LocaleWaitTellsTheOfficialSettingFromTheFallback) {
  ASSERT_NO_FATAL_FAILURE(start("data:text/html,official"));
  ASSERT_FALSE(injectIntoCodex(port(), standInInjection(), nullptr, kShortSettle));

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
  ASSERT_FALSE(injectTarget(first_.WebSocketDebuggerURL, rendererExpression(standInInjection())));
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
  ASSERT_FALSE(injectTarget(first_.WebSocketDebuggerURL, rendererExpression(standInInjection())));
  EXPECT_TRUE(eventually([&] { return logged("image.delivered target=" + first_.ID + " count=1"); }));
  done.raise();
  delivery.join();
  EXPECT_EQ(valueIn(first_.WebSocketDebuggerURL, "JSON.stringify(window.__acceptedImages.map((i) => i.source))"),
            R"(["https://img.example/generated.png"])");
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
