// UTF-8 and the UTF-16 that Windows' wide-character functions take, for the Windows twins.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "common/error.h"
#include "common/text.h"
#include "platform/os_error.h"

namespace varevo::platform {

inline std::wstring toWide(std::string_view text) {
  std::u16string wide = utf8ToUtf16(text);
  return std::wstring(wide.begin(), wide.end());
}

inline std::string fromWide(std::wstring_view text) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text.data()), text.size()));
}

// A path or argument for a wide-character call; one with a NUL would be cut short there.
inline Result<std::wstring> toSystemWide(std::string_view operation, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) {
    return std::unexpected(pathError(operation, text, ERROR_INVALID_NAME));
  }
  return toWide(text);
}

}  // namespace varevo::platform
