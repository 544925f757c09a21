// The record of Responses requests in flight: registered by the director, named after routing,
// advanced by the answer body as it is copied to Codex, and shown on "/halcyra/activity".
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/http_client.h"
#include "proxy/proxy_request.h"

namespace varevo {

// The model label of a request until smart routing has named its model.
inline constexpr std::string_view kSmartRoutingLabel = "智能路由判定";

// Entries older than this are pruned, and at most this many are kept.
inline constexpr std::chrono::hours kMaxActivityAge{6};
inline constexpr size_t kMaxActivities = 32;

struct requestActivity {
  std::string ID;
  std::string Model;
  std::string Stage;  // "waiting", "streaming" or "tool"
  int64_t StartedAt = 0;  // Unix milliseconds
  int64_t ElapsedMS = 0;  // filled in snapshots only
  std::chrono::system_clock::time_point started;
};

struct requestActivitySnapshot {
  bool Active = false;
  requestActivity activity;
};

// "active", "id", "model", "stage", "started_at", "elapsed_ms", in that order.
OrderedJson activitySnapshotJson(const requestActivitySnapshot& snapshot);

// An answer of one of the proxy's own routes.
struct routeAnswer {
  int status = 200;
  platform::headerList headers;
  std::string body;
};

// Copyable handle: copies share one record, and wrapped answer bodies keep it alive.
class requestActivityTracker {
 public:
  using clock = std::function<std::chrono::system_clock::time_point()>;

  explicit requestActivityTracker(clock now = std::chrono::system_clock::now);

  // Registers a POST to a path ending in "/responses" (any case) with a label that is not blank;
  // gives its activity id, or "" when the request is not registered. The id is local time
  // "HHMMSS.mmm" and a base-36 counter: "140509.123-1a".
  std::string begin(const proxyRequest& request, std::string_view label);

  // Each update ignores an empty or unknown id.
  void setModel(std::string_view id, std::string_view model);  // ignores a blank model
  void setStage(std::string_view id, std::string_view stage);  // ignores an empty stage
  void markStreaming(std::string_view id);                     // only from "waiting"
  void finish(std::string_view id);

  requestActivitySnapshot snapshot();

  // Names the model from the request that produced the answer and wraps the body in an
  // activityReadCloser: the first bytes mark the request streaming, a tool-call item in the last
  // 2048 bytes marks it "tool", and the body's end or close finishes it once. Being the outermost
  // wrapper, it sees exactly what Codex receives.
  void wrap(platform::httpResponse& response, std::string_view id, const proxyRequest& producedBy);

  // The "/halcyra/activity" route: OPTIONS 204, GET the snapshot, other methods 405.
  routeAnswer serveHTTP(std::string_view method);

 private:
  struct record;
  std::shared_ptr<record> record_;
};

}  // namespace varevo
