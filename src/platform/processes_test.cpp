#include "platform/processes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "common/hex.h"
#include "common/text.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace varevo::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;

#ifdef _WIN32
constexpr const char* kExecutableSuffix = ".exe";
#else
constexpr const char* kExecutableSuffix = "";
#endif

// Generous: a loaded machine running the Windows build under Wine starts processes slowly.
constexpr auto kPatience = 60s;

std::string childPath() {
  return joinPath(parentPath(currentExecutablePath()), std::string("platform_test_child") + kExecutableSuffix);
}

std::filesystem::path fromUtf8(const std::string& text) {
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

processOptions child(std::vector<std::string> arguments) {
  processOptions options;
  options.executable = childPath();
  options.arguments = std::move(arguments);
  return options;
}

std::vector<std::string> reportLines(const std::string& path) {
  auto text = readFile(path, 1 << 20);
  if (!text) return {text.error().message};
  auto lines = splitString(*text, '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

TEST(WindowsCommandLineTest, QuotesTheWayCommandLineToArgvWReads) {
  struct quotingCase {
    std::vector<std::string> arguments;
    const char* expected;
  };
  const quotingCase cases[] = {
      {{"plain", "/F", "--flag=1"}, "C:\\a.exe plain /F --flag=1"},
      {{"with space", "tab\there"}, "C:\\a.exe \"with space\" \"tab\there\""},
      {{""}, "C:\\a.exe \"\""},
      {{"say \"hi\""}, "C:\\a.exe \"say \\\"hi\\\"\""},
      {{"C:\\dir\\"}, "C:\\a.exe C:\\dir\\"},
      {{"C:\\my dir\\"}, "C:\\a.exe \"C:\\my dir\\\\\""},
      {{"a\\\\\"b"}, "C:\\a.exe \"a\\\\\\\\\\\"b\""},
      {{"中文 参数"}, "C:\\a.exe \"中文 参数\""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsCommandLine("C:\\a.exe", c.arguments), c.expected) << c.expected;
  EXPECT_EQ(windowsCommandLine("C:\\Program Files\\Codex\\Codex.exe", {}), "\"C:\\Program Files\\Codex\\Codex.exe\"");
}

TEST(ProcessesTest, ChildGetsArgumentsWorkingDirectoryAndEnvironment) {
  const std::vector<std::string> arguments = {
      "plain", "with space", "", "quote\"inside", "back\\slash", "trailing\\", "\\\"mixed\\\\\"", "中文 参数", "tab\there",
  };
  ASSERT_FALSE(setEnvironment("VAREVO_CHILD_REMOVED", "inherited"));

  struct launchCase {
    const char* name;
    bool hidden;
    bool detached;
  };
  for (const launchCase& launch : {launchCase{"plain", false, false}, launchCase{"hidden", true, false},
                                   launchCase{"detached", true, true}}) {
    testing::temporaryFolder folder;
    std::string workFolder = folder.file("工作 目录");
    ASSERT_FALSE(createDirectories(workFolder));
    std::string report = folder.file("report.txt");

    processOptions options = child({"record", report});
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    options.workingDirectory = workFolder;
    options.environment = {{"VAREVO_CHILD_VALUE", "值 = 1"}, {"VAREVO_CHILD_REMOVED", ""}};
    options.hiddenWindow = launch.hidden;
    options.detached = launch.detached;

    auto started = startProcess(options);
    ASSERT_TRUE(started) << started.error().message;
    EXPECT_NE(started->id(), 0u);
    EXPECT_EQ(started->waitFor(kPatience), 0) << launch.name;

    auto lines = reportLines(report);
    ASSERT_GE(lines.size(), 3u) << launch.name << ": " << (lines.empty() ? "" : lines[0]);
    EXPECT_THAT(lines[0], EndsWith("工作 目录")) << launch.name;
    EXPECT_EQ(lines[1], "value=值 = 1") << launch.name;
    EXPECT_EQ(lines[2], "removed unset") << launch.name;
    std::vector<std::string> expected;
    for (const auto& argument : arguments) expected.push_back("arg=" + argument);
    EXPECT_THAT(std::vector<std::string>(lines.begin() + 3, lines.end()), ElementsAreArray(expected)) << launch.name;
  }
  setEnvironment("VAREVO_CHILD_REMOVED", "");
}

TEST(ProcessesTest, RunCollectsOutputAndExitCode) {
  auto printed = runProcess(child({"print", "hello\nworld", "7"}), kPatience);
  ASSERT_TRUE(printed) << printed.error().message;
  EXPECT_EQ(printed->exitCode, 7);
  EXPECT_EQ(printed->standardOutput, "hello\nworld");

  // More than any pipe buffer holds, so reading and waiting must not block each other.
  auto big = runProcess(child({"big", "3000000"}), kPatience);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->exitCode, 0);
  EXPECT_EQ(big->standardOutput, std::string(3000000, 'x'));
}

TEST(ProcessesTest, RunEndsAProcessThatOutlivesItsTimeout) {
  auto slow = runProcess(child({"sleep", "120000"}), 1500ms);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().kind, ErrorKind::timeout);
}

TEST(ProcessesTest, MissingExecutableFails) {
  processOptions options;
  options.executable = joinPath(tempDirectory(), "varevo-no-such-program" + std::string(kExecutableSuffix));
  auto started = startProcess(options);
  ASSERT_FALSE(started);
  EXPECT_THAT(started.error().message, HasSubstr("varevo-no-such-program"));
  EXPECT_FALSE(runProcess(options, kPatience));
}

TEST(ProcessesTest, WaitingForAnotherProcessAndEndingItByName) {
  // A copy under a name of its own, so that nothing else on the machine shares it.
  testing::temporaryFolder folder;
  std::string imageName = "vchild" + hexEncode(randomBytes(4)) + kExecutableSuffix;
  std::string copy = folder.file(imageName);
  std::filesystem::copy_file(fromUtf8(childPath()), fromUtf8(copy));
  std::filesystem::permissions(fromUtf8(copy), std::filesystem::perms::owner_all);

  processOptions options = child({"sleep", "120000"});
  options.executable = copy;
  auto sleeper = startProcess(options);
  ASSERT_TRUE(sleeper) << sleeper.error().message;
  EXPECT_FALSE(sleeper->waitFor(200ms)) << "still sleeping";
  EXPECT_FALSE(waitForProcessExit(sleeper->id(), 200ms));

  ASSERT_FALSE(endProcessesByImageName(imageName));
  EXPECT_TRUE(waitForProcessExit(sleeper->id(), kPatience));
  auto code = sleeper->waitFor(kPatience);
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);

  EXPECT_FALSE(endProcessesByImageName("vchild-nothing-runs-under-this-name"));
}

TEST(ProcessesTest, WaitForProcessExitSeesAnEndedChild) {
  auto quick = startProcess(child({"print", "", "0"}));
  ASSERT_TRUE(quick) << quick.error().message;
  EXPECT_TRUE(waitForProcessExit(quick->id(), kPatience));
  EXPECT_EQ(quick->waitFor(kPatience), 0);
  EXPECT_TRUE(waitForProcessExit(0, 0ms));
}

TEST(ProcessesTest, CurrentExecutableAndId) {
  EXPECT_THAT(currentExecutablePath(), EndsWith(std::string("platform_test") + kExecutableSuffix));
  EXPECT_NE(currentProcessId(), 0u);
}

}  // namespace
}  // namespace varevo::platform
