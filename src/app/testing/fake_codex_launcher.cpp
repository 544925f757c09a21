// Codex.exe of the fake Codex installation in the Windows build. Wine starts Unix programs from
// CreateProcess, but hands the caller a thread handle that is left over on its stack, and closing
// it (as every caller does) closes an unrelated handle of the caller. So the program under test
// starts this Windows program, which runs the installation's shell script (Codex.sh beside it)
// with /bin/sh, passing on its arguments, and ends.
#include <string>
#include <vector>

#include "app/testing/unix_path.h"
#include "platform/processes.h"

int main(int argc, char** argv) {
  using namespace varevo;
  std::string self = platform::currentExecutablePath();
  std::string script = self.substr(0, self.size() - std::string(".exe").size()) + ".sh";
  platform::processOptions shell{.executable = "Z:\\bin\\sh", .arguments = {testing::unixPathOf(script)}};
  for (int i = 1; i < argc; ++i) shell.arguments.push_back(argv[i]);
  return platform::startProcess(shell) ? 0 : 1;
}
