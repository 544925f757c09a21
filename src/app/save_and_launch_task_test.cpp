// The press of "保存并启动 Codex" without a window, and the launch flows' failures that come
// before Codex runs: which proxy is left running, what was saved, what the window is told.
#include "app/save_and_launch_task.h"

#include <tuple>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/bridge_lifetime.h"
#include "app/native_launch_task.h"
#include "app/settings.h"
#include "app/testing/fake_codex_installation.h"
#include "app/testing/fake_upstream.h"
#include "app/testing/launch_recorders.h"
#include "codexhost/codex_launch.h"
#include "platform/files.h"
#include "proxy/active_proxy.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::StartsWith;
using models = std::vector<std::string>;

TEST(SaveAndLaunchInputs, TakenFromTheCurrentMode) {
  launchForm relay{.accountMode = true,
                   .accountLoggedIn = true,
                   .providerKey = "sk-gemini",
                   .providerModels = {"gemini-3-pro"},
                   .apiBase = " https://typed.example/v1 ",
                   .apiKey = " sk-typed ",
                   .apiModels = {"typed-model"},
                   .relayOrigin = "https://relay.example",
                   .savedDefaultModel = "saved"};
  auto fromRelay = saveAndLaunchInputsFrom(relay);
  ASSERT_TRUE(fromRelay.has_value());
  EXPECT_EQ(fromRelay->baseURL, "https://relay.example/v1");
  EXPECT_EQ(fromRelay->key, "sk-gemini");
  EXPECT_EQ(fromRelay->models, models{"gemini-3-pro"});
  EXPECT_EQ(fromRelay->savedDefaultModel, "saved");

  launchForm external = relay;
  external.accountMode = false;
  external.accountLoggedIn = false;
  auto fromExternal = saveAndLaunchInputsFrom(external);
  ASSERT_TRUE(fromExternal.has_value());
  EXPECT_EQ(fromExternal->baseURL, " https://typed.example/v1 ");  // as typed; the task checks it
  EXPECT_EQ(fromExternal->key, " sk-typed ");
  EXPECT_EQ(fromExternal->models, models{"typed-model"});


  const std::tuple<const char*, std::string, bool, std::string_view> keyWarnings[] = {
      {"no key typed", "", false, kKeyMissingWarning},
      {"only spaces", " \t", false, kKeyMissingWarning},
      {"saved key undecryptable", "", true, kKeyUnreadableWarning},
  };
  for (const auto& [name, key, unreadable, warning] : keyWarnings) {
    launchForm form = external;
    form.apiKey = key;
    form.savedKeyUnreadable = unreadable;
    auto inputs = saveAndLaunchInputsFrom(form);
    ASSERT_FALSE(inputs.has_value()) << name;
    EXPECT_EQ(inputs.error(), warning) << name;
  }

  struct warningCase {
    const char* name;
    bool loggedIn;
    std::string key;
    models providerModels;
    std::string_view warning;
  };
  const warningCase warnings[] = {
      {"signed out", false, "sk-gemini", {"gemini-3-pro"}, kLoginFirstWarning},
      {"models still loading", true, "sk-gemini", {}, kModelsPendingWarning},
      {"provider without key", true, "", {"gemini-3-pro"}, kModelsPendingWarning},
  };
  for (const auto& c : warnings) {
    launchForm form = relay;
    form.accountLoggedIn = c.loggedIn;
    form.providerKey = c.key;
    form.providerModels = c.providerModels;
    auto inputs = saveAndLaunchInputsFrom(form);
    ASSERT_FALSE(inputs.has_value()) << c.name;
    EXPECT_EQ(inputs.error(), c.warning) << c.name;
  }
}

// The proxy slot is process-wide: every test leaves it empty.
class LaunchFailures : public ::testing::Test {
 protected:
  void TearDown() override {
    stopActiveProxy();
    endBridgeLifetime();
    tasks_.joinAll();
  }

  launchEnvironment environment(const testing::fakeCodexInstallation& codex) {
    launchEnvironment environment = codex.environment(events_.logger());
    environment.startTask = tasks_.starter();
    environment.launch.settle = 0ms;
    return environment;
  }

  // The proxy of an earlier launch.
  std::shared_ptr<apiProxy> earlierProxy(const launchEnvironment& environment) {
    auto proxy = replaceAPIProxy(upstream_.baseURL(), "sk-upstream", {}, environment.proxy);
    return proxy ? *proxy : nullptr;
  }

  void expectFailedWith(const testing::updateRecorder& updates, const std::string& beginning) {
    uiUpdate last = updates.last();
    ASSERT_TRUE(last.Error.has_value()) << beginning;
    EXPECT_THAT(last.Error->message, StartsWith(beginning));
    EXPECT_TRUE(last.Done);
    EXPECT_EQ(updates.doneCount(), 1u);
  }

  testing::fakeUpstream upstream_{"sk-upstream", {"gpt-5.6-kemo", "grok-4.6"}};
  testing::logRecorder events_;
  testing::joinedTasks tasks_;
};

TEST_F(LaunchFailures, BeforeTheProxyTheEarlierProxyKeepsRunningAndNothingIsSaved) {
  struct failureCase {
    const char* name;
    std::string base;
    std::string key;
    models list;
    bool settingsFolderIsAFile;
    std::string expected;
  };
  const failureCase cases[] = {
      {"models list refused", upstream_.baseURL(), "sk-wrong", {}, false, "模型接口返回 HTTP 401："},
      {"address not http", "ftp://models.example/v1", "sk-upstream", {"m"}, false,
       "API 地址必须以 https:// 或 http:// 开头"},
      {"settings folder unusable", upstream_.baseURL(), "sk-upstream", {"m"}, true, "保存程序配置失败："},
      {"no key", upstream_.baseURL(), "", {"m"}, false, std::string(kKeyMissingWarning)},
      {"a key of spaces", upstream_.baseURL(), "  ", {}, false, std::string(kKeyMissingWarning)},
  };
  for (const auto& c : cases) {
    testing::fakeCodexInstallation codex;
    launchEnvironment env = environment(codex);
    if (c.settingsFolderIsAFile) {
      ASSERT_FALSE(platform::writeFile(env.applicationDirectory, "not a folder"));
    }
    auto earlier = earlierProxy(env);
    ASSERT_TRUE(earlier) << c.name;
    testing::updateRecorder updates;

    runSaveAndLaunch({.baseURL = c.base, .key = c.key, .models = c.list}, env, updates.poster());

    expectFailedWith(updates, c.expected);
    EXPECT_TRUE(hasActiveProxy()) << c.name;
    EXPECT_FALSE(earlier->done().raised()) << c.name;
    EXPECT_FALSE(platform::fileExists(platform::joinPath(env.applicationDirectory, "config.json"))) << c.name;
    for (const auto& update : updates.all()) {
      EXPECT_FALSE(update.Models.has_value()) << c.name;
    }
    EXPECT_TRUE(codex.starts().empty()) << c.name;
    stopAPIProxy(earlier);
  }
}

TEST_F(LaunchFailures, FromTheProxyOnNoProxyIsLeftRunning) {
  testing::loopbackServer portHolder{[](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(200, {}, "");
  }};
  struct failureCase {
    const char* name;
    bool installed;
    bool proxyPortTaken;
    bool configUnreadable;
    std::string expected;
  };
  const failureCase cases[] = {
      {"proxy port taken", true, true, false, "本机代理端口"},
      {"Codex configuration unreadable", true, false, true, "读取 Codex 配置失败："},
      {"Codex not installed", false, false, false, std::string(kCodexNotFound)},
  };
  for (const auto& c : cases) {
    testing::fakeCodexInstallation codex({.installed = c.installed});
    launchEnvironment env = environment(codex);
    if (c.proxyPortTaken) env.proxy.port = portHolder.port();
    if (c.configUnreadable) {
      ASSERT_FALSE(platform::createDirectories(codex.codexConfigPath()));
    }
    auto earlier = earlierProxy(codex.environment());
    ASSERT_TRUE(earlier) << c.name;
    testing::updateRecorder updates;

    runSaveAndLaunch({.baseURL = upstream_.baseURL(), .key = "sk-upstream", .models = {"gpt-5.6-kemo"}}, env,
                     updates.poster());

    expectFailedWith(updates, c.expected);
    // Closing the window afterwards asks nothing: no proxy is active.
    EXPECT_FALSE(hasActiveProxy()) << c.name;
    EXPECT_TRUE(earlier->done().raised()) << c.name;
    EXPECT_TRUE(platform::fileExists(platform::joinPath(env.applicationDirectory, "config.json"))) << c.name;
    EXPECT_THAT(updates.statuses(), Contains("正在启动本机 API 代理…")) << c.name;
    EXPECT_TRUE(codex.starts().empty()) << c.name;
  }
}

TEST_F(LaunchFailures, OfficialLaunchStopsTheProxyEvenWhenTheConfigurationCannotBeRestored) {
  testing::fakeCodexInstallation codex;
  launchEnvironment env = environment(codex);
  ASSERT_FALSE(platform::createDirectories(codex.codexConfigPath()));
  auto earlier = earlierProxy(env);
  ASSERT_TRUE(earlier);
  testing::updateRecorder updates;

  runNativeLaunch(env, updates.poster());

  expectFailedWith(updates, "读取 Codex 配置失败：");
  EXPECT_FALSE(hasActiveProxy());
  EXPECT_TRUE(earlier->done().raised());
  EXPECT_TRUE(codex.starts().empty());
}

}  // namespace
}  // namespace varevo
