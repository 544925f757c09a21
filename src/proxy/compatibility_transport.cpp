#include "proxy/compatibility_transport.h"

#include "common/format.h"
#include "common/json.h"
#include "common/stop_signal.h"
#include "common/text.h"
#include "proxy/request_adaptation.h"
#include "proxy/response_adaptation.h"

namespace varevo {

namespace {

constexpr std::chrono::milliseconds kLoggedQueueWait{100};

// Unlocks the Gemini queue once when the answer body is closed, whatever the close gives.
class unlockingReadCloser : public platform::bodyReader {
 public:
  unlockingReadCloser(std::unique_ptr<platform::bodyReader> body, std::shared_ptr<geminiQueue> queue)
      : body_(std::move(body)), queue_(std::move(queue)) {}
  ~unlockingReadCloser() override { close(); }

  Result<size_t> read(char* data, size_t size) override { return body_->read(data, size); }

  void close() override {
    body_->close();
    std::call_once(once_, [this] { queue_->release(); });
  }

 private:
  std::unique_ptr<platform::bodyReader> body_;
  std::shared_ptr<geminiQueue> queue_;
  std::once_flag once_;
};

struct boundedRead {
  std::string bytes;  // what was read, also when reading failed
  MaybeError error;
};

// Reads at most `limit` bytes and closes the body.
boundedRead readAndClose(platform::bodyReader& body, size_t limit) {
  boundedRead out;
  char buffer[16384];
  while (out.bytes.size() < limit) {
    auto count = body.read(buffer, std::min(sizeof buffer, limit - out.bytes.size()));
    if (!count) {
      out.error = count.error();
      break;
    }
    if (*count == 0) break;
    out.bytes.append(buffer, *count);
  }
  body.close();
  return out;
}

bool containsAnyLowerCase(std::string_view text, std::initializer_list<std::string_view> markers) {
  std::string lower = toLowerAscii(text);
  for (auto marker : markers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string headerOrEmpty(const proxyRequest& request, std::string_view name) {
  return request.headers.get(name).value_or("");
}

}  // namespace

bool geminiQueue::acquire(std::stop_token cancel) {
  std::unique_lock lock(mutex_);
  if (!freed_.wait(lock, cancel, [this] { return !held_; })) return false;
  held_ = true;
  return true;
}

void geminiQueue::release() {
  {
    std::lock_guard lock(mutex_);
    held_ = false;
  }
  freed_.notify_all();
}

compatibilityTransport::compatibilityTransport(compatibilityTransportOptions options) : options_(std::move(options)) {
  if (!options_.base) options_.base = platform::defaultHttpClient();
}

Result<platform::httpResponse> compatibilityTransport::roundTrip(proxyRequest& request) {
  auto response = roundTripOnce(request);
  if (!response) return response;
  std::string model = headerOrEmpty(request, "X-Halcyra-Model");
  if (response->status == 502 && request.resendable && model == kSmartRouteFallbackModel &&
      isGrokConcurrencyLimit(*response)) {
    return retryGrokConcurrency(request);
  }
  if (response->status == 503 && headerOrEmpty(request, "X-Halcyra-Smart-Route") == "1" && request.resendable &&
      model != kSmartRouteFallbackModel) {
    if (auto fallback = sendFallback(request, *response)) return std::move(*fallback);
  }
  return response;
}

Result<platform::httpResponse> compatibilityTransport::retryGrokConcurrency(proxyRequest& request) {
  logEvent(options_.logger, "protocol.retry",
           "family=grok reason=concurrency_limit delay=" + durationText(options_.retryDelay));
  if (auto error = waitForCompatibilityRetry(request, options_.retryDelay)) return std::unexpected(*error);
  request.retried = true;
  return roundTripOnce(request);
}

std::optional<Result<platform::httpResponse>> compatibilityTransport::sendFallback(proxyRequest& request,
                                                                                  platform::httpResponse& refusal) {
  auto fallback = smartRouteFallbackRequest(request, kSmartRouteFallbackModel);
  if (!fallback) return std::nullopt;
  refusal.body->close();
  logEvent(options_.logger, "router.fallback",
           formatText("from=%s to=%s reason=upstream_503",
                      logIdentifier(headerOrEmpty(request, "X-Halcyra-Model")).c_str(),
                      std::string(kSmartRouteFallbackModel).c_str()));
  request = std::move(*fallback);
  request.fellBack = true;
  return roundTripOnce(request);
}

Result<platform::httpResponse> compatibilityTransport::roundTripOnce(proxyRequest& request) {
  if (headerOrEmpty(request, "X-Halcyra-Family") != "gemini") return options_.base->send(upstreamHttpRequest(request));
  auto queued = std::chrono::steady_clock::now();
  if (!gemini_->acquire(request.cancel)) return fail("context canceled", ErrorKind::cancelled);
  auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - queued);
  if (waited >= kLoggedQueueWait) {
    logEvent(options_.logger, "protocol.queue_wait", "family=gemini waited=" + durationText(waited));
  }
  auto response = sendQueued(request);
  if (!response) {
    gemini_->release();
    return response;
  }
  response->body = std::make_unique<unlockingReadCloser>(std::move(response->body), gemini_);
  return response;
}

Result<platform::httpResponse> compatibilityTransport::sendQueued(proxyRequest& request) {
  auto response = options_.base->send(upstreamHttpRequest(request));
  if (!response || response->status != 429 || !request.resendable) return response;
  return retryGeminiRefusal(request, std::move(*response));
}

Result<platform::httpResponse> compatibilityTransport::retryGeminiRefusal(proxyRequest& request,
                                                                         platform::httpResponse refusal) {
  boundedRead read = readAndClose(*refusal.body, kMaxInspectedErrorBytes);
  if (read.error || !containsAnyLowerCase(read.bytes, {"concurrency slot", "resource_exhausted"})) {
    replaceResponseBody(refusal, std::move(read.bytes));
    return refusal;
  }
  logEvent(options_.logger, "protocol.retry",
           "family=gemini reason=concurrency_slot delay=" + durationText(options_.geminiRetryDelay));
  if (auto error = waitForCompatibilityRetry(request, options_.geminiRetryDelay)) return std::unexpected(*error);
  request.retried = true;
  return options_.base->send(upstreamHttpRequest(request));
}

platform::httpRequest upstreamHttpRequest(proxyRequest& request) {
  platform::httpRequest out;
  out.method = request.method;
  out.url = request.url();
  out.headers = request.headers;  // the client drops Host and the framing fields itself
  out.body = request.resendable ? request.body : std::move(request.body);
  out.redirects = platform::kNoRedirects;
  out.cancel = request.cancel;
  return out;
}

bool isGrokConcurrencyLimit(platform::httpResponse& response) {
  boundedRead read = readAndClose(*response.body, kMaxInspectedErrorBytes);
  if (!read.error && containsAnyLowerCase(read.bytes, {"concurrency limit exceeded for user"})) return true;
  replaceResponseBody(response, std::move(read.bytes));
  return false;
}

MaybeError waitForCompatibilityRetry(const proxyRequest& request, std::chrono::milliseconds delay) {
  if (delay <= std::chrono::milliseconds::zero()) return std::nullopt;
  if (sleepUnlessStopped(request.cancel, delay)) return Error("context canceled", ErrorKind::cancelled);
  return std::nullopt;
}

Result<proxyRequest> smartRouteFallbackRequest(const proxyRequest& request, std::string_view model) {
  if (request.body.size() > kMaxAdaptedRequestBytes) return fail("请求内容超过 64 MiB");
  auto body = parseJson(request.body);
  if (!body) return std::unexpected(body.error());
  if (!body->is_object()) return fail("请求内容不是 JSON 对象");
  (*body)["model"] = model;
  proxyRequest fallback = request;
  replaceRequestBody(fallback, encodeJsonHtmlSafe(*body));
  fallback.headers.set("X-Halcyra-Model", model);
  fallback.headers.set("X-Halcyra-Family", "grok");
  return fallback;
}

std::string durationText(std::chrono::milliseconds duration) {
  auto millis = duration.count();
  if (millis == 0) return "0s";
  if (millis < 1000) return formatText("%lldms", static_cast<long long>(millis));
  long long hours = millis / 3600000;
  long long minutes = millis / 60000 % 60;
  long long seconds = millis / 1000 % 60;
  long long fraction = millis % 1000;
  std::string out;
  if (hours > 0) out += formatText("%lldh", hours);
  if (hours > 0 || minutes > 0) out += formatText("%lldm", minutes);
  out += std::to_string(seconds);
  if (fraction > 0) {
    std::string digits = formatText("%03lld", fraction);
    out += '.';
    out += trimRight(digits, '0');
  }
  return out + "s";
}

}  // namespace varevo
