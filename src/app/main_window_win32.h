// The main window as one object: its controls, brushes and font, the account panel's model and
// the banner, behind one window procedure that forwards each message to a named handler. Only
// the window thread touches it, except the members marked "any thread", which tasks call.
#pragma once

#include <windows.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "app/account_panel.h"
#include "app/service_origins.h"
#include "app/ui_update.h"
#include "app/window_controls.h"
#include "banner/advertisement_config.h"
#include "relay/account_records.h"

namespace varevo {

inline constexpr wchar_t kWindowClassName[] = L"HalcyraCodexVarevoWindow";
inline constexpr std::string_view kWindowTitle = "Halcyra（Tovik）";
inline constexpr UINT kApplyUpdateMessage = WM_APP + 1;
inline constexpr UINT kApplyAdvertisementMessage = WM_APP + 2;

// UTF-8 to UTF-16; nothing for a text with a NUL byte, which Win32 then receives as NULL.
std::optional<std::wstring> utf16(std::string_view text);
inline const wchar_t* wideOrNull(const std::optional<std::wstring>& wide) { return wide ? wide->c_str() : nullptr; }
void setText(HWND handle, std::string_view text);
std::string getText(HWND handle);

// A GDI object the window owns, deleted with it.
struct gdiObjectDeleter {
  void operator()(HGDIOBJ object) const { DeleteObject(object); }
};
template <class Handle>
using ownedGdiObject = std::unique_ptr<std::remove_pointer_t<Handle>, gdiObjectDeleter>;

// The downloaded banner on its way from the refresh task to the window thread.
class pendingAdvertisement {
 public:
  void store(advertisementConfig config);
  std::optional<advertisementConfig> take();

 private:
  std::mutex mutex_;
  std::optional<advertisementConfig> pending_;  // guarded by mutex_
};

class mainWindow {
 public:
  explicit mainWindow(serviceOrigins origins);
  mainWindow(const mainWindow&) = delete;
  mainWindow& operator=(const mainWindow&) = delete;

  // Registers the class, opens the window and runs the message loop until it is destroyed; the
  // process's exit code.
  int run();

  // Any thread: merges the update into the pending one and wakes the window thread.
  void post(const uiUpdate& update);
  updatePoster poster() {
    return [this](const uiUpdate& update) { post(update); };
  }
  // Any thread: a box owned by the window; the button pressed.
  int messageBoxResult(std::string_view text, UINT flags) const;
  void messageBox(std::string_view text, UINT flags) const { messageBoxResult(text, flags); }
  // Any thread: closes the window as the user would.
  void requestClose() const { PostMessageW(window_.load(), WM_CLOSE, 0, 0); }

 private:
  static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static void onGetMinMaxInfo(HWND window, MINMAXINFO& info);
  LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

  // Message handlers.
  bool onCreate();
  void onDestroy();
  void onClose();
  void onDpiChanged(UINT dpi, const RECT& suggested);
  void onCommand(int id, int code);
  LRESULT fieldColours(HDC context) const;
  LRESULT staticColours(HDC context, HWND control) const;
  void runMessageLoop();
  bool isLoginEnter(const MSG& msg) const;

  // Controls, fonts and layout.
  HWND control(windowControl which) const { return controls_[which - 1]; }
  HWND createControl(windowControl which, const wchar_t* className, std::string_view text, DWORD style, int id = 0);
  HWND createLabel(windowControl which, std::string_view text);
  bool createAccountControls();
  bool createAdvertisementControls();
  bool createApiAndStatusControls();
  void setFonts() const;
  void fillFromSettings();
  void layoutControls(int width, int height);
  void layoutAgain();

  // Window updates.
  void applyPendingUpdate();
  void applyModels(const std::vector<std::string>& models, const std::string& provider);
  void applyError(const Error& error);
  void setUpdateProgress(int percent) const;
  void setBusy(bool busy, std::string_view status);
  void setStatus(std::string_view text);
  void fillModels(const std::vector<std::string>& models) const;
  void fillCombo(HWND combo, const std::vector<std::string>& items) const;
  void fillUsage(std::string_view daily, std::string_view weekly, std::string_view monthly) const;
  void showEnabled(std::span<const windowControl> controls) const;

  // Account panel.
  void setConnectionMode(bool relay);
  HWND fieldControl(loginField field) const;
  void showLoginPlaceholder(loginField field);
  void handleLoginPlaceholderFocus(loginField field, bool gotFocus, bool lostFocus);
  void startAccountLogin();
  void setAccountBusy(bool busy);
  void applyAccountEntitlements(const accountEntitlements& account);
  void logoutAccount();
  void loadSelectedProviderModels();
  void startFetch();
  void fillInitialUsage() const;

  // Banner.
  void setUpAdvertisement();
  void startAdvertisementRefresh();
  void applyPendingAdvertisement();
  void setAdvertisementVisibility(bool visible);
  void openAdvertisementDetails() const;

  // Launches and the self-update.
  void startSaveAndLaunch();
  void startNativeLaunch();
  void startVarevoUpdate();
  void showRestoredUpdateNotice();

  serviceOrigins origins_;
  // Set on WM_NCCREATE, before any task can post to it.
  std::atomic<HWND> window_{nullptr};
  std::array<HWND, kControlCount> controls_{};
  UINT dpi_ = 96;  // the window's, from WM_CREATE and WM_DPICHANGED
  int lastClientWidth_ = 0;
  int lastClientHeight_ = 0;
  ownedGdiObject<HBRUSH> windowBrush_, whiteBrush_, bannerBrush_;
  ownedGdiObject<HFONT> ownFont_;  // the font at the window's DPI, unless the stock one fits
  HFONT font_ = nullptr;           // ownFont_ or the default GUI font

  accountPanel panel_;
  std::string lastStatus_;
  pendingUpdateSlot pendingUpdate_;

  advertisementConfig currentAdvertisement_;
  pendingAdvertisement pendingAdvertisement_;
};

}  // namespace varevo
