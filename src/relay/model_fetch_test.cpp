#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/stop_signal.h"
#include "relay/model_discovery.h"
#include "testing/loopback_server.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

const platform::headerList kJson = {{"Content-Type", "application/json"}};

class FetchModels : public ::testing::Test {
 protected:
  void TearDown() override { release_.raise(); }

  void answer(int status, std::string body) {
    server_.setHandler([status, body](const testing::recordedRequest&, testing::responseWriter& out) {
      out.respond(status, kJson, body);
    });
  }
  // Answers nothing (or only the headers) until the test ends.
  void stall(bool afterHeaders) {
    server_.setHandler([this, afterHeaders](const testing::recordedRequest&, testing::responseWriter& out) {
      if (afterHeaders) {
        out.begin(200, kJson);
        out.write("[");
      }
      release_.wait_for(std::chrono::minutes(1));
      out.abort();
    });
  }
  Result<std::vector<std::string>> fetch(std::string_view key = " sk-test ",
                                         std::chrono::milliseconds timeout = kModelsTimeout) {
    return fetchModels(server_.origin() + "/v1/models/", key, platform::defaultHttpClient(), timeout);
  }

  stopSignal release_;
  testing::loopbackServer server_{nullptr};
};

TEST_F(FetchModels, SendsTheKeyAndReadsTheList) {
  answer(200, R"({"object": "list", "data": [{"id": "gpt-5.5"}, {"id": "gpt-5.4"}]})");
  auto models = fetch();
  ASSERT_TRUE(models.has_value()) << models.error().message;
  EXPECT_THAT(*models, ElementsAre("gpt-5.4", "gpt-5.5"));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/v1/models");
  EXPECT_EQ(requests[0].headers.get("Authorization"), "Bearer sk-test");
  EXPECT_EQ(requests[0].headers.get("Accept"), "application/json");
  EXPECT_EQ(requests[0].headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");
}

TEST_F(FetchModels, AnEchoedKeyIsNotShown) {
  answer(401, R"j({"error": "key sk-test is invalid (Authorization: Bearer sk-test)"})j");
  auto models = fetch();
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().message,
            R"j(模型接口返回 HTTP 401：{"error": "key [redacted] is invalid (Authorization: Bearer [redacted])"})j");
}

TEST_F(FetchModels, DoesNotFollowARedirectOffTheUpstream) {
  testing::loopbackServer elsewhere([](const testing::recordedRequest&, testing::responseWriter& out) {
    out.respond(200, kJson, R"({"data": [{"id": "stolen"}]})");
  });
  server_.setHandler([&](const testing::recordedRequest& request, testing::responseWriter& out) {
    if (request.path == "/v1/models") return out.respond(302, {{"Location", "/v2/models"}}, "");
    if (request.path == "/v2/models") return out.respond(302, {{"Location", elsewhere.origin() + "/models"}}, "");
  });
  auto models = fetch();
  ASSERT_FALSE(models);
  EXPECT_THAT(models.error().message, ::testing::HasSubstr("redirect leaves the origin"));
  EXPECT_TRUE(elsewhere.requests().empty());
  EXPECT_EQ(server_.requests().size(), 2u);
}

TEST_F(FetchModels, OffersTheSmartRouterWhenAllTargetsAreThere) {
  answer(200, R"(["gpt-5.6-nivo", "gpt-5.6-kemo", "gpt-5.6-ruvo", "grok-4.6"])");
  auto models = fetch();
  ASSERT_TRUE(models.has_value()) << models.error().message;
  EXPECT_THAT(*models, ElementsAre("gpt-5.6-kemo", "gpt-5.6-nivo", "gpt-5.6-ruvo", "grok-4.6", "halcyra-auto"));
}

TEST_F(FetchModels, AddressIsCheckedBeforeTheKey) {
  EXPECT_EQ(fetchModels("ftp://example.com", "", platform::defaultHttpClient()).error().message,
            "API 地址必须以 https:// 或 http:// 开头");
  EXPECT_EQ(fetch("  ").error().message, "请输入 API Key");
  EXPECT_TRUE(server_.requests().empty());
}

struct answerCase {
  const char* name;
  int status;
  std::string body;
  std::string expected;
};

TEST_F(FetchModels, AnswersThatGiveNoModels) {
  const std::string page(1000, 'e');
  const answerCase cases[] = {
      {"error page cut to 240 bytes", 500, "\n " + page + " \n", "模型接口返回 HTTP 500：" + page.substr(0, 240) + "…"},
      {"short error page", 401, " {\"error\": \"bad key\"} ", "模型接口返回 HTTP 401：{\"error\": \"bad key\"}"},
      {"data wins even when empty", 200, R"({"data": [], "models": ["a"]})", "接口连接成功，但没有返回可用模型"},
      {"string top", 200, R"("gpt-5.5")", "接口连接成功，但没有返回可用模型"},
  };
  for (const auto& c : cases) {
    answer(c.status, c.body);
    auto models = fetch();
    ASSERT_FALSE(models.has_value()) << c.name;
    EXPECT_EQ(models.error().message, c.expected) << c.name;
  }
  answer(200, "<html>");
  EXPECT_THAT(fetch().error().message, StartsWith("模型接口返回的不是有效 JSON："));
}

TEST_F(FetchModels, ReadsAtMostEightMebibytes) {
  // A complete list followed by padding past the cap: the cut padding is never looked at.
  answer(200, R"(["kept"])" + std::string(kModelsBodyCap + 4096, ' '));
  auto models = fetch();
  ASSERT_TRUE(models.has_value()) << models.error().message;
  EXPECT_THAT(*models, ElementsAre("kept"));

  // A list that only ends past the cap is cut inside it.
  answer(200, R"(["cut", ")" + std::string(kModelsBodyCap, 'x') + R"("])");
  EXPECT_THAT(fetch().error().message, StartsWith("模型接口返回的不是有效 JSON："));
}

TEST_F(FetchModels, TimeOutBeforeTheAnswerAndInsideTheBody) {
  stall(false);
  auto early = fetch(" sk-test ", std::chrono::milliseconds(300));
  ASSERT_FALSE(early.has_value());
  EXPECT_THAT(early.error().message, StartsWith("连接模型接口失败："));
  EXPECT_EQ(early.error().kind, ErrorKind::timeout);

  stall(true);
  auto late = fetch(" sk-test ", std::chrono::milliseconds(300));
  ASSERT_FALSE(late.has_value());
  EXPECT_THAT(late.error().message, StartsWith("读取模型接口失败："));
  EXPECT_EQ(late.error().kind, ErrorKind::timeout);
}

}  // namespace
}  // namespace varevo
