#include "proxy/activity_tracker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "platform/clock.h"

namespace varevo {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// A clock that stands still until moved.
struct manualClock {
  system_clock::time_point now{std::chrono::milliseconds(1700000000000LL)};
  requestActivityTracker::clock function() {
    return [this] { return now; };
  }
};

proxyRequest responsesPost() {
  proxyRequest request;
  request.method = "POST";
  request.path = "/v1/responses";
  return request;
}

platform::httpResponse answerWith(std::unique_ptr<platform::bodyReader> body) {
  platform::httpResponse response;
  response.status = 200;
  response.body = std::move(body);
  return response;
}

// Hands out the given pieces one read at a time.
class piecesBody : public platform::bodyReader {
 public:
  explicit piecesBody(std::vector<std::string> pieces) : pieces_(std::move(pieces)) {}
  Result<size_t> read(char* data, size_t size) override {
    if (next_ == pieces_.size()) return size_t{0};
    const std::string& piece = pieces_[next_++];
    return piece.copy(data, size);
  }
  void close() override {}

 private:
  std::vector<std::string> pieces_;
  size_t next_ = 0;
};

std::string readOnce(platform::httpResponse& response) {
  char buffer[4096];
  auto count = response.body->read(buffer, sizeof buffer);
  return count ? std::string(buffer, *count) : "error";
}

TEST(RequestActivityTracker, AnswersTheIdleSnapshotAndTheOtherMethods) {
  requestActivityTracker tracker;
  routeAnswer idle = tracker.serveHTTP("GET");
  EXPECT_EQ(idle.status, 200);
  EXPECT_EQ(idle.body, R"({"active":false,"id":"","model":"","stage":"","started_at":0,"elapsed_ms":0})"
                       "\n");
  EXPECT_EQ(idle.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(idle.headers.get("Cache-Control"), "no-store");
  EXPECT_EQ(idle.headers.get("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(idle.headers.get("Access-Control-Allow-Headers"), "Content-Type");
  EXPECT_EQ(idle.headers.get("Access-Control-Allow-Methods"), "GET, POST, OPTIONS");

  routeAnswer options = tracker.serveHTTP("OPTIONS");
  EXPECT_EQ(options.status, 204);
  EXPECT_EQ(options.body, "");
  routeAnswer post = tracker.serveHTTP("POST");
  EXPECT_EQ(post.status, 405);
  EXPECT_EQ(post.body, "method not allowed\n");
}

TEST(RequestActivityTracker, RegistersOnlyResponsesPostsWithALabel) {
  requestActivityTracker tracker;
  proxyRequest get = responsesPost();
  get.method = "GET";
  proxyRequest models = responsesPost();
  models.path = "/v1/models";
  EXPECT_EQ(tracker.begin(get, kSmartRoutingLabel), "");
  EXPECT_EQ(tracker.begin(models, kSmartRoutingLabel), "");
  EXPECT_EQ(tracker.begin(responsesPost(), "  "), "");
  EXPECT_FALSE(tracker.snapshot().Active);
  proxyRequest upper = responsesPost();
  upper.path = "/V1/RESPONSES";
  EXPECT_NE(tracker.begin(upper, kSmartRoutingLabel), "");
}

TEST(RequestActivityTracker, BuildsIdsFromLocalTimeAndABase36Counter) {
  manualClock clock;
  clock.now += 123ms;
  requestActivityTracker tracker(clock.function());
  std::string id;
  for (int i = 0; i < 46; ++i) id = tracker.begin(responsesPost(), kSmartRoutingLabel);
  EXPECT_EQ(id, platform::localTimeFormatted("%H%M%S", clock.now) + ".123-1a");
}

TEST(RequestActivityTracker, FollowsARequestFromWaitingToToolAndRemovesItAtTheEnd) {
  manualClock clock;
  requestActivityTracker tracker(clock.function());
  proxyRequest request = responsesPost();
  std::string id = tracker.begin(request, kSmartRoutingLabel);

  auto snapshot = tracker.snapshot();
  EXPECT_TRUE(snapshot.Active);
  EXPECT_EQ(snapshot.activity.ID, id);
  EXPECT_EQ(snapshot.activity.Model, "智能路由判定");
  EXPECT_EQ(snapshot.activity.Stage, "waiting");
  EXPECT_EQ(snapshot.activity.StartedAt, 1700000000000LL);

  tracker.setModel(id, " gpt-5.6-kemo ");
  clock.now += 2500ms;
  request.headers.set("X-Halcyra-Model", "grok-4.6");
  auto response = answerWith(std::make_unique<piecesBody>(std::vector<std::string>{
      "event: response.created\n", R"(data: {"item":{"type":"FUNC)", R"(TION_CALL"}})", "done"}));
  tracker.wrap(response, id, request);

  snapshot = tracker.snapshot();
  EXPECT_EQ(snapshot.activity.Model, "grok-4.6");
  EXPECT_EQ(snapshot.activity.ElapsedMS, 2500);
  readOnce(response);
  EXPECT_EQ(tracker.snapshot().activity.Stage, "streaming");
  readOnce(response);
  EXPECT_EQ(tracker.snapshot().activity.Stage, "streaming");
  readOnce(response);
  EXPECT_EQ(tracker.snapshot().activity.Stage, "tool");
  tracker.markStreaming(id);
  readOnce(response);
  EXPECT_EQ(tracker.snapshot().activity.Stage, "tool");
  EXPECT_EQ(readOnce(response), "");
  EXPECT_FALSE(tracker.snapshot().Active);
}

TEST(RequestActivityTracker, FinishesWhenTheAnswerIsClosedEarly) {
  requestActivityTracker tracker;
  proxyRequest request = responsesPost();
  std::string id = tracker.begin(request, kSmartRoutingLabel);
  auto response = answerWith(platform::stringBodyReader("data: {}\n\n"));
  tracker.wrap(response, id, request);
  response.body->close();
  EXPECT_FALSE(tracker.snapshot().Active);
  tracker.setModel(id, "late");
  EXPECT_FALSE(tracker.snapshot().Active);
}

TEST(RequestActivityTracker, ShowsTheLatestOfSeveralAndPrunesOldOnes) {
  manualClock clock;
  requestActivityTracker tracker(clock.function());
  std::string first = tracker.begin(responsesPost(), "a");
  clock.now += 1ms;
  std::string second = tracker.begin(responsesPost(), "b");
  EXPECT_EQ(tracker.snapshot().activity.ID, second);
  tracker.finish(second);
  EXPECT_EQ(tracker.snapshot().activity.ID, first);

  clock.now += 6h + 1ms;
  EXPECT_FALSE(tracker.snapshot().Active);
}

TEST(RequestActivityTracker, KeepsThe32NewestOf33ConcurrentRegistrations) {
  std::atomic<int64_t> tick{0};
  requestActivityTracker tracker([&] { return system_clock::time_point(std::chrono::seconds(1700000000 + tick++)); });
  std::vector<std::jthread> threads;
  std::vector<std::string> ids(33);
  for (size_t i = 0; i < ids.size(); ++i) {
    threads.emplace_back([&, i] { ids[i] = tracker.begin(responsesPost(), "m"); });
  }
  threads.clear();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 33u);

  std::set<std::string> shown;
  for (auto snapshot = tracker.snapshot(); snapshot.Active; snapshot = tracker.snapshot()) {
    shown.insert(snapshot.activity.ID);
    tracker.finish(snapshot.activity.ID);
    ASSERT_LE(shown.size(), 33u);
  }
  EXPECT_EQ(shown.size(), 32u);
}

}  // namespace
}  // namespace varevo
