// Windows environment through the process's own block (GetEnvironmentVariableW), so values set
// here are what child processes inherit; folders from the user's profile variables.
#include <windows.h>

#include "platform/environment.h"
#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

namespace {

bool isValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string withoutTrailingSeparators(std::string path) {
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> lookupEnvironment(std::string_view name) {
  if (!isValidName(name)) return std::nullopt;
  std::wstring wideName = toWide(name);
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (length < value.size()) {
      value.resize(length);
      return fromWide(value);
    }
    value.resize(length);
  }
}

MaybeError setEnvironment(std::string_view name, std::string_view value) {
  if (!isValidName(name) || value.find('\0') != std::string_view::npos) {
    return pathError("setenv", name, ERROR_INVALID_PARAMETER);
  }
  if (!SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str())) {
    return pathError("setenv", name, GetLastError());
  }
  return std::nullopt;
}

std::string tempDirectory() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH + 1) return "C:\\Windows\\Temp";
  return withoutTrailingSeparators(fromWide(std::wstring_view(buffer, length)));
}

Result<std::string> homeDirectory() {
  std::string home = getEnvironment("USERPROFILE");
  if (home.empty()) return fail("%userprofile% is not defined");
  return home;
}

Result<std::string> userConfigDirectory() {
  std::string folder = getEnvironment("APPDATA");
  if (folder.empty()) return fail("%AppData% is not defined");
  return folder;
}

}  // namespace varevo::platform
