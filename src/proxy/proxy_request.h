// The request the proxy forwards: a copy of Codex's request that the director and the request
// adaptation change before the compatibility transport sends it upstream.
#pragma once

#include <stop_token>
#include <string>

#include "platform/http_client.h"

namespace varevo {

struct proxyRequest {
  std::string method;
  std::string scheme;    // "http" or "https" once the director has pointed it upstream
  std::string host;      // host[:port]
  std::string path;      // as received (percent-encoding kept), "/v1/responses"
  std::string rawQuery;  // without "?"
  platform::headerList headers;
  std::string body;
  // Whether `body` may be sent again (set when adaptation replaced it); retries and the
  // fallback rely on it.
  bool resendable = false;
  std::string remoteAddress;  // Codex's address, for X-Forwarded-For
  std::stop_token cancel;     // raised when Codex abandons the request
  // The request's entry in the activity tracker; empty when it has none. Copies of the request
  // (retries, the fallback) keep it.
  std::string activityId;
  // Set by the compatibility transport on the request that produced the answer: it was sent
  // again after a concurrency refusal, or it is the smart-route fallback.
  bool retried = false;
  bool fellBack = false;

  // scheme "://" host path ["?" rawQuery]
  std::string url() const;
};

}  // namespace varevo
