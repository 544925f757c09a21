#include "app/diagnostic_log.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <regex>
#include <thread>

#include "app/diagnostic_log_writer.h"
#include "common/format.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/host_system.h"
#include "platform/processes.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> linesOf(const std::string& path) {
  auto lines = splitString(platform::readFile(path, 64 << 20).value_or(""), '\n');
  if (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// The number after "key=" in a line, or -1.
long long numberAfter(std::string_view line, std::string_view key) {
  auto at = line.find(key);
  if (at == std::string_view::npos) return -1;
  return std::stoll(std::string(line.substr(at + key.size())));
}

// An appender that holds every write until it is opened, as a disk that has stopped answering.
class stalledDisk {
 public:
  logAppender appender() {
    return [this](std::string_view path, std::string_view data) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      return platform::appendFile(path, data);
    };
  }
  void waitForAWrite() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0;   // guarded by mutex_
  bool open_ = false;  // guarded by mutex_
};

TEST(DiagnosticLog, LineFormat) {
  EXPECT_EQ(diagnosticLine("2025-03-01T14:05:09+08:00", "proxy.started", "a\r\nb"),
            "2025-03-01T14:05:09+08:00 [proxy.started] a  b\n");
  EXPECT_EQ(diagnosticLine("T", "x.y", ""), "T [x.y] \n");
}

TEST(DiagnosticLog, WritesTimestampedLinesAndCreatesTheFolder) {
  testing::temporaryFolder folder;
  std::string path = platform::joinPath(folder.file("nested"), "varevo.log");
  {
    diagnosticLogWriter log(path);
    log.log("launch.started", "mode=relay");
    log.log("launch.done", "");
  }
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 2u);
  std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d) \[launch\.started\] mode=relay)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  EXPECT_TRUE(lines[1].ends_with(" [launch.done] ")) << lines[1];
}

TEST(DiagnosticLog, KeepsTheOrderInWhichTheCallsReturnedAcrossThreads) {
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  constexpr int kThreads = 8;
  constexpr int kLinesEach = 500;
  {
    diagnosticLogWriter log(path);
    std::mutex turn;
    int next = 0;
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&] {
        for (int i = 0; i < kLinesEach; ++i) {
          std::lock_guard lock(turn);
          log.log("test.line", "n=" + std::to_string(next++));
        }
      });
    }
  }
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLinesEach));
  for (size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(numberAfter(lines[i], "n="), static_cast<long long>(i));
}

TEST(DiagnosticLog, ConcurrentWritersNeverInterleaveAndLoseNothingAtClose) {
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  constexpr int kThreads = 12;
  constexpr int kLines = 150;
  {
    diagnosticLogWriter log(path);
    std::vector<std::jthread> writers;
    for (int t = 0; t < kThreads; ++t) {
      writers.emplace_back([&, t] {
        std::string payload(2000, static_cast<char>('a' + t));
        for (int i = 0; i < kLines; ++i) {
          log.log("test.line", "thread=" + std::to_string(t) + " i=" + std::to_string(i) + " " + payload);
        }
      });
    }
  }  // closed at once, without a flush
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  std::vector<long long> last(kThreads, -1);
  for (const auto& line : lines) {
    int t = static_cast<int>(numberAfter(line, "thread="));
    ASSERT_GE(t, 0);
    EXPECT_TRUE(line.ends_with(" " + std::string(2000, static_cast<char>('a' + t))));
    long long i = numberAfter(line, " i=");
    EXPECT_EQ(i, last[t] + 1) << "thread " << t;
    last[t] = i;
  }
}

TEST(DiagnosticLog, CloseWritesWhatASlowDiskStillHoldsAndLaterLinesDirectly) {
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  constexpr int kLines = 5000;
  diagnosticLogWriter log(path, [](std::string_view file, std::string_view data) {
    std::this_thread::sleep_for(2ms);
    return platform::appendFile(file, data);
  });
  for (int i = 0; i < kLines; ++i) log.log("test.line", "i=" + std::to_string(i));
  log.close();
  EXPECT_EQ(linesOf(path).size(), static_cast<size_t>(kLines));
  log.log("test.after_close", "");
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), static_cast<size_t>(kLines + 1));
  EXPECT_TRUE(lines.back().ends_with("[test.after_close] "));
}

TEST(DiagnosticLog, AStalledDiskNeverBlocksACallerAndAFullQueueDropsWithACount) {
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  stalledDisk disk;
  diagnosticLogWriter log(path, disk.appender());
  log.log("test.first", "");
  disk.waitForAWrite();
  // Twice what the queue holds, while the writer is stuck in its first write.
  std::string detail(1000, 'x');
  constexpr int kLines = static_cast<int>(2 * kDiagnosticQueueLimit / 1000);
  auto caller = std::async(std::launch::async, [&] {
    for (int i = 0; i < kLines; ++i) log.log("test.line", detail);
  });
  bool returned = caller.wait_for(60s) == std::future_status::ready;
  disk.open();
  ASSERT_TRUE(returned) << "a caller waited for the stalled disk";
  log.flush();
  log.log("test.last", "");
  log.close();
  auto lines = linesOf(path);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_TRUE(lines.front().ends_with("[test.first] "));
  EXPECT_TRUE(lines.back().ends_with("[test.last] "));
  const std::string& report = lines[lines.size() - 2];
  ASSERT_NE(report.find("[varevo.log_dropped] lines="), std::string::npos) << report;
  EXPECT_NE(report.find(" reason=queue_full"), std::string::npos) << report;
  long long written = static_cast<long long>(lines.size()) - 3;
  EXPECT_GT(written, 0);
  EXPECT_EQ(written + numberAfter(report, "lines="), kLines);
}

// Ways a log can stop taking lines and start again: the log's folder cannot be made (a file
// stands where it should be), and a full disk under a log that was already open.
struct failingDisk {
  std::string name;
  int linesBefore;  // lines written before the failure
  std::function<std::string(testing::temporaryFolder&)> logPath;
  std::function<void(testing::temporaryFolder&)> fail;
  std::function<void(testing::temporaryFolder&)> mend;
};

TEST(DiagnosticLog, AFailingWriteIsReportedOnceAndLoggedWhenWritingWorksAgain) {
  std::vector<failingDisk> disks{
      {"no folder", 0, [](testing::temporaryFolder& folder) { return platform::joinPath(folder.file("blocker"), "varevo.log"); },
       [](testing::temporaryFolder& folder) { ASSERT_FALSE(platform::writeFile(folder.file("blocker"), "x")); },
       [](testing::temporaryFolder& folder) { ASSERT_FALSE(platform::removeFile(folder.file("blocker"))); }},
      {"full disk under the open log", 1, [](testing::temporaryFolder& folder) { return folder.file("varevo.log"); },
       [](testing::temporaryFolder&) { platform::failFileWritesAfter(0); },
       [](testing::temporaryFolder&) { platform::failFileWritesAfter(std::nullopt); }},
  };
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.name);
    testing::temporaryFolder folder;
    std::string path = disk.logPath(folder);
    diagnosticLogWriter log(path);
    for (int i = 0; i < disk.linesBefore; ++i) log.log("test.before", "");
    log.flush();
    ::testing::internal::CaptureStderr();
    disk.fail(folder);
    for (int i = 0; i < 3; ++i) {
      log.log("test.lost", "i=" + std::to_string(i));
      log.flush();
    }
    disk.mend(folder);
    log.log("test.kept", "");
    log.flush();
    std::string reported = ::testing::internal::GetCapturedStderr();
    auto at = reported.find("诊断日志写入失败");
    ASSERT_NE(at, std::string::npos) << reported;
    EXPECT_EQ(reported.find("诊断日志写入失败", at + 1), std::string::npos) << reported;
    auto lines = linesOf(path);
    ASSERT_EQ(lines.size(), static_cast<size_t>(disk.linesBefore + 2));
    for (int i = 0; i < disk.linesBefore; ++i) EXPECT_TRUE(lines[i].ends_with("[test.before] ")) << lines[i];
    const std::string& report = lines[disk.linesBefore];
    EXPECT_NE(report.find("[varevo.log_write_failed] lines=3 since="), std::string::npos) << report;
    EXPECT_NE(report.find(" error="), std::string::npos) << report;
    EXPECT_TRUE(lines.back().ends_with("[test.kept] "));
  }
}

TEST(DiagnosticLog, ALogDeletedWhileOpenIsCreatedAgainByTheNextLine) {
  if (platform::runningUnderWine()) {
    GTEST_SKIP() << "under Wine a deleted file that is still open keeps its name and takes later lines";
  }
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  diagnosticLogWriter log(path);
  log.log("test.first", "");
  log.flush();
  ASSERT_FALSE(platform::removeFile(path));
  log.log("test.second", "");
  log.flush();
  auto lines = linesOf(path);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with("[test.second] ")) << lines[0];
}

TEST(DiagnosticLog, MovesToOnePreviousFileAtTheBound) {
  testing::temporaryFolder folder;
  std::string path = folder.file("varevo.log");
  std::string previous = path + ".1";
  std::string payload(1000, 'p');
  long long next = 0;
  diagnosticLogWriter log(path);
  auto logBytes = [&](uint64_t bytes) {
    for (uint64_t logged = 0; logged < bytes; logged += payload.size()) {
      log.log("test.line", "n=" + std::to_string(next++) + " " + payload);
      if (next % 1000 == 0) log.flush();  // the queue never fills
    }
    log.flush();
  };
  logBytes(kDiagnosticLogLimit * 9 / 10);
  EXPECT_FALSE(platform::fileExists(previous));
  for (int rotation = 1; rotation <= 2; ++rotation) {
    logBytes(kDiagnosticLogLimit / 2 + 200'000);
    EXPECT_EQ(platform::listDirectory(folder.path()).value(),
              (std::vector<std::string>{"varevo.log", "varevo.log.1"}));
    EXPECT_LE(platform::fileSize(previous).value(), kDiagnosticLogLimit);
    EXPECT_LE(platform::fileSize(path).value(), kDiagnosticLogLimit);
    // Nothing lost at the move: the log goes on where the previous file ends.
    auto before = linesOf(previous);
    auto after = linesOf(path);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(numberAfter(after.front(), "n="), numberAfter(before.back(), "n=") + 1);
    EXPECT_EQ(numberAfter(after.back(), "n="), next - 1);
    logBytes(kDiagnosticLogLimit / 2);
  }
}

// The program's own log at the end of a process. A child run of this test executable logs from
// several threads and ends: by a normal exit, or as the Windows entry does, by closing the log
// and ending the process at once (which runs no exit handlers).
constexpr const char* kChildEnding = "VAREVO_TEST_LOG_ENDING";
constexpr int kChildThreads = 4;
constexpr int kChildLinesEach = 500;

TEST(DiagnosticLogChild, LogsAndEnds) {
  auto ending = platform::lookupEnvironment(kChildEnding);
  if (!ending) GTEST_SKIP() << "started by ProgramLogIsCompleteWhenTheProcessEnds";
  {
    std::vector<std::jthread> writers;
    for (int t = 0; t < kChildThreads; ++t) {
      writers.emplace_back([t] {
        for (int i = 0; i < kChildLinesEach; ++i) diagnosticLog("test.line", formatText("thread=%d i=%d", t, i));
      });
    }
  }
  if (*ending == "exit") std::exit(0);
  closeDiagnosticLog();
  diagnosticLog("test.after_close", "");
  std::_Exit(0);
}

TEST(DiagnosticLog, ProgramLogIsCompleteWhenTheProcessEnds) {
  for (std::string ending : {"exit", "closed"}) {
    testing::temporaryFolder folder;
    platform::processOptions child{.executable = platform::currentExecutablePath(),
                                   .arguments = {"--gtest_filter=DiagnosticLogChild.LogsAndEnds"},
                                   .environment = {{"LOCALAPPDATA", folder.path()}, {kChildEnding, ending}}};
    auto run = platform::runProcess(child, 120s);
    ASSERT_TRUE(run) << run.error().message;
    EXPECT_EQ(run->exitCode, 0) << ending;
    auto lines = linesOf(platform::joinPath(platform::joinPath(folder.path(), "HalcyraCodexVarevo"), "varevo.log"));
    size_t expected = kChildThreads * kChildLinesEach + (ending == "closed" ? 1 : 0);
    EXPECT_EQ(lines.size(), expected) << ending;
  }
}

}  // namespace
}  // namespace varevo
