#include "app/diagnostic_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "common/text.h"
#include "platform/files.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

TEST(DiagnosticLog, LineFormat) {
  EXPECT_EQ(diagnosticLine("2025-03-01T14:05:09+08:00", "proxy.started", "a\r\nb"),
            "2025-03-01T14:05:09+08:00 [proxy.started] a  b\n");
  EXPECT_EQ(diagnosticLine("T", "x.y", ""), "T [x.y] \n");
}

TEST(DiagnosticLog, AppendsTimestampedLinesAndCreatesTheFolder) {
  testing::temporaryFolder folder;
  std::string path = platform::joinPath(folder.file("nested"), "varevo.log");
  appendDiagnosticLine(path, "launch.started", "mode=relay");
  appendDiagnosticLine(path, "launch.done", "");
  auto text = platform::readFile(path, 1 << 20).value();
  auto lines = splitString(text, '\n');
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "");
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \[launch\.started\] mode=relay)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

TEST(DiagnosticLog, ConcurrentWritersNeverInterleaveInsideALine) {
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  constexpr int kThreads = 12;
  constexpr int kLines = 150;
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        std::string detail = "thread=" + std::to_string(t) + " " + std::string(2000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) appendDiagnosticLine(path, "test.line", detail);
      });
    }
  }
  auto lines = splitString(platform::readFile(path, 64 << 20).value(), '\n');
  lines.pop_back();
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& line : lines) {
    auto at = line.find("thread=");
    ASSERT_NE(at, std::string::npos);
    int t = std::stoi(line.substr(at + 7));
    EXPECT_TRUE(line.ends_with(" " + std::string(2000, static_cast<char>('a' + t))));
  }
}

TEST(DiagnosticLog, UnwritableLogIsSilent) {
  testing::temporaryFolder folder;
  std::string blocker = folder.file("file");
  ASSERT_FALSE(platform::writeFile(blocker, "x"));
  appendDiagnosticLine(platform::joinPath(blocker, "varevo.log"), "lost.event", "nothing happens");
}

}  // namespace
}  // namespace varevo
