#include "app/testing/unix_path.h"

#include "common/text.h"
#include "platform/environment.h"

namespace varevo::testing {

std::string unixPathOf(const std::string& path) {
#ifdef _WIN32
  std::string rest = path.size() > 3 ? path.substr(3) : std::string();
  for (char& c : rest) c = c == '\\' ? '/' : c;
  std::string drive = toLowerAscii(path.substr(0, 1));
  if (drive == "z") return "/" + rest;
  std::string prefix = platform::getEnvironment("WINEPREFIX");
  if (prefix.empty()) prefix = platform::getEnvironment("HOME") + "/.wine";
  return prefix + (drive == "c" ? "/drive_c/" : "/dosdevices/" + drive + ":/") + rest;
#else
  return path;
#endif
}

}  // namespace varevo::testing
