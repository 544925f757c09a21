// A stand-in for HalcyraCodexVarevo.exe in the replacement tests, built once per version. It
// starts the way the program does, with the update helper check. In place of the window, an
// ordinary start records "started <version> pid=<process id>" in "started.txt" beside the executable and
// then follows "request.txt" there, if present (it is consumed):
//   "schedule", staged path, new version, updates folder, SHA-256 (one per line): schedules its
//     own replacement, lingers a moment as the window would while closing, records "ended", ends;
// A file "fail-<version>" beside it makes a start record "failing" and end with exit code 3,
// as a build that cannot run would.
//   "hold": records "holding" and keeps running until "release.txt" appears beside it.
#include <chrono>
#include <thread>

#include "common/format.h"
#include "common/text.h"
#include "platform/files.h"
#include "platform/process_arguments.h"
#include "platform/processes.h"
#include "platform/environment.h"
#include "update/replacement_helper.h"
#include "update/restored_update_notice.h"

namespace {

using namespace varevo;

constexpr std::string_view kFixtureVersion = VAREVO_FIXTURE_VERSION;
constexpr auto kLinger = std::chrono::milliseconds(1500);
constexpr auto kLongestHold = std::chrono::seconds(120);

class fixtureFolder {
 public:
  fixtureFolder() : path_(platform::parentPath(platform::currentExecutablePath())) {}
  std::string file(std::string_view name) const { return platform::joinPath(path_, name); }
  void record(std::string_view line) const { (void)platform::appendFile(file("started.txt"), std::string(line) + "\n"); }

 private:
  std::string path_;
};

int scheduleReplacement(const fixtureFolder& folder, const std::vector<std::string>& lines) {
  if (lines.size() < 5) {
    folder.record("bad request");
    return 1;
  }
  auto failure = scheduleVarevoReplacement(lines[1], lines[4], lines[2], lines[3]);
  folder.record(failure ? "schedule failed: " + failure->message : "scheduled");
  std::this_thread::sleep_for(kLinger);
  folder.record("ended " + std::string(kFixtureVersion));
  return 0;
}

int hold(const fixtureFolder& folder) {
  folder.record("holding");
  auto deadline = std::chrono::steady_clock::now() + kLongestHold;
  while (!platform::fileExists(folder.file("release.txt")) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}

// What the program shows at start when an update did not take; its updates folder is found
// from LOCALAPPDATA, as the program finds it.
std::optional<std::string> restoredUpdateNotice() {
  std::string localData = platform::getEnvironment("LOCALAPPDATA");
  if (localData.empty()) return std::nullopt;
  return takeRestoredUpdateNotice(platform::joinPath(platform::joinPath(localData, "HalcyraCodexVarevo"), "updates"));
}

int ordinaryStart() {
  fixtureFolder folder;
  folder.record(formatText("started %s pid=%u", std::string(kFixtureVersion).c_str(), platform::currentProcessId()));
  if (auto notice = restoredUpdateNotice()) folder.record("notice " + replaceAll(*notice, "\n", " "));
  if (platform::fileExists(folder.file("fail-" + std::string(kFixtureVersion)))) {
    folder.record("failing");
    return 3;
  }
  auto request = platform::readFile(folder.file("request.txt"), 65536);
  if (!request) return 0;
  (void)platform::removeFile(folder.file("request.txt"));
  auto lines = splitString(*request, '\n');
  if (lines.front() == "schedule") return scheduleReplacement(folder, lines);
  if (lines.front() == "hold") return hold(folder);
  folder.record("bad request");
  return 1;
}

}  // namespace

int main() {
  if (runUpdateHelperIfRequested(platform::processArguments())) return 0;
  return ordinaryStart();
}
