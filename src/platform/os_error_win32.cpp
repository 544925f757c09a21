// Windows error texts from FormatMessageW, in the system's language.
#include <windows.h>

#include "common/format.h"
#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

std::string systemMessage(systemErrorCode code) {
  wchar_t* buffer = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return formatText("Windows error %lu", static_cast<unsigned long>(code));
  std::wstring_view text(buffer, length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string out = fromWide(text);
  LocalFree(buffer);
  return out;
}

bool isNotFoundCode(systemErrorCode code) {
  return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND || code == ERROR_INVALID_DRIVE;
}

systemErrorCode lastSystemError() { return GetLastError(); }

}  // namespace varevo::platform
