#include "platform/environment.h"

#include <gtest/gtest.h>

#include "platform/files.h"

namespace varevo::platform {
namespace {

TEST(EnvironmentTest, SetLookUpAndUnicodeValues) {
  ASSERT_FALSE(setEnvironment("VAREVO_TEST_VALUE", "值 with spaces"));
  EXPECT_EQ(getEnvironment("VAREVO_TEST_VALUE"), "值 with spaces");
  EXPECT_EQ(lookupEnvironment("VAREVO_TEST_VALUE").value(), "值 with spaces");
  EXPECT_FALSE(lookupEnvironment("VAREVO_TEST_NEVER_SET"));
  EXPECT_EQ(getEnvironment("VAREVO_TEST_NEVER_SET"), "");
  EXPECT_TRUE(setEnvironment("BAD=NAME", "x"));
  EXPECT_TRUE(setEnvironment("", "x"));
}

TEST(EnvironmentTest, StandardFoldersExistWithoutTrailingSeparator) {
  std::string temp = tempDirectory();
  ASSERT_FALSE(temp.empty());
  EXPECT_NE(temp.back(), kPathSeparator);
  EXPECT_TRUE(directoryExists(temp));
  EXPECT_TRUE(directoryExists(homeDirectory().value()));
  auto config = userConfigDirectory();
  ASSERT_TRUE(config) << config.error().message;
  EXPECT_FALSE(config->empty());
}

#ifndef _WIN32
TEST(EnvironmentTest, ConfigFolderFollowsXdgRules) {
  std::string savedHome = getEnvironment("HOME");
  auto savedXdg = lookupEnvironment("XDG_CONFIG_HOME");

  setEnvironment("XDG_CONFIG_HOME", "/xdg/config/");
  EXPECT_EQ(userConfigDirectory().value(), "/xdg/config");
  setEnvironment("XDG_CONFIG_HOME", "relative");
  EXPECT_FALSE(userConfigDirectory());
  setEnvironment("XDG_CONFIG_HOME", "");
  setEnvironment("HOME", "/home/someone");
  EXPECT_EQ(userConfigDirectory().value(), "/home/someone/.config");

  setEnvironment("HOME", savedHome);
  if (savedXdg) setEnvironment("XDG_CONFIG_HOME", *savedXdg);
}
#endif

}  // namespace
}  // namespace varevo::platform
