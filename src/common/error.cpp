#include "common/error.h"

namespace varevo {

Error wrapError(std::string_view format, const Error& cause) {
  std::string text(format);
  if (auto at = text.find("%w"); at != std::string::npos) {
    text.replace(at, 2, cause.message);
  } else {
    text += cause.message;
  }
  return Error(std::move(text), cause.kind);
}

}  // namespace varevo
