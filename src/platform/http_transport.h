// What each platform's HTTP code provides below the client: one request and its answer, with
// no redirects followed. The client in http_client.cpp follows redirects on top of it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "platform/http_client.h"

namespace varevo::platform {

using httpDeadline = std::optional<std::chrono::steady_clock::time_point>;

struct httpExchange {
  std::string method;
  std::string url;
  headerList headers;  // as the caller gave them, less the fields the transport writes itself
  // Never null; shared by the hops of a redirect chain and the transfers that send it, so that a
  // large body is held once.
  std::shared_ptr<const std::string> body;
  httpDeadline deadline;  // ends the headers and the body alike
  std::stop_token cancel;
};

class httpTransport {
 public:
  virtual ~httpTransport() = default;
  // Errors are causes without the method and URL; body read errors are complete texts.
  virtual Result<httpResponse> exchange(const httpExchange& request) = 0;
};

// The platform's transport (WinHTTP or libcurl).
std::shared_ptr<httpTransport> makePlatformTransport(const httpClientOptions& options);

// "Post \"URL\": cause", with the password of the URL hidden; the cause's kind carries over.
Error transportError(std::string_view method, std::string_view url, const Error& cause);

// The causes that tell time-outs and cancellation apart.
Error timeoutAwaitingHeaders();
Error timeoutReadingBody();
Error requestCancelled();

// Fields that the transport writes itself and never takes from the caller.
bool isTransportManagedField(std::string_view name);

// Why the caller's request cannot be sent as given (a field that would break the framing), if so.
MaybeError checkRequestFields(const headerList& headers);

}  // namespace varevo::platform
