// The HTTP client seam: a request gives a response whose body is read as it arrives.
// WinHTTP on Windows (http_client_win32.cpp), libcurl elsewhere (http_client_posix.cpp).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/error.h"

namespace varevo::platform {

// Header fields in order; names compare without regard to ASCII case.
class headerList {
 public:
  headerList() = default;
  headerList(std::initializer_list<std::pair<std::string, std::string>> fields) : fields_(fields) {}

  // The first value of the field, if present.
  std::optional<std::string> get(std::string_view name) const;
  // Replaces every field of that name by one.
  void set(std::string_view name, std::string_view value);
  void add(std::string_view name, std::string_view value);
  void remove(std::string_view name);
  // Joins `text` to the value of the last field with one space (a folded header line); nothing
  // when there is no field yet.
  void continueLast(std::string_view text);
  bool has(std::string_view name) const { return get(name).has_value(); }

  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// A body read piece by piece as it arrives. Every reader is closed once by its owner (closing is
// idempotent); destroying a reader closes it.
class bodyReader {
 public:
  virtual ~bodyReader() = default;
  // Reads up to `size` bytes into `data`; 0 means the body ended. Blocks until some bytes arrive.
  virtual Result<size_t> read(char* data, size_t size) = 0;
  virtual void close() = 0;
};

// A body that is already in memory.
std::unique_ptr<bodyReader> stringBodyReader(std::string body);

// Reads at most `limit` bytes of the body (fewer when it ends first).
Result<std::string> readUpTo(bodyReader& body, size_t limit);

// Decides whether a redirect to `nextUrl` is followed. `requestsSoFar` counts the requests made in
// the chain, the first included. An error stops the chain; the client wraps it with the method
// and URL ("Get \"URL\": cause").
using redirectRule = std::function<MaybeError(const std::string& nextUrl, int requestsSoFar)>;

// The platform's default redirect handling: at most 10 redirects.
MaybeError defaultRedirectRule(const std::string& nextUrl, int requestsSoFar);
// Whether both URLs have the same scheme, host and port (a default port counts as written).
bool isSameOrigin(std::string_view a, std::string_view b);
// The default handling, but a redirect off the scheme, host and port of `url` stops the chain.
redirectRule sameOriginRedirectRule(std::string_view url);
// Never follows a redirect: the 3xx response itself is returned.
inline constexpr auto kNoRedirects = nullptr;

struct httpRequest {
  std::string method = "GET";
  std::string url;
  headerList headers;
  std::string body;  // sent as is; re-sendable on redirects and retries
  // Overall time-out from sending until the body has been read; zero means none.
  std::chrono::milliseconds timeout{0};
  // Empty: redirects are not followed. Set to defaultRedirectRule for the usual handling.
  redirectRule redirects = defaultRedirectRule;
  // Stops the transfer promptly, before or during the body.
  std::stop_token cancel;
};

struct httpResponse {
  int status = 0;
  headerList headers;
  std::unique_ptr<bodyReader> body;  // never null on success
  std::string url;                   // the URL that answered, after redirects
};

class httpClient {
 public:
  virtual ~httpClient() = default;
  // Transport failures come back as errors ("Post \"URL\": cause"), with kind timeout or
  // cancelled when the deadline passed or the request was cancelled, also while reading the body.
  virtual Result<httpResponse> send(httpRequest request) = 0;
};

struct httpClientOptions {
  // PEM text of root certificates to trust instead of the system's store (tests only).
  std::string trustedRootsPem;
};

// The process-wide client; it reuses connections to the same origin.
std::shared_ptr<httpClient> defaultHttpClient();
// A client of its own, for the options above.
std::shared_ptr<httpClient> makeHttpClient(const httpClientOptions& options);

}  // namespace varevo::platform
