// The stages that the forwarding path calls on every request: activity, request adaptation,
// response conversion, image capture and the activity watcher. Each is optional; an empty stage
// leaves the request or the answer as it is.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/http_client.h"
#include "proxy/proxy_request.h"

namespace varevo {

// Where the request adaptation sends a request.
struct adaptedRoute {
  std::string path;      // the new path; empty (or the incoming path) when unchanged
  std::string protocol;  // "chat", "image", "video", "gemini-image"; empty for Responses
};

struct proxyStages {
  // Director, first: registers the request with the activity tracker; gives its id or "".
  std::function<std::string(const proxyRequest&)> beginActivity;
  // Director: adapts the request in place (body and internal headers).
  std::function<adaptedRoute(proxyRequest&)> adaptRequest;
  // Director, after adaptation: names the activity's model.
  std::function<void(std::string_view activityId, std::string_view model)> nameActivityModel;

  // Response modifier: turns an answer into a Responses event stream for `protocol` (the
  // request's X-Halcyra-Protocol, or "native-error" for an upstream refusal).
  std::function<MaybeError(platform::httpResponse&, const proxyRequest&, std::string_view protocol)> adaptResponse;
  // Response modifier: wraps a body that is not an event stream for image capture.
  std::function<void(platform::httpResponse&, const proxyRequest&)> captureImages;
  // Response modifier: replaces a native event stream by the image-compatible stream.
  std::function<void(platform::httpResponse&, const proxyRequest&)> rewriteEventStream;
  // Response modifier, last: wraps the body for the activity tracker, outermost.
  std::function<void(platform::httpResponse&, const proxyRequest&)> watchActivity;

  // Error handler: ends the request's activity.
  std::function<void(std::string_view activityId)> finishActivity;
};

}  // namespace varevo
