// The main window's state and the window-thread functions that the window's parts share. Only
// the window thread reads or writes these, except `mainWindow`, which tasks post to.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/service_origins.h"
#include "app/ui_update.h"
#include "banner/advertisement_config.h"
#include "relay/account_records.h"

namespace varevo {

inline constexpr wchar_t kWindowClassName[] = L"HalcyraCodexVarevoWindow";
inline constexpr std::string_view kWindowTitle = "Halcyra（Tovik）";
inline constexpr UINT kApplyUpdateMessage = WM_APP + 1;
inline constexpr UINT kApplyAdvertisementMessage = WM_APP + 2;

inline constexpr COLORREF kWindowColour = RGB(247, 247, 244);
inline constexpr COLORREF kWhiteColour = RGB(255, 255, 255);
inline constexpr COLORREF kBannerColour = RGB(238, 243, 234);
inline constexpr COLORREF kDarkTextColour = RGB(31, 31, 27);
inline constexpr COLORREF kGreenTextColour = RGB(53, 96, 79);

// Command ids of the controls that send commands.
enum commandId : int {
  kFetchModelsCommand = 101,
  kSaveLaunchCommand = 102,
  kUpdateCommand = 103,
  kAdvertisementCommand = 104,
  kRelayModeCommand = 105,
  kApiModeCommand = 106,
  kLoginCommand = 107,
  kLogoutCommand = 108,
  kProviderComboCommand = 109,
  kModelComboCommand = 110,
  kUsernameCommand = 111,
  kPasswordCommand = 112,
  kNativeLaunchCommand = 113,
};

struct mainWindowState {
  serviceOrigins origins;

  // Set on WM_CREATE, before any task can post to it.
  std::atomic<HWND> mainWindow{nullptr};
  HWND titleLabel = nullptr, subtitleLabel = nullptr, relayModeRadio = nullptr, apiModeRadio = nullptr;
  HWND usernameEdit = nullptr, passwordEdit = nullptr, loginButton = nullptr, logoutButton = nullptr;
  HWND membershipLabel = nullptr, providerLabel = nullptr, modelLabel = nullptr;
  HWND providerCombo = nullptr, modelCombo = nullptr, usageLabel = nullptr, usageList = nullptr;
  HWND advertisementLabel = nullptr, advertisementButton = nullptr;
  HWND apiBaseLabel = nullptr, apiBaseEdit = nullptr, apiKeyLabel = nullptr, apiKeyEdit = nullptr;
  HWND fetchModelsButton = nullptr, saveLaunchButton = nullptr, nativeLaunchButton = nullptr, updateButton = nullptr;
  HWND modelsLabel = nullptr, modelsList = nullptr, statusLabel = nullptr, statusEdit = nullptr;
  HWND progressLabel = nullptr, progressBar = nullptr, versionLabel = nullptr;

  bool accountMode = true;
  UINT dpi = 96;  // the window's, from WM_CREATE and WM_DPICHANGED
  int lastClientWidth = 0;
  int lastClientHeight = 0;
  HBRUSH windowBrush = nullptr;
  HBRUSH whiteBrush = nullptr;
  HBRUSH bannerBrush = nullptr;
  HFONT font = nullptr;  // the default GUI font at the window's DPI

  // Window updates.
  std::vector<std::string> currentModels;
  // The external API's list (fetched in that mode, or saved), never a relay provider's.
  std::vector<std::string> apiModels;
  std::string lastStatus;

  // Account panel.
  bool accountLoggedIn = false;
  bool accountBusy = false;
  std::map<std::string, std::string> providerKeys;
  std::map<std::string, std::vector<std::string>> providerModels;
  bool usernamePlaceholderShown = false;
  bool passwordPlaceholderShown = false;

  // Banner.
  advertisementConfig currentAdvertisement;
};

mainWindowState& windowState();

// Window text and boxes.
// UTF-8 to UTF-16; nothing for a text with a NUL byte, which Win32 then receives as NULL.
std::optional<std::wstring> utf16(std::string_view text);
inline const wchar_t* wideOrNull(const std::optional<std::wstring>& wide) { return wide ? wide->c_str() : nullptr; }
void setText(HWND handle, std::string_view text);
std::string getText(HWND handle);
void messageBox(std::string_view text, UINT flags);
int messageBoxResult(std::string_view text, UINT flags);

// Layout.
void layoutControls(int width, int height);

// Window updates.
void postUpdate(const uiUpdate& update);
void applyPendingUpdate();
void setUpdateProgress(int percent);
void setBusy(bool busy, std::string_view status);
void setStatus(std::string_view text);
void fillModels(const std::vector<std::string>& models);
void fillCombo(HWND combo, const std::vector<std::string>& items);
void fillUsage(std::string_view daily, std::string_view weekly, std::string_view monthly);

// Account panel.
void setConnectionMode(bool relay);
void showLoginPlaceholder(HWND field);
void handleLoginPlaceholderFocus(HWND field, bool gotFocus, bool lostFocus);
void startAccountLogin();
void setAccountBusy(bool busy);
void applyAccountEntitlements(const accountEntitlements& account);
void logoutAccount();
void loadSelectedProviderModels();
void startFetch();
void fillInitialUsage();

// Banner.
void setUpAdvertisement();
void startAdvertisementRefresh();
void applyPendingAdvertisement();
void setAdvertisementVisibility(bool visible);
void openAdvertisementDetails();

}  // namespace varevo
