// Both launch flows end to end: the real discovery finds a fake Codex installation, whose main
// process is Node.js with its inspector and whose renderer is a headless Chromium page; the
// upstream and the relay are loopback servers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <toml++/toml.h>

#include "app/native_launch_task.h"
#include "app/bridge_lifetime.h"
#include "app/save_and_launch_task.h"
#include "app/settings.h"
#include "app/account_tasks.h"
#include "app/testing/fake_codex_installation.h"
#include "app/testing/fake_relay.h"
#include "app/testing/fake_upstream.h"
#include "app/testing/launch_recorders.h"
#include "codexhost/codex_launch.h"
#include "devtools/chinese_locale.h"
#include "platform/files.h"
#include "proxy/active_proxy.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using models = std::vector<std::string>;

constexpr std::string_view kRestartStatus = "首次启用完整中文界面，正在自动重启 Codex…";
constexpr std::string_view kNativeReady =
    "已使用官方配置和中文界面启动 Codex；如未登录，请在官方页面选择 ChatGPT 账号登录。";

std::string readText(const std::string& path) { return platform::readFile(path, 1 << 20).value_or(""); }

appConfig savedSettings(const launchEnvironment& environment) {
  appConfig config;
  decodeApplicationConfig(readText(platform::joinPath(environment.applicationDirectory, "config.json")), config);
  return config;
}

// The base URL that Codex's configuration gives our provider, when it selects it.
std::string configuredProviderURL(const testing::fakeCodexInstallation& codex) {
  try {
    toml::table config = toml::parse(readText(codex.codexConfigPath()));
    if (config["model_provider"].value_or(std::string()) != "halcyra_varevo") return {};
    return config["model_providers"]["halcyra_varevo"]["base_url"].value_or(std::string());
  } catch (const toml::parse_error&) {
    return {};
  }
}

platform::httpResponse send(const std::string& method, const std::string& url, std::string body = {}) {
  platform::httpRequest request{.method = method, .url = url, .body = std::move(body), .timeout = 20s};
  if (!request.body.empty()) request.headers.set("Content-Type", "application/json");
  auto response = platform::defaultHttpClient()->send(std::move(request));
  if (!response) return {.status = -1};
  (void)platform::readUpTo(*response->body, 1 << 20);
  return std::move(*response);
}

// The bridge's inputs and what it reports in the page.
Json pageState(const testing::fakeCodexInstallation& codex) {
  Json text = codex.evaluateInPage(
      "JSON.stringify({models: window.__HALCYRA_INJECT_MODELS__, defaultModel: window.__HALCYRA_INJECT_DEFAULT__,"
      " localizationOnly: window.__HALCYRA_LOCALIZATION_ONLY__, token: window.__HALCYRA_PROXY_TOKEN__ ?? null,"
      " mode: window.__halcyraCodexVarevoMode, status: window.__halcyraCodexVarevoStatus,"
      " locale: window.__halcyraChineseLocaleStatus})");
  auto inputs = text.is_string() ? parseJson(text.get<std::string>()) : fail("no text");
  return inputs ? *inputs : Json();
}

Json translatedMenu(const testing::fakeCodexInstallation& codex) {
  Json text = codex.evaluateInMainProcess("fakeApp.labels()");
  auto labels = text.is_string() ? parseJson(text.get<std::string>()) : fail("no text");
  return labels ? *labels : Json();
}

// Reloads the page and waits for the new document: its first script must have found the bridge
// of `mode` in place, and the Chinese interface must be confirmed in it.
::testing::AssertionResult reloadKeepsTheChineseInterface(const testing::fakeCodexInstallation& codex,
                                                          const std::string& mode) {
  codex.evaluateInPage("window.__beforeReload = true; setTimeout(() => location.reload(), 0); true");
  bool loaded = testing::eventually([&] {
    return codex.evaluateInPage("!window.__beforeReload && document.readyState === 'complete'") == true;
  }, 20s);
  if (!loaded) return ::testing::AssertionFailure() << "the new document did not load";
  Json first = codex.evaluateInPage("JSON.stringify(window.__fixtureFirstScript)");
  auto found = first.is_string() ? parseJson(first.get<std::string>()) : fail("no text");
  if (!found || *found != Json{{"mode", mode}, {"locale", true}}) {
    return ::testing::AssertionFailure() << "the first script found " << first.dump();
  }
  chineseLocaleState state;
  if (auto error = waitForChineseLocalization(codex.devToolsPort(), 15s, state)) {
    return ::testing::AssertionFailure() << error->message;
  }
  if (!state.OfficialSetting) return ::testing::AssertionFailure() << "no official setting";
  return ::testing::AssertionSuccess();
}

// The DevTools WebSocket connections open at the fake Codex now.
Json devToolsConnections(const testing::fakeCodexInstallation& codex) {
  return codex.evaluateInMainProcess("fakeApp.devToolsConnections()");
}

const Json kTranslatedMenu = Json::parse(R"([["文件",["设置...","关闭"]],["编辑",["复制"]],["视图",["切换边栏"]]])");

// The proxy slot is process-wide: every test leaves it empty.
class LaunchFlows : public ::testing::Test {
 protected:
  void TearDown() override {
    stopActiveProxy();
    endBridgeLifetime();
    tasks_.joinAll();
  }

  launchEnvironment environment(const testing::fakeCodexInstallation& codex) { return environment(codex, events_); }
  launchEnvironment environment(const testing::fakeCodexInstallation& codex, testing::logRecorder& events) {
    launchEnvironment environment = codex.environment(events.logger());
    environment.startTask = tasks_.starter();
    environment.injection.settle = 1s;
    environment.menu.deadline = 20s;
    return environment;
  }

  static void expectFinished(const testing::updateRecorder& updates, std::string_view status) {
    uiUpdate last = updates.last();
    ASSERT_FALSE(last.Error.has_value()) << last.Error->message;
    EXPECT_EQ(last.Status, status);
    EXPECT_TRUE(last.Done);
    EXPECT_EQ(updates.doneCount(), 1u);
  }

  static void expectFailedWith(const testing::updateRecorder& updates, const std::string& beginning) {
    uiUpdate last = updates.last();
    ASSERT_TRUE(last.Error.has_value()) << beginning;
    EXPECT_THAT(last.Error->message, StartsWith(beginning));
    EXPECT_TRUE(last.Done);
    EXPECT_EQ(updates.doneCount(), 1u);
  }

  static void expectStartedAsCodex(const testing::fakeCodexInstallation& codex, size_t times) {
    auto starts = codex.starts();
    ASSERT_EQ(starts.size(), times);
    for (const auto& start : starts) {
      EXPECT_THAT(start.arguments, ElementsAreArray(codexLaunchArguments()));
      EXPECT_EQ(start.workingDirectory, testing::unixPathOf(codex.home()));
      EXPECT_EQ(start.lang, "zh_CN.UTF-8");
    }
  }

  testing::fakeUpstream upstream_{"sk-upstream", {"gpt-5.6-kemo", "grok-4.6"}};
  testing::logRecorder events_;
  testing::joinedTasks tasks_;
};

TEST_F(LaunchFlows, ExternalApiWithoutModelsGoesAllTheWayToARequestThroughTheProxy) {
  testing::fakeCodexInstallation codex;
  launchEnvironment env = environment(codex);
  testing::updateRecorder updates;

  runSaveAndLaunch({.baseURL = upstream_.baseURL() + "/", .key = "sk-upstream"}, env, updates.poster());

  const std::string ready = "启动成功：中文界面、图片桥接和 2 个模型已就绪。请保持 Varevo 运行。";
  expectFinished(updates, ready);
  EXPECT_EQ(updates.last().Models, (models{"gpt-5.6-kemo", "grok-4.6"}));
  EXPECT_THAT(updates.shownStatuses(),
              ElementsAre("正在自动获取模型…", "正在启动本机 API 代理…", "正在写入官方 Codex 供应商配置…",
                          "正在启动官方 Codex…", "正在向官方 Codex 注入模型列表…", "正在确认 Codex 中文界面…", ready));

  appConfig saved = savedSettings(env);
  EXPECT_EQ(saved.BaseURL, upstream_.baseURL());
  EXPECT_EQ(saved.Models, (models{"gpt-5.6-kemo", "grok-4.6"}));
  EXPECT_EQ(decryptText(saved.EncryptedKey).value_or(""), "sk-upstream");
  EXPECT_THAT(readText(platform::joinPath(env.applicationDirectory, "config.json")), Not(HasSubstr("sk-upstream")));

  std::string proxyURL = configuredProviderURL(codex);
  ASSERT_THAT(proxyURL, StartsWith("http://127.0.0.1:"));
  EXPECT_TRUE(hasActiveProxy());
  EXPECT_EQ(send("GET", proxyURL.substr(0, proxyURL.size() - 3) + "/halcyra/health").status, 200);

  expectStartedAsCodex(codex, 1);
  Json page = pageState(codex);
  EXPECT_EQ(page["models"], Json(saved.Models));
  EXPECT_EQ(page["defaultModel"], saved.DefaultModel);
  EXPECT_EQ(page["localizationOnly"], false);
  EXPECT_TRUE(page["token"].is_string() && !page["token"].get<std::string>().empty()) << page.dump();
  EXPECT_EQ(page["mode"], "relay");
  EXPECT_EQ(page["status"]["models"], 2);
  EXPECT_EQ(page["locale"]["officialSetting"], true);
  EXPECT_TRUE(testing::eventually([&] { return translatedMenu(codex) == kTranslatedMenu; }))
      << translatedMenu(codex).dump();
  EXPECT_THAT(events_.details("locale.ready"), ElementsAre(StartsWith("mode=official+fallback official=true fallback=true")));
  EXPECT_THAT(events_.details("launch.ready"), ElementsAre("models=2"));

  // Codex's next request goes through the proxy, which puts the key on it.
  auto answer = send("POST", proxyURL + "/responses", R"({"model":"grok-4.6","input":"hi","stream":true})");
  EXPECT_EQ(answer.status, 200);
  auto requests = upstream_.requests();
  EXPECT_TRUE(std::ranges::any_of(requests, [](const testing::recordedRequest& request) {
    return request.method == "POST" && request.path == "/v1/responses" &&
           request.headers.get("Authorization") == "Bearer sk-upstream";
  }));
}

TEST_F(LaunchFlows, RelayAccountLaunchesWithTheProvidersKeyAndModels) {
  testing::fakeRelay relay;
  testing::updateRecorder account;
  runAccountLogin("neo@relay.test", " pass word ", relay.origin(), account.poster());
  ASSERT_TRUE(account.last().Account.has_value());
  std::string key = account.last().Account->ProviderKeys.at("Gemini");
  runProviderModelFetch("Gemini", key, relay.origin(), account.poster());
  ASSERT_TRUE(account.last().Models.has_value());

  auto inputs = saveAndLaunchInputsFrom({.accountMode = true,
                                         .accountLoggedIn = true,
                                         .providerKey = key,
                                         .providerModels = *account.last().Models,
                                         .relayOrigin = relay.origin()});
  ASSERT_TRUE(inputs.has_value());
  testing::fakeCodexInstallation codex;
  launchEnvironment env = environment(codex);
  testing::updateRecorder updates;

  runSaveAndLaunch(*inputs, env, updates.poster());

  expectFinished(updates, "启动成功：中文界面、图片桥接和 2 个模型已就绪。请保持 Varevo 运行。");
  EXPECT_THAT(updates.statuses(), Not(Contains("正在自动获取模型…")));
  appConfig saved = savedSettings(env);
  EXPECT_EQ(saved.BaseURL, relay.origin() + "/v1");
  EXPECT_EQ(decryptText(saved.EncryptedKey).value_or(""), "sk-gemini");
  EXPECT_EQ(pageState(codex)["models"], Json(models{"gemini-3-flash", "gemini-3-pro"}));

  std::string proxyURL = configuredProviderURL(codex);
  ASSERT_THAT(proxyURL, StartsWith("http://127.0.0.1:"));
  (void)send("POST", proxyURL + "/responses", R"({"model":"gemini-3-pro","input":"hi","stream":true})");
  // A Gemini text model is asked through chat completions.
  auto requests = relay.requests();
  EXPECT_TRUE(std::ranges::any_of(requests, [](const testing::recordedRequest& request) {
    return request.path == "/v1/chat/completions" && request.headers.get("Authorization") == "Bearer sk-gemini";
  }));
}

TEST_F(LaunchFlows, ALanguageSettingThatChangesRestartsCodexOnce) {
  testing::fakeCodexInstallation codex({.localeOverride = "en-US"});
  launchEnvironment env = environment(codex);
  testing::updateRecorder updates;

  runSaveAndLaunch({.baseURL = upstream_.baseURL(), .key = "sk-upstream", .models = {"grok-4.6"}}, env,
                   updates.poster());

  expectFinished(updates, "启动成功：中文界面、图片桥接和 1 个模型已就绪。请保持 Varevo 运行。");
  expectStartedAsCodex(codex, 2);
  EXPECT_THAT(updates.statuses(), Contains(kRestartStatus));
  EXPECT_THAT(events_.details("locale.process_restart"), ElementsAre("mode=relay reason=locale_override_updated"));
  EXPECT_EQ(codex.localeSetting(), "zh-CN");
  // The page of the second start was injected too, and its check decided the outcome.
  Json page = pageState(codex);
  EXPECT_EQ(page["models"], Json(models{"grok-4.6"}));
  EXPECT_EQ(page["locale"]["restartRequired"], false);
  EXPECT_THAT(events_.details("locale.ready"), ElementsAre(StartsWith("mode=official+fallback official=true")));
}

TEST_F(LaunchFlows, AnUnconfirmedInterfaceOrAFailingMenuIsReportedButKeepsTheProxy) {
  // Not confirmed: the setting channel never answers and there is no interface text to translate.
  struct outcomeCase {
    const char* name;
    bool interfaceTranslatable;
    bool applicationMenu;
    std::string status;  // followed by the log's path
    const char* event;
  };
  const outcomeCase cases[] = {
      {"Chinese interface not confirmed", false, true, "模型与图片桥接成功，但中文界面未确认；详情见 ",
       "locale.localization_failed"},
      {"menu failing", true, false, "模型与图片桥接成功，但原生菜单汉化失败；详情见 ", "menu.localization_failed"},
  };
  for (const auto& c : cases) {
    testing::fakeCodexInstallation codex({.answerSettings = c.interfaceTranslatable,
                                          .englishInterface = c.interfaceTranslatable,
                                          .applicationMenu = c.applicationMenu});
    testing::logRecorder events;
    launchEnvironment env = environment(codex, events);
    env.localeLimit = 3s;
    env.menu.deadline = 3s;
    testing::updateRecorder updates;

    runSaveAndLaunch({.baseURL = upstream_.baseURL(), .key = "sk-upstream", .models = {"grok-4.6"}}, env,
                     updates.poster());

    expectFinished(updates, c.status + env.logPath);
    EXPECT_EQ(updates.last().Models, models{"grok-4.6"}) << c.name;
    EXPECT_EQ(events.details(c.event).size(), 1u) << c.name;
    EXPECT_TRUE(events.details("launch.ready").empty()) << c.name;
    EXPECT_TRUE(hasActiveProxy()) << c.name;
    stopActiveProxy();
  }
}

TEST_F(LaunchFlows, OfficialLaunchStopsTheProxyRemovesOurSettingsAndInjectsOnlyTheLocalization) {
  testing::fakeCodexInstallation codex({.localeOverride = "en-US"});
  launchEnvironment env = environment(codex);
  auto earlier = replaceAPIProxy(upstream_.baseURL(), "sk-upstream", {}, env.proxy);
  ASSERT_TRUE(earlier.has_value());
  ASSERT_FALSE(platform::createDirectories(platform::parentPath(codex.codexConfigPath())));
  ASSERT_FALSE(platform::writeFile(codex.codexConfigPath(), "approval_policy = \"never\"\n"));
  ASSERT_FALSE(writeCodexProviderConfig((*earlier)->origin() + "/v1", "grok-4.6", env.codexConfig));
  testing::updateRecorder updates;

  runNativeLaunch(env, updates.poster());

  expectFinished(updates, kNativeReady);
  EXPECT_FALSE(updates.last().Models.has_value());
  EXPECT_FALSE(hasActiveProxy());
  EXPECT_TRUE((*earlier)->done().raised());
  std::string config = readText(codex.codexConfigPath());
  EXPECT_THAT(config, Not(HasSubstr("halcyra")));
  EXPECT_THAT(config, HasSubstr("approval_policy = \"never\""));

  expectStartedAsCodex(codex, 2);
  EXPECT_THAT(updates.statuses(), Contains("正在向官方 Codex 注入中文界面…"));
  EXPECT_THAT(updates.statuses(), Contains(kRestartStatus));
  Json page = pageState(codex);
  EXPECT_EQ(page["localizationOnly"], true);
  EXPECT_EQ(page["models"], Json::array());
  EXPECT_EQ(page["token"], nullptr);
  EXPECT_EQ(page["mode"], "localization");
  EXPECT_EQ(page["locale"]["restartRequired"], false);
  EXPECT_TRUE(testing::eventually([&] { return translatedMenu(codex) == kTranslatedMenu; }));
  EXPECT_THAT(events_.details("locale.process_restart"), ElementsAre("mode=official reason=locale_override_updated"));
  EXPECT_THAT(events_.details("locale.native_ready"), ElementsAre(StartsWith("mode=official+fallback official=true")));
  EXPECT_THAT(events_.details("launch.native_ready"), ElementsAre("provider=official"));
}

TEST_F(LaunchFlows, FailuresAfterTheRestartLeaveNoProxy) {
  struct restartCase {
    const char* name;
    bool official;
    bool uninstallAfterStart;
    int startsWithRenderer;
    std::string expected;
  };
  const restartCase cases[] = {
      {"Codex gone before the restart", false, true, 1000, "中文设置已写入，但自动重启 Codex 失败：启动官方 Codex 失败："},
      {"no renderer after the restart", false, false, 1, "Codex 已重启，但重新注入失败：没有连接到 Codex 调试页面："},
      {"official launch, no renderer after the restart", true, false, 1,
       "Codex 已重启，但重新注入中文界面失败：没有连接到 Codex 调试页面："},
  };
  for (const auto& c : cases) {
    testing::fakeCodexInstallation codex({.localeOverride = "en-US",
                                          .startsWithRenderer = c.startsWithRenderer,
                                          .uninstallAfterStart = c.uninstallAfterStart});
    launchEnvironment env = environment(codex);
    env.injection.deadline = 4s;
    testing::updateRecorder updates;

    if (c.official) {
      runNativeLaunch(env, updates.poster());
    } else {
      runSaveAndLaunch({.baseURL = upstream_.baseURL(), .key = "sk-upstream", .models = {"grok-4.6"}}, env,
                       updates.poster());
    }

    expectFailedWith(updates, c.expected);
    EXPECT_FALSE(hasActiveProxy()) << c.name;
  }
}

TEST_F(LaunchFlows, TenReloadsInARowKeepTheChineseInterfaceInBothFlows) {
  for (bool official : {false, true}) {
    testing::fakeCodexInstallation codex;
    testing::logRecorder events;
    launchEnvironment env = environment(codex, events);
    testing::updateRecorder updates;
    if (official) {
      runNativeLaunch(env, updates.poster());
      expectFinished(updates, kNativeReady);
    } else {
      runSaveAndLaunch({.baseURL = upstream_.baseURL(), .key = "sk-upstream", .models = {"grok-4.6"}}, env,
                       updates.poster());
      expectFinished(updates, "启动成功：中文界面、图片桥接和 1 个模型已就绪。请保持 Varevo 运行。");
    }
    for (int reload = 0; reload < 10; ++reload) {
      ASSERT_TRUE(reloadKeepsTheChineseInterface(codex, official ? "localization" : "relay"))
          << (official ? "official" : "relay") << " reload " << reload;
    }
    // The sessions brought the bridge back each time; the upkeep found nothing to change.
    EXPECT_TRUE(events.details("varevo.reinjected").empty());
    stopActiveProxy();
    endBridgeLifetime();
  }
}

TEST_F(LaunchFlows, ACutSessionIsOpenedAgainAndTheNextLaunchEndsTheLifetimeBeforeIt) {
  testing::fakeCodexInstallation codex;
  launchEnvironment env = environment(codex);
  testing::updateRecorder relay;
  runSaveAndLaunch({.baseURL = upstream_.baseURL(), .key = "sk-upstream", .models = {"grok-4.6"}}, env, relay.poster());
  expectFinished(relay, "启动成功：中文界面、图片桥接和 1 个模型已就绪。请保持 Varevo 运行。");
  // The page's session and the browser endpoint's target events.
  ASSERT_TRUE(testing::eventually([&] { return devToolsConnections(codex) == 2; })) << devToolsConnections(codex);

  EXPECT_GE(codex.evaluateInMainProcess("fakeApp.cutDevToolsConnections()"), 1);
  EXPECT_TRUE(testing::eventually([&] { return !events_.details("varevo.session_reopened").empty(); }));
  EXPECT_TRUE(testing::eventually([&] { return devToolsConnections(codex) == 2; })) << devToolsConnections(codex);
  EXPECT_TRUE(reloadKeepsTheChineseInterface(codex, "relay"));

  testing::updateRecorder official;
  runNativeLaunch(env, official.poster());
  expectFinished(official, kNativeReady);
  expectStartedAsCodex(codex, 2);
  // Only the official launch's bridge speaks to the new Codex: the relay lifetime ended with its
  // proxy and none of its sessions came back.
  EXPECT_TRUE(testing::eventually([&] { return devToolsConnections(codex) == 2; })) << devToolsConnections(codex);
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(testing::eventually([&] { return devToolsConnections(codex) == 2; })) << devToolsConnections(codex);
  EXPECT_TRUE(reloadKeepsTheChineseInterface(codex, "localization"));
  EXPECT_EQ(pageState(codex)["mode"], "localization");

  endBridgeLifetime();
  EXPECT_TRUE(testing::eventually([&] { return devToolsConnections(codex) == 0; })) << devToolsConnections(codex);
}

}  // namespace
}  // namespace varevo
