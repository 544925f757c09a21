// Windows shell: ShellExecuteW with the "open" verb.
#include <windows.h>

#include <shellapi.h>

#include "platform/os_error.h"
#include "platform/shell.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

MaybeError shellOpen(std::string_view target) {
  if (!isOpenableLink(target)) return Error("open " + std::string(target) + ": not an http or https address");
  std::wstring wide = toWide(target);
  SetLastError(ERROR_SUCCESS);
  auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOW));
  if (result > 32) return std::nullopt;
  DWORD error = GetLastError();
  return pathError("open", target, error != ERROR_SUCCESS ? error : static_cast<DWORD>(result));
}

}  // namespace varevo::platform
