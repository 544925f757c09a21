// The forwarding route: director, transport, response modifier and error handler, and the copy
// of the answer to Codex in which every read is written and flushed at once.
#pragma once

#include <functional>
#include <string>

#include "common/error.h"
#include "common/logger.h"
#include "platform/http_client.h"
#include "proxy/director.h"
#include "proxy/proxy_server.h"
#include "proxy/proxy_stages.h"
#include "proxy/proxy_transport.h"

namespace varevo {

class reverseProxy {
 public:
  reverseProxy(upstreamTarget upstream, std::string key, Logger logger, proxyTransport transport, proxyStages stages);

  void serve(incomingRequest& request, responseSink& sink) const;

  // Logs the answer, then converts an upstream refusal of a request with a model, or the answer
  // of an adapted protocol, into a Responses stream; otherwise captures images from a plain
  // body or rewrites a native event stream (its length then open). The activity watcher wraps
  // the result. A failed conversion is returned.
  MaybeError modifyResponse(platform::httpResponse& response, const proxyRequest& request) const;

  // Transport and conversion failures: the activity ends, "proxy.error" is logged, and Codex gets
  // 502 "Halcyra Varevo proxy error".
  void answerError(const proxyRequest& request, const Error& problem, responseSink& sink) const;

 private:
  upstreamTarget upstream_;
  std::string key_;
  Logger logger_;
  proxyTransport transport_;
  proxyStages stages_;
};

// Called when reading the body failed after `bytesSent` bytes had been written.
using readFailureReport = std::function<void(size_t bytesSent, const Error& cause)>;

// Copies an answer to the sink: status and fields, then the body, each read written at once. A
// failed read cuts the connection, so the client never takes a truncated body as whole. The body
// is closed on every way out. True when the whole answer was sent.
bool copyResponse(platform::httpResponse& response, responseSink& sink, const readFailureReport& onReadFailure = {});

}  // namespace varevo
