// Windows: GetCurrentDirectoryW and SetCurrentDirectoryW.
#include <windows.h>

#include "platform/os_error.h"
#include "platform/wide_text_win32.h"
#include "platform/working_directory.h"

namespace varevo::platform {

Result<std::string> currentDirectory() {
  DWORD needed = GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return std::unexpected(operationError("GetCurrentDirectory", lastSystemError()));
  std::wstring buffer(needed, L'\0');
  DWORD length = GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return std::unexpected(operationError("GetCurrentDirectory", lastSystemError()));
  buffer.resize(length);
  return fromWide(buffer);
}

MaybeError changeCurrentDirectory(std::string_view path) {
  auto wide = toSystemWide("SetCurrentDirectory", path);
  if (!wide) return wide.error();
  if (!SetCurrentDirectoryW(wide->c_str())) return pathError("SetCurrentDirectory", path, lastSystemError());
  return std::nullopt;
}

}  // namespace varevo::platform
