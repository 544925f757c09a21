// The menu script and localizeNativeMenu against a real Node.js main process with a stand-in
// "electron" module (native build only).
#ifndef _WIN32

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/json.h"
#include "devtools/native_menu.h"
#include "devtools/runtime_evaluate.h"
#include "devtools/testing/peer_process.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

constexpr menuTiming kQuickMenu{.deadline = 20s, .retry = 100ms};

class NodeMainProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    node_ = std::make_unique<testing::nodeInspector>(testing::devtoolsSourceFolder() + "/testing/fake-electron/main.js",
                                                     std::vector<std::string>{});
    ASSERT_TRUE(node_->ready());
    socket_ = node_->socketUrl();
    // The inspector opens before the main script has run.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (evaluate("typeof fakeApp") != "object" && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(evaluate("typeof fakeApp"), "object");
  }

  Json evaluate(const std::string& expression) {
    auto result = evaluateOnce(socket_, evaluateParams(expression, true));
    return result ? evaluatedValue(*result) : Json("evaluation failed: " + result.error().message);
  }
  nativeMenuState runMenuScript() {
    auto text = evaluate(std::string(embedded::nativeMenuScript()));
    auto state = text.is_string() ? decodeNativeMenuState(text.get<std::string>()) : fail("no text");
    return state.value_or(nativeMenuState{.Status = "undecodable: " + text.dump()});
  }
  void setMenu(const Json& templateJson) { evaluate("fakeApp.setMenu(" + templateJson.dump() + ")"); }
  Json labels() { return Json::parse(evaluate("fakeApp.labels()").get<std::string>()); }

  std::unique_ptr<testing::nodeInspector> node_;
  std::string socket_;
};

TEST_F(NodeMainProcess, PendingUntilTheMenuExistsThenTranslatesIt) {
  auto pending = runMenuScript();
  EXPECT_EQ(pending.Status, "pending");
  EXPECT_EQ(pending.Reason, "application-menu-unavailable");

  MaybeError result = Error("not finished");
  std::thread localize([&] { result = localizeNativeMenu(node_->port(), kQuickMenu); });
  setMenu(Json::array({{{"label", "File"}, {"submenu", {{{"label", "Settings…"}}, {{"label", "Close"}}}}},
                       {{"label", "Edit"}, {"submenu", {{{"label", "Copy"}}, {{"label", "Emoji & Symbols"}}}}},
                       {{"label", "Halcyra"}}}));
  localize.join();
  ASSERT_FALSE(result) << result->message;
  EXPECT_EQ(labels(), Json::parse(R"([["文件",["设置...","关闭"]],["编辑",["复制","Emoji & Symbols"]],"Halcyra"])"));

  // A menu that Codex sets later arrives translated without another evaluation.
  setMenu(Json::array({{{"label", "View"}, {"submenu", {{{"label", "Toggle Sidebar"}}}}}}));
  EXPECT_EQ(labels(), Json::parse(R"([["视图",["切换边栏"]]])"));

  // Another run wraps nothing twice and finds nothing left to translate.
  evaluate("globalThis.setterAfterFirstRun = process.mainModule.require('electron').Menu.setApplicationMenu; 1");
  auto again = runMenuScript();
  EXPECT_EQ(again.Status, "ok");
  EXPECT_EQ(again.Changed, 0);
  EXPECT_EQ(again.TopLabels, std::vector<std::string>{"视图"});
  EXPECT_EQ(evaluate("process.mainModule.require('electron').Menu.setApplicationMenu === globalThis.setterAfterFirstRun"), true);
}

TEST_F(NodeMainProcess, TranslatesEveryDictionaryEntry) {
  const std::vector<std::pair<std::string, std::string>> telling = {
      {"File", "文件"}, {"Edit", "编辑"}, {"View", "视图"}, {"Window", "窗口"}, {"Help", "帮助"},
      {"Search Chats…", "搜索对话..."}, {"Search Files…", "搜索文件..."}, {"Settings…", "设置..."},
      {"Open Folder…", "打开文件夹..."}, {"Check for Updates…", "检查更新..."}, {"Toggle Sidebar", "切换边栏"},
      {"Go to Chat 1", "转到对话 1"}, {"Go to Chat 9", "转到对话 9"}, {"Copy session id", "复制会话 ID"},
      {"Pin/unpin chat", "固定/取消固定对话"}, {"Wake Pet", "唤醒助手"}, {"Codex Documentation", "Codex 文档"},
      {"Toggle Query Devtools", "切换查询 DevTools"}, {"Toggle React Scan", "切换 React Scan"}, {"Log Out", "退出登录"}};
  std::vector<std::string> keys = {
      "File", "Edit", "View", "Window", "Help", "Undo", "Redo", "Cut", "Copy", "Paste", "Delete", "Select All",
      "Copy conversation path", "Copy deeplink", "Copy session id", "Copy working directory", "Close Tab", "Close",
      "Reload Browser Page", "Force Reload Browser Page", "New Window", "Open command menu", "Search Chats…",
      "Search Files…", "Rename chat", "Toggle File Tree", "Start Trace Recording", "New Chat", "Quick Chat",
      "Open in New Window", "Archive chat", "Pin/unpin chat", "Dictation", "Wake Pet", "Previous Chat", "Next Chat",
      "Settings…", "Keyboard Shortcuts", "Process Manager", "Open Folder…", "Toggle Sidebar", "Toggle Bottom Panel",
      "Toggle Pinned Summary", "Open Terminal", "Open Browser Tab", "Toggle Browser Panel", "Toggle Side Panel",
      "Find", "Focus Browser Address Bar", "Back", "Forward"};
  for (int chat = 1; chat <= 9; ++chat) keys.push_back("Go to Chat " + std::to_string(chat));
  for (const char* key : {"Log Out", "Reload Window", "Zoom In", "Zoom Out", "Actual Size", "Toggle Full Screen",
                          "Codex Documentation", "What's new", "Automations", "Local Environments", "Worktrees",
                          "Skills", "Model Context Protocol", "Troubleshooting", "Send Feedback",
                          "Check for Updates…", "Updates Unavailable", "Toggle Debug Menu",
                          "Open Deeplink from Clipboard", "Toggle Query Devtools", "Toggle React Scan"}) {
    keys.push_back(key);
  }
  ASSERT_EQ(keys.size(), 81u);

  Json items = Json::array();
  for (const auto& key : keys) items.push_back({{"label", key}});
  setMenu(Json::array({{{"label", "Everything"}, {"submenu", items}}}));
  auto state = runMenuScript();
  EXPECT_EQ(state.Status, "ok");
  EXPECT_EQ(state.Changed, 81);

  auto translated = labels()[0][1];
  ASSERT_EQ(translated.size(), keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    auto label = translated[i].get<std::string>();
    EXPECT_NE(label, keys[i]);
    EXPECT_EQ(label.find("…"), std::string::npos) << label;
  }
  for (const auto& [key, chinese] : telling) {
    auto at = std::find(keys.begin(), keys.end(), key) - keys.begin();
    EXPECT_EQ(translated[at], chinese) << key;
  }
}

TEST(LocalizeNativeMenu, ReportsWhyTheMenuCouldNotBeTranslated) {
  testing::nodeInspector bare(testing::devtoolsSourceFolder() + "/testing/no-electron.js", {});
  ASSERT_TRUE(bare.ready());
  auto error = localizeNativeMenu(bare.port(), {.deadline = 600ms, .retry = 100ms});
  ASSERT_TRUE(error);
  EXPECT_EQ(error->message, "electron-menu-unavailable");

  int closed = testing::freeLoopbackPort();
  error = localizeNativeMenu(closed, {.deadline = 600ms, .retry = 100ms});
  ASSERT_TRUE(error);
  EXPECT_THAT(error->message, ::testing::HasSubstr(std::to_string(closed)));
}

}  // namespace
}  // namespace varevo

#endif  // _WIN32
