// The two connection modes and the relay account panel: sign-in and sign-out, the providers the
// account unlocks with their model lists, and the external API's model fetch.
#include <windows.h>

#include <thread>

#include "app/account_tasks.h"
#include "app/window_state_win32.h"
#include "common/text.h"
#include "relay/account_texts.h"

namespace varevo {

namespace {

constexpr std::string_view kUsernamePlaceholder = "用户";
constexpr std::string_view kPasswordPlaceholder = "密码";
constexpr std::string_view kProviders[] = {"ChatGPT", "Gemini", "Grok"};

void showPanel(std::initializer_list<HWND> controls, bool visible) {
  for (HWND control : controls) ShowWindow(control, visible ? SW_SHOW : SW_HIDE);
}

// A login field's text; empty while it shows its placeholder word.
std::string loginFieldText(HWND field) {
  const mainWindowState& s = windowState();
  bool placeholder = field == s.usernameEdit ? s.usernamePlaceholderShown : s.passwordPlaceholderShown;
  return placeholder ? std::string() : getText(field);
}

void selectFirst(HWND combo) { SendMessageW(combo, CB_SETCURSEL, 0, 0); }

template <class Task>
void startTask(Task task) {
  std::thread(std::move(task)).detach();
}

}  // namespace

void fillInitialUsage() {
  fillUsage("每日用量    登录后显示", "每周用量    登录后显示", "每月用量    登录后显示");
}

void setConnectionMode(bool relay) {
  mainWindowState& s = windowState();
  s.accountMode = relay;
  SendMessageW(s.relayModeRadio, BM_SETCHECK, relay ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(s.apiModeRadio, BM_SETCHECK, relay ? BST_UNCHECKED : BST_CHECKED, 0);
  showPanel({s.usernameEdit, s.passwordEdit, s.loginButton, s.logoutButton, s.membershipLabel, s.providerLabel,
             s.providerCombo, s.modelLabel, s.modelCombo, s.usageLabel, s.usageList},
            relay);
  showPanel({s.apiBaseLabel, s.apiBaseEdit, s.apiKeyLabel, s.apiKeyEdit, s.fetchModelsButton, s.modelsLabel,
             s.modelsList},
            !relay);
  setStatus(relay ? "登录后选择上游和模型。" : "填入 API 地址和 Key，点击“获取模型”。");
  if (s.lastClientWidth > 0 && s.lastClientHeight > 0) layoutControls(s.lastClientWidth, s.lastClientHeight);
}

void showLoginPlaceholder(HWND field) {
  mainWindowState& s = windowState();
  if (!getText(field).empty()) return;
  if (field == s.usernameEdit) {
    s.usernamePlaceholderShown = true;
    setText(field, kUsernamePlaceholder);
  } else if (field == s.passwordEdit) {
    s.passwordPlaceholderShown = true;
    SendMessageW(field, EM_SETPASSWORDCHAR, 0, 0);
    setText(field, kPasswordPlaceholder);
  }
}

void handleLoginPlaceholderFocus(HWND field, bool gotFocus, bool lostFocus) {
  mainWindowState& s = windowState();
  if (gotFocus) {
    if (field == s.usernameEdit && s.usernamePlaceholderShown) {
      s.usernamePlaceholderShown = false;
      setText(field, "");
    } else if (field == s.passwordEdit && s.passwordPlaceholderShown) {
      s.passwordPlaceholderShown = false;
      setText(field, "");
      SendMessageW(field, EM_SETPASSWORDCHAR, '*', 0);
    }
  } else if (lostFocus) {
    showLoginPlaceholder(field);
  }
}

void startAccountLogin() {
  mainWindowState& s = windowState();
  // Enter in a login field reaches here even while a sign-in runs and the fields are disabled.
  if (s.accountBusy) return;
  std::string user(trimSpace(loginFieldText(s.usernameEdit)));
  std::string password = loginFieldText(s.passwordEdit);
  if (user.empty() || password.empty()) {
    messageBox("请输入用户和密码。", MB_ICONWARNING);
    return;
  }
  setAccountBusy(true);
  setStatus("正在登录Halcyra账号…");
  startTask([user = std::move(user), password = std::move(password), relay = s.origins.relay] {
    runAccountLogin(user, password, relay, postUpdate);
  });
}

void setAccountBusy(bool busy) {
  mainWindowState& s = windowState();
  s.accountBusy = busy;
  for (HWND control : {s.usernameEdit, s.passwordEdit, s.loginButton, s.logoutButton, s.relayModeRadio,
                       s.apiModeRadio}) {
    EnableWindow(control, !busy);
  }
}

void applyAccountEntitlements(const accountEntitlements& account) {
  mainWindowState& s = windowState();
  s.accountLoggedIn = true;
  s.providerKeys = account.ProviderKeys;
  s.providerModels = {};
  setText(s.membershipLabel, membershipText(account.User.Username, account.User.Email, account.Subscriptions));
  auto [daily, weekly, monthly] = usageLines(account.Progress);
  fillUsage(daily, weekly, monthly);
  std::vector<std::string> providers;
  for (std::string_view provider : kProviders) {
    auto key = s.providerKeys.find(std::string(provider));
    if (key != s.providerKeys.end() && !key->second.empty()) providers.emplace_back(provider);
  }
  fillCombo(s.providerCombo, providers);
  if (providers.empty()) return;
  selectFirst(s.providerCombo);
  loadSelectedProviderModels();
}

void logoutAccount() {
  mainWindowState& s = windowState();
  s.accountLoggedIn = false;
  s.providerKeys = {};
  s.providerModels = {};
  setText(s.usernameEdit, "");
  setText(s.passwordEdit, "");
  showLoginPlaceholder(s.usernameEdit);
  showLoginPlaceholder(s.passwordEdit);
  setText(s.membershipLabel, "未登录");
  fillCombo(s.providerCombo, {});
  fillCombo(s.modelCombo, {});
  fillInitialUsage();
  setStatus("已退出Halcyra账号。");
}

void loadSelectedProviderModels() {
  mainWindowState& s = windowState();
  if (!s.accountLoggedIn) return;
  std::string provider = getText(s.providerCombo);
  auto key = s.providerKeys.find(provider);
  if (key == s.providerKeys.end() || key->second.empty()) return;
  if (auto cached = s.providerModels.find(provider); cached != s.providerModels.end() && !cached->second.empty()) {
    s.currentModels = cached->second;
    fillCombo(s.modelCombo, cached->second);
    selectFirst(s.modelCombo);
    return;
  }
  setStatus("正在获取" + provider + "分组模型…");
  startTask([provider, apiKey = key->second, relay = s.origins.relay] {
    runProviderModelFetch(provider, apiKey, relay, postUpdate);
  });
}

void startFetch() {
  const mainWindowState& s = windowState();
  std::string base = getText(s.apiBaseEdit);
  std::string key = getText(s.apiKeyEdit);
  setBusy(true, "正在连接模型接口…");
  startTask([base = std::move(base), key = std::move(key)] { runModelFetch(base, key, postUpdate); });
}

}  // namespace varevo
