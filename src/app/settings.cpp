#include "app/settings.h"

#include "app/application_directory.h"
#include "common/base64.h"
#include "common/json.h"
#include "platform/files.h"
#include "platform/key_protection.h"
#include "routing/virtual_model.h"

namespace varevo {

namespace {

constexpr size_t kSettingsFileCap = 8 << 20;

std::string settingsPath(const std::string& directory) { return platform::joinPath(directory, "config.json"); }

void takeString(const Json& object, std::string_view key, std::string& field) {
  if (const Json* value = findMember(object, key); value && value->is_string()) field = value->get<std::string>();
}

void takeModels(const Json& object, std::vector<std::string>& models) {
  const Json* value = findMember(object, "models");
  if (!value) return;
  if (value->is_null()) {
    models.clear();
  } else if (value->is_array()) {
    models.clear();
    for (const auto& element : *value) {
      if (element.is_string()) models.push_back(element.get<std::string>());
    }
  }
}

}  // namespace

appConfig& loadedSettings() {
  static appConfig settings;
  return settings;
}

void decodeApplicationConfig(std::string_view text, appConfig& config) {
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return;
  takeString(*parsed, "base_url", config.BaseURL);
  takeString(*parsed, "encrypted_key", config.EncryptedKey);
  takeModels(*parsed, config.Models);
  takeString(*parsed, "default_model", config.DefaultModel);
}

void loadSavedConfiguration() { loadSavedConfiguration(applicationDirectory()); }

void loadSavedConfiguration(const std::string& directory, std::string_view relayOrigin) {
  appConfig& settings = loadedSettings();
  if (auto text = platform::readFile(settingsPath(directory), kSettingsFileCap)) {
    decodeApplicationConfig(*text, settings);
  }
  if (settings.BaseURL.empty()) settings.BaseURL = std::string(relayOrigin) + "/v1";
  settings.Models = withSmartRouterModel(settings.Models);
  for (const auto& model : settings.Models) {
    if (model == kSmartRouterModel) settings.DefaultModel = model;
  }
}

std::string encodeApplicationConfig(const appConfig& config) {
  OrderedJson document;
  document["base_url"] = config.BaseURL;
  document["encrypted_key"] = config.EncryptedKey;
  document["models"] = config.Models.empty() ? OrderedJson(nullptr) : OrderedJson(config.Models);
  document["default_model"] = config.DefaultModel;
  return encodeJsonIndented(document) + "\n";
}

MaybeError saveApplicationConfig(const std::string& baseURL, const std::string& key,
                                 const std::vector<std::string>& models, const std::string& defaultModel) {
  return saveApplicationConfig(applicationDirectory(), baseURL, key, models, defaultModel);
}

MaybeError saveApplicationConfig(const std::string& directory, const std::string& baseURL, const std::string& key,
                                 const std::vector<std::string>& models, const std::string& defaultModel) {
  auto encrypted = encryptText(key);
  if (!encrypted) return encrypted.error();
  appConfig config{baseURL, *encrypted, models, defaultModel};
  std::string encoded = encodeApplicationConfig(config);
  if (auto error = platform::createDirectories(directory)) return error;
  if (auto error = platform::replaceFile(settingsPath(directory), encoded)) return error;
  loadedSettings() = std::move(config);
  return std::nullopt;
}

Result<std::string> encryptText(std::string_view text) {
  if (text.empty()) return std::string();
  auto blob = platform::protectForUser(text);
  if (!blob) return std::unexpected(blob.error());
  return base64Encode(*blob);
}

Result<std::string> decryptText(std::string_view text) {
  if (text.empty()) return std::string();
  auto blob = base64Decode(text);
  if (!blob) return std::unexpected(blob.error());
  // A stored value of only line breaks decodes to nothing: that is no key at all.
  if (blob->empty()) return std::string();
  return platform::unprotectForUser(*blob);
}

}  // namespace varevo
