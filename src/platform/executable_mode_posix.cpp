#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/executable_mode.h"
#include "platform/os_error.h"

namespace varevo::platform {

MaybeError makeOwnerExecutable(std::string_view path) {
  std::string native(path);
  if (native.find('\0') != std::string::npos) return pathError("chmod", path, EINVAL);
  if (::chmod(native.c_str(), 0700) != 0) return pathError("chmod", path, lastSystemError());
  return std::nullopt;
}

}  // namespace varevo::platform
