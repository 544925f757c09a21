#include "proxy/reverse_proxy.h"

#include <memory>

#include "common/format.h"
#include "common/log_field.h"
#include "common/text.h"
#include "proxy/response_adaptation.h"
#include "proxy/routes.h"
#include "proxy/upstream_answer.h"

namespace varevo {

namespace {

// One read of an upstream body: as large as the usual socket read, small enough to pass events on
// one by one.
constexpr size_t kCopyBufferBytes = 32 * 1024;

std::string headerOrEmpty(const platform::headerList& headers, std::string_view name) {
  return headers.get(name).value_or("");
}

}  // namespace

reverseProxy::reverseProxy(upstreamTarget upstream, std::string key, Logger logger, proxyTransport transport,
                           proxyStages stages)
    : upstream_(std::move(upstream)),
      key_(std::move(key)),
      logger_(std::move(logger)),
      transport_(std::move(transport)),
      stages_(std::move(stages)) {}

void reverseProxy::serve(incomingRequest& request, responseSink& sink) const {
  proxyRequest outgoing = forwardedCopy(request);
  direct(outgoing, upstream_, key_, stages_);
  auto answer = transport_(outgoing);
  if (!answer) return answerError(outgoing, answer.error(), sink);
  auto unusable = checkUpstreamFraming(answer->headers);
  removeHopByHopHeaders(answer->headers);
  if (!unusable) unusable = redactRefusalBody(*answer, key_);
  if (unusable) {
    answer->body->close();
    return answerError(outgoing, *unusable, sink);
  }
  if (auto problem = modifyResponse(*answer, outgoing)) {
    if (answer->body) answer->body->close();
    return answerError(outgoing, *problem, sink);
  }
  copyResponse(*answer, sink, [this, &outgoing](size_t bytesSent, const Error& cause) {
    if (!outgoing.cancel.stop_requested()) logStreamFailure(logger_, outgoing, bytesSent, cause.message);
  });
}

MaybeError reverseProxy::modifyResponse(platform::httpResponse& response, const proxyRequest& request) const {
  std::string contentType = headerOrEmpty(response.headers, "Content-Type");
  logEvent(logger_, "proxy.response",
           formatText("status=%d method=%s path=%s content_type=%s", response.status, logField(request.method).c_str(),
                      logField(request.path).c_str(), logField(contentType).c_str()));
  std::string model = headerOrEmpty(request.headers, "X-Halcyra-Model");
  std::string protocol = headerOrEmpty(request.headers, "X-Halcyra-Protocol");
  bool refused = response.status < 200 || response.status > 299;
  if (refused && !model.empty()) {
    if (stages_.adaptResponse) {
      if (auto problem = stages_.adaptResponse(response, request, "native-error")) return problem;
    }
  } else if (!protocol.empty()) {
    if (stages_.adaptResponse) {
      if (auto problem = stages_.adaptResponse(response, request, protocol)) return problem;
    }
  } else if (!containsIgnoreCaseAscii(contentType, "text/event-stream")) {
    if (stages_.captureImages) stages_.captureImages(response, request);
  } else {
    response.headers.remove("Content-Length");
    if (stages_.rewriteEventStream) stages_.rewriteEventStream(response, request);
  }
  if (stages_.watchActivity) stages_.watchActivity(response, request);
  return std::nullopt;
}

void reverseProxy::answerError(const proxyRequest& request, const Error& problem, responseSink& sink) const {
  if (stages_.finishActivity) stages_.finishActivity(request.activityId);
  logEvent(logger_, "proxy.error", logField(problem.message));
  if (!sink.started()) respondText(sink, 502, "Halcyra Varevo proxy error");
}

bool copyResponse(platform::httpResponse& response, responseSink& sink, const readFailureReport& onReadFailure) {
  struct closer {
    platform::bodyReader* body;
    ~closer() {
      if (body) body->close();
    }
  } closeAtEnd{response.body.get()};
  if (!sink.begin(response.status, response.headers)) return false;
  if (!response.body) return sink.finish();
  // Left unset: a stream that stays idle holds only the pages its reads have filled.
  auto buffer = std::make_unique_for_overwrite<char[]>(kCopyBufferBytes);
  size_t sent = 0;
  for (;;) {
    auto count = response.body->read(buffer.get(), kCopyBufferBytes);
    if (!count) {
      sink.abort();
      if (onReadFailure) onReadFailure(sent, count.error());
      return false;
    }
    if (*count == 0) return sink.finish();
    if (!sink.write(std::string_view(buffer.get(), *count))) return false;
    sent += *count;
  }
}

}  // namespace varevo
