// The rules of the connection modes, the account panel and the busy states, free of window
// handles: the window reads the controls' texts, asks this model what follows, and shows it.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_controls.h"

namespace varevo {

// Disabled while a sign-in runs.
inline constexpr windowControl kAccountControls[] = {usernameEdit, passwordEdit,   loginButton,
                                                     logoutButton, relayModeRadio, apiModeRadio};
// Disabled while a launch, an update or the external API's fetch runs.
inline constexpr windowControl kActionButtons[] = {fetchModelsButton, saveLaunchButton, nativeLaunchButton,
                                                   updateButton};

enum class loginField { username, password };

struct signInCredentials {
  std::string username;  // trimmed
  std::string password;  // as typed
};

// What selecting a provider asks of the window.
struct providerChoice {
  enum class step { ignore, showCached, fetch };
  step next = step::ignore;
  std::vector<std::string> models;  // showCached: the list to show
  std::string key;                  // fetch: the provider's key
};

// Where a fetched model list goes.
enum class modelsTarget { modelsList, modelCombo, cacheOnly };

class accountPanel {
 public:
  // Connection mode.
  bool accountMode() const { return accountMode_; }
  // Switches the mode; the status hint of the mode chosen.
  std::string_view setMode(bool relay);

  // Login placeholders. The word to show in an empty field (which then shows it), or nothing.
  std::optional<std::string_view> placeholderFor(loginField field, std::string_view text);
  // The field got the focus: true when it showed its placeholder, which it no longer does.
  bool takeFocus(loginField field);
  bool placeholderShown(loginField field) const;

  // Sign-in. The credentials of the fields' texts, or the warning to show; placeholders count as
  // empty.
  std::expected<signInCredentials, std::string_view> signInRequest(std::string_view username,
                                                                   std::string_view password) const;
  // Applies an account's keys; the providers it unlocks, in their fixed order.
  std::vector<std::string> signIn(std::map<std::string, std::string> providerKeys);
  void signOut();
  bool signedIn() const { return signedIn_; }

  // The selected provider's cached list, the fetch it needs, or nothing while signed out or
  // without a key.
  providerChoice chooseProvider(const std::string& provider);
  // A fetched list of `provider` (empty for the external API) while `selectedProvider` is selected.
  modelsTarget receiveModels(const std::vector<std::string>& models, const std::string& provider,
                             std::string_view selectedProvider);
  // The saved external API list, at start.
  void loadSavedModels(const std::vector<std::string>& models);
  // The models a launch uses, as the window shows them.
  void useForLaunch(const std::vector<std::string>& models) { currentModels_ = models; }

  std::string providerKey(const std::string& provider) const;
  std::vector<std::string> providerModels(const std::string& provider) const;
  const std::vector<std::string>& apiModels() const { return apiModels_; }
  const std::vector<std::string>& currentModels() const { return currentModels_; }

  // Busy states: a sign-in disables the account controls, a launch, update or fetch the action
  // buttons; neither ends the other.
  void setAccountBusy(bool busy) { accountBusy_ = busy; }
  void setActionsBusy(bool busy) { actionsBusy_ = busy; }
  bool accountBusy() const { return accountBusy_; }
  bool enabled(windowControl control) const;

 private:
  bool accountMode_ = true;
  bool signedIn_ = false;
  bool accountBusy_ = false;
  bool actionsBusy_ = false;
  bool usernamePlaceholderShown_ = false;
  bool passwordPlaceholderShown_ = false;
  std::map<std::string, std::string> providerKeys_;
  std::map<std::string, std::vector<std::string>> providerModels_;
  std::vector<std::string> currentModels_;
  // The external API's list (fetched in that mode, or saved), never a relay provider's.
  std::vector<std::string> apiModels_;
};

}  // namespace varevo
