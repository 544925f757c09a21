// POSIX: getcwd and chdir.
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"
#include "platform/working_directory.h"

namespace varevo::platform {

Result<std::string> currentDirectory() {
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return std::unexpected(operationError("getcwd", lastSystemError()));
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

MaybeError changeCurrentDirectory(std::string_view path) {
  std::string native(path);
  if (native.find('\0') != std::string::npos) return pathError("chdir", path, EINVAL);
  if (::chdir(native.c_str()) != 0) return pathError("chdir", path, lastSystemError());
  return std::nullopt;
}

}  // namespace varevo::platform
