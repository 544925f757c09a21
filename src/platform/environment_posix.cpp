// POSIX environment and folders, following the XDG base directory rules for configuration.
#include <cstdlib>

#include "platform/environment.h"
#include "platform/os_error.h"

namespace varevo::platform {

namespace {

bool isValidName(std::string_view name) {
  return !name.empty() && name.find('=') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::optional<std::string> lookupEnvironment(std::string_view name) {
  if (!isValidName(name)) return std::nullopt;
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

MaybeError setEnvironment(std::string_view name, std::string_view value) {
  if (!isValidName(name) || value.find('\0') != std::string_view::npos) {
    return pathError("setenv", name, EINVAL);
  }
  if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0) {
    return pathError("setenv", name, lastSystemError());
  }
  return std::nullopt;
}

std::string tempDirectory() {
  std::string folder = getEnvironment("TMPDIR");
  if (folder.empty()) folder = "/tmp";
  return withoutTrailingSlashes(std::move(folder));
}

Result<std::string> homeDirectory() {
  std::string home = getEnvironment("HOME");
  if (home.empty()) return fail("$HOME is not defined");
  return home;
}

Result<std::string> userConfigDirectory() {
  std::string folder = getEnvironment("XDG_CONFIG_HOME");
  if (!folder.empty()) {
    if (folder.front() != '/') return fail("path in $XDG_CONFIG_HOME is relative");
    return withoutTrailingSlashes(std::move(folder));
  }
  std::string home = getEnvironment("HOME");
  if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
  return withoutTrailingSlashes(std::move(home)) + "/.config";
}

}  // namespace varevo::platform
