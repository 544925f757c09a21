#include "proxy/compatibility_transport.h"

#include "testing/log_recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "common/json.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::Pair;

// A request toward the loopback upstream, as request adaptation leaves it.
proxyRequest upstreamRequest(const testing::loopbackServer& server, std::string model, std::string family,
                             bool resendable = true) {
  proxyRequest request;
  request.method = "POST";
  request.scheme = "http";
  request.host = "127.0.0.1:" + std::to_string(server.port());
  request.path = "/v1/chat/completions";
  request.body = Json{{"model", model}, {"reasoning", {{"effort", "high"}}}, {"input", "hi"}}.dump();
  request.resendable = resendable;
  request.headers.set("Content-Type", "application/json");
  request.headers.set("X-Halcyra-Model", model);
  if (!family.empty()) request.headers.set("X-Halcyra-Family", family);
  return request;
}

std::string readBody(platform::httpResponse& response) {
  auto body = platform::readUpTo(*response.body, SIZE_MAX);
  response.body->close();
  return body ? *body : "error: " + body.error().message;
}

class CompatibilityTransportTest : public ::testing::Test {
 protected:
  compatibilityTransport transport(std::chrono::milliseconds delay = 20ms) {
    return compatibilityTransport({platform::defaultHttpClient(), log.logger(), delay, delay});
  }
  testing::logRecorder log;
};

TEST_F(CompatibilityTransportTest, SendsAGeminiRequestOnlyAfterThePreviousAnswerIsClosed) {
  testing::loopbackServer server([](const testing::recordedRequest& request, testing::responseWriter& out) {
    out.respond(200, {{"Content-Type", "application/json"}}, request.body);
  });
  auto gemini = transport();
  proxyRequest holder = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  auto first = gemini.roundTrip(holder);
  ASSERT_TRUE(first) << first.error().message;

  std::promise<void> started;
  std::future<Result<platform::httpResponse>> second = std::async(std::launch::async, [&] {
    proxyRequest request = upstreamRequest(server, "gemini-2.5-flash", "gemini");
    started.set_value();
    return gemini.roundTrip(request);
  });
  started.get_future().wait();
  // A Grok request is not held up by the queue.
  proxyRequest grok = upstreamRequest(server, "grok-4", "grok");
  ASSERT_TRUE(gemini.roundTrip(grok));
  EXPECT_EQ(second.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(server.requests().size(), 2u);

  readBody(*first);
  auto answer = second.get();
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_THAT(readBody(*answer), ::testing::HasSubstr("gemini-2.5-flash"));
  EXPECT_EQ(server.requests().size(), 3u);
  bool loggedWait = false;
  for (const auto& [event, detail] : log.entries()) {
    loggedWait = loggedWait || (event == "protocol.queue_wait" && detail.starts_with("family=gemini waited="));
  }
  EXPECT_TRUE(loggedWait);
}

TEST_F(CompatibilityTransportTest, LeavesTheGeminiQueueWhenTheWaitingRequestIsAbandoned) {
  testing::loopbackServer server([](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(200, {}, "{}");
  });
  auto gemini = transport();
  proxyRequest holder = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  auto held = gemini.roundTrip(holder);
  ASSERT_TRUE(held);

  std::stop_source codex;
  proxyRequest waiting = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  waiting.cancel = codex.get_token();
  auto abandoned = std::async(std::launch::async, [&] { return gemini.roundTrip(waiting); });
  codex.request_stop();
  auto result = abandoned.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::cancelled);
  EXPECT_EQ(server.requests().size(), 1u);

  held->body->close();
  proxyRequest next = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  EXPECT_TRUE(gemini.roundTrip(next));
}

TEST_F(CompatibilityTransportTest, RetriesAGeminiConcurrencySlotRefusalOnce) {
  std::atomic<int> calls{0};
  testing::loopbackServer server([&](const testing::recordedRequest&, testing::responseWriter& out) {
    if (calls++ < 2) {
      out.respond(429, {{"Content-Type", "application/json"}}, R"({"error":{"status":"RESOURCE_EXHAUSTED"}})");
    } else {
      out.respond(200, {}, "ok");
    }
  });
  auto gemini = transport();
  proxyRequest request = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  auto answer = gemini.roundTrip(request);
  ASSERT_TRUE(answer);
  // The retry's refusal stands: there is no second retry.
  EXPECT_EQ(answer->status, 429);
  EXPECT_EQ(readBody(*answer), R"({"error":{"status":"RESOURCE_EXHAUSTED"}})");
  EXPECT_EQ(calls, 2);
  EXPECT_THAT(log.entries(), Contains(Pair("protocol.retry", "family=gemini reason=concurrency_slot delay=20ms")));

  auto third = gemini.roundTrip(request);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->status, 200);
}

TEST_F(CompatibilityTransportTest, PassesOtherGemini429sOnWithTheirBodyCutTo1MiB) {
  std::string large(kMaxInspectedErrorBytes + 5000, 'q');
  testing::loopbackServer server([&](const testing::recordedRequest& request, testing::responseWriter& out) {
    out.respond(429, {}, request.path == "/large" ? large : "resource_exhausted");
  });
  auto gemini = transport();
  proxyRequest native = upstreamRequest(server, "gemini-2.5-pro", "gemini", false);
  auto notResendable = gemini.roundTrip(native);
  ASSERT_TRUE(notResendable);
  EXPECT_EQ(readBody(*notResendable), "resource_exhausted");

  proxyRequest request = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  request.path = "/large";
  auto cut = gemini.roundTrip(request);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->status, 429);
  EXPECT_EQ(cut->headers.get("Content-Length"), std::to_string(kMaxInspectedErrorBytes));
  EXPECT_EQ(readBody(*cut), large.substr(0, kMaxInspectedErrorBytes));
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST_F(CompatibilityTransportTest, EndsTheGeminiRetryWaitWhenCodexGivesUp) {
  testing::loopbackServer server([&](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(429, {}, "concurrency slot taken");
  });
  auto gemini = transport(1h);
  std::stop_source codex;
  proxyRequest request = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  request.cancel = codex.get_token();
  std::jthread giveUp([&] {
    while (log.entries().empty()) std::this_thread::sleep_for(5ms);
    codex.request_stop();
  });
  auto answer = gemini.roundTrip(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::cancelled);

  proxyRequest next = upstreamRequest(server, "gemini-2.5-pro", "gemini", false);
  EXPECT_TRUE(gemini.roundTrip(next));
}

TEST_F(CompatibilityTransportTest, RetriesASmartRoutedGrokRequestAtTheConcurrencyLimit) {
  std::atomic<int> calls{0};
  testing::loopbackServer server([&](const testing::recordedRequest&, testing::responseWriter& out) {
    if (calls++ == 0) {
      out.respond(502, {}, R"({"error":"Concurrency LIMIT exceeded for user 42"})");
    } else {
      out.respond(200, {}, "second");
    }
  });
  auto grok = transport();
  proxyRequest request = upstreamRequest(server, "grok-4.6", "grok");
  auto answer = grok.roundTrip(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(readBody(*answer), "second");
  EXPECT_THAT(log.entries(), Contains(Pair("protocol.retry", "family=grok reason=concurrency_limit delay=20ms")));

  calls = 0;
  proxyRequest native = upstreamRequest(server, "grok-4.6", "grok", false);
  auto notRetried = grok.roundTrip(native);
  ASSERT_TRUE(notRetried);
  EXPECT_EQ(notRetried->status, 502);
  EXPECT_EQ(readBody(*notRetried), R"({"error":"Concurrency LIMIT exceeded for user 42"})");
  EXPECT_EQ(calls, 1);
}

TEST_F(CompatibilityTransportTest, FallsBackToGrokWhenASmartRoutedRequestGets503) {
  testing::loopbackServer server([&](const testing::recordedRequest& request, testing::responseWriter& out) {
    auto body = Json::parse(request.body);
    if (body["model"] == "grok-4.6" && request.path != "/v1/also-failing") {
      out.respond(200, {}, "fallback answered");
    } else {
      out.respond(503, {}, "no available accounts");
    }
  });
  auto transportUnderTest = transport();
  proxyRequest request = upstreamRequest(server, "gpt-5.6-kemo", "");
  request.headers.set("X-Halcyra-Smart-Route", "1");
  request.headers.set("X-Halcyra-Reasoning-Effort", "high");
  auto answer = transportUnderTest.roundTrip(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(readBody(*answer), "fallback answered");
  EXPECT_EQ(request.headers.get("X-Halcyra-Model"), "grok-4.6");
  EXPECT_EQ(request.headers.get("X-Halcyra-Family"), "grok");
  EXPECT_THAT(log.entries(), Contains(Pair("router.fallback", "from=gpt-5.6-kemo to=grok-4.6 reason=upstream_503")));

  auto sent = server.requests();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].body, R"({"input":"hi","model":"grok-4.6","reasoning":{"effort":"high"}})");
  EXPECT_EQ(sent[1].headers.get("X-Halcyra-Smart-Route"), "1");
  EXPECT_EQ(sent[1].headers.get("X-Halcyra-Reasoning-Effort"), "high");
  EXPECT_EQ(sent[1].headers.get("X-Halcyra-Model"), "grok-4.6");
}

TEST_F(CompatibilityTransportTest, SendsA503OnlyOnceWhenTheFallbackDoesNotApply) {
  testing::loopbackServer server([](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(503, {}, "no available accounts");
  });
  struct testCase {
    const char* name;
    std::string model;
    bool smartRouted;
    bool resendable;
    size_t sends;
  };
  const testCase cases[] = {
      {"fallback also refused", "gpt-5.6-ruvo", true, true, 2},
      {"already grok-4.6", "grok-4.6", true, true, 1},
      {"not smart-routed", "gpt-5.6-ruvo", false, true, 1},
      {"body as Codex sent it", "gpt-5.6-ruvo", true, false, 1},
  };
  size_t before = 0;
  for (const auto& c : cases) {
    auto transportUnderTest = transport();
    proxyRequest request = upstreamRequest(server, c.model, "", c.resendable);
    if (c.smartRouted) request.headers.set("X-Halcyra-Smart-Route", "1");
    auto answer = transportUnderTest.roundTrip(request);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->status, 503) << c.name;
    EXPECT_EQ(readBody(*answer), "no available accounts") << c.name;
    size_t now = server.requests().size();
    EXPECT_EQ(now - before, c.sends) << c.name;
    before = now;
  }
}

TEST_F(CompatibilityTransportTest, ReturnsTransportErrorsAndFreesTheQueue) {
  testing::loopbackServer server([](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(200, {}, "{}");
  });
  auto gemini = transport();
  proxyRequest unreachable = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  unreachable.host = "127.0.0.1:" + std::to_string(testing::freeLoopbackPort());
  EXPECT_FALSE(gemini.roundTrip(unreachable));
  proxyRequest next = upstreamRequest(server, "gemini-2.5-pro", "gemini");
  EXPECT_TRUE(gemini.roundTrip(next));
}

TEST(SmartRouteFallbackRequest, RefusesABodyThatIsNotAJSONObject) {
  proxyRequest request;
  request.body = "[1,2]";
  EXPECT_FALSE(smartRouteFallbackRequest(request, "grok-4.6"));
  request.body = "{";
  EXPECT_FALSE(smartRouteFallbackRequest(request, "grok-4.6"));
}

TEST(DurationText, WritesNumberAndUnit) {
  struct testCase {
    std::chrono::milliseconds duration;
    std::string text;
  };
  const testCase cases[] = {{0ms, "0s"},       {150ms, "150ms"},     {3s, "3s"},
                            {2500ms, "2.5s"}, {90500ms, "1m30.5s"}, {3600001ms, "1h0m0.001s"}};
  for (const auto& c : cases) EXPECT_EQ(durationText(c.duration), c.text);
}

}  // namespace
}  // namespace varevo
