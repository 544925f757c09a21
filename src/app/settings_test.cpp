#include "app/settings.h"

#include <gtest/gtest.h>

#include "app/application_directory.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "testing/failing_writes.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override { loadedSettings() = {}; }

  void writeSettings(std::string_view text) {
    ASSERT_FALSE(platform::writeFile(folder_.file("config.json"), text));
  }
  std::string readSettings() { return platform::readFile(folder_.file("config.json"), 1 << 20).value(); }
  void load() { loadSavedConfiguration(folder_.path(), "https://relay.test"); }

  testing::temporaryFolder folder_;
};

TEST_F(SettingsFile, WritesTheExactFormat) {
  ASSERT_FALSE(saveApplicationConfig(folder_.path(), "https://relay.test/v1", "", {}, "gpt-5"));
  EXPECT_EQ(readSettings(),
            "{\n"
            "  \"base_url\": \"https://relay.test/v1\",\n"
            "  \"encrypted_key\": \"\",\n"
            "  \"models\": null,\n"
            "  \"default_model\": \"gpt-5\"\n"
            "}\n");

  ASSERT_FALSE(saveApplicationConfig(folder_.path(), "http://x", "", {"a", "b"}, ""));
  EXPECT_EQ(readSettings(),
            "{\n"
            "  \"base_url\": \"http://x\",\n"
            "  \"encrypted_key\": \"\",\n"
            "  \"models\": [\n"
            "    \"a\",\n"
            "    \"b\"\n"
            "  ],\n"
            "  \"default_model\": \"\"\n"
            "}\n");
  EXPECT_EQ(loadedSettings().Models, (std::vector<std::string>{"a", "b"}));
}

TEST_F(SettingsFile, KeyIsProtectedAndReadBack) {
  ASSERT_FALSE(saveApplicationConfig(folder_.path(), "https://relay.test/v1", "sk-中文-key", {"m"}, "m"));
  EXPECT_EQ(readSettings().find("sk-"), std::string::npos);
  loadedSettings() = {};
  load();
  EXPECT_EQ(decryptText(loadedSettings().EncryptedKey).value(), "sk-中文-key");
}

TEST_F(SettingsFile, LoadsWhatIsReadable) {
  struct loadCase {
    std::string file;  // empty: no file at all
    appConfig expected;
  };
  const std::vector<std::string> four = {"gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.6-ruvo", "grok-4.6", "halcyra-auto"};
  const loadCase cases[] = {
      {"", {"https://relay.test/v1", "", {}, ""}},
      {"not json {", {"https://relay.test/v1", "", {}, ""}},
      {R"({"base_url": 5, "encrypted_key": "abc", "models": "x", "default_model": "m"})",
       {"https://relay.test/v1", "abc", {}, "m"}},
      {R"({"base_url": "http://u/v1", "models": [" b", 7, "a", "b", ""], "default_model": null, "extra": 1})",
       {"http://u/v1", "", {"a", "b"}, ""}},
      {R"({"models": ["grok-4.6","gpt-5.6-ruvo","gpt-5.6-kemo","gpt-5.6-nivo"], "default_model": "grok-4.6"})",
       {"https://relay.test/v1", "", four, "halcyra-auto"}},
      {R"(["not", "an", "object"])", {"https://relay.test/v1", "", {}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    loadedSettings() = {};
    platform::removeFile(folder_.file("config.json"));
    if (!c.file.empty()) writeSettings(c.file);
    load();
    const appConfig& got = loadedSettings();
    EXPECT_EQ(got.BaseURL, c.expected.BaseURL);
    EXPECT_EQ(got.EncryptedKey, c.expected.EncryptedKey);
    EXPECT_EQ(got.Models, c.expected.Models);
    EXPECT_EQ(got.DefaultModel, c.expected.DefaultModel);
  }
}

TEST_F(SettingsFile, FailedSaveChangesNothing) {
  ASSERT_FALSE(saveApplicationConfig(folder_.path(), "http://first/v1", "", {}, "a"));
  std::string blocked = folder_.file("blocked");
  ASSERT_FALSE(platform::writeFile(blocked, "a file where a folder should be"));
  EXPECT_TRUE(saveApplicationConfig(platform::joinPath(blocked, "inner"), "http://second/v1", "", {}, "b"));
  EXPECT_EQ(loadedSettings().BaseURL, "http://first/v1");
}

TEST_F(SettingsFile, AWriteFailingHalfWayLeavesTheOldFileByteForByte) {
  ASSERT_FALSE(saveApplicationConfig(folder_.path(), "http://first/v1", "", {"a"}, "a"));
  const std::string original = readSettings();
  for (size_t bytes : {0, 1, 30}) {
    testing::failingWrites failing(bytes);
    EXPECT_TRUE(saveApplicationConfig(folder_.path(), "http://second/v1", "", {"b", "c"}, "b")) << bytes;
    EXPECT_EQ(readSettings(), original) << bytes;
    EXPECT_EQ(platform::listDirectory(folder_.path()).value(), std::vector<std::string>{"config.json"}) << bytes;
    EXPECT_EQ(loadedSettings().BaseURL, "http://first/v1") << bytes;
  }
}

TEST(KeyText, EmptyAndForeignKeys) {
  EXPECT_EQ(encryptText("").value(), "");
  EXPECT_EQ(decryptText("").value(), "");
  EXPECT_EQ(decryptText("\r\n").value(), "");
  EXPECT_FALSE(decryptText("not base64!"));
  // A blob protected for another user or machine: valid Base64, unreadable here.
  EXPECT_FALSE(decryptText("AQAAANCMnd8BFdERjHoAwE/Cl+sBAAAAc29tZW9uZSBlbHNl"));
}

TEST(DiagnosticLogPath, SitsInTheApplicationFolder) {
  EXPECT_EQ(diagnosticLogPath(), platform::joinPath(applicationDirectory(), "varevo.log"));
}

}  // namespace
}  // namespace varevo
