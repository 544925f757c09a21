#include "platform/shell.h"

#include "common/text.h"

namespace varevo::platform {

bool isOpenableLink(std::string_view target) {
  for (char c : target) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  for (std::string_view scheme : {"http://", "https://"}) {
    if (startsWithIgnoreCaseAscii(target, scheme) && target.size() > scheme.size()) return true;
  }
  return false;
}

}  // namespace varevo::platform
