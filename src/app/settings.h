// The settings file config.json (upstream address, protected key, model list, default model)
// and the settings loaded from it at start.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/build_constants.h"
#include "common/error.h"

namespace varevo {

struct appConfig {
  std::string BaseURL;       // "base_url"
  std::string EncryptedKey;  // "encrypted_key": the key protected for this user, Base64
  std::vector<std::string> Models;  // "models"
  std::string DefaultModel;  // "default_model"
};

// The process-wide settings: filled by loadSavedConfiguration, replaced by a successful save.
appConfig& loadedSettings();

// Reads config.json of the application folder (or `directory`) into the loaded settings. Never
// fails: an unreadable or malformed file leaves the defaults, a member of the wrong type is
// skipped. Then fills the relay's API address when empty and applies the smart-router list rule.
void loadSavedConfiguration();
void loadSavedConfiguration(const std::string& directory, std::string_view relayOrigin = kRelayOrigin);

// Protects the key, puts config.json in place atomically (a failure leaves the old file as it
// was) and only then replaces the loaded settings.
MaybeError saveApplicationConfig(const std::string& baseURL, const std::string& key,
                                 const std::vector<std::string>& models, const std::string& defaultModel);
MaybeError saveApplicationConfig(const std::string& directory, const std::string& baseURL, const std::string& key,
                                 const std::vector<std::string>& models, const std::string& defaultModel);

// The settings record as config.json holds it: two-space indentation, keys in record order,
// null for an empty model list, one final line feed.
std::string encodeApplicationConfig(const appConfig& config);
// Applies the members of a config.json text that fit the record onto `config`.
void decodeApplicationConfig(std::string_view text, appConfig& config);

// The key protected for the current user as Base64; empty for an empty key.
Result<std::string> encryptText(std::string_view text);
// The key back from encryptText's result; empty for an empty text.
Result<std::string> decryptText(std::string_view text);

}  // namespace varevo
