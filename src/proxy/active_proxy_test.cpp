#include "proxy/active_proxy.h"

#include <gtest/gtest.h>

#include <future>

#include "proxy/test_http_client.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;

// The slot is process-wide: every test leaves it empty.
class ActiveProxy : public ::testing::Test {
 protected:
  void TearDown() override {
    stopActiveProxy();
    release_.set_value();
  }

  apiProxyOptions options(int port) {
    return {.port = port,
            .imageFolder = folder_.file("images"),
            .distributionOrigin = "http://127.0.0.1:1",
            .policyCachePath = folder_.file("routing-policy.json")};
  }

  Result<std::shared_ptr<apiProxy>> replace(int port) {
    return replaceAPIProxy(upstream_.origin() + "/v1", "k", {}, options(port));
  }

  testing::temporaryFolder folder_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  // Streams one event, then holds the answer open until the test ends. The length is declared, so
  // that the first event is passed on by every platform's client.
  testing::loopbackServer upstream_{[this](const testing::recordedRequest&, testing::responseWriter& out) {
    out.begin(200, {{"Content-Type", "text/event-stream"}}, size_t(1) << 20);
    out.write("event: response.created\ndata: {\"type\":\"response.created\"}\n\n");
    released_.wait_for(20s);
  }};
};

TEST_F(ActiveProxy, ReplacingClosesThePreviousProxyAndItsStreams) {
  int port = testing::freeLoopbackPort();
  auto first = replace(port);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_TRUE(hasActiveProxy());
  testing::rawHttpClient stream(port);
  stream.send(testing::requestText(port, "POST", "/v1/responses", {}, "{}"));
  ASSERT_NE(stream.readThrough("\"response.created\"}\n\n"), "");

  auto second = replace(port);

  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE((*first)->done().raised());
  EXPECT_FALSE((*second)->done().raised());
  EXPECT_TRUE(stream.waitForClose());
  EXPECT_EQ(testing::exchange(port, "GET", "/halcyra/health").status, 200);
  EXPECT_TRUE(hasActiveProxy());
}

TEST_F(ActiveProxy, StoppingAProxyThatIsNoLongerActiveLeavesTheSlotAlone) {
  int port = testing::freeLoopbackPort();
  auto first = replace(port);
  ASSERT_TRUE(first);
  auto second = replace(port);
  ASSERT_TRUE(second);

  stopAPIProxy(*first);
  EXPECT_TRUE(hasActiveProxy());
  EXPECT_FALSE((*second)->done().raised());

  stopAPIProxy(*second);
  EXPECT_FALSE(hasActiveProxy());
  EXPECT_TRUE((*second)->done().raised());
  stopAPIProxy(nullptr);
  stopActiveProxy();
}

TEST_F(ActiveProxy, AFailedReplacementLeavesTheSlotEmpty) {
  int port = testing::freeLoopbackPort();
  auto first = replace(port);
  ASSERT_TRUE(first);
  auto failed = replaceAPIProxy("ftp://relay.example", "k", {}, options(port));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "中转 API 地址无效");
  EXPECT_FALSE(hasActiveProxy());
  EXPECT_TRUE((*first)->done().raised());
}

}  // namespace
}  // namespace varevo
