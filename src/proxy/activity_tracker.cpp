#include "proxy/activity_tracker.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include "common/format.h"
#include "common/text.h"
#include "platform/clock.h"

namespace varevo {

namespace {

constexpr size_t kWatchedTailBytes = 2048;

int64_t unixMillis(std::chrono::system_clock::time_point when) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(when.time_since_epoch()).count();
}

std::string base36(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  do {
    out.insert(out.begin(), kDigits[value % 36]);
    value /= 36;
  } while (value != 0);
  return out;
}

bool mentionsToolCall(std::string_view lowerTail) {
  for (std::string_view marker : {"\"custom_tool_call\"", "\"function_call\"", "\"tool_search_call\""}) {
    if (lowerTail.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

void setLocalCORSHeaders(platform::headerList& headers) {
  headers.set("Access-Control-Allow-Origin", "*");
  headers.set("Access-Control-Allow-Headers", "Content-Type");
  headers.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

}  // namespace

struct requestActivityTracker::record {
  explicit record(clock clockFunction) : now(std::move(clockFunction)) {}

  template <class Change>
  void update(std::string_view id, Change change) {
    if (id.empty()) return;
    std::lock_guard lock(mutex);
    auto entry = active.find(id);
    if (entry != active.end()) change(entry->second);
  }

  void pruneLocked(std::chrono::system_clock::time_point at) {
    std::erase_if(active, [&](const auto& entry) { return at - entry.second.started > kMaxActivityAge; });
    while (active.size() > kMaxActivities) {
      auto oldest = std::min_element(active.begin(), active.end(), [](const auto& a, const auto& b) {
        return a.second.started < b.second.started;
      });
      active.erase(oldest);
    }
  }

  const clock now;
  std::atomic<uint64_t> counter{0};
  std::mutex mutex;
  std::map<std::string, requestActivity, std::less<>> active;  // guarded by mutex
};

namespace {

class activityReadCloser : public platform::bodyReader {
 public:
  activityReadCloser(std::unique_ptr<platform::bodyReader> body, requestActivityTracker tracker, std::string id)
      : body_(std::move(body)), tracker_(std::move(tracker)), id_(std::move(id)) {}
  ~activityReadCloser() override { close(); }

  Result<size_t> read(char* data, size_t size) override {
    auto count = body_->read(data, size);
    if (!count) return count;
    if (*count > 0) {
      noticeBytes(std::string_view(data, *count));
    } else {
      finishOnce();
    }
    return count;
  }

  void close() override {
    finishOnce();
    body_->close();
  }

 private:
  void noticeBytes(std::string_view bytes) {
    tracker_.markStreaming(id_);
    if (bytes.size() >= kWatchedTailBytes) {
      tail_.assign(bytes.substr(bytes.size() - kWatchedTailBytes));
    } else {
      tail_.append(bytes);
      if (tail_.size() > kWatchedTailBytes) tail_.erase(0, tail_.size() - kWatchedTailBytes);
    }
    if (mentionsToolCall(toLowerAscii(tail_))) tracker_.setStage(id_, "tool");
  }

  void finishOnce() {
    if (finished_) return;
    finished_ = true;
    tracker_.finish(id_);
  }

  std::unique_ptr<platform::bodyReader> body_;
  requestActivityTracker tracker_;
  const std::string id_;
  std::string tail_;
  bool finished_ = false;
};

}  // namespace

OrderedJson activitySnapshotJson(const requestActivitySnapshot& snapshot) {
  const requestActivity& activity = snapshot.activity;
  OrderedJson out;
  out["active"] = snapshot.Active;
  out["id"] = activity.ID;
  out["model"] = activity.Model;
  out["stage"] = activity.Stage;
  out["started_at"] = activity.StartedAt;
  out["elapsed_ms"] = activity.ElapsedMS;
  return out;
}

requestActivityTracker::requestActivityTracker(clock now) : record_(std::make_shared<record>(std::move(now))) {}

std::string requestActivityTracker::begin(const proxyRequest& request, std::string_view label) {
  if (request.method != "POST" || !endsWithIgnoreCaseAscii(request.path, "/responses")) return "";
  std::string model(trimSpace(label));
  if (model.empty()) return "";
  auto now = record_->now();
  uint64_t number = record_->counter.fetch_add(1) + 1;
  auto millis = unixMillis(now);
  std::string id = platform::localTimeFormatted("%H%M%S", now) +
                   formatText(".%03d-", static_cast<int>(((millis % 1000) + 1000) % 1000)) + base36(number);
  std::lock_guard lock(record_->mutex);
  record_->pruneLocked(now);
  record_->active[id] = requestActivity{id, std::move(model), "waiting", millis, 0, now};
  return id;
}

void requestActivityTracker::setModel(std::string_view id, std::string_view model) {
  std::string name(trimSpace(model));
  if (name.empty()) return;
  record_->update(id, [&](requestActivity& activity) { activity.Model = name; });
}

void requestActivityTracker::setStage(std::string_view id, std::string_view stage) {
  if (stage.empty()) return;
  record_->update(id, [&](requestActivity& activity) { activity.Stage = stage; });
}

void requestActivityTracker::markStreaming(std::string_view id) {
  record_->update(id, [](requestActivity& activity) {
    if (activity.Stage == "waiting") activity.Stage = "streaming";
  });
}

void requestActivityTracker::finish(std::string_view id) {
  if (id.empty()) return;
  std::lock_guard lock(record_->mutex);
  if (auto entry = record_->active.find(id); entry != record_->active.end()) record_->active.erase(entry);
}

requestActivitySnapshot requestActivityTracker::snapshot() {
  auto now = record_->now();
  std::lock_guard lock(record_->mutex);
  record_->pruneLocked(now);
  auto& active = record_->active;
  auto latest = std::max_element(active.begin(), active.end(), [](const auto& a, const auto& b) {
    return a.second.started < b.second.started;
  });
  requestActivitySnapshot out;
  if (latest == active.end()) return out;
  out.Active = true;
  out.activity = latest->second;
  out.activity.ElapsedMS = std::chrono::duration_cast<std::chrono::milliseconds>(now - latest->second.started).count();
  return out;
}

void requestActivityTracker::wrap(platform::httpResponse& response, std::string_view id,
                                  const proxyRequest& producedBy) {
  if (!response.body || id.empty()) return;
  setModel(id, producedBy.headers.get("X-Halcyra-Model").value_or(""));
  response.body = std::make_unique<activityReadCloser>(std::move(response.body), *this, std::string(id));
}

routeAnswer requestActivityTracker::serveHTTP(std::string_view method) {
  routeAnswer answer;
  setLocalCORSHeaders(answer.headers);
  answer.headers.set("Cache-Control", "no-store");
  answer.headers.set("Content-Type", "application/json");
  if (method == "OPTIONS") {
    answer.status = 204;
  } else if (method == "GET") {
    answer.body = encodeJsonHtmlSafe(activitySnapshotJson(snapshot())) + "\n";
  } else {
    answer.status = 405;
    answer.headers.set("Content-Type", "text/plain; charset=utf-8");
    answer.headers.set("X-Content-Type-Options", "nosniff");
    answer.body = "method not allowed\n";
  }
  return answer;
}

}  // namespace varevo
