#include "routing/policy_manager.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/json.h"
#include "common/text.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "testing/log_recorder.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

std::string policyText(std::string version, int64_t refreshSeconds = 300) {
  Json document = {
      {"schema_version", 1},
      {"policy_version", std::move(version)},
      {"refresh_seconds", refreshSeconds},
      {"default", {{"model", "gpt-5.6-kemo"}, {"effort", "medium"}}},
      {"rules", {{{"reason", "ops"}, {"model", "grok-4.6"}, {"effort", "low"}, {"match_any", {"rename"}}}}},
      {"classifier", {{"enabled", false}}},
  };
  return "\n  " + document.dump(2) + "  \n\n";
}

std::string trimmedWithLineFeed(const std::string& text) {
  return std::string(trimSpace(text)) + "\n";
}

// Waits until `done` holds, for at most 20 seconds.
template <class F>
bool eventually(F done) {
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until;) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// A distribution index whose answer the test sets.
class PolicyManagerTest : public ::testing::Test {
 protected:
  void publish(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  std::unique_ptr<routingPolicyManager> makeManager(std::string cachePath, routingPolicyManagerOptions options = {}) {
    return std::make_unique<routingPolicyManager>(routingPolicyEndpoint(index_.origin()), std::move(cachePath),
                                                  log_.logger(), std::move(options));
  }

  size_t fetches() const { return index_.requests().size(); }
  std::vector<testing::recordedRequest> received() const { return index_.requests(); }
  std::string cacheFile() const { return folder_.file(platform::joinPath("HalcyraCodexVarevo", "routing-policy.json")); }
  std::string readCache() const { return platform::readFile(cacheFile(), 1 << 20).value_or("<missing>"); }

  testing::logRecorder log_;
  testing::temporaryFolder folder_;

 private:
  std::mutex mutex_;
  int status_ = 404;
  std::string body_ = "not found";
  testing::loopbackServer index_{[this](const testing::recordedRequest&, testing::responseWriter& out) {
    std::lock_guard lock(mutex_);
    out.respond(status_, {{"Content-Type", "application/json"}}, body_);
  }};
};

TEST_F(PolicyManagerTest, RefreshInstallsCachesAndLogsNewVersions) {
  auto routing = makeManager(cacheFile());
  EXPECT_EQ(routing->snapshot().PolicyVersion, "builtin-1.5.0");

  std::string published = policyText("remote-2");
  publish(200, published);
  EXPECT_FALSE(routing->refresh().has_value());
  EXPECT_EQ(routing->snapshot().PolicyVersion, "remote-2");
  EXPECT_EQ(routing->snapshot().Default.Model, "gpt-5.6-kemo");
  EXPECT_EQ(readCache(), trimmedWithLineFeed(published));

  // The same version again: cached again, no new "updated" line.
  ASSERT_FALSE(platform::removeFile(cacheFile()).has_value());
  EXPECT_FALSE(routing->refresh().has_value());
  EXPECT_EQ(readCache(), trimmedWithLineFeed(published));
  EXPECT_EQ(log_.details("router.policy_updated"), (std::vector<std::string>{"from=builtin-1.5.0 to=remote-2"}));
  EXPECT_EQ(platform::listDirectory(platform::parentPath(cacheFile())).value(),
            (std::vector<std::string>{"routing-policy.json"}))
      << "no temporary file is left behind";

  auto sent = received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].path, "/download/routing-policy.json");
  EXPECT_EQ(sent[0].headers.get("Accept"), "application/json");
  EXPECT_EQ(sent[0].headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");

  // The next manager starts from the cache.
  testing::logRecorder second;
  routingPolicyManager restarted(routingPolicyEndpoint("http://127.0.0.1:9"), cacheFile(), second.logger());
  EXPECT_EQ(restarted.snapshot().PolicyVersion, "remote-2");
  EXPECT_EQ(second.details("router.policy_cache"), (std::vector<std::string>{"version=remote-2"}));
}

TEST_F(PolicyManagerTest, BadPublicationsKeepTheCurrentPolicy) {
  std::string padded = policyText("remote-big");
  padded.insert(padded.rfind('}'), 300000 - padded.size(), ' ');
  ASSERT_EQ(padded.size(), 300000u);
  struct testCase {
    const char* name;
    int status;
    std::string body;
    std::string error;  // a text ending in "：" is a prefix
  };
  const testCase cases[] = {
      {"not found", 404, "gone", "远程路由策略返回 HTTP 404"},
      {"oversized", 200, padded, "路由策略不是有效 JSON："},
      {"invalid policy", 200, policyText("remote-3", 59), "refresh_seconds 必须在 60 到 3600 之间"},
      {"two documents", 200, policyText("a") + policyText("b"), "路由策略只能包含一个 JSON 对象"},
  };
  auto routing = makeManager(cacheFile());
  for (const auto& c : cases) {
    publish(c.status, c.body);
    auto error = routing->refresh();
    ASSERT_TRUE(error.has_value()) << c.name;
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(error->message.starts_with(c.error)) << c.name << ": " << error->message;
    } else {
      EXPECT_EQ(error->message, c.error) << c.name;
    }
    EXPECT_EQ(routing->snapshot().PolicyVersion, "builtin-1.5.0") << c.name;
  }
  EXPECT_EQ(log_.details("router.policy_remote_failed").size(), std::size(cases));
  EXPECT_EQ(log_.details("router.policy_remote_failed")[0], "远程路由策略返回 HTTP 404");
  EXPECT_FALSE(platform::fileExists(cacheFile()));

  // An index that does not answer at all.
  routingPolicyManager unreachable(routingPolicyEndpoint("http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort())),
                                   "", log_.logger());
  auto error = unreachable.refresh();
  ASSERT_TRUE(error.has_value());
  EXPECT_TRUE(error->message.starts_with("读取远程路由策略失败：")) << error->message;
}

TEST_F(PolicyManagerTest, AnInvalidCacheIsIgnoredAndOverwritten) {
  ASSERT_FALSE(platform::createDirectories(platform::parentPath(cacheFile())).has_value());
  ASSERT_FALSE(platform::writeFile(cacheFile(), policyText("cached", 30)).has_value());
  auto routing = makeManager(cacheFile());
  EXPECT_EQ(routing->snapshot().PolicyVersion, "builtin-1.5.0");
  EXPECT_TRUE(log_.details("router.policy_cache").empty());

  publish(200, policyText("remote-4"));
  EXPECT_FALSE(routing->refresh().has_value());
  EXPECT_EQ(readCache(), trimmedWithLineFeed(policyText("remote-4")));
}

TEST_F(PolicyManagerTest, ACacheThatCannotBeWrittenLeavesTheNewPolicy) {
  std::string blocker = folder_.file("blocker");
  ASSERT_FALSE(platform::writeFile(blocker, "a file where a folder should be").has_value());
  auto routing = makeManager(platform::joinPath(blocker, "routing-policy.json"));
  publish(200, policyText("remote-5"));
  EXPECT_FALSE(routing->refresh().has_value());
  EXPECT_EQ(routing->snapshot().PolicyVersion, "remote-5");
  EXPECT_EQ(log_.details("router.policy_cache_failed").size(), 1u);
}

TEST_F(PolicyManagerTest, SavingRefusesInvalidDocuments) {
  auto error = saveRoutingPolicyCache(cacheFile(), "{}");
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "不支持路由策略 schema_version=0");
  EXPECT_FALSE(platform::fileExists(cacheFile()));
}

// With one policy second shortened to a millisecond: a published refresh_seconds of 60 brings the
// next fetch 60 ms later, one of 3600 pushes it 3.6 s away.
TEST_F(PolicyManagerTest, TheRefreshTaskFollowsThePublishedPeriod) {
  publish(200, policyText("fast", 60));
  stopSignal stop;
  auto routing = makeManager("", {platform::defaultHttpClient(), 1ms, 1ms});
  routing->start(stop);
  ASSERT_TRUE(eventually([&] { return fetches() >= 3; }));
  EXPECT_EQ(routing->snapshot().PolicyVersion, "fast");

  publish(200, policyText("slow", 3600));
  ASSERT_TRUE(eventually([&] { return routing->snapshot().PolicyVersion == "slow"; }));
  size_t afterSlow = fetches();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(fetches(), afterSlow);

  stop.raise();
  auto stopping = std::chrono::steady_clock::now();
  routing.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 3s) << "the task ends while it waits";
}

TEST_F(PolicyManagerTest, StoppingInTheFirstHalfSecondFetchesNothing) {
  publish(200, policyText("never"));
  stopSignal stop;
  auto routing = makeManager("");
  routing->start(stop);
  stop.raise();
  routing.reset();
  EXPECT_EQ(fetches(), 0u);

  // A stop raised before the start ends the task at once too.
  auto late = makeManager("");
  late->start(stop);
  late.reset();
  EXPECT_EQ(fetches(), 0u);
  EXPECT_TRUE(log_.entries().empty());
}

TEST(PolicyCachePath, FollowsLocalAppData) {
  auto saved = platform::lookupEnvironment("LOCALAPPDATA");
  ASSERT_FALSE(platform::setEnvironment("LOCALAPPDATA", " /data/local ").has_value());
  EXPECT_EQ(routingPolicyCachePath(),
            platform::joinPath(platform::joinPath("/data/local", "HalcyraCodexVarevo"), "routing-policy.json"));
  ASSERT_FALSE(platform::setEnvironment("LOCALAPPDATA", "").has_value());
  auto config = platform::userConfigDirectory();
  std::string base = config && !config->empty() ? *config : platform::tempDirectory();
  EXPECT_EQ(routingPolicyCachePath(),
            platform::joinPath(platform::joinPath(base, "HalcyraCodexVarevo"), "routing-policy.json"));
  platform::setEnvironment("LOCALAPPDATA", saved.value_or(""));
}

}  // namespace
}  // namespace varevo
