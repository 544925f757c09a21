// The renderer bridge script's Chinese interface in a real headless Chromium: the official
// setting exchange, the language signals and feature-flag config, the fallback translation and
// its measurement, read back through the Varevo's own locale and health checks (native only).
#ifndef _WIN32

#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "devtools/chinese_locale.h"
#include "devtools/renderer_upkeep.h"
#include "devtools/websocket_client.h"
#include "devtools/testing/renderer_bridge_fixture.h"

namespace varevo {
namespace {

class RendererBridgeLocale : public testing::RendererBridgeTest {};

chineseLocaleState localeOf(const std::string& socket) {
  auto state = targetChineseLocaleState(socket);
  EXPECT_TRUE(state) << state.error().message;
  return state ? *state : chineseLocaleState{};
}

TEST_F(RendererBridgeLocale, FirstLaunchSetsTheOfficialSettingAndTheRestartFindsItInForce) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.restartRequired === true"));
  auto state = localeOf(socket_);
  EXPECT_TRUE(state.Installed && state.OfficialSetting && state.RestartRequired);
  EXPECT_EQ(state.Error, "");
  EXPECT_EQ(value("window.__fixtureHostRequests"), Json::parse(R"([
      {"type": "fetch", "method": "get-setting", "httpMethod": "POST", "params": {"key": "localeOverride"}},
      {"type": "fetch", "method": "set-setting", "httpMethod": "POST", "params": {"key": "localeOverride", "value": "zh-CN"}}])"));
  EXPECT_EQ(value("/^\\d+$/.test(localStorage.getItem('halcyra.locale.process-restart.v1'))"), true);

  value("sessionStorage.setItem('halcyra.locale.reload', '1')");
  ASSERT_NO_FATAL_FAILURE(reload());
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.officialSetting === true && "
                      "window.__halcyraChineseLocaleStatus.mode === 'official+fallback'"));
  state = localeOf(socket_);
  EXPECT_FALSE(state.RestartRequired);
  EXPECT_TRUE(state.Active && state.FallbackInstalled);
  EXPECT_GT(state.Translated, 0);
  EXPECT_EQ(value("localStorage.getItem('halcyra.locale.process-restart.v1')"), nullptr);
  EXPECT_EQ(value("sessionStorage.getItem('halcyra.locale.reload')"), nullptr);
  EXPECT_EQ(value("window.__fixtureHostRequests.map((r) => r.method)"), Json({"get-setting"}));
}

struct hostFailure {
  const char* query;
  Json timings;
  const char* error;  // empty: the parser's own message
};

TEST_F(RendererBridgeLocale, HostChannelFailuresAreReportedWhileTheFallbackWorks) {
  const hostFailure failures[] = {
      {"host=none", {{"hostWait", 200}}, "electron bridge unavailable"},
      {"host=silent", {{"settingAnswer", 200}}, "locale setting timeout"},
      {"host=error", Json::object(), "denied"},
      {"host=error-bare", Json::object(), "locale setting failed"},
      {"host=bad-json", Json::object(), ""},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.query);
    ASSERT_NO_FATAL_FAILURE(open(failure.query));
    ASSERT_NO_FATAL_FAILURE(injectRelay(failure.timings));
    ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.error !== '' && "
                        "window.__halcyraChineseLocaleStatus.mode === 'fallback'"));
    auto state = localeOf(socket_);
    if (*failure.error) EXPECT_EQ(state.Error, failure.error);
    else EXPECT_NE(state.Error.find("JSON"), std::string::npos) << state.Error;
    EXPECT_FALSE(state.OfficialSetting);
    EXPECT_FALSE(state.RestartRequired);
    EXPECT_TRUE(state.Active && state.FallbackInstalled);
    browser_->closePage(pageID_);
    pageID_.clear();
  }
}

TEST_F(RendererBridgeLocale, RetriesTheSettingExchangeUntilTheHostAppears) {
  ASSERT_NO_FATAL_FAILURE(open("host=late&host-delay=700"));
  ASSERT_NO_FATAL_FAILURE(injectRelay({{"hostWait", 100}, {"settingRetry", 50}}));
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.error === 'electron bridge unavailable'"));
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.officialSetting === true"));
  auto state = localeOf(socket_);
  EXPECT_EQ(state.Error, "");
  EXPECT_TRUE(state.RestartRequired);
}

TEST_F(RendererBridgeLocale, TranslatesInterfaceTextsButNeverConversationOrCode) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectLocalizationOnly());
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.fallbackInstalled === true"));
  EXPECT_EQ(value("document.getElementById('settings').textContent"), "  设置  ");
  EXPECT_EQ(value("document.getElementById('plain-label').textContent"), "设置");
  EXPECT_EQ(value("document.getElementById('new-task').textContent"), "新建任务");
  EXPECT_EQ(value("document.getElementById('copy-icon').title"), "复制");
  EXPECT_EQ(value("document.getElementById('search').placeholder"), "搜索对话");
  EXPECT_EQ(value("document.getElementById('send').textContent"), "发送");
  EXPECT_EQ(value("document.getElementById('inline-code').textContent"), "Settings");
  const char* untouched =
      "(() => { const answer = document.querySelector(\"[data-message-author-role='assistant']\");"
      "return [answer.querySelector('p').textContent, answer.querySelector('code').textContent,"
      " answer.querySelector('button').title, answer.querySelector('button').textContent]; })()";
  EXPECT_EQ(value(untouched), Json({"Settings", "Settings", "Copy", "Copy"}));

  value("const later = document.createElement('button'); later.id = 'later'; later.textContent = 'Loading…';"
        "document.querySelector('header').appendChild(later);"
        "document.getElementById('send').firstChild.data = ' Stop ';"
        "const quoted = document.createElement('button'); quoted.textContent = 'Copy';"
        "document.querySelector(\"[data-message-author-role='assistant']\").appendChild(quoted); true");
  EXPECT_TRUE(becomes("document.getElementById('later').textContent === '正在加载…'"));
  EXPECT_TRUE(becomes("document.getElementById('send').textContent === ' 停止 '"));
  EXPECT_TRUE(becomes("window.__halcyraChineseLocaleStatus.translated === 8"));
  EXPECT_EQ(value(untouched), Json({"Settings", "Settings", "Copy", "Copy"}));
  auto state = localeOf(socket_);
  EXPECT_EQ(state.VisibleEnglish, 0);
  EXPECT_EQ(state.VisibleChinese, 5);
  EXPECT_TRUE(state.Active);
}

// The dictionary's keys, in order.
const char* const kDictionaryKeys[] = {
    "New task", "New Task", "New chat", "New Chat", "Start a new task", "Start new task", "Open folder", "Open Folder",
    "Open Folder…", "Add folder", "Choose folder", "Select folder", "Recent", "Projects", "Project", "Threads", "Chats",
    "History", "Archived", "Archive", "Unarchive", "Settings", "Settings…", "General", "Appearance", "Theme", "System",
    "Light", "Dark", "Language", "Notifications", "Account", "Sign out", "Log out", "Log Out", "Help", "About",
    "Keyboard shortcuts", "Keyboard Shortcuts", "Check for updates", "Check for Updates…", "What's new", "Search",
    "Search chats", "Search Chats…", "Search files", "Search Files…", "Ask anything", "Describe a task", "Send", "Stop",
    "Retry", "Continue", "Cancel", "Save", "Done", "Close", "Delete", "Rename", "Pin", "Unpin", "Copy", "Download",
    "Open", "Show in Explorer", "Open in Explorer", "Terminal", "Files", "Browser", "Code", "Review", "Local", "Cloud",
    "Automations", "Skills", "Model Context Protocol", "Models", "Model", "Reasoning effort", "Effort", "Low", "Medium",
    "High", "Extra high", "Workspace", "Worktree", "Worktrees", "Create worktree", "No conversations yet",
    "Get started", "Connect", "Reconnect", "Install", "Manage", "Enabled", "Disabled", "On", "Off", "Default",
    "Recommended", "Always", "Never", "Allow", "Deny", "Approve", "Submit", "Feedback", "Loading…", "Loading...",
    "Working…", "Working...", "Toggle Sidebar", "Toggle Bottom Panel", "Open Terminal", "Open Browser Tab", "Find",
    "Back", "Forward", "Zoom In", "Zoom Out", "Actual Size"};

TEST_F(RendererBridgeLocale, EveryDictionaryEntryBecomesChineseAndKeepsItsEllipsis) {
  ASSERT_EQ(std::size(kDictionaryKeys), 121u);
  ASSERT_NO_FATAL_FAILURE(open());
  value("document.body.replaceChildren(); true");
  ASSERT_NO_FATAL_FAILURE(injectLocalizationOnly());
  value("const list = document.createElement('nav'); list.id = 'dictionary';"
        "for (const key of " + Json(std::vector<std::string>(std::begin(kDictionaryKeys), std::end(kDictionaryKeys))).dump() +
        ") list.appendChild(document.createElement('button')).textContent = key;"
        "document.body.appendChild(list); true");
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.translated === 121 && "
                      "window.__halcyraChineseLocaleStatus.visibleEnglish === 0"));
  EXPECT_EQ(value("window.__halcyraChineseLocaleStatus.visibleChinese"), 121);

  Json texts = value("Array.from(document.querySelectorAll('#dictionary button'), (b) => b.textContent)");
  ASSERT_EQ(texts.size(), 121u);
  std::map<std::string, std::string> translation;
  for (size_t i = 0; i < texts.size(); ++i) {
    std::string key = kDictionaryKeys[i];
    std::string text = texts[i].get<std::string>();
    translation[key] = text;
    for (std::string_view ending : {"…", "..."}) {
      EXPECT_EQ(key.ends_with(ending), text.ends_with(ending)) << key << " -> " << text;
    }
  }
  const std::pair<const char*, const char*> telling[] = {
      {"System", "跟随系统"}, {"Threads", "对话"}, {"Chats", "对话"}, {"Ask anything", "输入任何问题"},
      {"Describe a task", "描述一个任务"}, {"Reasoning effort", "推理强度"}, {"Effort", "推理强度"}, {"Low", "低"},
      {"Medium", "中"}, {"High", "高"}, {"Extra high", "极高"}, {"On", "开"}, {"Off", "关"}, {"Pin", "置顶"},
      {"Unpin", "取消置顶"}, {"Sign out", "退出登录"}, {"Log out", "退出登录"}, {"Log Out", "退出登录"},
      {"Loading…", "正在加载…"}, {"Loading...", "正在加载..."}, {"Settings…", "设置…"}, {"Open Folder…", "打开文件夹…"},
      {"Toggle Sidebar", "切换侧边栏"}, {"Worktree", "工作树"}, {"Worktrees", "工作树"},
      {"Model Context Protocol", "模型上下文协议"}, {"Show in Explorer", "在资源管理器中显示"},
      {"What's new", "更新内容"}, {"No conversations yet", "暂无对话"}};
  for (const auto& [key, chinese] : telling) EXPECT_EQ(translation[key], chinese) << key;
}

TEST_F(RendererBridgeLocale, AnInterfaceWithoutChineseTextIsNotActive) {
  ASSERT_NO_FATAL_FAILURE(open());
  value("document.body.replaceChildren(); const button = document.createElement('button');"
        "button.textContent = 'Frobnicate'; document.body.appendChild(button); true");
  ASSERT_NO_FATAL_FAILURE(injectLocalizationOnly());
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.fallbackInstalled === true && "
                      "window.__halcyraChineseLocaleStatus.visibleChinese === 0"));
  auto state = localeOf(socket_);
  EXPECT_FALSE(state.Active);
  EXPECT_EQ(state.Translated, 0);
}

TEST_F(RendererBridgeLocale, LocalizationOnlySendsLanguageSignalsAndForcesTheI18nConfig) {
  ASSERT_NO_FATAL_FAILURE(open("statsig=manual"));
  ASSERT_NO_FATAL_FAILURE(injectLocalizationOnly());
  EXPECT_EQ(value("window.__halcyraCodexVarevoMode"), "localization");
  EXPECT_EQ(value("typeof window.__halcyraCodexVarevoRefresh"), "function");
  EXPECT_EQ(value("document.documentElement.lang"), "zh-CN");
  EXPECT_EQ(value("[navigator.language, navigator.languages]"), Json({"zh-CN", {"zh-CN", "zh", "en-US", "en"}}));

  EXPECT_EQ(value("window.fixture.installStatsig();"
                  "[window.__STATSIG__.firstInstance.__halcyraI18nPatched, window.__STATSIG__.instances.secondary.__halcyraI18nPatched]"),
            Json({true, true}))
      << "a root assigned later is patched at the assignment";
  EXPECT_EQ(value("window.__STATSIG__.firstInstance.getDynamicConfig('72216192').value"),
            Json::parse(R"({"enable_i18n": true, "locale_source": "SYSTEM", "region": "eu"})"));
  EXPECT_EQ(value("const config = window.__STATSIG__.instances.secondary.getDynamicConfig('72216192');"
                  "[config.get('enable_i18n', false), config.get('locale_source', 'USER'), config.get('region', ''),"
                  " config.get('missing', 5)]"),
            Json({true, "SYSTEM", "eu", 5}));
  EXPECT_EQ(value("window.__halcyraCodexVarevoStatus === undefined && window.__halcyraAcceptProxyImages === undefined"), true);
  EXPECT_TRUE(becomes("window.__halcyraChineseLocaleStatus.visibleChinese > 0"));
}

// Registered for new documents, the script runs before the page's own scripts and before there
// is any body. Chromium applies the registration only while its session is open and has the Page
// domain enabled.
TEST_F(RendererBridgeLocale, RunsAtTheStartOfEveryNewDocument) {
  ASSERT_NO_FATAL_FAILURE(open());
  auto session = dialWebSocket(socket_);
  ASSERT_TRUE(session) << session.error().message;
  std::string source = testInputs(Json::object()) + rendererExpression(injection()) +
                       "\nwindow.__bodyAtStart = document.body === null;";
  ASSERT_TRUE(session->command("Page.enable", Json::object()));
  ASSERT_TRUE(session->command("Page.addScriptToEvaluateOnNewDocument", {{"source", source}}));
  ASSERT_NO_FATAL_FAILURE(reload());
  EXPECT_EQ(value("window.__bodyAtStart"), true);
  EXPECT_TRUE(becomes("window.__halcyraCodexVarevoStatus !== undefined && window.__halcyraCodexVarevoStatus.models === 2"));
  EXPECT_TRUE(becomes("window.__halcyraChineseLocaleStatus.officialSetting === true"));
  EXPECT_EQ(value("document.documentElement.lang"), "zh-CN");
  EXPECT_EQ(value("document.getElementById('settings').textContent"), "  设置  ");
  EXPECT_EQ(value("window.__STATSIG__.firstInstance.__halcyraI18nPatched === true && "
                  "window.__STATSIG__.firstInstance.getDynamicConfig('107580212').value.default_model === 'halcyra-auto'"),
            true);
  EXPECT_TRUE(becomes("window.__halcyraAppServerPatched === true"));
  session->Close();
}

TEST_F(RendererBridgeLocale, RelayBridgeReplacesALocalizationOnlyOneAndPassesTheHealthCheck) {
  ASSERT_NO_FATAL_FAILURE(open());
  ASSERT_NO_FATAL_FAILURE(injectLocalizationOnly());
  ASSERT_TRUE(becomes("window.__halcyraChineseLocaleStatus.restartRequired === true"));
  ASSERT_NO_FATAL_FAILURE(injectRelay());
  EXPECT_EQ(value("window.__halcyraCodexVarevoMode"), "relay");
  std::string health = rendererHealthExpression(2, "halcyra-auto");
  EXPECT_TRUE(testing::eventually([&] { return targetVarevoHealthy(socket_, health).value_or(false); }));
  EXPECT_FALSE(targetVarevoHealthy(socket_, rendererHealthExpression(3, "halcyra-auto")).value_or(true));
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
