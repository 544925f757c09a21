// The operating system's error texts, composed the way every platform function reports them:
// "open /home/u/config.json: No such file or directory", with "does not exist" as notFound.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// errno on POSIX, GetLastError() on Windows.
using systemErrorCode = uint32_t;

// The system's own message for the code (strerror / FormatMessageW), without a line break.
std::string systemMessage(systemErrorCode code);
bool isNotFoundCode(systemErrorCode code);

// "operation path: message".
Error pathError(std::string_view operation, std::string_view path, systemErrorCode code);
// "operation: message".
Error operationError(std::string_view operation, systemErrorCode code);

// The error of the last failed system call (errno / GetLastError()).
systemErrorCode lastSystemError();

}  // namespace varevo::platform
