#include "banner/advertisement_refresh.h"

#include <mutex>

#include <gtest/gtest.h>

#include "banner/advertisement_cache.h"
#include "banner/advertisement_fetch.h"
#include "platform/files.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

constexpr std::string_view kDocument =
    R"({"enabled": true, "title": "新套餐", "description": "限时", "button_text": "买", "url": "https://relay.test/buy"})";

// A distribution index whose banner document the test sets, and a log that keeps the events.
class AdvertisementRefresh : public ::testing::Test {
 protected:
  void publish(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
  }

  std::optional<advertisementConfig> refresh() {
    return refreshAdvertisement(*client_, advertisementEndpoint(index_.origin()), cachePath_, logger());
  }

  Logger logger() {
    return [this](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex_);
      events_.push_back(std::string(event) + " " + std::string(detail));
    };
  }

  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  std::shared_ptr<platform::httpClient> client_ = platform::defaultHttpClient();
  testing::temporaryFolder folder_;
  std::string cachePath_ = folder_.file("app/ad.json");
  testing::loopbackServer index_{[this](const testing::recordedRequest&, testing::responseWriter& out) {
    std::lock_guard lock(mutex_);
    out.respond(status_, {{"Content-Type", "application/json"}}, body_);
  }};

 private:
  std::mutex mutex_;
  int status_ = 200;
  std::string body_{kDocument};
  std::vector<std::string> events_;
};

TEST_F(AdvertisementRefresh, DownloadsValidatesAndCaches) {
  auto fetched = fetchAdvertisementConfig(*client_, advertisementEndpoint(index_.origin()));
  ASSERT_TRUE(fetched.has_value()) << fetched.error().message;
  EXPECT_EQ(fetched->bytes, kDocument);
  EXPECT_EQ(fetched->config.Title, "新套餐");

  auto request = index_.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/download/ad.json");
  EXPECT_EQ(request.headers.get("Accept"), "application/json");
  EXPECT_EQ(request.headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");

  auto shown = refresh();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(loadAdvertisementCache(cachePath_).value(), *shown);
  EXPECT_EQ(platform::listDirectory(platform::parentPath(cachePath_)).value(), std::vector<std::string>{"ad.json"});
  EXPECT_TRUE(events().empty());
}

TEST_F(AdvertisementRefresh, FailuresKeepTheCacheAndAreLogged) {
  ASSERT_FALSE(saveAdvertisementCache(cachePath_, defaultAdvertisementConfig("https://relay.test")));
  std::string cached = platform::readFile(cachePath_, 1 << 20).value();

  struct failureCase {
    int status;
    std::string body;
    std::string detail;
  } cases[] = {
      {404, "not found", "远程广告配置返回 HTTP 404"},
      {200, R"({"enabled": true})", "启用广告时，title、description 和 button_text 不能为空"},
      // A document longer than the cap is cut and so no longer parses.
      {200, std::string(kDocument).insert(1, std::string(kMaxAdvertisementBytes, ' ')), "广告配置不是有效 JSON："},
  };
  for (const auto& c : cases) {
    publish(c.status, c.body);
    EXPECT_FALSE(refresh().has_value()) << c.detail;
    ASSERT_FALSE(events().empty());
    EXPECT_TRUE(events().back().starts_with("advertisement.remote_failed " + c.detail)) << events().back();
  }
  EXPECT_EQ(platform::readFile(cachePath_, 1 << 20).value(), cached);
}

TEST_F(AdvertisementRefresh, UnreachableIndexIsAReadFailure) {
  auto fetched = fetchAdvertisementConfig(*client_, "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()) +
                                                        "/download/ad.json");
  ASSERT_FALSE(fetched.has_value());
  EXPECT_TRUE(fetched.error().message.starts_with("读取远程广告配置失败：")) << fetched.error().message;
}

TEST_F(AdvertisementRefresh, DisabledDocumentIsValidAndCached) {
  publish(200, R"({"enabled": false})");
  auto shown = refresh();
  ASSERT_TRUE(shown.has_value());
  EXPECT_FALSE(shown->Enabled);
  EXPECT_FALSE(loadAdvertisementCache(cachePath_).value().Enabled);
}

TEST_F(AdvertisementRefresh, CacheThatCannotBeWrittenStillGivesTheBanner) {
  // A folder where the cache file should be: the rename onto it fails.
  ASSERT_FALSE(platform::createDirectories(platform::joinPath(cachePath_, "occupied")));
  auto shown = refresh();
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->Title, "新套餐");
  ASSERT_EQ(events().size(), 1u);
  EXPECT_TRUE(events()[0].starts_with("advertisement.cache_failed ")) << events()[0];
  EXPECT_EQ(platform::listDirectory(platform::parentPath(cachePath_)).value(), std::vector<std::string>{});
}

}  // namespace
}  // namespace varevo
