#include <cerrno>
#include <cstring>

#include "platform/os_error.h"

namespace varevo::platform {

std::string systemMessage(systemErrorCode code) {
  char buffer[256];
  // GNU strerror_r returns the text, which may or may not live in the buffer.
  return strerror_r(static_cast<int>(code), buffer, sizeof buffer);
}

bool isNotFoundCode(systemErrorCode code) { return code == ENOENT || code == ENOTDIR; }

systemErrorCode lastSystemError() { return static_cast<systemErrorCode>(errno); }

}  // namespace varevo::platform
