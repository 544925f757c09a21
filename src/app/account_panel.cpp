#include "app/account_panel.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/text.h"

namespace varevo {

namespace {

constexpr std::string_view kUsernamePlaceholder = "用户";
constexpr std::string_view kPasswordPlaceholder = "密码";
// Always offered in this order.
constexpr std::string_view kProviders[] = {"ChatGPT", "Gemini", "Grok"};

template <class Value>
Value entryOf(const std::map<std::string, Value>& entries, const std::string& key) {
  auto found = entries.find(key);
  return found == entries.end() ? Value{} : found->second;
}

}  // namespace

std::string_view accountPanel::setMode(bool relay) {
  accountMode_ = relay;
  return relay ? "登录后选择上游和模型。" : "填入 API 地址和 Key，点击“获取模型”。";
}

std::optional<std::string_view> accountPanel::placeholderFor(loginField field, std::string_view text) {
  if (!text.empty()) return std::nullopt;
  if (field == loginField::username) {
    usernamePlaceholderShown_ = true;
    return kUsernamePlaceholder;
  }
  passwordPlaceholderShown_ = true;
  return kPasswordPlaceholder;
}

bool accountPanel::takeFocus(loginField field) {
  bool& shown = field == loginField::username ? usernamePlaceholderShown_ : passwordPlaceholderShown_;
  return std::exchange(shown, false);
}

bool accountPanel::placeholderShown(loginField field) const {
  return field == loginField::username ? usernamePlaceholderShown_ : passwordPlaceholderShown_;
}

std::expected<signInCredentials, std::string_view> accountPanel::signInRequest(std::string_view username,
                                                                               std::string_view password) const {
  signInCredentials credentials{
      .username = usernamePlaceholderShown_ ? std::string() : std::string(trimSpace(username)),
      .password = passwordPlaceholderShown_ ? std::string() : std::string(password)};
  if (credentials.username.empty() || credentials.password.empty()) return std::unexpected("请输入用户和密码。");
  return credentials;
}

std::vector<std::string> accountPanel::signIn(std::map<std::string, std::string> providerKeys) {
  signedIn_ = true;
  providerKeys_ = std::move(providerKeys);
  providerModels_ = {};
  std::vector<std::string> providers;
  for (std::string_view provider : kProviders) {
    if (!providerKey(std::string(provider)).empty()) providers.emplace_back(provider);
  }
  return providers;
}

void accountPanel::signOut() {
  signedIn_ = false;
  providerKeys_ = {};
  providerModels_ = {};
}

providerChoice accountPanel::chooseProvider(const std::string& provider) {
  if (!signedIn_) return {};
  std::string key = providerKey(provider);
  if (key.empty()) return {};
  if (auto cached = providerModels(provider); !cached.empty()) {
    currentModels_ = cached;
    return {.next = providerChoice::step::showCached, .models = std::move(cached)};
  }
  return {.next = providerChoice::step::fetch, .key = std::move(key)};
}

modelsTarget accountPanel::receiveModels(const std::vector<std::string>& models, const std::string& provider,
                                         std::string_view selectedProvider) {
  currentModels_ = models;
  if (provider.empty()) {
    if (!accountMode_) apiModels_ = models;
    return modelsTarget::modelsList;
  }
  providerModels_[provider] = models;
  return selectedProvider == provider ? modelsTarget::modelCombo : modelsTarget::cacheOnly;
}

void accountPanel::loadSavedModels(const std::vector<std::string>& models) {
  currentModels_ = models;
  apiModels_ = models;
}

std::string accountPanel::providerKey(const std::string& provider) const { return entryOf(providerKeys_, provider); }

std::vector<std::string> accountPanel::providerModels(const std::string& provider) const {
  return entryOf(providerModels_, provider);
}

bool accountPanel::enabled(windowControl control) const {
  auto among = [control](const auto& group) { return std::ranges::find(group, control) != std::end(group); };
  if (among(kAccountControls)) return !accountBusy_;
  if (among(kActionButtons)) return !actionsBusy_;
  return true;
}

}  // namespace varevo
