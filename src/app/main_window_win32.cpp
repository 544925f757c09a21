// The main window: its class, its 32 controls, their layout and colours, the window procedure
// and the message loop.
#include "app/main_window_win32.h"

#include <commctrl.h>

#include <algorithm>

#include "app/application_directory.h"
#include "app/bridge_lifetime.h"
#include "app/main_window.h"
#include "app/settings.h"
#include "app/update_hooks.h"
#include "app/version_footer.h"
#include "app/window_layout.h"
#include "common/format.h"
#include "proxy/active_proxy.h"

namespace varevo {

namespace {

constexpr COLORREF kWindowColour = RGB(247, 247, 244);
constexpr COLORREF kWhiteColour = RGB(255, 255, 255);
constexpr COLORREF kBannerColour = RGB(238, 243, 234);
constexpr COLORREF kDarkTextColour = RGB(31, 31, 27);
constexpr COLORREF kGreenTextColour = RGB(53, 96, 79);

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

constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
constexpr DWORD kRadioStyle = kChild | WS_TABSTOP | BS_AUTORADIOBUTTON;
constexpr DWORD kEditStyle = kChild | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
constexpr DWORD kPasswordStyle = kEditStyle | ES_PASSWORD;
constexpr DWORD kButtonStyle = kChild | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD kBorderedLabelStyle = kChild | WS_BORDER | SS_CENTERIMAGE;
constexpr DWORD kComboStyle = kChild | WS_VSCROLL | WS_TABSTOP | CBS_HASSTRINGS | CBS_DROPDOWNLIST;
constexpr DWORD kStatusStyle = kChild | WS_BORDER | ES_READONLY | ES_AUTOHSCROLL;
// Lengths at 96 DPI; the window scales them to its own.
constexpr int kProviderComboListHeight = 130;
constexpr int kModelComboListHeight = 260;
constexpr int kMinTrackWidth = 540;
constexpr int kMinTrackHeight = 760;
constexpr int kWindowWidth = 760;
constexpr int kWindowHeight = 810;
constexpr int kFirstClientWidth = 744;
constexpr int kFirstClientHeight = 771;

constexpr std::string_view kCloseQuestion =
    "Codex 正在通过 Varevo 连接中转 API。\n关闭 Varevo 后当前 Codex 对话会中断，确定退出吗？";

int scaled(int length, UINT dpi) { return static_cast<int>(scaleForDpi(length, dpi)); }

UINT dpiOf(HWND window) {
  UINT dpi = GetDpiForWindow(window);
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

HFONT stockFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The default GUI font is made for the system's DPI; a window on a monitor of another DPI gets a
// copy of it at its own. Nothing when the stock font fits or no copy can be made.
ownedGdiObject<HFONT> fontForDpi(UINT dpi) {
  UINT systemDpi = GetDpiForSystem();
  LOGFONTW face{};
  if (dpi == systemDpi || systemDpi == 0 || GetObjectW(stockFont(), sizeof(face), &face) == 0) return nullptr;
  face.lfHeight = MulDiv(face.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
  return ownedGdiObject<HFONT>(CreateFontIndirectW(&face));
}

void errorBoxWithoutOwner(std::string_view text) {
  auto title = utf16(kWindowTitle);
  MessageBoxW(nullptr, wideOrNull(utf16(text)), wideOrNull(title), MB_ICONERROR);
}

}  // namespace

mainWindow::mainWindow(serviceOrigins origins) : origins_(std::move(origins)) {}

LRESULT CALLBACK mainWindow::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Asked before WM_NCCREATE too, so it needs no object.
  if (message == WM_GETMINMAXINFO) {
    onGetMinMaxInfo(window, *reinterpret_cast<MINMAXINFO*>(lParam));
    return 0;
  }
  if (message == WM_NCCREATE) {
    auto* self = static_cast<mainWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lParam)->lpCreateParams);
    SetLastError(0);
    if (SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self)) == 0 && GetLastError() != 0) {
      return FALSE;
    }
    self->window_ = window;
  }
  auto* self = reinterpret_cast<mainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  if (!self) return DefWindowProcW(window, message, wParam, lParam);
  return self->handleMessage(message, wParam, lParam);
}

LRESULT mainWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      return onCreate() ? 0 : -1;
    case WM_DESTROY:
      onDestroy();
      return 0;
    case WM_SIZE:
      layoutControls(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_CLOSE:
      onClose();
      return 0;
    case WM_DPICHANGED:
      onDpiChanged(HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
      return 0;
    case WM_COMMAND:
      onCommand(LOWORD(wParam), HIWORD(wParam));
      return 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
      return fieldColours(reinterpret_cast<HDC>(wParam));
    case WM_CTLCOLORSTATIC:
      return staticColours(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case kApplyUpdateMessage:
      applyPendingUpdate();
      return 0;
    case kApplyAdvertisementMessage:
      applyPendingAdvertisement();
      return 0;
    default:
      return DefWindowProcW(window_.load(), message, wParam, lParam);
  }
}

HWND mainWindow::createControl(windowControl which, const wchar_t* className, std::string_view text, DWORD style,
                               int id) {
  auto wide = utf16(text);
  HWND handle = CreateWindowExW(0, className, wideOrNull(wide), style, 0, 0, 0, 0, window_.load(),
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  controls_[which - 1] = handle;
  return handle;
}

HWND mainWindow::createLabel(windowControl which, std::string_view text) {
  HWND label = createControl(which, L"STATIC", text, kChild);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 1);
  return label;
}

// Controls 1 to 15: header, mode switch and the relay account panel.
bool mainWindow::createAccountControls() {
  createLabel(titleLabel, kWindowTitle);
  createLabel(subtitleLabel, "Codex Varevo  ·  安全连接中转 API");
  createControl(relayModeRadio, L"BUTTON", "Halcyra账号", kRadioStyle, kRelayModeCommand);
  createControl(apiModeRadio, L"BUTTON", "外部 API", kRadioStyle, kApiModeCommand);
  SendMessageW(control(relayModeRadio), BM_SETCHECK, BST_CHECKED, 0);
  createControl(usernameEdit, L"EDIT", "", kEditStyle, kUsernameCommand);
  createControl(passwordEdit, L"EDIT", "", kPasswordStyle, kPasswordCommand);
  showLoginPlaceholder(loginField::username);
  showLoginPlaceholder(loginField::password);
  createControl(loginButton, L"BUTTON", "登录", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, kLoginCommand);
  createControl(logoutButton, L"BUTTON", "退出", kButtonStyle, kLogoutCommand);
  createControl(membershipLabel, L"STATIC", "未登录", kBorderedLabelStyle);
  createLabel(providerLabel, "上游");
  createLabel(modelLabel, "模型");
  createControl(providerCombo, L"COMBOBOX", "", kComboStyle, kProviderComboCommand);
  createControl(modelCombo, L"COMBOBOX", "", kComboStyle, kModelComboCommand);
  createLabel(usageLabel, "订阅用量");
  HWND usage = createControl(usageList, L"LISTBOX", "", kChild | WS_BORDER | WS_VSCROLL);
  fillInitialUsage();
  return usage != nullptr;
}

// Controls 16 and 17: the banner, with the text of the built-in default or the cache.
bool mainWindow::createAdvertisementControls() {
  setUpAdvertisement();
  createControl(advertisementLabel, L"STATIC", currentAdvertisement_.labelText(), kBorderedLabelStyle);
  return createControl(advertisementButton, L"BUTTON", kAdvertisementButtonCaption, kButtonStyle,
                       kAdvertisementCommand) != nullptr;
}

// Controls 18 to 32: the external API panel, the action buttons, status, progress and version.
bool mainWindow::createApiAndStatusControls() {
  createLabel(apiBaseLabel, "API 接口");
  createControl(apiBaseEdit, L"EDIT", origins_.relay + "/v1", kEditStyle);
  createLabel(apiKeyLabel, "API Key（使用 Windows DPAPI 加密，仅保存在本机）");
  createControl(apiKeyEdit, L"EDIT", "", kPasswordStyle);
  createControl(fetchModelsButton, L"BUTTON", "获取模型", kButtonStyle, kFetchModelsCommand);
  createControl(saveLaunchButton, L"BUTTON", "保存并启动 Codex", kButtonStyle, kSaveLaunchCommand);
  createControl(nativeLaunchButton, L"BUTTON", "原生账号启动", kButtonStyle, kNativeLaunchCommand);
  createControl(updateButton, L"BUTTON", "检查Halcyra更新", kButtonStyle, kUpdateCommand);
  createLabel(modelsLabel, "API 返回的模型");
  createControl(modelsList, L"LISTBOX", "", kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY);
  createLabel(statusLabel, "运行状态");
  createControl(statusEdit, L"EDIT", "填写接口和 Key 后点击“获取模型”。", kStatusStyle);
  createLabel(progressLabel, "更新进度  0%");
  createControl(progressBar, PROGRESS_CLASSW, "", kChild | WS_BORDER);
  SendMessageW(control(progressBar), PBM_SETRANGE32, 0, 100);
  return createLabel(versionLabel, versionFooterText()) != nullptr;
}

// Every control but the progress bar shows text in the window's font.
void mainWindow::setFonts() const {
  for (HWND handle : controls_) {
    if (handle != control(progressBar)) SendMessageW(handle, WM_SETFONT, reinterpret_cast<WPARAM>(font_), 1);
  }
}

// The saved address, key and models; a key that cannot be decrypted leaves the field empty.
void mainWindow::fillFromSettings() {
  const appConfig& settings = loadedSettings();
  if (!settings.BaseURL.empty()) setText(control(apiBaseEdit), settings.BaseURL);
  if (auto key = decryptText(settings.EncryptedKey)) setText(control(apiKeyEdit), *key);
  if (!settings.Models.empty()) {
    panel_.loadSavedModels(settings.Models);
    fillModels(panel_.currentModels());
    setStatus(formatText("已载入上次保存的 %zu 个模型。", panel_.currentModels().size()));
  }
}

bool mainWindow::onCreate() {
  dpi_ = dpiOf(window_.load());
  ownFont_ = fontForDpi(dpi_);
  font_ = ownFont_ ? ownFont_.get() : stockFont();
  bool created = createAccountControls() && createAdvertisementControls() && createApiAndStatusControls();
  if (!created || std::ranges::find(controls_, nullptr) != controls_.end()) return false;
  layoutControls(scaled(kFirstClientWidth, dpi_), scaled(kFirstClientHeight, dpi_));
  setFonts();
  fillFromSettings();
  setAdvertisementVisibility(currentAdvertisement_.Enabled);
  setConnectionMode(true);
  startAdvertisementRefresh();
  return true;
}

void mainWindow::onDestroy() {
  stopActiveProxy();
  endBridgeLifetime();
  PostQuitMessage(0);
}

void mainWindow::onCommand(int id, int code) {
  switch (id) {
    case kFetchModelsCommand: return startFetch();
    case kSaveLaunchCommand: return startSaveAndLaunch();
    case kUpdateCommand: return startVarevoUpdate();
    case kAdvertisementCommand: return openAdvertisementDetails();
    case kRelayModeCommand: return setConnectionMode(true);
    case kApiModeCommand: return setConnectionMode(false);
    case kLoginCommand:
      if (code == BN_CLICKED) startAccountLogin();
      return;
    case kLogoutCommand:
      if (code == BN_CLICKED) logoutAccount();
      return;
    case kProviderComboCommand:
      if (code == CBN_SELCHANGE) loadSelectedProviderModels();
      return;
    case kUsernameCommand:
      return handleLoginPlaceholderFocus(loginField::username, code == EN_SETFOCUS, code == EN_KILLFOCUS);
    case kPasswordCommand:
      return handleLoginPlaceholderFocus(loginField::password, code == EN_SETFOCUS, code == EN_KILLFOCUS);
    case kNativeLaunchCommand: return startNativeLaunch();
    default: return;
  }
}

LRESULT mainWindow::fieldColours(HDC context) const {
  SetTextColor(context, kDarkTextColour);
  SetBkColor(context, kWhiteColour);
  return reinterpret_cast<LRESULT>(whiteBrush_.get());
}

LRESULT mainWindow::staticColours(HDC context, HWND handle) const {
  if (handle == control(advertisementLabel)) {
    SetTextColor(context, kGreenTextColour);
    SetBkColor(context, kBannerColour);
    return reinterpret_cast<LRESULT>(bannerBrush_.get());
  }
  bool green = handle == control(titleLabel) || handle == control(versionLabel);
  SetTextColor(context, green ? kGreenTextColour : kDarkTextColour);
  SetBkMode(context, TRANSPARENT);
  return reinterpret_cast<LRESULT>(windowBrush_.get());
}

void mainWindow::onGetMinMaxInfo(HWND window, MINMAXINFO& info) {
  UINT dpi = dpiOf(window);
  info.ptMinTrackSize = {scaled(kMinTrackWidth, dpi), scaled(kMinTrackHeight, dpi)};
}

// Moved to a monitor of another DPI: the font at the new DPI, the window at the rectangle that
// Windows suggests, and the controls laid out again for it.
void mainWindow::onDpiChanged(UINT dpi, const RECT& suggested) {
  auto previous = std::move(ownFont_);  // deleted once no control uses it
  dpi_ = dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
  ownFont_ = fontForDpi(dpi_);
  font_ = ownFont_ ? ownFont_.get() : stockFont();
  setFonts();
  HWND window = window_.load();
  SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  if (GetClientRect(window, &client)) layoutControls(client.right, client.bottom);
}

// Closing while Codex talks through the proxy cuts its conversation: ask first.
void mainWindow::onClose() {
  if (hasActiveProxy() && messageBoxResult(kCloseQuestion, MB_YESNO | MB_ICONWARNING) != IDYES) return;
  DestroyWindow(window_.load());
}

void mainWindow::layoutControls(int width, int height) {
  if (!control(titleLabel) || width < 1 || height < 1) return;
  lastClientWidth_ = width;
  lastClientHeight_ = height;
  windowLayout layout =
      calculateWindowLayoutForMode(width, height, currentAdvertisement_.Enabled, panel_.accountMode(), dpi_);
  for (const auto& [which, place] : kControlPlaces) {
    const windowRect& rect = layout.*place;
    HWND handle = control(which);
    if (!handle || !rect.placed()) continue;
    // A drop-down list's height includes its open list.
    int64_t movedHeight = which == providerCombo ? scaled(kProviderComboListHeight, dpi_)
                          : which == modelCombo  ? scaled(kModelComboListHeight, dpi_)
                                                 : rect.height;
    MoveWindow(handle, static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
               static_cast<int>(movedHeight), TRUE);
  }
}

// After a change of mode or banner: the last client size laid out again, once there is one.
void mainWindow::layoutAgain() {
  if (lastClientWidth_ > 0 && lastClientHeight_ > 0) layoutControls(lastClientWidth_, lastClientHeight_);
}

// Enter in a login field, on its first press and in the relay account mode, signs in.
bool mainWindow::isLoginEnter(const MSG& msg) const {
  constexpr LPARAM kRepeatBit = LPARAM(1) << 30;
  return msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && (msg.lParam & kRepeatBit) == 0 &&
         panel_.accountMode() && (msg.hwnd == control(usernameEdit) || msg.hwnd == control(passwordEdit));
}

void mainWindow::runMessageLoop() {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (isLoginEnter(msg)) {
      startAccountLogin();
      continue;
    }
    if (IsDialogMessageW(window_.load(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

int mainWindow::run() {
  loadSavedConfiguration(applicationDirectory(), origins_.relay);
  InitCommonControls();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  windowBrush_.reset(CreateSolidBrush(kWindowColour));
  whiteBrush_.reset(CreateSolidBrush(kWhiteColour));
  bannerBrush_.reset(CreateSolidBrush(kBannerColour));
  if (!windowBrush_ || !whiteBrush_ || !bannerBrush_) {
    errorBoxWithoutOwner("无法创建程序窗口。");
    return 1;
  }

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = windowBrush_.get();
  windowClass.lpszClassName = kWindowClassName;
  if (RegisterClassExW(&windowClass) == 0) {
    errorBoxWithoutOwner("无法注册程序窗口。");
    return 1;
  }
  auto title = utf16(kWindowTitle);
  UINT dpi = GetDpiForSystem();
  HWND window = CreateWindowExW(0, kWindowClassName, wideOrNull(title), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, scaled(kWindowWidth, dpi), scaled(kWindowHeight, dpi), nullptr, nullptr,
                                instance, this);
  if (!window) {
    errorBoxWithoutOwner("无法创建程序窗口。");
    return 1;
  }
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  showRestoredUpdateNotice();
  runMessageLoop();
  return 0;
}

int runVarevo(const serviceOrigins& origins) {
  if (runUpdateHelperIfRequested()) return 0;
  // This thread is the window thread for the life of the process; nothing moves it. Tasks that
  // nobody joins post to the window until the process ends, so it is never destroyed.
  auto* window = new mainWindow(origins);
  return window->run();
}

}  // namespace varevo
