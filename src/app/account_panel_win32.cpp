// The two connection modes and the relay account panel in the window: sign-in and sign-out, the
// providers the account unlocks with their model lists, and the external API's model fetch. The
// rules are the account panel model's; these functions show what it decides.
#include <thread>

#include "app/account_tasks.h"
#include "app/main_window_win32.h"
#include "relay/account_texts.h"

namespace varevo {

namespace {

constexpr windowControl kRelayPanel[] = {usernameEdit, passwordEdit, loginButton, logoutButton,
                                         membershipLabel, providerLabel, providerCombo, modelLabel,
                                         modelCombo, usageLabel, usageList};
constexpr windowControl kApiPanel[] = {apiBaseLabel, apiBaseEdit, apiKeyLabel, apiKeyEdit,
                                       fetchModelsButton, modelsLabel, modelsList};

void selectFirst(HWND combo) { SendMessageW(combo, CB_SETCURSEL, 0, 0); }

template <class Task>
void startTask(Task task) {
  std::thread(std::move(task)).detach();
}

}  // namespace

void mainWindow::fillInitialUsage() const {
  fillUsage("每日用量    登录后显示", "每周用量    登录后显示", "每月用量    登录后显示");
}

void mainWindow::setConnectionMode(bool relay) {
  std::string_view hint = panel_.setMode(relay);
  SendMessageW(control(relayModeRadio), BM_SETCHECK, relay ? BST_CHECKED : BST_UNCHECKED, 0);
  SendMessageW(control(apiModeRadio), BM_SETCHECK, relay ? BST_UNCHECKED : BST_CHECKED, 0);
  for (windowControl which : kRelayPanel) ShowWindow(control(which), relay ? SW_SHOW : SW_HIDE);
  for (windowControl which : kApiPanel) ShowWindow(control(which), relay ? SW_HIDE : SW_SHOW);
  setStatus(hint);
  layoutAgain();
}

HWND mainWindow::fieldControl(loginField field) const {
  return control(field == loginField::username ? usernameEdit : passwordEdit);
}

void mainWindow::showLoginPlaceholder(loginField field) {
  HWND handle = fieldControl(field);
  auto word = panel_.placeholderFor(field, getText(handle));
  if (!word) return;
  if (field == loginField::password) SendMessageW(handle, EM_SETPASSWORDCHAR, 0, 0);
  setText(handle, *word);
}

void mainWindow::handleLoginPlaceholderFocus(loginField field, bool gotFocus, bool lostFocus) {
  if (gotFocus) {
    if (!panel_.takeFocus(field)) return;
    HWND handle = fieldControl(field);
    setText(handle, "");
    if (field == loginField::password) SendMessageW(handle, EM_SETPASSWORDCHAR, '*', 0);
  } else if (lostFocus) {
    showLoginPlaceholder(field);
  }
}

void mainWindow::startAccountLogin() {
  // Enter in a login field reaches here even while a sign-in runs and the fields are disabled.
  if (panel_.accountBusy()) return;
  auto credentials = panel_.signInRequest(getText(control(usernameEdit)), getText(control(passwordEdit)));
  if (!credentials) {
    messageBox(credentials.error(), MB_ICONWARNING);
    return;
  }
  setAccountBusy(true);
  setStatus("正在登录Halcyra账号…");
  startTask([credentials = std::move(*credentials), relay = origins_.relay, post = poster()] {
    runAccountLogin(credentials.username, credentials.password, relay, post);
  });
}

void mainWindow::setAccountBusy(bool busy) {
  panel_.setAccountBusy(busy);
  showEnabled(kAccountControls);
}

void mainWindow::applyAccountEntitlements(const accountEntitlements& account) {
  std::vector<std::string> providers = panel_.signIn(account.ProviderKeys);
  setText(control(membershipLabel), membershipText(account.User.Username, account.User.Email, account.Subscriptions));
  auto [daily, weekly, monthly] = usageLines(account.Progress);
  fillUsage(daily, weekly, monthly);
  fillCombo(control(providerCombo), providers);
  if (providers.empty()) return;
  selectFirst(control(providerCombo));
  loadSelectedProviderModels();
}

void mainWindow::logoutAccount() {
  panel_.signOut();
  setText(control(usernameEdit), "");
  setText(control(passwordEdit), "");
  showLoginPlaceholder(loginField::username);
  showLoginPlaceholder(loginField::password);
  setText(control(membershipLabel), "未登录");
  fillCombo(control(providerCombo), {});
  fillCombo(control(modelCombo), {});
  fillInitialUsage();
  setStatus("已退出Halcyra账号。");
}

void mainWindow::loadSelectedProviderModels() {
  std::string provider = getText(control(providerCombo));
  providerChoice choice = panel_.chooseProvider(provider);
  switch (choice.next) {
    case providerChoice::step::ignore: return;
    case providerChoice::step::showCached:
      fillCombo(control(modelCombo), choice.models);
      selectFirst(control(modelCombo));
      return;
    case providerChoice::step::fetch:
      setStatus("正在获取" + provider + "分组模型…");
      startTask([provider, apiKey = std::move(choice.key), relay = origins_.relay, post = poster()] {
        runProviderModelFetch(provider, apiKey, relay, post);
      });
      return;
  }
}

void mainWindow::startFetch() {
  std::string base = getText(control(apiBaseEdit));
  std::string key = getText(control(apiKeyEdit));
  setBusy(true, "正在连接模型接口…");
  startTask([base = std::move(base), key = std::move(key), post = poster()] { runModelFetch(base, key, post); });
}

}  // namespace varevo
