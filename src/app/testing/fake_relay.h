// Test support: a loopback relay with one account (sign-in, subscriptions, keys, usage) and a
// models list per API key, for the account panel's tasks and the window tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/json.h"
#include "testing/loopback_server.h"

namespace varevo::testing {

struct fakeRelayAccount {
  std::string email = "neo@relay.test";
  std::string username = "neo";
  std::string password = " pass word ";
  // The "data" of the three account answers.
  Json subscriptions = Json::parse(R"([
    {"group_id": 2, "status": "active", "group": {"id": 2, "name": "Gemini 月卡", "platform": "antigravity"}},
    {"group_id": 3, "status": "ACTIVE", "group": {"id": 3, "name": "Grok 周卡", "platform": "grok"}}])");
  Json keys = Json::parse(R"({"items": [
    {"key": "sk-gemini", "status": "active", "group_id": 2},
    {"key": "sk-grok", "status": "active", "group_id": 3}]})");
  Json progress = Json::parse(R"([
    {"progress": {"daily": {"used_usd": 1, "limit_usd": 10, "percentage": 10}}},
    {"progress": {"daily": {"used": 2, "limit": 10, "percentage": 20}, "monthly": {"used_usd": 0.5}}}])");
  // Models answered at "/v1/models" for each key.
  std::map<std::string, std::vector<std::string>> modelsByKey = {
      {"sk-gemini", {"gemini-3-pro", "gemini-3-flash"}},
      {"sk-grok", {"grok-4.6", "grok-code"}},
  };
};

class fakeRelay {
 public:
  explicit fakeRelay(fakeRelayAccount account = {}) : account_(std::move(account)) {}

  std::string origin() const { return server_.origin(); }
  std::vector<recordedRequest> requests() const { return server_.requests(); }

  size_t requestsTo(std::string_view path) const {
    size_t count = 0;
    for (const auto& request : requests()) count += request.path == path ? 1 : 0;
    return count;
  }

 private:
  static constexpr std::string_view kToken = "token-7f3";

  static std::string envelope(const Json& data) { return Json{{"code", 0}, {"message", "ok"}, {"data", data}}.dump(); }

  void answer(const recordedRequest& request, responseWriter& out) {
    std::lock_guard lock(mutex_);
    platform::headerList json{{"Content-Type", "application/json"}};
    std::string authorization = request.headers.get("Authorization").value_or("");
    if (request.path == "/api/v1/auth/login") return login(request, out);
    if (request.path.starts_with("/api/v1/") && authorization != "Bearer " + std::string(kToken)) {
      return out.respond(401, json, R"({"code": 401, "message": "未登录", "data": null})");
    }
    if (request.path == "/api/v1/subscriptions/active") return out.respond(200, json, envelope(account_.subscriptions));
    if (request.target == "/api/v1/keys?page=1&page_size=100") return out.respond(200, json, envelope(account_.keys));
    if (request.path == "/api/v1/subscriptions/progress") return out.respond(200, json, envelope(account_.progress));
    if (request.path == "/v1/models") return models(authorization, out);
    out.respond(404, {}, "not found");
  }

  void login(const recordedRequest& request, responseWriter& out) {
    platform::headerList json{{"Content-Type", "application/json"}};
    auto body = parseJson(request.body);
    bool accepted = body && body->value("email", "") == account_.email && body->value("password", "") == account_.password;
    if (!accepted) return out.respond(401, json, R"({"code": 1001, "message": "  用户名或密码错误  ", "data": null})");
    Json user = {{"username", account_.username}, {"email", account_.email}};
    out.respond(200, json, envelope({{"access_token", kToken}, {"requires_2fa", false}, {"user", user}}));
  }

  void models(const std::string& authorization, responseWriter& out) {
    for (const auto& [key, names] : account_.modelsByKey) {
      if (authorization != "Bearer " + key) continue;
      Json data = Json::array();
      for (const auto& name : names) data.push_back({{"id", name}, {"object", "model"}});
      return out.respond(200, {{"Content-Type", "application/json"}}, Json{{"data", data}}.dump());
    }
    out.respond(401, {{"Content-Type", "application/json"}}, R"({"error": {"message": "invalid api key"}})");
  }

  std::mutex mutex_;
  fakeRelayAccount account_;  // guarded by mutex_
  loopbackServer server_{[this](const recordedRequest& request, responseWriter& out) { answer(request, out); }};
};

}  // namespace varevo::testing
