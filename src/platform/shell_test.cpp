#include "platform/shell.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>

#include "platform/environment.h"
#include "platform/files.h"
#include <thread>
#include "testing/temp_folder.h"
#endif

namespace varevo::platform {
namespace {

TEST(ShellTest, OnlyWebLinksAreOpened) {
  for (const char* link : {"https://api.halcyra.example", "HTTP://example.com/a?b=c"}) {
    EXPECT_TRUE(isOpenableLink(link)) << link;
  }
  for (const char* target : {"", "https://", "C:\\Windows\\System32\\calc.exe", "file:///etc/passwd",
                             "javascript:alert(1)", "/usr/bin/xterm", "https://a.example/\nnext", "ms-settings:"}) {
    EXPECT_FALSE(isOpenableLink(target)) << target;
    EXPECT_TRUE(shellOpen(target)) << target;
  }
}

#ifndef _WIN32
// A stand-in xdg-open on PATH records what it was asked to open.
TEST(ShellTest, HandsTheLinkToXdgOpen) {
  testing::temporaryFolder folder;
  std::string record = folder.file("opened");
  std::string script = folder.file("xdg-open");
  ASSERT_FALSE(writeFile(script, "#!/bin/sh\nprintf '%s' \"$1\" > '" + record + ".tmp' && mv '" + record +
                                     ".tmp' '" + record + "'\n"));
  ASSERT_EQ(::chmod(script.c_str(), 0700), 0);
  std::string savedPath = getEnvironment("PATH");
  setEnvironment("PATH", folder.path() + ":/usr/bin:/bin");

  EXPECT_FALSE(shellOpen("https://api.halcyra.example/buy?plan=a b"));
  // The stand-in runs detached; give it up to 30 seconds to leave its record.
  for (int i = 0; i < 600 && !fileExists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(readFile(record, 1000).value_or("not opened"), "https://api.halcyra.example/buy?plan=a b");

  setEnvironment("PATH", folder.file("empty"));
  EXPECT_TRUE(shellOpen("https://api.halcyra.example"));
  setEnvironment("PATH", savedPath);
}
#endif

}  // namespace
}  // namespace varevo::platform
