// The transport between the proxy and the upstream: Gemini requests one at a time with one
// delayed retry when their concurrency slot is taken, one delayed retry of a smart-routed
// "grok-4.6" request refused for the per-user concurrency limit, and a smart-routed request
// refused with 503 sent once more for "grok-4.6".
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/logger.h"
#include "platform/http_client.h"
#include "proxy/proxy_request.h"

namespace varevo {

inline constexpr std::string_view kSmartRouteFallbackModel = "grok-4.6";
// Most bytes of a refusal read to recognise it.
inline constexpr size_t kMaxInspectedErrorBytes = 1024 * 1024;

// One request at a time: held from sending a Gemini request until its answer body is closed.
// Waiting ends early when the waiting request is abandoned.
class geminiQueue {
 public:
  // False when `cancel` was raised before the queue was free.
  bool acquire(std::stop_token cancel);
  // Called once per successful acquire, from any thread.
  void release();

 private:
  std::mutex mutex_;
  std::condition_variable_any freed_;
  bool held_ = false;  // guarded by mutex_
};

struct compatibilityTransportOptions {
  std::shared_ptr<platform::httpClient> base = platform::defaultHttpClient();
  Logger logger;
  // Wait before the Grok retry.
  std::chrono::milliseconds retryDelay{3000};
  // Wait before the Gemini retry.
  std::chrono::milliseconds geminiRetryDelay{3000};
};

class compatibilityTransport {
 public:
  explicit compatibilityTransport(compatibilityTransportOptions options = {});

  // Sends the request with the retries and the fallback; exactly one answer or one error. On
  // return `request` is the request that produced the answer (the fallback when it was sent), so
  // later stages see the model actually asked for.
  Result<platform::httpResponse> roundTrip(proxyRequest& request);

  // One send, through the Gemini queue and its retry for Gemini-family requests.
  Result<platform::httpResponse> roundTripOnce(proxyRequest& request);

 private:
  Result<platform::httpResponse> sendQueued(proxyRequest& request);
  Result<platform::httpResponse> retryGeminiRefusal(proxyRequest& request, platform::httpResponse refusal);
  Result<platform::httpResponse> retryGrokConcurrency(proxyRequest& request);
  std::optional<Result<platform::httpResponse>> sendFallback(proxyRequest& request, platform::httpResponse& refusal);

  compatibilityTransportOptions options_;
  std::shared_ptr<geminiQueue> gemini_ = std::make_shared<geminiQueue>();
};

// The request as the platform client sends it: no redirects followed, no overall time-out,
// cancelled with the request. The body moves into it unless the request is re-sendable.
platform::httpRequest upstreamHttpRequest(proxyRequest& request);

// Whether a 502 answer is the upstream's per-user concurrency limit; reads at most 1 MiB of the
// body and, when it is not, puts the bytes read back.
bool isGrokConcurrencyLimit(platform::httpResponse& response);

// Waits `delay` unless the request is abandoned first (then a cancelled error).
MaybeError waitForCompatibilityRetry(const proxyRequest& request, std::chrono::milliseconds delay);

// A copy of a re-sendable request with its body's "model" replaced (members re-encoded in
// ascending key order) and the model and family headers set for `model` and "grok".
Result<proxyRequest> smartRouteFallbackRequest(const proxyRequest& request, std::string_view model);

// A duration as "150ms", "2.5s", "1m30s" or "1h0m0s" (milliseconds precision).
std::string durationText(std::chrono::milliseconds duration);

}  // namespace varevo
