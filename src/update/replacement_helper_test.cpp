#include "update/replacement_helper.h"

#include <chrono>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/executable_mode.h"
#include "platform/files.h"
#include "platform/processes.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

#ifdef _WIN32
constexpr std::string_view kExecutableSuffix = ".exe";
#else
constexpr std::string_view kExecutableSuffix = "";
#endif

// The two builds of the stand-in program beside this test.
std::string fixtureBuild(std::string_view name) {
  return platform::joinPath(platform::parentPath(platform::currentExecutablePath()),
                            "update_fixture_" + std::string(name) + std::string(kExecutableSuffix));
}

TEST(HelperArguments, PairsFromTheSecondArgumentOn) {
  auto values = readHelperArguments({"--parent", "12", "--current", "C:\\a b\\x.exe", "--staged", "s", "--sha256", "h", "--backup",
                                     "b", "--log", "l", "--other", "o", "--current", "later wins", "--staged"});
  EXPECT_EQ(values.parent, "12");
  EXPECT_EQ(values.current, "later wins");
  EXPECT_EQ(values.staged, "s");
  EXPECT_EQ(values.sha256, "h");
  EXPECT_EQ(values.backup, "b");
  EXPECT_EQ(values.log, "l");
  EXPECT_EQ(readHelperArguments({"--log"}).log, "");

  const std::vector<std::pair<std::string, uint32_t>> ids = {
      {"4242", 4242}, {"4294967295", 4294967295u}, {"4294967296", 0}, {"", 0}, {"abc", 0},
      {"-1", 0},      {"+5", 0},                   {" 5", 0},         {"5x", 0}};
  for (const auto& [text, id] : ids) EXPECT_EQ(parseProcessId(text), id) << text;
}

TEST(HelperArguments, OnlyAFirstApplyUpdateMakesAHelper) {
  EXPECT_FALSE(runUpdateHelperIfRequested({}));
  EXPECT_FALSE(runUpdateHelperIfRequested({"--parent", "1", "--apply-update"}));
  EXPECT_FALSE(runUpdateHelperIfRequested({"--Apply-Update"}));
  EXPECT_FALSE(runUpdateHelperIfRequested({"apply-update"}));
}

TEST(HelperArguments, TheCommandLineTheVarevoGivesItsHelper) {
  auto plan = planVarevoReplacement("C:\\Apps\\HalcyraCodexVarevo.exe", 77, "U\\HalcyraCodexVarevo-v1.6.0.exe",
                                    "ab12", "1.6.0", "U");
  EXPECT_EQ(plan.helper, platform::joinPath("U", "HalcyraVarevoUpdater-v1.6.0.exe"));
  EXPECT_EQ(plan.backup, platform::joinPath("U", "HalcyraCodexVarevo-v1.5.1.backup.exe"));
  EXPECT_EQ(plan.log, platform::joinPath("U", "update-v1.6.0.log"));
  std::vector<std::string> arguments = helperCommandArguments(plan);
  EXPECT_EQ(arguments, (std::vector<std::string>{"--apply-update", "--parent", "77", "--current",
                                                 "C:\\Apps\\HalcyraCodexVarevo.exe", "--staged",
                                                 "U\\HalcyraCodexVarevo-v1.6.0.exe", "--sha256", "ab12", "--backup",
                                                 plan.backup, "--log",
                                                 plan.log}));
  auto values = readHelperArguments(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  EXPECT_EQ(parseProcessId(values.parent), 77u);
  EXPECT_EQ(values.current, plan.current);
  EXPECT_EQ(helperLogLine("2025-03-01T14:05:09+08:00", "replace successful"),
            "2025-03-01T14:05:09+08:00 replace successful\r\n");
}

// An installed Varevo (the old build) in a folder of its own, an updates folder with the new
// build staged, and what the programs and the helper leave there.
class Replacement : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(copyFile(fixtureBuild("old"), current_));
    ASSERT_FALSE(copyFile(fixtureBuild("new"), staged_));
    ASSERT_FALSE(platform::makeOwnerExecutable(current_));
  }

  void TearDown() override {
    // Every program started from here has ended before the folder goes.
    for (const auto& line : startedLines()) {
      if (auto pid = line.find(" pid="); pid != std::string::npos) {
        platform::waitForProcessExit(parseProcessId(line.substr(pid + 5)), 60s);
      }
    }
    waitUntilRemoved(platform::joinPath(updates_, "HalcyraVarevoUpdater-v9.9.9.exe"));
  }

  void request(const std::vector<std::string>& lines) {
    ASSERT_FALSE(platform::writeFile(platform::joinPath(app_, "request.txt"), joinStrings(lines, "\n")));
  }

  // The old build starts with the application folder under the test's folder.
  void startOld(bool waitForEnd = true) {
    platform::processOptions options;
    options.executable = current_;
    options.environment = {{"LOCALAPPDATA", folder_.file("AppData")}};
    auto started = platform::startProcess(options);
    ASSERT_TRUE(started.has_value()) << started.error().message;
    if (waitForEnd) {
      ASSERT_TRUE(started->waitFor(60s).has_value());
    }
  }

  std::vector<std::string> startedLines() const {
    auto text = platform::readFile(platform::joinPath(app_, "started.txt"), 1 << 20);
    if (!text) return {};
    auto lines = splitString(*text, '\n');
    if (!lines.empty() && lines.back().empty()) lines.pop_back();
    return lines;
  }

  // "started.txt" with "started VERSION pid=ID" read as VERSION.
  std::vector<std::string> startedVersions() const {
    std::vector<std::string> out;
    for (const auto& line : startedLines()) {
      auto pid = line.find(" pid=");
      out.push_back(line.starts_with("started ") && pid != std::string::npos ? line.substr(8, pid - 8) : line);
    }
    return out;
  }

  // The helper log's messages, each line checked to be "time message" with CR LF.
  std::vector<std::string> logMessages() const {
    auto text = platform::readFile(log_, 1 << 20);
    if (!text) return {};
    static const std::regex line(R"((\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(?:Z|[+-]\d\d:\d\d)) ([^\r\n]*)\r\n)");
    std::vector<std::string> messages;
    std::string rest = *text;
    std::smatch match;
    while (std::regex_search(rest, match, line, std::regex_constants::match_continuous)) {
      messages.push_back(match[2]);
      rest = match.suffix();
    }
    EXPECT_EQ(rest, "") << "not a log line";
    return messages;
  }

  // Polls, with a generous deadline, until the condition holds.
  template <class Condition>
  bool eventually(Condition condition) {
    auto deadline = std::chrono::steady_clock::now() + 90s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }

  bool logEndsWithRestart() {
    return eventually([&] {
      auto messages = logMessages();
      return !messages.empty() && messages.back().starts_with("restart ");
    });
  }

  // A running program cannot be removed on Windows: this also waits for the helper to end.
  void waitUntilRemoved(const std::string& path) {
    if (!platform::fileExists(path)) return;
    EXPECT_TRUE(eventually([&] { return !platform::removeFile(path); })) << path;
  }

  std::string stagedSHA() const { return hexEncode(platform::sha256(contentOf(staged_))); }

  std::string contentOf(const std::string& path) const { return platform::readFile(path, 64 << 20).value_or(""); }

  testing::temporaryFolder folder_;
  std::string app_ = folder_.file("Halcyra");
  std::string updates_ = folder_.file("AppData/HalcyraCodexVarevo/updates");
  std::string current_ = platform::joinPath(app_, "HalcyraCodexVarevo" + std::string(kExecutableSuffix));
  std::string staged_ = platform::joinPath(updates_, "HalcyraCodexVarevo-v9.9.9.exe");
  std::string backup_ = platform::joinPath(updates_, "HalcyraCodexVarevo-v1.5.1.backup.exe");
  std::string log_ = platform::joinPath(updates_, "update-v9.9.9.log");
};

TEST_F(Replacement, TheRunningVarevoIsReplacedAndTheNewBuildStarts) {
  request({"schedule", staged_, "9.9.9", updates_, stagedSHA()});
  startOld();
  ASSERT_TRUE(logEndsWithRestart()) << contentOf(log_);
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 4; }));

  // The helper waited for the old build to end before it touched anything.
  EXPECT_EQ(startedVersions(), (std::vector<std::string>{"1.5.1", "scheduled", "ended 1.5.1", "9.9.9"}));
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"installing staged=" + staged_ + " current=" + current_,
                                                     "replace successful", "restart successful"}));
  EXPECT_EQ(contentOf(current_), contentOf(fixtureBuild("new")));
  EXPECT_EQ(contentOf(backup_), contentOf(fixtureBuild("old")));
  EXPECT_EQ(contentOf(platform::joinPath(updates_, "HalcyraVarevoUpdater-v9.9.9.exe")), contentOf(fixtureBuild("old")));
  EXPECT_FALSE(platform::fileExists(staged_));
  EXPECT_FALSE(platform::fileExists(current_ + ".new"));
}

// The Windows program's own entry runs the helper before any window: its copy, started the way
// the Varevo starts it, replaces the program with the new build and restarts it.
TEST_F(Replacement, TheProgramRunsAsItsOwnHelper) {
  std::string program = platform::joinPath(
      platform::parentPath(platform::parentPath(platform::currentExecutablePath())), "app/HalcyraCodexVarevo.exe");
  if (!platform::fileExists(program)) GTEST_SKIP() << "HalcyraCodexVarevo.exe is not built here";
  ASSERT_FALSE(copyFile(program, current_));
  ASSERT_FALSE(startReplacementHelper(planVarevoReplacement(current_, 0, staged_, stagedSHA(), "9.9.9", updates_)));
  ASSERT_TRUE(logEndsWithRestart()) << contentOf(log_);
  ASSERT_TRUE(eventually([&] { return !startedVersions().empty(); }));
  EXPECT_EQ(startedVersions(), std::vector<std::string>{"9.9.9"});
  EXPECT_EQ(logMessages(), (std::vector<std::string>{"installing staged=" + staged_ + " current=" + current_,
                                                     "replace successful", "restart successful"}));
  EXPECT_EQ(contentOf(backup_), contentOf(program));
  EXPECT_EQ(contentOf(current_), contentOf(fixtureBuild("new")));
}

TEST_F(Replacement, AFailedStepRestartsTheOldBuildAndTheLogAccumulates) {
  // The staged file is missing.
  request({"schedule", staged_ + ".missing", "9.9.9", updates_, stagedSHA()});
  startOld();
  ASSERT_TRUE(logEndsWithRestart()) << contentOf(log_);
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 5; }));
  auto versions = startedVersions();
  EXPECT_EQ(std::vector<std::string>(versions.begin(), versions.begin() + 4),
            (std::vector<std::string>{"1.5.1", "scheduled", "ended 1.5.1", "1.5.1"}));
  auto messages = logMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("staged file check failed: ")) << messages[1];
  EXPECT_TRUE(messages[2].starts_with("restart successful pid=")) << messages[2];
  EXPECT_EQ(contentOf(current_), contentOf(fixtureBuild("old")));
  EXPECT_FALSE(platform::fileExists(backup_));

  // The backup cannot be written: a folder stands in its way.
  waitUntilRemoved(platform::joinPath(updates_, "HalcyraVarevoUpdater-v9.9.9.exe"));
  ASSERT_FALSE(platform::createDirectories(backup_));
  request({"schedule", staged_, "9.9.9", updates_, stagedSHA()});
  startOld();
  ASSERT_TRUE(eventually([&] { return logMessages().size() >= 6 && startedVersions().size() >= 10; }));
  messages = logMessages();
  EXPECT_TRUE(messages[4].starts_with("backup failed: ")) << messages[4];
  EXPECT_TRUE(messages[5].starts_with("restart successful pid=")) << messages[5];
  versions = startedVersions();
  EXPECT_EQ(versions[8], "1.5.1");
  EXPECT_TRUE(versions[9].starts_with("notice 更新没有完成，当前仍是之前的版本 v1.5.1。 原因：无法备份当前版本（")) << versions[9];
  EXPECT_EQ(contentOf(current_), contentOf(fixtureBuild("old")));
  EXPECT_TRUE(platform::fileExists(staged_));
}

TEST_F(Replacement, AStagedFileChangedAfterTheDownloadIsRefused) {
  std::string sha = stagedSHA();
  ASSERT_FALSE(platform::appendFile(staged_, "tampered"));
  request({"schedule", staged_, "9.9.9", updates_, sha});
  startOld();
  ASSERT_TRUE(logEndsWithRestart()) << contentOf(log_);
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 5; }));
  auto versions = startedVersions();
  EXPECT_EQ(std::vector<std::string>(versions.begin(), versions.begin() + 4),
            (std::vector<std::string>{"1.5.1", "scheduled", "ended 1.5.1", "1.5.1"}));
  EXPECT_TRUE(versions[4].starts_with("notice 更新没有完成，当前仍是之前的版本 v1.5.1。 原因：下载的新版本在安装前校验失败"))
      << versions[4];
  auto messages = logMessages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_TRUE(messages[1].starts_with("staged file check failed: ")) << messages[1];
  EXPECT_EQ(contentOf(current_), contentOf(fixtureBuild("old")));
  EXPECT_FALSE(platform::fileExists(backup_));
}

TEST_F(Replacement, ANewBuildThatFailsToStartIsReplacedByTheBackup) {
  ASSERT_FALSE(platform::writeFile(platform::joinPath(app_, "fail-9.9.9"), ""));
  request({"schedule", staged_, "9.9.9", updates_, stagedSHA()});
  startOld();
  ASSERT_TRUE(logEndsWithRestart()) << contentOf(log_);
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 7; })) << contentOf(log_);
  EXPECT_EQ(startedVersions(),
            (std::vector<std::string>{"1.5.1", "scheduled", "ended 1.5.1", "9.9.9", "failing", "1.5.1",
                                      "notice 更新没有完成，当前仍是之前的版本 v1.5.1。 原因：新版本启动后立即异常退出（退出码 3）"}));
  auto messages = logMessages();
  ASSERT_EQ(messages.size(), 5u) << contentOf(log_);
  EXPECT_EQ(std::vector<std::string>(messages.begin(), messages.begin() + 4),
            (std::vector<std::string>{"installing staged=" + staged_ + " current=" + current_, "replace successful",
                                      "new build failed: exit code 3", "rollback successful"}));
  EXPECT_TRUE(messages[4].starts_with("restart successful pid=")) << messages[4];
  EXPECT_EQ(contentOf(current_), contentOf(fixtureBuild("old")));
  EXPECT_FALSE(platform::fileExists(platform::joinPath(updates_, "update-restored.txt")));
}

TEST_F(Replacement, AMoveOverARunningVarevoIsRefusedAndTheOldBuildRestarts) {
#ifndef _WIN32
  GTEST_SKIP() << "POSIX renames over a running program";
#endif
  request({"hold"});
  startOld(false);
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 2; }));
  // The parent is given as gone, so the helper goes straight to the move.
  EXPECT_TRUE(runUpdateHelperIfRequested({"--apply-update", "--parent", "", "--current", current_, "--staged",
                                          staged_, "--sha256", stagedSHA(), "--backup", backup_, "--log", log_}));
  ASSERT_FALSE(platform::writeFile(platform::joinPath(app_, "release.txt"), ""));
  auto messages = logMessages();
  ASSERT_EQ(messages.size(), 3u) << contentOf(log_);
  EXPECT_TRUE(messages[1].starts_with("replace failed: ")) << messages[1];
  EXPECT_TRUE(messages[2].starts_with("restart successful pid=")) << messages[2];
  EXPECT_TRUE(platform::fileExists(current_ + ".new"));
  EXPECT_TRUE(platform::fileExists(staged_));
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 3; }));
  EXPECT_EQ(startedVersions(), (std::vector<std::string>{"1.5.1", "holding", "1.5.1"}));
}

TEST_F(Replacement, AnAbsentOrEndedParentIsNotWaitedFor) {
  startOld();  // ends at once: there is no request
  const std::string first = startedLines().at(0);
  auto ended = parseProcessId(first.substr(first.find(" pid=") + 5));
  ASSERT_NE(ended, 0u);
  for (std::string parent : {std::string(), std::string("not a number"), std::to_string(ended)}) {
    SCOPED_TRACE(parent);
    auto before = std::chrono::steady_clock::now();
    ASSERT_TRUE(runUpdateHelperIfRequested({"--apply-update", "--parent", parent, "--current", current_, "--staged",
                                            staged_ + ".missing", "--backup", backup_, "--log", log_}));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);
  }
  ASSERT_TRUE(eventually([&] { return startedVersions().size() >= 4; }));
  EXPECT_EQ(logMessages().size(), 9u);
}

}  // namespace
}  // namespace varevo
