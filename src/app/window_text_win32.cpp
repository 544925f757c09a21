// Texts in and out of controls, and the program's message boxes.
#include "app/main_window_win32.h"

#include "common/text.h"

namespace varevo {

std::optional<std::wstring> utf16(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  std::u16string wide = utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

void setText(HWND handle, std::string_view text) { SetWindowTextW(handle, wideOrNull(utf16(text))); }

std::string getText(HWND handle) {
  int length = GetWindowTextLengthW(handle);
  if (length <= 0) return {};
  std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
  int copied = GetWindowTextW(handle, buffer.data(), length + 1);
  buffer.resize(static_cast<size_t>(std::max(copied, 0)));
  buffer.resize(std::wcslen(buffer.c_str()));
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buffer.data()), buffer.size()));
}

int mainWindow::messageBoxResult(std::string_view text, UINT flags) const {
  auto title = utf16(kWindowTitle);
  return MessageBoxW(window_.load(), wideOrNull(utf16(text)), wideOrNull(title), flags);
}

}  // namespace varevo
