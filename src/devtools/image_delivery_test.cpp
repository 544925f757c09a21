#include "devtools/image_delivery.h"

#include <algorithm>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devtools/testing/fake_renderer_endpoint.h"
#include "platform/clock.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::Not;

bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline && !condition()) std::this_thread::sleep_for(20ms);
  return condition();
}

// The Runtime.evaluate expressions that page `page` received.
std::vector<std::string> expressionsFor(testing::fakeRendererEndpoint& endpoint, const std::string& page,
                                        bool waitForConnections = true) {
  auto commands = waitForConnections ? endpoint.commands() : endpoint.commandsSoFar();
  std::vector<std::string> found;
  if (!waitForConnections) {
    for (const auto& command : commands) {
      if (command == page + " Runtime.evaluate") found.push_back(command);
    }
    return found;
  }
  auto params = endpoint.params();
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i] == page + " Runtime.evaluate") found.push_back(params[i]["expression"]);
  }
  return found;
}

class logRecorder {
 public:
  Logger logger() {
    return [this](std::string_view event, std::string_view detail) {
      std::lock_guard lock(mutex_);
      lines_.push_back(std::string(event) + " " + std::string(detail));
    };
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

std::string idOf(const imageStore& store, const std::string& source) {
  for (const auto& image : store.listForConversation("")) {
    if (image.Source == source) return image.ID;
  }
  return {};
}

TEST(ImageDeliveryExpression, HandsTheRecordsToTheBridgeOrThrows) {
  proxyImage image{.ID = "0123456789abcdef01234567", .Source = "https://img.example/<a>.png",
                   .DownloadURL = "https://img.example/<a>.png", .FileName = "halcyra-0123456789abcdef01234567.png",
                   .MimeType = "image/png", .CreatedAt = 1700000000000};
  EXPECT_EQ(imageDeliveryExpression({image}),
            "(() => {if (typeof window.__halcyraAcceptProxyImages !== \"function\") {"
            "throw new Error(\"Halcyra renderer bridge is not ready\");}"
            "return window.__halcyraAcceptProxyImages([{\"id\":\"0123456789abcdef01234567\","
            "\"source\":\"https://img.example/\\u003ca\\u003e.png\",\"download_url\":\"https://img.example/\\u003ca\\u003e.png\","
            "\"file_name\":\"halcyra-0123456789abcdef01234567.png\",\"mime_type\":\"image/png\","
            "\"created_at\":1700000000000}]);})()");
}

TEST(SyncProxyImagesToCodex, DeliversUnclaimedImagesOncePerPageAndRetriesFailingPages) {
  testing::fakeRendererEndpoint endpoint([](const std::string& page) {
    if (page == "F") return Json{{"result", {{"type", "object"}}}, {"exceptionDetails", {{"text", "Uncaught"}}}};
    return Json{{"result", {{"type", "number"}, {"value", 1}}}};
  });
  endpoint.setTargets(Json::array({
      testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A")),
      testing::rendererTarget("F", "page", "app://codex/", endpoint.pageSocket("F")),
      testing::rendererTarget("D", "page", "devtools://devtools/inspector.html", endpoint.pageSocket("D")),
  }));
  auto store = std::make_shared<imageStore>("", nullptr);
  store->add("https://img.example/first.png");
  store->add("https://img.example/claimed.png");
  std::string first = idOf(*store, "https://img.example/first.png");
  std::string claimed = idOf(*store, "https://img.example/claimed.png");
  store->associate({claimed}, "thread:1");

  logRecorder log;
  stopSignal done;
  std::thread task([&] {
    syncProxyImagesToCodex(endpoint.port(), store, done, platform::unixMillisNow(), log.logger(), {.tick = 20ms});
  });
  ASSERT_TRUE(eventually([&] {
    return expressionsFor(endpoint, "A", false).size() == 1 && expressionsFor(endpoint, "F", false).size() >= 10;
  }));
  store->add("https://img.example/second.png");
  std::string second = idOf(*store, "https://img.example/second.png");
  ASSERT_TRUE(eventually([&] { return expressionsFor(endpoint, "A", false).size() == 2; }));
  done.raise();
  task.join();

  auto delivered = expressionsFor(endpoint, "A");
  ASSERT_EQ(delivered.size(), 2u);
  EXPECT_THAT(delivered[0], HasSubstr(first));
  EXPECT_THAT(delivered[0], Not(HasSubstr(claimed)));
  EXPECT_THAT(delivered[1], HasSubstr(second));
  EXPECT_THAT(delivered[1], Not(HasSubstr(first)));
  for (const auto& retried : expressionsFor(endpoint, "F")) EXPECT_THAT(retried, HasSubstr(first));
  EXPECT_TRUE(expressionsFor(endpoint, "D").empty());

  auto lines = log.lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "image.delivered target=A count=1"), 2);
  auto errors = std::count(lines.begin(), lines.end(),
                           "image.delivery_error target=F error=页面脚本异常：{\"text\":\"Uncaught\"}");
  EXPECT_EQ(errors, expressionsFor(endpoint, "F").size() >= 100 ? 3 : 2);
}

TEST(SyncProxyImagesToCodex, NeverPushesImagesFromBeforeTheProxyStarted) {
  testing::fakeRendererEndpoint endpoint;
  endpoint.setTargets(Json::array({testing::rendererTarget("A", "page", "app://codex/", endpoint.pageSocket("A"))}));
  auto store = std::make_shared<imageStore>("", nullptr);
  store->add("https://img.example/old.png");
  int64_t createdAt = store->listForConversation("").front().CreatedAt;

  for (int64_t startedAt : {createdAt + kDeliveryGraceMillis + 1, createdAt + kDeliveryGraceMillis}) {
    stopSignal done;
    std::thread task([&] { syncProxyImagesToCodex(endpoint.port(), store, done, startedAt, nullptr, {.tick = 20ms}); });
    // Five passes over the target list are plenty of chances to push.
    auto listed = endpoint.listRequests();
    EXPECT_TRUE(eventually([&] { return endpoint.listRequests() >= listed + 5; }));
    done.raise();
    task.join();
  }
  EXPECT_EQ(expressionsFor(endpoint, "A").size(), 1u);
}

TEST(SyncProxyImagesToCodex, ReturnsAtOnceWithoutAProxy) {
  stopSignal never;
  syncProxyImagesToCodex(1, nullptr, never, 0, nullptr);
}

}  // namespace
}  // namespace varevo
