#include "common/log_field.h"

#include "common/format.h"
#include "common/text.h"

namespace varevo {

std::string logField(std::string_view value) {
  std::string out(value.size() <= kMaxLogFieldBytes ? value : cutBytesOnBoundary(value, kMaxLogFieldBytes));
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  if (value.size() > kMaxLogFieldBytes) out += formatText("…(cut, %zu bytes)", value.size());
  return out;
}

}  // namespace varevo
