#include "relay/account_client.h"

#include <map>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/stop_signal.h"
#include "relay/account_texts.h"
#include "testing/loopback_server.h"
#include "testing/temp_folder.h"

namespace varevo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;
using ::testing::StartsWith;

struct cannedAnswer {
  int status = 200;
  std::string body;
};

// A fake account service answering each path and query with its canned answer (404 otherwise).
class AccountService : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.setHandler([this](const testing::recordedRequest& request, testing::responseWriter& out) {
      if (stalled_) release_.wait_for(std::chrono::minutes(1));
      std::lock_guard lock(mutex_);
      auto found = answers_.find(request.target);
      if (found == answers_.end()) return out.respond(404, {}, "not found");
      out.respond(found->second.status, {{"Content-Type", "application/json"}}, found->second.body);
    });
  }
  void TearDown() override { release_.raise(); }

  void answer(const std::string& path, int status, std::string body) {
    std::lock_guard lock(mutex_);
    answers_["/api/v1" + path] = {status, std::move(body)};
  }
  void answerData(const std::string& path, const std::string& data) {
    answer(path, 200, R"({"code": 0, "message": "ok", "data": )" + data + "}");
  }
  accountClient client(std::chrono::milliseconds timeout = kAccountTimeout) {
    return accountClient(platform::defaultHttpClient(), timeout, server_.origin());
  }
  void signIn(accountClient& account) {
    answerData("/auth/login", R"({"access_token": "tok-123", "user": {"username": "neo", "email": "neo@example.com"}})");
    ASSERT_TRUE(account.login("neo", "pw").has_value());
  }

  std::mutex mutex_;
  std::map<std::string, cannedAnswer> answers_;  // guarded by mutex_
  std::atomic<bool> stalled_{false};
  stopSignal release_;
  testing::loopbackServer server_{nullptr};
};

TEST_F(AccountService, LoginSendsTheTrimmedNameAndTheUnchangedPassword) {
  answerData("/auth/login", R"({"access_token": "tok-123", "requires_2fa": false,
                                "user": {"username": "neo", "email": "neo@example.com"}})");
  auto account = client();
  auto user = account.login("  neo@example.com ", " secret < & > ");
  ASSERT_TRUE(user.has_value()) << user.error().message;
  EXPECT_EQ(user->Username, "neo");
  EXPECT_EQ(user->Email, "neo@example.com");
  EXPECT_TRUE(account.loggedIn());

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/auth/login");
  EXPECT_EQ(Json::parse(requests[0].body), Json({{"email", "neo@example.com"}, {"password", " secret < & > "}}));
  EXPECT_EQ(requests[0].headers.get("Accept"), "application/json");
  EXPECT_EQ(requests[0].headers.get("Content-Type"), "application/json");
  EXPECT_EQ(requests[0].headers.get("User-Agent"), "HalcyraCodexVarevo/1.5.1");
  EXPECT_FALSE(requests[0].headers.has("Authorization"));
}

TEST_F(AccountService, LoginFailures) {
  const std::string padding(kAccountBodyCap, ' ');
  const struct {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  } cases[] = {
      {"message of an error envelope", 401, R"({"code": 401, "message": "  用户名或密码错误 \n"})", "用户名或密码错误"},
      {"code without a message", 200, R"({"code": 1, "message": ""})", "HTTP 200"},
      {"error status with code 0", 500, R"({"code": 0, "message": "boom"})", "boom"},
      {"HTML error page", 502, "<html><body>Bad Gateway</body></html>", "Halcyra账号服务返回了无效数据（HTTP 502）"},
      {"two-factor account", 200, R"({"code": 0, "data": {"requires_2fa": true, "access_token": "t"}})",
       "此账号启用了两步验证，请暂时使用外部 API 模式"},
      {"no token", 200, R"({"code": 0, "data": {"access_token": ""}})", "登录成功，但服务器没有返回登录令牌"},
      {"null data", 200, R"({"code": 0, "data": null})", "登录成功，但服务器没有返回登录令牌"},
      {"body cut at the cap", 200, R"({"code": 0, "data": {"access_token": "t", "pad": ")" + padding + "\"}}",
       "Halcyra账号服务返回了无效数据（HTTP 200）"},
  };
  for (const auto& c : cases) {
    answer("/auth/login", c.status, c.body);
    auto account = client();
    auto user = account.login("neo", "pw");
    ASSERT_FALSE(user.has_value()) << c.name;
    EXPECT_EQ(user.error().message, c.expected) << c.name;
    EXPECT_FALSE(account.loggedIn()) << c.name;
  }
  answer("/auth/login", 200, R"({"code": 0, "data": {"access_token": 5}})");
  EXPECT_THAT(client().login("neo", "pw").error().message, StartsWith("无法解析Halcyra账号数据："));
}

TEST_F(AccountService, TransportFailureAndTimeOut) {
  stalled_ = true;
  auto slow = client(std::chrono::milliseconds(300)).login("neo", "pw");
  ASSERT_FALSE(slow.has_value());
  EXPECT_THAT(slow.error().message, StartsWith("连接Halcyra账号服务失败："));
  EXPECT_EQ(slow.error().kind, ErrorKind::timeout);

  auto closed = accountClient(platform::defaultHttpClient(), kAccountTimeout,
                              "http://127.0.0.1:" + std::to_string(testing::freeLoopbackPort()))
                    .login("neo", "pw");
  ASSERT_FALSE(closed.has_value());
  EXPECT_THAT(closed.error().message, StartsWith("连接Halcyra账号服务失败："));
}

TEST_F(AccountService, NullOrAbsentDataLeavesTheRecordAlone) {
  auto account = client();
  for (const char* body : {R"({"code": 0, "data": null})", R"({"code": 0})", "null"}) {
    answer("/probe", 200, body);
    bool decoded = false;
    EXPECT_FALSE(account.request("GET", "/probe", std::nullopt, [&](const Json&) -> MaybeError {
      decoded = true;
      return std::nullopt;
    })) << body;
    EXPECT_FALSE(decoded) << body;
  }
}

TEST_F(AccountService, EntitlementsChooseOneKeyPerProviderAndMergeUsage) {
  answerData("/subscriptions/active", R"([
      {"group_id": 1, "status": "ACTIVE", "expires_at": null, "group": {"id": 1, "name": "Pro", "platform": "openai"}},
      {"group_id": 2, "status": "active", "group": {"id": 2, "name": "Max", "platform": "openai"}},
      {"group_id": 3, "status": "active", "group": {"id": 3, "name": "AG", "platform": "antigravity"}},
      {"group_id": 9, "status": "expired", "group": {"id": 9, "name": "Old", "platform": "grok"}}])");
  answerData("/keys?page=1&page_size=100", R"({"items": [
      {"key": "sk-one", "status": "active", "group_id": 1},
      {"key": "sk-two", "status": "active", "group_id": 2},
      {"key": "sk-lost", "status": "active", "group_id": 7},
      {"key": " sk-ag ", "status": "active", "group_id": 3},
      {"key": "sk-old", "status": "active", "group_id": 9, "group": {"id": 9, "platform": "grok"}}]})");
  answerData("/subscriptions/progress", R"([
      {"subscription": {"group_id": 1}, "progress": {"daily": {"used_usd": 1, "used": 99, "limit_usd": 10},
                                                       "weekly": null}},
      {"progress": {"daily": {"used": 2, "limit": 10, "percentage": 20}}}])");
  auto account = client();
  signIn(account);

  accountEntitlements got;
  ASSERT_FALSE(account.entitlements("neo", "neo@example.com", got));
  EXPECT_THAT(got.ProviderKeys, ElementsAre(Pair("ChatGPT", "sk-one"), Pair("Gemini", "sk-ag")));
  EXPECT_EQ(membershipText(got.User.Username, got.User.Email, got.Subscriptions), "neo@example.com  ·  Pro、Max、AG、Old");
  EXPECT_THAT(usageLines(got.Progress), ElementsAre("每日用量    $3.00 / $20.00    15%", "每周用量    暂无数据",
                                                    "每月用量    暂无数据"));

  auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[1].target, "/api/v1/subscriptions/active");
  EXPECT_EQ(requests[2].target, "/api/v1/keys?page=1&page_size=100");
  EXPECT_EQ(requests[3].target, "/api/v1/subscriptions/progress");
  for (size_t i = 1; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, "GET");
    EXPECT_EQ(requests[i].headers.get("Authorization"), "Bearer tok-123");
    EXPECT_EQ(requests[i].headers.get("Content-Type"), "application/json");
    EXPECT_EQ(requests[i].body, "");
  }
}

TEST_F(AccountService, WithoutActiveSubscriptionKeysAreNotFiltered) {
  answerData("/subscriptions/active", "[]");
  answerData("/keys?page=1&page_size=100",
             R"({"items": [{"key": "sk-grok", "status": "active", "group_id": 4, "group": {"id": 4, "platform": "grok"}}]})");
  answer("/subscriptions/progress", 500, R"({"code": 500, "message": "later"})");
  auto account = client();
  signIn(account);
  accountEntitlements got;
  ASSERT_FALSE(account.entitlements("neo", "", got));
  EXPECT_THAT(got.ProviderKeys, ElementsAre(Pair("Grok", "sk-grok")));
  EXPECT_THAT(got.Progress, IsEmpty());
}

TEST_F(AccountService, FailuresKeepWhatWasRead) {
  answerData("/subscriptions/active", R"([{"group_id": 1, "status": "active", "group": {"id": 1, "platform": "openai"}}])");
  answerData("/keys?page=1&page_size=100", R"({"items": [{"key": "sk-x", "status": "disabled", "group_id": 1}]})");
  answerData("/subscriptions/progress", "[]");
  auto account = client();
  signIn(account);
  accountEntitlements got;
  auto error = account.entitlements("neo", "neo@example.com", got);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "账号已登录，但有效订阅分组下没有可用 Key");
  EXPECT_EQ(got.Subscriptions.size(), 1u);
  EXPECT_EQ(got.Keys.size(), 1u);

  answer("/keys?page=1&page_size=100", 403, R"({"code": 403, "message": "forbidden"})");
  error = account.entitlements("neo", "neo@example.com", got);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->message, "forbidden");
  EXPECT_EQ(got.Subscriptions.size(), 1u);

  answerData("/subscriptions/active", R"({"not": "a list"})");
  EXPECT_THAT(account.entitlements("neo", "", got)->message, StartsWith("无法解析Halcyra账号数据："));
}

}  // namespace
}  // namespace varevo
