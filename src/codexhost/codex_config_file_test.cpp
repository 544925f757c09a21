#include <regex>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "codexhost/codex_config.h"
#include "platform/files.h"
#include "testing/failing_writes.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

constexpr std::string_view kBase = "http://127.0.0.1:9230/v1";

class CodexConfigFile : public ::testing::Test {
 protected:
  testing::temporaryFolder home_;
  testing::temporaryFolder app_;
  codexConfigFolders folders_{app_.path(), home_.path()};

  std::string configPath() const { return platform::joinPath(home_.file(".codex"), "config.toml"); }
  std::string backupsPath() const { return app_.file("backups"); }

  void writeConfig(std::string_view text) {
    ASSERT_FALSE(platform::createDirectories(home_.file(".codex")));
    ASSERT_FALSE(platform::writeFile(configPath(), text));
  }
  std::string config() const { return platform::readFile(configPath(), 1 << 20).value_or("<unreadable>"); }
  std::vector<std::string> backups() const {
    return platform::listDirectory(backupsPath()).value_or(std::vector<std::string>{});
  }
  std::string backup(size_t index) const {
    return platform::readFile(platform::joinPath(backupsPath(), backups().at(index)), 1 << 20).value_or("");
  }
};

TEST_F(CodexConfigFile, MissingFileGetsTheManagedBlocksWithoutBackup) {
  ASSERT_FALSE(writeCodexProviderConfig(kBase, "gpt-5.5", folders_));
  EXPECT_EQ(config(), updateCodexConfig("", kBase, "gpt-5.5").value_or("<refused>"));
  EXPECT_FALSE(platform::directoryExists(backupsPath()));
}

TEST_F(CodexConfigFile, BackupKeepsTheOriginalBytes) {
  const std::string original = "# mine\r\nmodel = \"o3\"\r\n[tui]\r\nnotifications = true\r\n";
  writeConfig(original);
  ASSERT_FALSE(writeCodexProviderConfig(kBase, "gpt-5.6-nivo", folders_));

  std::string written = config();
  EXPECT_EQ(written.find('\r'), std::string::npos);
  auto table = toml::parse(written);
  EXPECT_EQ(table["model"].value<std::string>(), "gpt-5.6-nivo");
  EXPECT_EQ(table["tui"]["notifications"].value<bool>(), true);

  ASSERT_EQ(backups().size(), 1u);
  EXPECT_TRUE(std::regex_match(backups()[0], std::regex(R"(config-[0-9]{8}-[0-9]{6}\.[0-9]{3}\.toml)"))) << backups()[0];
  EXPECT_EQ(backup(0), original);
}

TEST_F(CodexConfigFile, RestoreGivesBackTheUserPart) {
  writeConfig("approval_policy = \"never\"\r\n");
  ASSERT_FALSE(writeCodexProviderConfig(kBase, "gpt-5.5", folders_));
  std::string managed = config();
  ASSERT_FALSE(restoreNativeCodexConfig(folders_));
  EXPECT_EQ(config(), "approval_policy = \"never\"\n");
  ASSERT_EQ(backups().size(), 2u);
  EXPECT_THAT(std::vector<std::string>({backup(0), backup(1)}),
              ::testing::UnorderedElementsAre("approval_policy = \"never\"\r\n", managed));
}

TEST_F(CodexConfigFile, RestoreDeletesAFileOfOnlyManagedBlocks) {
  ASSERT_FALSE(writeCodexProviderConfig(kBase, "gpt-5.5", folders_));
  ASSERT_FALSE(restoreNativeCodexConfig(folders_));
  EXPECT_FALSE(platform::fileExists(configPath()));
  EXPECT_EQ(backups().size(), 1u);
}

TEST_F(CodexConfigFile, RestoreLeavesAFileWithoutManagedContentAlone) {
  for (const char* text : {"model = \"o3\"\n", "  # mine\r\nmodel = \"o3\"\r\n\r\n", ""}) {
    writeConfig(text);
    ASSERT_FALSE(restoreNativeCodexConfig(folders_)) << text;
    EXPECT_EQ(config(), text);
    EXPECT_THAT(backups(), IsEmpty()) << text;
  }
}

TEST_F(CodexConfigFile, RestoreWithoutAFileDoesNothing) {
  EXPECT_FALSE(restoreNativeCodexConfig(folders_));
  EXPECT_FALSE(platform::directoryExists(home_.file(".codex")));
  EXPECT_FALSE(platform::directoryExists(backupsPath()));
}

TEST_F(CodexConfigFile, AFileThatCannotBeReadIsNeverReplaced) {
  // A folder in the file's place exists but cannot be read as a file.
  ASSERT_FALSE(platform::createDirectories(configPath()));
  for (auto error : {writeCodexProviderConfig(kBase, "gpt-5.5", folders_), restoreNativeCodexConfig(folders_)}) {
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(error->message, StartsWith("读取 Codex 配置失败："));
  }
  EXPECT_TRUE(platform::directoryExists(configPath()));
  EXPECT_FALSE(platform::directoryExists(backupsPath()));
}

TEST_F(CodexConfigFile, ABackupFailureLeavesTheFileAsItWas) {
  writeConfig("model = \"o3\"\n");
  ASSERT_FALSE(platform::writeFile(app_.file("blocked"), "a file where the folder should be"));
  codexConfigFolders blocked{app_.file("blocked"), home_.path()};
  EXPECT_TRUE(writeCodexProviderConfig(kBase, "gpt-5.5", blocked).has_value());
  EXPECT_EQ(config(), "model = \"o3\"\n");
}

TEST_F(CodexConfigFile, AWriteFailingHalfWayLeavesTheOldFileByteForByte) {
  const std::string original = "\xEF\xBB\xBF# mine\r\nmodel = \"o3\"\r\n[tui]\r\nnotifications = true\r\n";
  writeConfig(original);
  for (size_t bytes : {0, 1, 40, 200}) {
    testing::failingWrites failing(bytes);
    auto error = writeCodexProviderConfig(kBase, "gpt-5.5", folders_);
    ASSERT_TRUE(error.has_value()) << bytes;
    EXPECT_THAT(error->message, StartsWith("写入 " + configPath() + " 失败：")) << bytes;
    EXPECT_EQ(config(), original) << bytes;
    EXPECT_THAT(platform::listDirectory(home_.file(".codex")).value(), ElementsAre("config.toml")) << bytes;
  }
}

TEST_F(CodexConfigFile, ARestoreFailingHalfWayLeavesTheManagedFileByteForByte) {
  writeConfig("approval_policy = \"never\"\n");
  ASSERT_FALSE(writeCodexProviderConfig(kBase, "gpt-5.5", folders_));
  const std::string managed = config();
  testing::failingWrites failing(10);
  auto error = restoreNativeCodexConfig(folders_);
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->message, StartsWith("恢复官方 Codex 配置失败："));
  EXPECT_EQ(config(), managed);
  EXPECT_THAT(platform::listDirectory(home_.file(".codex")).value(), ElementsAre("config.toml"));
}

TEST_F(CodexConfigFile, AFileLeavingNoPlaceForTheProviderIsNotTouched) {
  const std::string original = "model_providers = { openai = { name = \"OpenAI\" } }\n";
  writeConfig(original);
  auto error = writeCodexProviderConfig(kBase, "gpt-5.5", folders_);
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(error->message, ::testing::HasSubstr("model_providers"));
  EXPECT_EQ(config(), original);
  EXPECT_FALSE(platform::directoryExists(backupsPath()));
}

TEST_F(CodexConfigFile, AnUnknownHomeIsReportedUnchanged) {
  codexConfigFolders unknown{app_.path(), fail("no home")};
  EXPECT_EQ(writeCodexProviderConfig(kBase, "gpt-5.5", unknown)->message, "no home");
  EXPECT_EQ(restoreNativeCodexConfig(unknown)->message, "no home");
}

TEST(BackupCodexConfig, BackupsWithinOneMillisecondKeepBothCopies) {
  testing::temporaryFolder app;
  auto when = std::chrono::system_clock::now();
  ASSERT_FALSE(backupCodexConfig("first", app.path(), when));
  ASSERT_FALSE(backupCodexConfig("second", app.path(), when));
  auto names = platform::listDirectory(app.file("backups"));
  ASSERT_TRUE(names.has_value());
  ASSERT_EQ(names->size(), 2u);
  EXPECT_EQ(platform::readFile(platform::joinPath(app.file("backups"), names->at(0)), 100), "first");
  EXPECT_EQ(platform::readFile(platform::joinPath(app.file("backups"), names->at(1)), 100), "second");
}

}  // namespace
}  // namespace varevo
