#include <windows.h>

#include <shellapi.h>

#include "platform/process_arguments.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

std::vector<std::string> processArguments() {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(fromWide(wide[i]));
  LocalFree(wide);
  return arguments;
}

}  // namespace varevo::platform
