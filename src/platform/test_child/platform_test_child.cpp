// A small program that the process tests start, reporting what it was started with.
//   platform_test_child record FILE ARGS...  writes the working directory, VAREVO_CHILD_VALUE,
//                                            VAREVO_CHILD_REMOVED and each ARG to FILE, one a line
//   platform_test_child print TEXT CODE      writes TEXT to standard output, exits with CODE
//   platform_test_child big BYTES            writes BYTES times "x" to standard output
//   platform_test_child sleep MS             sleeps, then exits with 0
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "common/text.h"
#endif

namespace {

// The arguments as the system's own parser reads them (CommandLineToArgvW on Windows), in UTF-8.
std::vector<std::string> argumentsOf(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    std::wstring_view argument = wide[i];
    out.push_back(varevo::utf16ToUtf8(std::u16string(argument.begin(), argument.end())));
  }
  LocalFree(wide);
  _setmode(_fileno(stdout), _O_BINARY);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

std::string variableLine(const char* label, const char* name) {
  auto value = varevo::platform::lookupEnvironment(name);
  return std::string(label) + (value ? "=" + *value : " unset") + "\n";
}

int record(const std::vector<std::string>& arguments) {
  auto cwd = std::filesystem::current_path().u8string();
  std::string report = "cwd=" + std::string(cwd.begin(), cwd.end()) + "\n";
  report += variableLine("value", "VAREVO_CHILD_VALUE");
  report += variableLine("removed", "VAREVO_CHILD_REMOVED");
  for (size_t i = 3; i < arguments.size(); ++i) report += "arg=" + arguments[i] + "\n";
  return varevo::platform::writeFile(arguments[2], report) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> arguments = argumentsOf(argc, argv);
  std::string mode = arguments.size() > 1 ? arguments[1] : "";
  if (mode == "record" && arguments.size() > 2) return record(arguments);
  if (mode == "print" && arguments.size() > 3) {
    std::fwrite(arguments[2].data(), 1, arguments[2].size(), stdout);
    return std::atoi(arguments[3].c_str());
  }
  if (mode == "big" && arguments.size() > 2) {
    std::string chunk(4096, 'x');
    for (long left = std::atol(arguments[2].c_str()); left > 0; left -= 4096) {
      std::fwrite(chunk.data(), 1, static_cast<size_t>(std::min<long>(left, 4096)), stdout);
    }
    return 0;
  }
  if (mode == "sleep" && arguments.size() > 2) {
    std::this_thread::sleep_for(std::chrono::milliseconds(std::atol(arguments[2].c_str())));
    return 0;
  }
  std::fputs("unknown mode\n", stderr);
  return 2;
}
