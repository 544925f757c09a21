#include "common/log_body.h"

#include "common/text.h"

namespace varevo {

namespace {
constexpr size_t kMaxLoggedBodyBytes = 1200;
}

std::string safeLogBody(std::string_view bytes) {
  std::string text(trimSpace(bytes));
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (text.size() <= kMaxLoggedBodyBytes) return text;
  return std::string(cutBytesOnBoundary(text, kMaxLoggedBodyBytes)) + "…";
}

}  // namespace varevo
