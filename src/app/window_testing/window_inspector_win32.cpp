// window-inspector: drives and reads another process's Varevo window through window messages,
// for the window tests. Usage:
//   window-inspector PID COMMAND... runs the commands in order against the window of PID;
//   window-inspector --time-to-window EXE TIMEOUT_MS starts EXE and reports when its window shows.
// Controls are named by their creation index, 1 to 32. "list" and "wait-box" print one JSON
// document per line; a failed command prints {"error": ...} and ends with exit code 1.
#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "common/text.h"

namespace {

using namespace std::chrono_literals;
using varevo::Json;
using varevo::OrderedJson;
using clock_type = std::chrono::steady_clock;

constexpr wchar_t kWindowClass[] = L"HalcyraCodexVarevoWindow";
constexpr UINT kSendTimeoutMs = 10000;

std::string narrow(std::wstring_view text) {
  return varevo::utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

std::wstring widen(std::string_view text) {
  std::u16string wide = varevo::utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

struct failure {
  std::string message;
};

LRESULT sendTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  if (!SendMessageTimeoutW(window, message, wParam, lParam, SMTO_ABORTIFHUNG, kSendTimeoutMs, &result)) {
    throw failure{"the window did not answer message " + std::to_string(message)};
  }
  return static_cast<LRESULT>(result);
}

void postTo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!PostMessageW(window, message, wParam, lParam)) throw failure{"PostMessageW failed"};
}

// Top-level windows of the process with that class.
std::vector<HWND> topLevelWindows(DWORD processId, const wchar_t* className) {
  struct search {
    DWORD processId;
    const wchar_t* className;
    std::vector<HWND> found;
  } state{processId, className, {}};
  EnumWindows(
      [](HWND window, LPARAM context) -> BOOL {
        auto* s = reinterpret_cast<search*>(context);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t name[64] = {};
        GetClassNameW(window, name, 64);
        if (owner == s->processId && std::wcscmp(name, s->className) == 0 && IsWindowVisible(window)) {
          s->found.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&state));
  return state.found;
}

HWND findMainWindow(DWORD processId) {
  auto windows = topLevelWindows(processId, kWindowClass);
  return windows.empty() ? nullptr : windows.front();
}

HWND findMessageBox(DWORD processId) {
  auto boxes = topLevelWindows(processId, L"#32770");
  return boxes.empty() ? nullptr : boxes.front();
}

// Direct children in creation order.
std::vector<HWND> childControls(HWND parent) {
  std::vector<HWND> children;
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    children.push_back(child);
  }
  return children;
}

std::string className(HWND window) {
  wchar_t name[128] = {};
  GetClassNameW(window, name, 128);
  return narrow(name);
}

std::string windowText(HWND window) {
  auto length = static_cast<size_t>(sendTo(window, WM_GETTEXTLENGTH, 0, 0));
  std::wstring buffer(length + 1, L'\0');
  sendTo(window, WM_GETTEXT, length + 1, reinterpret_cast<LPARAM>(buffer.data()));
  buffer.resize(std::wcslen(buffer.c_str()));
  return narrow(buffer);
}

// The items of a list box or combo box, read with its count, length and text messages.
Json listItems(HWND control, UINT countMessage, UINT lengthMessage, UINT textMessage) {
  Json items = Json::array();
  auto count = sendTo(control, countMessage, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    auto length = sendTo(control, lengthMessage, static_cast<WPARAM>(i), 0);
    std::wstring buffer(static_cast<size_t>(std::max<LRESULT>(length, 0)) + 1, L'\0');
    sendTo(control, textMessage, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(buffer.data()));
    buffer.resize(std::wcslen(buffer.c_str()));
    items.push_back(narrow(buffer));
  }
  return items;
}

OrderedJson describeControl(HWND parent, HWND control, size_t index) {
  RECT rect{};
  GetWindowRect(control, &rect);
  MapWindowPoints(HWND_DESKTOP, parent, reinterpret_cast<POINT*>(&rect), 2);
  std::string kind = className(control);
  OrderedJson entry;
  entry["index"] = index;
  entry["class"] = kind;
  entry["text"] = windowText(control);
  entry["id"] = GetDlgCtrlID(control);
  entry["style"] = static_cast<uint32_t>(GetWindowLongW(control, GWL_STYLE));
  entry["exStyle"] = static_cast<uint32_t>(GetWindowLongW(control, GWL_EXSTYLE));
  entry["visible"] = IsWindowVisible(control) != FALSE;
  entry["enabled"] = IsWindowEnabled(control) != FALSE;
  entry["x"] = rect.left;
  entry["y"] = rect.top;
  entry["width"] = rect.right - rect.left;
  entry["height"] = rect.bottom - rect.top;
  if (varevo::equalsIgnoreCaseAscii(kind, "ListBox")) {
    entry["items"] = listItems(control, LB_GETCOUNT, LB_GETTEXTLEN, LB_GETTEXT);
    entry["selection"] = sendTo(control, LB_GETCURSEL, 0, 0);
  } else if (varevo::equalsIgnoreCaseAscii(kind, "ComboBox")) {
    entry["items"] = listItems(control, CB_GETCOUNT, CB_GETLBTEXTLEN, CB_GETLBTEXT);
    entry["selection"] = sendTo(control, CB_GETCURSEL, 0, 0);
  } else if (varevo::equalsIgnoreCaseAscii(kind, "Button")) {
    entry["checked"] = sendTo(control, BM_GETCHECK, 0, 0);
  } else if (varevo::equalsIgnoreCaseAscii(kind, PROGRESS_CLASSA)) {
    entry["position"] = sendTo(control, PBM_GETPOS, 0, 0);
  } else if (varevo::equalsIgnoreCaseAscii(kind, "Edit")) {
    entry["passwordChar"] = sendTo(control, EM_GETPASSWORDCHAR, 0, 0);
  }
  return entry;
}

OrderedJson describeWindow(HWND window) {
  RECT outer{}, client{};
  GetWindowRect(window, &outer);
  GetClientRect(window, &client);
  POINT clientOrigin{0, 0};
  ClientToScreen(window, &clientOrigin);
  OrderedJson description;
  description["window"] = {{"class", className(window)},
                           {"title", windowText(window)},
                           {"style", static_cast<uint32_t>(GetWindowLongW(window, GWL_STYLE))},
                           {"x", outer.left},
                           {"y", outer.top},
                           {"width", outer.right - outer.left},
                           {"height", outer.bottom - outer.top},
                           {"clientX", clientOrigin.x},
                           {"clientY", clientOrigin.y},
                           {"clientWidth", client.right},
                           {"clientHeight", client.bottom},
                           {"dpi", GetDpiForWindow(window)}};
  OrderedJson controls = OrderedJson::array();
  size_t index = 0;
  for (HWND control : childControls(window)) controls.push_back(describeControl(window, control, ++index));
  description["controls"] = std::move(controls);
  return description;
}

OrderedJson describeBox(HWND box) {
  OrderedJson texts = OrderedJson::array();
  OrderedJson buttons = OrderedJson::array();
  for (HWND child : childControls(box)) {
    std::string kind = className(child);
    if (varevo::equalsIgnoreCaseAscii(kind, "Button")) {
      buttons.push_back(GetDlgCtrlID(child));
    } else if (varevo::equalsIgnoreCaseAscii(kind, "Static")) {
      std::string text = windowText(child);
      if (!text.empty()) texts.push_back(text);
    }
  }
  OrderedJson description;
  description["box"] = {{"title", windowText(box)}, {"texts", texts}, {"buttons", buttons}};
  return description;
}

void print(const OrderedJson& document) {
  std::string line = document.dump(-1, ' ', false, OrderedJson::error_handler_t::replace) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// Polls `done` every few milliseconds until it holds or the time is up.
void waitUntil(std::chrono::milliseconds timeout, const std::string& what, const std::function<bool()>& done) {
  auto until = clock_type::now() + timeout;
  while (!done()) {
    if (clock_type::now() >= until) throw failure{"timed out waiting for " + what};
    std::this_thread::sleep_for(5ms);
  }
}

class session {
 public:
  session(DWORD processId, std::vector<std::string> arguments)
      : processId_(processId), arguments_(std::move(arguments)) {}

  void run() {
    while (next_ < arguments_.size()) runCommand(take());
  }

 private:
  std::string take() {
    if (next_ >= arguments_.size()) throw failure{"missing argument"};
    return arguments_[next_++];
  }
  long takeNumber() { return std::stol(take()); }
  std::chrono::milliseconds takeTimeout() { return std::chrono::milliseconds(takeNumber()); }

  HWND window() {
    if (!window_ || !IsWindow(window_)) window_ = findMainWindow(processId_);
    if (!window_) throw failure{"no window of process " + std::to_string(processId_)};
    return window_;
  }

  HWND control(long index) {
    auto controls = childControls(window());
    if (index < 1 || static_cast<size_t>(index) > controls.size()) throw failure{"no control " + std::to_string(index)};
    return controls[static_cast<size_t>(index) - 1];
  }

  HWND box() {
    HWND found = findMessageBox(processId_);
    if (!found) throw failure{"no message box"};
    return found;
  }

  void runCommand(const std::string& command) {
    if (command == "wait-window") {
      waitUntil(takeTimeout(), "the window", [&] { return findMainWindow(processId_) != nullptr; });
    } else if (command == "list") {
      print(describeWindow(window()));
    } else if (command == "click") {
      postTo(control(takeNumber()), BM_CLICK, 0, 0);
    } else if (command == "focus") {
      HWND target = control(takeNumber());
      postTo(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
      postTo(target, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    } else if (command == "settext") {
      HWND target = control(takeNumber());
      std::wstring text = widen(take());
      sendTo(target, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (command == "enter" || command == "enter-repeat") {
      LPARAM flags = 1 | (0x1C << 16) | (command == "enter-repeat" ? LPARAM(1) << 30 : 0);
      postTo(control(takeNumber()), WM_KEYDOWN, VK_RETURN, flags);
    } else if (command == "select") {
      HWND combo = control(takeNumber());
      sendTo(combo, CB_SETCURSEL, static_cast<WPARAM>(takeNumber()), 0);
      postTo(window(), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    } else if (command == "repaint") {
      // Paints the whole window now, from the window's own thread, before a screenshot.
      RedrawWindow(window(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    } else if (command == "terminate") {
      HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, processId_);
      if (!process || !TerminateProcess(process, 99)) throw failure{"TerminateProcess failed"};
      CloseHandle(process);
    } else if (command == "close") {
      postTo(window(), WM_CLOSE, 0, 0);
    } else if (command == "resize" || command == "resize-client") {
      int width = static_cast<int>(takeNumber());
      int height = static_cast<int>(takeNumber());
      resize(command == "resize-client", width, height);
    } else if (command == "wait-text" || command == "wait-text-equals") {
      HWND target = control(takeNumber());
      std::string part = take();
      bool whole = command == "wait-text-equals";
      waitUntil(takeTimeout(), "text " + part, [&] {
        std::string text = windowText(target);
        return whole ? text == part : text.find(part) != std::string::npos;
      });
    } else if (command == "wait-items") {
      waitForItems();
    } else if (command == "wait-visible" || command == "wait-enabled") {
      HWND target = control(takeNumber());
      bool wanted = takeNumber() != 0;
      bool visible = command == "wait-visible";
      waitUntil(takeTimeout(), command, [&] {
        return (visible ? IsWindowVisible(target) : IsWindowEnabled(target)) == (wanted ? TRUE : FALSE);
      });
    } else if (command == "wait-box") {
      waitUntil(takeTimeout(), "a message box", [&] { return findMessageBox(processId_) != nullptr; });
      print(describeBox(box()));
    } else if (command == "press-box") {
      HWND found = box();
      int id = static_cast<int>(takeNumber());
      postTo(found, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(found, id)));
    } else if (command == "wait-no-box") {
      waitUntil(takeTimeout(), "the message box to close", [&] { return findMessageBox(processId_) == nullptr; });
    } else {
      throw failure{"unknown command " + command};
    }
  }

  void waitForItems() {
    HWND target = control(takeNumber());
    long wanted = takeNumber();
    bool combo = varevo::equalsIgnoreCaseAscii(className(target), "ComboBox");
    waitUntil(takeTimeout(), std::to_string(wanted) + " items",
              [&] { return sendTo(target, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0) == wanted; });
  }

  // Sets the outer size, or the outer size that gives this client size.
  void resize(bool clientSize, int width, int height) {
    HWND target = window();
    if (clientSize) {
      RECT outer{}, client{};
      GetWindowRect(target, &outer);
      GetClientRect(target, &client);
      width += (outer.right - outer.left) - client.right;
      height += (outer.bottom - outer.top) - client.bottom;
    }
    if (!SetWindowPos(target, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE)) {
      throw failure{"SetWindowPos failed"};
    }
  }

  DWORD processId_;
  std::vector<std::string> arguments_;
  size_t next_ = 0;
  HWND window_ = nullptr;
};

// Starts the program and measures the time until its window is visible; then closes it.
void timeToWindow(const std::string& executable, std::chrono::milliseconds timeout) {
  std::wstring commandLine = L"\"" + widen(executable) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  auto begin = clock_type::now();
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    throw failure{"CreateProcessW failed"};
  }
  HWND window = nullptr;
  waitUntil(timeout, "the window", [&] { return (window = findMainWindow(started.dwProcessId)) != nullptr; });
  auto shown = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - begin);
  PostMessageW(window, WM_CLOSE, 0, 0);
  WaitForSingleObject(started.hProcess, static_cast<DWORD>(timeout.count()));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  OrderedJson result;
  result["milliseconds"] = shown.count();
  print(result);
}

}  // namespace

int main() {
  // Sizes and places in the window's own pixels, whatever its DPI.
  SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
  std::vector<std::string> arguments;
  int wideCount = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &wideCount);
  for (int i = 1; wide && i < wideCount; ++i) arguments.push_back(narrow(wide[i]));
  LocalFree(wide);
  try {
    if (arguments.size() == 3 && arguments[0] == "--time-to-window") {
      timeToWindow(arguments[1], std::chrono::milliseconds(std::stol(arguments[2])));
      return 0;
    }
    if (arguments.empty()) throw failure{"usage: window-inspector PID COMMAND..."};
    DWORD processId = static_cast<DWORD>(std::stoul(arguments[0]));
    session(processId, std::vector<std::string>(arguments.begin() + 1, arguments.end())).run();
    return 0;
  } catch (const failure& error) {
    print(OrderedJson{{"error", error.message}});
  } catch (const std::exception& error) {
    print(OrderedJson{{"error", error.what()}});
  }
  return 1;
}
