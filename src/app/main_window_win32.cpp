// The main window: its class, its 32 controls, their layout and colours, the window procedure
// and the message loop.
#include <windows.h>

#include <commctrl.h>

#include "app/application_directory.h"
#include "app/bridge_lifetime.h"
#include "app/main_window.h"
#include "app/native_launch.h"
#include "app/save_and_launch.h"
#include "app/settings.h"
#include "app/update_hooks.h"
#include "app/version_footer.h"
#include "app/window_layout.h"
#include "app/window_state_win32.h"
#include "common/format.h"
#include "proxy/active_proxy.h"

namespace varevo {

namespace {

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

HWND createControl(HWND parent, const wchar_t* className, std::string_view text, DWORD style, int x, int y, int width,
                   int height, int id) {
  auto wide = utf16(text);
  return CreateWindowExW(0, className, wideOrNull(wide), style, x, y, width, height, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

HWND createLabel(HWND parent, std::string_view text, int x, int y, int width, int height, HFONT font) {
  HWND label = createControl(parent, L"STATIC", text, kChild, x, y, width, height, 0);
  SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), 1);
  return label;
}

// Controls 1 to 15: header, mode switch and the relay account panel.
void createAccountControls(HWND window, mainWindowState& s) {
  s.titleLabel = createLabel(window, kWindowTitle, 0, 0, 0, 0, s.font);
  s.subtitleLabel = createLabel(window, "Codex Varevo  ·  安全连接中转 API", 0, 0, 0, 0, s.font);
  s.relayModeRadio = createControl(window, L"BUTTON", "Halcyra账号", kRadioStyle, 0, 0, 0, 0, kRelayModeCommand);
  s.apiModeRadio = createControl(window, L"BUTTON", "外部 API", kRadioStyle, 0, 0, 0, 0, kApiModeCommand);
  SendMessageW(s.relayModeRadio, BM_SETCHECK, BST_CHECKED, 0);
  s.usernameEdit = createControl(window, L"EDIT", "", kEditStyle, 0, 0, 0, 0, kUsernameCommand);
  s.passwordEdit = createControl(window, L"EDIT", "", kPasswordStyle, 0, 0, 0, 0, kPasswordCommand);
  showLoginPlaceholder(s.usernameEdit);
  showLoginPlaceholder(s.passwordEdit);
  s.loginButton = createControl(window, L"BUTTON", "登录", kChild | WS_TABSTOP | BS_DEFPUSHBUTTON, 0, 0, 0, 0,
                                kLoginCommand);
  s.logoutButton = createControl(window, L"BUTTON", "退出", kButtonStyle, 0, 0, 0, 0, kLogoutCommand);
  s.membershipLabel = createControl(window, L"STATIC", "未登录", kBorderedLabelStyle, 0, 0, 0, 0, 0);
  s.providerLabel = createLabel(window, "上游", 0, 0, 0, 0, s.font);
  s.modelLabel = createLabel(window, "模型", 0, 0, 0, 0, s.font);
  s.providerCombo = createControl(window, L"COMBOBOX", "", kComboStyle, 0, 0, 0, 0, kProviderComboCommand);
  s.modelCombo = createControl(window, L"COMBOBOX", "", kComboStyle, 0, 0, 0, 0, kModelComboCommand);
  s.usageLabel = createLabel(window, "订阅用量", 0, 0, 0, 0, s.font);
  s.usageList = createControl(window, L"LISTBOX", "", kChild | WS_BORDER | WS_VSCROLL, 0, 0, 0, 0, 0);
  fillInitialUsage();
}

// Controls 16 and 17: the banner, with the text of the built-in default or the cache.
void createAdvertisementControls(HWND window, mainWindowState& s) {
  setUpAdvertisement();
  s.advertisementLabel = createControl(window, L"STATIC", s.currentAdvertisement.labelText(), kBorderedLabelStyle, 0, 0,
                                       0, 0, 0);
  s.advertisementButton = createControl(window, L"BUTTON", kAdvertisementButtonCaption, kButtonStyle, 0, 0, 0, 0,
                                        kAdvertisementCommand);
}

// Controls 18 to 32: the external API panel, the action buttons, status, progress and version.
void createApiAndStatusControls(HWND window, mainWindowState& s) {
  s.apiBaseLabel = createLabel(window, "API 接口", 0, 0, 0, 0, s.font);
  s.apiBaseEdit = createControl(window, L"EDIT", s.origins.relay + "/v1", kEditStyle, 0, 0, 0, 0, 0);
  s.apiKeyLabel = createLabel(window, "API Key（使用 Windows DPAPI 加密，仅保存在本机）", 0, 0, 0, 0, s.font);
  s.apiKeyEdit = createControl(window, L"EDIT", "", kPasswordStyle, 0, 0, 0, 0, 0);
  s.fetchModelsButton = createControl(window, L"BUTTON", "获取模型", kButtonStyle, 0, 0, 0, 0, kFetchModelsCommand);
  s.saveLaunchButton = createControl(window, L"BUTTON", "保存并启动 Codex", kButtonStyle, 0, 0, 0, 0, kSaveLaunchCommand);
  s.nativeLaunchButton = createControl(window, L"BUTTON", "原生账号启动", kButtonStyle, 0, 0, 0, 0, kNativeLaunchCommand);
  s.updateButton = createControl(window, L"BUTTON", "检查Halcyra更新", kButtonStyle, 0, 0, 0, 0, kUpdateCommand);
  s.modelsLabel = createLabel(window, "API 返回的模型", 0, 0, 0, 0, s.font);
  s.modelsList = createControl(window, L"LISTBOX", "", kChild | WS_BORDER | WS_VSCROLL | LBS_NOTIFY, 0, 0, 0, 0, 0);
  s.statusLabel = createLabel(window, "运行状态", 0, 0, 0, 0, s.font);
  s.statusEdit = createControl(window, L"EDIT", "填写接口和 Key 后点击“获取模型”。", kStatusStyle, 0, 0, 0, 0, 0);
  s.progressLabel = createLabel(window, "更新进度  0%", 0, 0, 0, 0, s.font);
  s.progressBar = createControl(window, PROGRESS_CLASSW, "", kChild | WS_BORDER, 0, 0, 0, 0, 0);
  SendMessageW(s.progressBar, PBM_SETRANGE32, 0, 100);
  s.versionLabel = createLabel(window, versionFooterText(), 0, 0, 0, 0, s.font);
}

int scaled(int length, UINT dpi) { return static_cast<int>(scaleForDpi(length, dpi)); }

UINT dpiOf(HWND window) {
  UINT dpi = GetDpiForWindow(window);
  return dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
}

// The default GUI font is made for the system's DPI; a window on a monitor of another DPI gets a
// copy of it at its own.
HFONT fontForDpi(UINT dpi) {
  auto stock = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  UINT systemDpi = GetDpiForSystem();
  LOGFONTW face{};
  if (dpi == systemDpi || systemDpi == 0 || GetObjectW(stock, sizeof(face), &face) == 0) return stock;
  face.lfHeight = MulDiv(face.lfHeight, static_cast<int>(dpi), static_cast<int>(systemDpi));
  HFONT font = CreateFontIndirectW(&face);
  return font ? font : stock;
}

void setLabelFonts(const mainWindowState& s) {
  for (HWND label : {s.titleLabel, s.subtitleLabel, s.providerLabel, s.modelLabel, s.usageLabel, s.apiBaseLabel,
                     s.apiKeyLabel, s.modelsLabel, s.statusLabel, s.progressLabel, s.versionLabel}) {
    SendMessageW(label, WM_SETFONT, reinterpret_cast<WPARAM>(s.font), 1);
  }
}

void setControlFonts(const mainWindowState& s) {
  for (HWND control : {s.relayModeRadio, s.apiModeRadio, s.usernameEdit, s.passwordEdit, s.loginButton, s.logoutButton,
                       s.membershipLabel, s.providerCombo, s.modelCombo, s.usageList, s.advertisementLabel,
                       s.advertisementButton, s.apiBaseEdit, s.apiKeyEdit, s.fetchModelsButton, s.saveLaunchButton,
                       s.nativeLaunchButton, s.updateButton, s.modelsList, s.statusEdit}) {
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(s.font), 1);
  }
}

// The saved address, key and models; a key that cannot be decrypted leaves the field empty.
void fillFromSettings(mainWindowState& s) {
  const appConfig& settings = loadedSettings();
  if (!settings.BaseURL.empty()) setText(s.apiBaseEdit, settings.BaseURL);
  if (auto key = decryptText(settings.EncryptedKey)) setText(s.apiKeyEdit, *key);
  if (!settings.Models.empty()) {
    s.currentModels = settings.Models;
    s.apiModels = settings.Models;
    fillModels(s.currentModels);
    setStatus(formatText("已载入上次保存的 %zu 个模型。", s.currentModels.size()));
  }
}

void createControls(HWND window) {
  mainWindowState& s = windowState();
  s.mainWindow = window;
  s.dpi = dpiOf(window);
  s.font = fontForDpi(s.dpi);
  createAccountControls(window, s);
  createAdvertisementControls(window, s);
  createApiAndStatusControls(window, s);
  layoutControls(scaled(kFirstClientWidth, s.dpi), scaled(kFirstClientHeight, s.dpi));
  setControlFonts(s);
  fillFromSettings(s);
  setAdvertisementVisibility(s.currentAdvertisement.Enabled);
  setConnectionMode(true);
  startAdvertisementRefresh();
}

void onCommand(int id, int code) {
  mainWindowState& s = windowState();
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
      return handleLoginPlaceholderFocus(s.usernameEdit, code == EN_SETFOCUS, code == EN_KILLFOCUS);
    case kPasswordCommand:
      return handleLoginPlaceholderFocus(s.passwordEdit, code == EN_SETFOCUS, code == EN_KILLFOCUS);
    case kNativeLaunchCommand: return startNativeLaunch();
    default: return;
  }
}

LRESULT fieldColours(HDC context) {
  SetTextColor(context, kDarkTextColour);
  SetBkColor(context, kWhiteColour);
  return reinterpret_cast<LRESULT>(windowState().whiteBrush);
}

LRESULT staticColours(HDC context, HWND control) {
  const mainWindowState& s = windowState();
  if (control == s.advertisementLabel) {
    SetTextColor(context, kGreenTextColour);
    SetBkColor(context, kBannerColour);
    return reinterpret_cast<LRESULT>(s.bannerBrush);
  }
  bool green = control == s.titleLabel || control == s.versionLabel;
  SetTextColor(context, green ? kGreenTextColour : kDarkTextColour);
  SetBkMode(context, TRANSPARENT);
  return reinterpret_cast<LRESULT>(s.windowBrush);
}

// Moved to a monitor of another DPI: the font at the new DPI, the window at the rectangle that
// Windows suggests, and the controls laid out again for it.
void onDpiChanged(HWND window, UINT dpi, const RECT& suggested) {
  mainWindowState& s = windowState();
  HFONT previous = s.font;
  s.dpi = dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
  s.font = fontForDpi(s.dpi);
  setLabelFonts(s);
  setControlFonts(s);
  if (previous != s.font && previous != GetStockObject(DEFAULT_GUI_FONT)) DeleteObject(previous);
  SetWindowPos(window, nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
               suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
  RECT client{};
  if (GetClientRect(window, &client)) layoutControls(client.right, client.bottom);
}

// Closing while Codex talks through the proxy cuts its conversation: ask first.
void onClose(HWND window) {
  if (hasActiveProxy() && messageBoxResult(kCloseQuestion, MB_YESNO | MB_ICONWARNING) != IDYES) return;
  DestroyWindow(window);
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      createControls(window);
      return 0;
    case WM_DESTROY:
      stopActiveProxy();
      endBridgeLifetime();
      PostQuitMessage(0);
      return 0;
    case WM_SIZE:
      layoutControls(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_CLOSE:
      onClose(window);
      return 0;
    case WM_GETMINMAXINFO: {
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      // Asked before WM_CREATE too, so the DPI comes from the window itself.
      UINT dpi = dpiOf(window);
      info->ptMinTrackSize = {scaled(kMinTrackWidth, dpi), scaled(kMinTrackHeight, dpi)};
      return 0;
    }
    case WM_DPICHANGED:
      onDpiChanged(window, HIWORD(wParam), *reinterpret_cast<const RECT*>(lParam));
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
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

// Enter in a login field, on its first press and in the relay account mode, signs in.
bool isLoginEnter(const MSG& msg) {
  const mainWindowState& s = windowState();
  constexpr LPARAM kRepeatBit = LPARAM(1) << 30;
  return msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN && (msg.lParam & kRepeatBit) == 0 && s.accountMode &&
         (msg.hwnd == s.usernameEdit || msg.hwnd == s.passwordEdit);
}

void runMessageLoop() {
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (isLoginEnter(msg)) {
      startAccountLogin();
      continue;
    }
    if (IsDialogMessageW(windowState().mainWindow.load(), &msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

void errorBoxWithoutOwner(std::string_view text) {
  auto title = utf16(kWindowTitle);
  MessageBoxW(nullptr, wideOrNull(utf16(text)), wideOrNull(title), MB_ICONERROR);
}

}  // namespace

mainWindowState& windowState() {
  static mainWindowState state;
  return state;
}

void layoutControls(int width, int height) {
  mainWindowState& s = windowState();
  if (!s.titleLabel || width < 1 || height < 1) return;
  s.lastClientWidth = width;
  s.lastClientHeight = height;
  windowLayout layout =
      calculateWindowLayoutForMode(width, height, s.currentAdvertisement.Enabled, s.accountMode, s.dpi);
  const std::pair<HWND, const windowRect&> entries[] = {
      {s.titleLabel, layout.titleLabel},
      {s.subtitleLabel, layout.subtitleLabel},
      {s.relayModeRadio, layout.relayModeRadio},
      {s.apiModeRadio, layout.apiModeRadio},
      {s.advertisementLabel, layout.advertisementLabel},
      {s.advertisementButton, layout.advertisementButton},
      {s.apiBaseLabel, layout.apiBaseLabel},
      {s.apiBaseEdit, layout.apiBaseEdit},
      {s.apiKeyLabel, layout.apiKeyLabel},
      {s.apiKeyEdit, layout.apiKeyEdit},
      {s.fetchModelsButton, layout.fetchModelsButton},
      {s.saveLaunchButton, layout.saveLaunchButton},
      {s.nativeLaunchButton, layout.nativeLaunchButton},
      {s.updateButton, layout.updateButton},
      {s.modelsLabel, layout.modelsLabel},
      {s.modelsList, layout.modelsList},
      {s.usernameEdit, layout.usernameEdit},
      {s.passwordEdit, layout.passwordEdit},
      {s.loginButton, layout.loginButton},
      {s.logoutButton, layout.logoutButton},
      {s.membershipLabel, layout.membershipLabel},
      {s.providerLabel, layout.providerLabel},
      {s.providerCombo, layout.providerCombo},
      {s.modelLabel, layout.modelLabel},
      {s.modelCombo, layout.modelCombo},
      {s.usageLabel, layout.usageLabel},
      {s.usageList, layout.usageList},
      {s.statusLabel, layout.statusLabel},
      {s.statusEdit, layout.statusEdit},
      {s.progressLabel, layout.progressLabel},
      {s.progressBar, layout.progressBar},
      {s.versionLabel, layout.versionLabel},
  };
  for (const auto& [handle, rect] : entries) {
    if (!handle || !rect.placed()) continue;
    // A drop-down list's height includes its open list.
    int64_t movedHeight = handle == s.providerCombo ? scaled(kProviderComboListHeight, s.dpi)
                          : handle == s.modelCombo  ? scaled(kModelComboListHeight, s.dpi)
                                                    : rect.height;
    MoveWindow(handle, static_cast<int>(rect.x), static_cast<int>(rect.y), static_cast<int>(rect.width),
               static_cast<int>(movedHeight), TRUE);
  }
}

int runVarevo(const serviceOrigins& origins) {
  if (runUpdateHelperIfRequested()) return 0;
  // This thread is the window thread for the life of the process; nothing moves it.
  mainWindowState& s = windowState();
  s.origins = origins;
  loadSavedConfiguration(applicationDirectory(), s.origins.relay);
  InitCommonControls();
  HINSTANCE instance = GetModuleHandleW(nullptr);
  s.windowBrush = CreateSolidBrush(kWindowColour);
  s.whiteBrush = CreateSolidBrush(kWhiteColour);
  s.bannerBrush = CreateSolidBrush(kBannerColour);

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = windowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = s.windowBrush;
  windowClass.lpszClassName = kWindowClassName;
  if (RegisterClassExW(&windowClass) == 0) {
    errorBoxWithoutOwner("无法注册程序窗口。");
    return 1;
  }
  auto title = utf16(kWindowTitle);
  UINT dpi = GetDpiForSystem();
  HWND window = CreateWindowExW(0, kWindowClassName, wideOrNull(title), WS_OVERLAPPEDWINDOW | WS_VISIBLE, CW_USEDEFAULT,
                                CW_USEDEFAULT, scaled(kWindowWidth, dpi), scaled(kWindowHeight, dpi), nullptr, nullptr,
                                instance, nullptr);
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

}  // namespace varevo
