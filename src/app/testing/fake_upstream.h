// Test support: a loopback OpenAI-compatible upstream that knows one API key. It lists its
// models at /v1/models and answers /v1/responses with a short completed event stream.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"
#include "testing/loopback_server.h"

namespace varevo::testing {

class fakeUpstream {
 public:
  fakeUpstream(std::string key, std::vector<std::string> models) : key_(std::move(key)), models_(std::move(models)) {}

  std::string baseURL() const { return server_.origin() + "/v1"; }
  std::vector<recordedRequest> requests() const { return server_.requests(); }

 private:
  void answer(const recordedRequest& request, responseWriter& out) const {
    if (request.headers.get("Authorization") != "Bearer " + key_) {
      return out.respond(401, {{"Content-Type", "application/json"}}, R"({"error": {"message": "invalid api key"}})");
    }
    if (request.path == "/v1/models") {
      Json data = Json::array();
      for (const auto& name : models_) data.push_back({{"id", name}, {"object", "model"}});
      return out.respond(200, {{"Content-Type", "application/json"}}, Json{{"data", data}}.dump());
    }
    if (request.path == "/v1/responses") {
      return out.respond(200, {{"Content-Type", "text/event-stream"}},
                         "event: response.completed\n"
                         "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\",\"status\":\"completed\"}}\n\n");
    }
    out.respond(404, {}, "not found");
  }

  const std::string key_;
  const std::vector<std::string> models_;
  loopbackServer server_{[this](const recordedRequest& request, responseWriter& out) { answer(request, out); }};
};

}  // namespace varevo::testing
