#include "platform/application_folder.h"

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "platform/files.h"

namespace varevo::platform {
namespace {

TEST(ApplicationDirectory, FallsBackToTheTemporaryFolder) {
  auto saved = lookupEnvironment("LOCALAPPDATA");
  ASSERT_FALSE(setEnvironment("LOCALAPPDATA", ""));
  EXPECT_EQ(applicationDirectory(), joinPath(tempDirectory(), "HalcyraCodexVarevo"));
  ASSERT_FALSE(setEnvironment("LOCALAPPDATA", "C:/Users/u/AppData/Local "));
  EXPECT_EQ(applicationDirectory(), joinPath("C:/Users/u/AppData/Local ", "HalcyraCodexVarevo"));
  setEnvironment("LOCALAPPDATA", saved.value_or(""));
}

TEST(ApplicationDataDirectory, TrimsLocalAppDataThenFallsBackOnTheConfigurationFolder) {
  auto saved = lookupEnvironment("LOCALAPPDATA");
  ASSERT_FALSE(setEnvironment("LOCALAPPDATA", " /data/local "));
  EXPECT_EQ(applicationDataDirectory(), joinPath("/data/local", "HalcyraCodexVarevo"));
  ASSERT_FALSE(setEnvironment("LOCALAPPDATA", ""));
  auto config = userConfigDirectory();
  std::string base = config && !config->empty() ? *config : tempDirectory();
  EXPECT_EQ(applicationDataDirectory(), joinPath(base, "HalcyraCodexVarevo"));
  setEnvironment("LOCALAPPDATA", saved.value_or(""));
}

}  // namespace
}  // namespace varevo::platform
