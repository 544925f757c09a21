// A stand-in for Codex and for PowerShell in the tests. Beside its own executable it writes
// NAME.record (process id, working directory, LANG and one line per argument), prints NAME.out
// when present, exits with the number in NAME.exit, and keeps running while NAME.hold exists.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "common/format.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "platform/working_directory.h"

using namespace varevo;

int main(int argc, char** argv) {
  const std::string self = platform::currentExecutablePath();
  std::string record = formatText("pid=%u\n", platform::currentProcessId());
  record += "cwd=" + platform::currentDirectory().value_or("?") + "\n";
  auto lang = platform::lookupEnvironment("LANG");
  record += "lang=" + (lang ? *lang : std::string("(unset)")) + "\n";
  for (int i = 1; i < argc; ++i) record += std::string("arg=") + argv[i] + "\n";
  if (platform::replaceFile(self + ".record", record)) return 90;

  if (auto output = platform::readFile(self + ".out", 1 << 20)) {
    std::fwrite(output->data(), 1, output->size(), stdout);
    std::fflush(stdout);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (platform::fileExists(self + ".hold") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  auto status = platform::readFile(self + ".exit", 64);
  return status ? std::atoi(status->c_str()) : 0;
}
