#include "platform/os_error.h"

namespace varevo::platform {

namespace {

ErrorKind kindOf(systemErrorCode code) { return isNotFoundCode(code) ? ErrorKind::notFound : ErrorKind::other; }

}  // namespace

Error pathError(std::string_view operation, std::string_view path, systemErrorCode code) {
  std::string text(operation);
  text += ' ';
  text += path;
  text += ": ";
  text += systemMessage(code);
  return Error(std::move(text), kindOf(code));
}

Error operationError(std::string_view operation, systemErrorCode code) {
  std::string text(operation);
  text += ": ";
  text += systemMessage(code);
  return Error(std::move(text), kindOf(code));
}

}  // namespace varevo::platform
