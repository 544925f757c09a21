#include "platform/http_client.h"

#include "common/format.h"
#include "common/text.h"
#include "common/url.h"
#include "platform/http_transport.h"

namespace varevo::platform {

namespace {

class stringReader : public bodyReader {
 public:
  explicit stringReader(std::string body) : body_(std::move(body)) {}
  Result<size_t> read(char* data, size_t size) override {
    size_t count = std::min(size, body_.size() - at_);
    body_.copy(data, count, at_);
    at_ += count;
    return count;
  }
  void close() override {}

 private:
  std::string body_;
  size_t at_ = 0;
};

// What is read of an abandoned redirect answer so that a short one leaves its connection reusable.
constexpr size_t kRedirectDrainLimit = 2048;

bool isRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// "POST" becomes "Post", as in the operation part of the error texts.
std::string methodOperation(std::string_view method) {
  if (method.empty()) return "Get";
  return std::string(1, method[0]) + toLowerAscii(method.substr(1));
}

// The URL with the password of its user information replaced by "***".
std::string withoutPassword(std::string_view url) {
  auto schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos) return std::string(url);
  auto authorityStart = schemeEnd + 3;
  auto authorityEnd = url.find_first_of("/?#", authorityStart);
  auto authority = url.substr(authorityStart, authorityEnd == std::string_view::npos ? url.npos
                                                                                      : authorityEnd - authorityStart);
  auto at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  auto colon = authority.substr(0, at).find(':');
  if (colon == std::string_view::npos) return std::string(url);
  std::string out(url);
  out.replace(authorityStart + colon + 1, at - colon - 1, "***");
  return out;
}

bool isTokenCharacter(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (!isTokenCharacter(c)) return false;
  }
  return true;
}

MaybeError checkTarget(std::string_view url) {
  auto parsed = parseUrl(url);
  if (!parsed) return parsed.error();
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Error(formatText("unsupported protocol scheme %s", quoteString(parsed->scheme).c_str()));
  }
  if (parsed->hostname.empty()) return Error("http: no Host in request URL");
  return std::nullopt;
}

// scheme "://" host ":" port, lower-cased, the port spelled out; empty when the URL does not parse.
std::string originOf(std::string_view url) {
  auto parsed = parseUrl(url);
  if (!parsed || parsed->hostname.empty()) return {};
  std::string port = parsed->port;
  if (port.empty()) port = parsed->scheme == "https" ? "443" : parsed->scheme == "http" ? "80" : "";
  return parsed->scheme + "://" + toLowerAscii(parsed->hostname) + ":" + port;
}

// The next request of a redirect chain, with the method and body rules of Go's client:
// 301, 302 and 303 continue without the body (as GET unless the method was GET or HEAD);
// 307 and 308 repeat the method and body. Credentials go only to the same scheme, host and
// port: not to another port of the same host, a subdomain, or the same host without TLS.
httpExchange redirectedExchange(const httpExchange& previous, int status, std::string nextUrl) {
  httpExchange next = previous;
  next.url = std::move(nextUrl);
  if (status == 301 || status == 302 || status == 303) {
    if (previous.method != "GET" && previous.method != "HEAD") next.method = "GET";
    next.body = std::make_shared<const std::string>();
  }
  if (!isSameOrigin(next.url, previous.url)) {
    for (const char* name : {"Authorization", "Proxy-Authorization", "Www-Authenticate", "Cookie", "Cookie2"}) {
      next.headers.remove(name);
    }
  }
  return next;
}

void discard(httpResponse& response) {
  (void)readUpTo(*response.body, kRedirectDrainLimit);
  response.body->close();
}

// The client of both platforms: redirects, the overall deadline and the error texts on top of
// the platform's transport.
class redirectingClient : public httpClient {
 public:
  explicit redirectingClient(std::shared_ptr<httpTransport> transport) : transport_(std::move(transport)) {}

  Result<httpResponse> send(httpRequest request) override {
    const std::string operation = methodOperation(request.method);
    if (auto problem = checkRequest(request)) return std::unexpected(transportError(operation, request.url, *problem));
    httpExchange hop{request.method, request.url, request.headers,
                     std::make_shared<const std::string>(std::move(request.body)), std::nullopt, request.cancel};
    for (const auto& [name, value] : request.headers.fields()) {
      if (isTransportManagedField(name)) hop.headers.remove(name);
    }
    if (request.timeout.count() > 0) hop.deadline = std::chrono::steady_clock::now() + request.timeout;

    for (int requestsSoFar = 1;; ++requestsSoFar) {
      if (auto problem = checkTarget(hop.url)) return std::unexpected(transportError(operation, hop.url, *problem));
      if (hop.cancel.stop_requested()) return std::unexpected(transportError(operation, hop.url, requestCancelled()));
      auto response = transport_->exchange(hop);
      if (!response) return std::unexpected(transportError(operation, hop.url, response.error()));
      response->url = hop.url;
      if (!request.redirects || !isRedirectStatus(response->status)) return response;
      auto location = response->headers.get("Location");
      if (!location) return response;
      auto nextUrl = resolveUrl(hop.url, *location);
      if (!nextUrl) {
        response->body->close();
        return std::unexpected(transportError(
            operation, hop.url,
            Error(formatText("failed to parse Location header %s: %s", quoteString(*location).c_str(),
                             nextUrl.error().message.c_str()))));
      }
      auto refusal = request.redirects(*nextUrl, requestsSoFar);
      discard(*response);
      if (refusal) return std::unexpected(transportError(operation, *location, *refusal));
      hop = redirectedExchange(hop, response->status, std::move(*nextUrl));
    }
  }

 private:
  static MaybeError checkRequest(const httpRequest& request) {
    if (!isToken(request.method)) {
      return Error(formatText("net/http: invalid method %s", quoteString(request.method).c_str()));
    }
    return checkRequestFields(request.headers);
  }

  std::shared_ptr<httpTransport> transport_;
};

}  // namespace

std::optional<std::string> headerList::get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (equalsIgnoreCaseAscii(key, name)) return value;
  }
  return std::nullopt;
}

void headerList::set(std::string_view name, std::string_view value) {
  remove(name);
  add(name, value);
}

void headerList::add(std::string_view name, std::string_view value) { fields_.emplace_back(name, value); }

void headerList::continueLast(std::string_view text) {
  if (fields_.empty()) return;
  fields_.back().second += ' ';
  fields_.back().second += text;
}

void headerList::remove(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return equalsIgnoreCaseAscii(field.first, name); });
}

std::unique_ptr<bodyReader> stringBodyReader(std::string body) {
  return std::make_unique<stringReader>(std::move(body));
}

Result<std::string> readUpTo(bodyReader& body, size_t limit) {
  std::string out;
  char buffer[16384];
  while (out.size() < limit) {
    auto count = body.read(buffer, std::min(sizeof buffer, limit - out.size()));
    if (!count) return std::unexpected(count.error());
    if (*count == 0) break;
    out.append(buffer, *count);
  }
  return out;
}

MaybeError defaultRedirectRule(const std::string&, int requestsSoFar) {
  if (requestsSoFar >= 10) return Error("stopped after 10 redirects");
  return std::nullopt;
}

bool isSameOrigin(std::string_view a, std::string_view b) {
  std::string origin = originOf(a);
  return !origin.empty() && origin == originOf(b);
}

redirectRule sameOriginRedirectRule(std::string_view url) {
  return [origin = std::string(url)](const std::string& nextUrl, int requestsSoFar) -> MaybeError {
    if (!isSameOrigin(nextUrl, origin)) return Error("redirect leaves the origin of the request");
    return defaultRedirectRule(nextUrl, requestsSoFar);
  };
}

Error transportError(std::string_view method, std::string_view url, const Error& cause) {
  return Error(formatText("%s %s: %s", methodOperation(method).c_str(), quoteString(withoutPassword(url)).c_str(),
                          cause.message.c_str()),
               cause.kind);
}

Error timeoutAwaitingHeaders() {
  return Error("context deadline exceeded (Client.Timeout exceeded while awaiting headers)", ErrorKind::timeout);
}

Error timeoutReadingBody() {
  return Error("context deadline exceeded (Client.Timeout or context cancellation while reading body)",
               ErrorKind::timeout);
}

Error requestCancelled() { return Error("context canceled", ErrorKind::cancelled); }

bool isTransportManagedField(std::string_view name) {
  for (std::string_view managed : {"Host", "Content-Length", "Transfer-Encoding", "Trailer"}) {
    if (equalsIgnoreCaseAscii(name, managed)) return true;
  }
  return false;
}

MaybeError checkRequestFields(const headerList& headers) {
  for (const auto& [name, value] : headers.fields()) {
    if (!isToken(name)) return Error(formatText("net/http: invalid header field name %s", quoteString(name).c_str()));
    if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
      return Error(formatText("net/http: invalid header field value for %s", quoteString(name).c_str()));
    }
  }
  return std::nullopt;
}

std::shared_ptr<httpClient> defaultHttpClient() {
  static const std::shared_ptr<httpClient> client =
      std::make_shared<redirectingClient>(makePlatformTransport(httpClientOptions{}));
  return client;
}

std::shared_ptr<httpClient> makeHttpClient(const httpClientOptions& options) {
  return std::make_shared<redirectingClient>(makePlatformTransport(options));
}

}  // namespace varevo::platform
