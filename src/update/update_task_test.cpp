#include "update/update_task.h"

#include <atomic>
#include <mutex>

#include <gtest/gtest.h>

#include "common/hex.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "testing/temp_folder.h"
#include "update/testing/release_server.h"

namespace varevo {
namespace {

using testing::recordedRequest;
using testing::responseWriter;

struct shownReport {
  std::string status;
  std::string error;
  bool done;
  int progress;  // −1 when none was given

  bool operator==(const shownReport&) const = default;
};

std::ostream& operator<<(std::ostream& out, const shownReport& r) {
  return out << "{" << r.status << " | " << r.error << " | done=" << r.done << " | " << r.progress << "}";
}

// The update task against a distribution host, with hooks that record what the window would
// show and do.
class UpdateTask : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(server_.startFailure()) << server_.startFailure()->message; }

  void publish(std::string version, std::string notes = "", std::string sha = "") {
    std::lock_guard lock(mutex_);
    if (sha.empty()) sha = hexEncode(platform::sha256(program_));
    manifest_ = R"({"version": ")" + version + R"(", "download_url": ")" + server_.origin() +
                R"(/HalcyraCodexVarevo.exe", "sha256": ")" + sha + R"(", "notes": ")" + notes + R"("})";
  }

  varevoUpdateTask task() {
    varevoUpdateTask task;
    task.manifestURL = server_.origin() + "/download/latest.json";
    task.source = server_.source();
    task.updatesDirectory = folder_.file("updates");
    task.post = [this](const updateTaskReport& r) {
      std::lock_guard lock(mutex_);
      reports_.push_back({r.Status, r.Error ? r.Error->message : "", r.Done, r.Progress.value_or(-1)});
    };
    task.confirm = [this](const std::string& question) {
      std::lock_guard lock(mutex_);
      questions_.push_back(question);
      return answerYes_;
    };
    task.scheduleReplacement = [this](const std::string& staged, const std::string& version,
                                      const std::string& sha256) -> MaybeError {
      std::lock_guard lock(mutex_);
      scheduled_.push_back(staged + " " + version + " " + sha256);
      return scheduleFailure_;
    };
    task.closeVarevo = [this] { ++closed_; };
    task.logger = [this](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(detail));
    };
    task.closeDelay = std::chrono::milliseconds(1);
    return task;
  }

  size_t downloads() const {
    size_t count = 0;
    for (const auto& request : server_.requests()) count += request.path == "/HalcyraCodexVarevo.exe";
    return count;
  }

  std::mutex mutex_;
  std::string program_ = std::string(20000, 'P');
  std::string manifest_;
  bool answerYes_ = true;
  MaybeError scheduleFailure_;
  std::vector<shownReport> reports_;
  std::vector<std::string> questions_;
  std::vector<std::string> scheduled_;
  std::vector<std::string> events_;
  std::atomic<int> closed_{0};
  testing::temporaryFolder folder_;
  testing::releaseServer server_{[this](const recordedRequest& request, responseWriter& out) {
    std::unique_lock lock(mutex_);
    std::string manifest = manifest_;
    lock.unlock();
    if (request.path == "/download/latest.json") return out.respond(200, {}, manifest);
    out.begin(200, {}, program_.size());
    for (size_t at = 0; at < program_.size(); at += 500) out.write(program_.substr(at, 500));
  }};
};

TEST_F(UpdateTask, TheSameOrAnOlderVersionIsUpToDate) {
  for (std::string version : {"v1.5.1", "1.5.1", "1.5.0", "1.4.99"}) {
    SCOPED_TRACE(version);
    reports_.clear();
    publish(version);
    runVarevoUpdate(task());
    EXPECT_EQ(reports_, (std::vector<shownReport>{{"当前 Varevo v1.5.1 已是最新版。", "", true, -1}}));
  }
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(downloads(), 0u);
}

TEST_F(UpdateTask, AnsweringNoCancelsWithTheNotesCut) {
  publish("1.5.10", std::string(800, 'n'));
  answerYes_ = false;
  runVarevoUpdate(task());
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], "检测到 Varevo v1.5.10（当前 v1.5.1）。\n\n" + std::string(700, 'n') +
                               "…\n\n是否下载、安装并重启 Varevo？");
  EXPECT_EQ(reports_, (std::vector<shownReport>{{"已取消 Varevo 更新。", "", true, -1}}));
  EXPECT_EQ(downloads(), 0u);
  EXPECT_EQ(closed_, 0);
}

TEST(UpdateQuestion, NotesAreCutOnACharacterBoundary) {
  EXPECT_EQ(confirmationNotes(std::string(700, 'n')), std::string(700, 'n'));
  std::string wide;
  for (int i = 0; i < 250; ++i) wide += "新";  // 750 bytes
  EXPECT_EQ(confirmationNotes(wide), wide.substr(0, 699) + "…");
}

TEST_F(UpdateTask, AManifestThatCannotBeReadEndsTheFlow) {
  publish("1.6.0", "", "not-a-digest");
  runVarevoUpdate(task());
  EXPECT_EQ(reports_, (std::vector<shownReport>{
                          {"", "连续 3 次连接更新服务失败：更新清单 SHA-256 格式无效", true, -1}}));
  EXPECT_TRUE(questions_.empty());
}

TEST_F(UpdateTask, AcceptedDownloadsVerifiesSchedulesAndCloses) {
  std::string sha = hexEncode(platform::sha256(program_));
  for (char& c : sha) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  publish("1.6.0", "修复", sha);
  runVarevoUpdate(task());

  std::string staged = platform::joinPath(folder_.file("updates"), "HalcyraCodexVarevo-v1.6.0.exe");
  EXPECT_EQ(platform::readFile(staged, 1 << 20).value(), program_);
  EXPECT_EQ(scheduled_, std::vector<std::string>{staged + " 1.6.0 " + hexEncode(platform::sha256(program_))});
  EXPECT_EQ(closed_, 1);
  EXPECT_EQ(events_, std::vector<std::string>{"update.ready source=HalcyraServer from=1.5.1 to=1.6.0 sha256=" +
                                              hexEncode(platform::sha256(program_))});

  ASSERT_GE(reports_.size(), 5u);
  EXPECT_EQ(reports_.front(), (shownReport{"正在下载 Varevo v1.6.0…", "", false, 5}));
  std::vector<shownReport> last(reports_.end() - 4, reports_.end());
  EXPECT_EQ(last, (std::vector<shownReport>{{"正在下载 Varevo v1.6.0… 100%", "", false, 70},
                                            {"正在校验更新文件…", "", false, 78},
                                            {"正在准备安装更新…", "", false, 88},
                                            {"更新已下载并校验，正在关闭旧版并安装…", "", false, 95}}));
  int previous = 5;
  for (auto it = reports_.begin() + 1; it != reports_.end() - 3; ++it) {
    int percent = std::stoi(it->status.substr(it->status.rfind(' ') + 1));
    EXPECT_EQ(it->progress, percent * 65 / 100 + 5) << *it;
    EXPECT_GE(it->progress, previous);
    previous = it->progress;
  }
  for (const auto& r : reports_) EXPECT_FALSE(r.done) << r;
}

TEST_F(UpdateTask, AFailedCheckOrScheduleLeavesTheVarevoRunning) {
  publish("1.6.0", "", std::string(64, 'a'));
  runVarevoUpdate(task());
  ASSERT_FALSE(reports_.empty());
  EXPECT_EQ(reports_.back(), (shownReport{"", "Varevo 更新校验失败：期望 " + std::string(64, 'a') + "，实际 " +
                                                  hexEncode(platform::sha256(program_)),
                                          true, -1}));
  EXPECT_TRUE(scheduled_.empty());
  EXPECT_TRUE(platform::fileExists(platform::joinPath(folder_.file("updates"), "HalcyraCodexVarevo-v1.6.0.exe")));

  publish("1.6.0");
  scheduleFailure_ = Error("启动 Varevo 更新程序失败：denied");
  runVarevoUpdate(task());
  EXPECT_EQ(reports_.back(), (shownReport{"", "启动 Varevo 更新程序失败：denied", true, -1}));
  EXPECT_EQ(scheduled_.size(), 1u);
  EXPECT_EQ(closed_, 0);
  EXPECT_TRUE(events_.empty());
}

}  // namespace
}  // namespace varevo
