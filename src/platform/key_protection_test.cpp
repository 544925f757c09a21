#include "platform/key_protection.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace varevo::platform {
namespace {

// On POSIX the stand-in keeps its key under the configuration folder, which each test points at
// a fresh folder; on Windows the protection belongs to the Wine prefix's user.
class KeyProtectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    saved_ = lookupEnvironment("XDG_CONFIG_HOME");
    setEnvironment("XDG_CONFIG_HOME", config_.path());
#endif
  }
  void TearDown() override {
#ifndef _WIN32
    setEnvironment("XDG_CONFIG_HOME", saved_.value_or(""));
#endif
  }
  testing::temporaryFolder config_;
  std::optional<std::string> saved_;
};

TEST_F(KeyProtectionTest, RoundTrips) {
  for (std::string_view key : {"sk-test-1234567890", "中文密钥：含全角标点", "x"}) {
    auto blob = protectForUser(key);
    ASSERT_TRUE(blob) << blob.error().message;
#ifndef _WIN32
    // Windows' blob is the system's affair (Wine's own DPAPI keeps the text readable). A key of
    // a few bytes may turn up in random bytes by chance, so only long ones are looked for.
    if (key.size() >= 8) {
      EXPECT_EQ(blob->find(key), std::string::npos) << "the key is not in the clear";
    }
#endif
    auto back = unprotectForUser(*blob);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, key);
  }
}

TEST_F(KeyProtectionTest, TwoProtectionsOfOneKeyDiffer) {
  EXPECT_NE(protectForUser("same").value(), protectForUser("same").value());
}

TEST_F(KeyProtectionTest, ForeignOrDamagedBlobsFail) {
  std::string blob = protectForUser("sk-secret").value();
  // The last bytes are the authentication tag (stand-in) or the signature (DPAPI).
  std::string flipped = blob;
  flipped.back() = static_cast<char>(flipped.back() ^ 0x01);
  std::string truncated = blob.substr(0, blob.size() - 1);
  for (const std::string& bad : {flipped, truncated, std::string("not a protected blob at all"),
                                 std::string(1, '\x01'), std::string()}) {
    auto result = unprotectForUser(bad);
    ASSERT_FALSE(result) << "accepted a blob of " << bad.size() << " bytes";
    EXPECT_FALSE(result.error().message.empty());
  }
}

TEST_F(KeyProtectionTest, EmptyPlaintextIsRefused) { EXPECT_FALSE(protectForUser("")); }

#ifndef _WIN32
TEST_F(KeyProtectionTest, StandInKeyFileIsOwnerOnlyAndRequiredToStaySo) {
  std::string blob = protectForUser("sk-secret").value();
  std::string keyFile = joinPath(joinPath(config_.path(), "HalcyraCodexVarevo-dev"), "key");
  struct stat info {};
  ASSERT_EQ(::stat(keyFile.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(parentPath(keyFile).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ASSERT_EQ(::chmod(keyFile.c_str(), 0644), 0);
  EXPECT_FALSE(unprotectForUser(blob)) << "a key others can read protects nothing";
  ASSERT_EQ(::chmod(keyFile.c_str(), 0600), 0);
  EXPECT_EQ(unprotectForUser(blob).value(), "sk-secret");
}

TEST_F(KeyProtectionTest, AnotherUsersKeyCannotRead) {
  std::string blob = protectForUser("sk-secret").value();
  testing::temporaryFolder otherUser;
  setEnvironment("XDG_CONFIG_HOME", otherUser.path());
  EXPECT_FALSE(unprotectForUser(blob));
}
#endif

}  // namespace
}  // namespace varevo::platform
