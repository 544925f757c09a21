// A real HTTP/1.1 server on 127.0.0.1 with an ephemeral port, for tests that need an outside
// service (upstream API, account service, distribution index). Each connection runs on its own
// thread; keep-alive is honoured.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_client.h"

namespace varevo::testing {

struct recordedRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::string path;    // target without the query
  std::string query;
  platform::headerList headers;
  std::string body;
  int connection = 0;  // which connection it came on: 1 for the first one accepted, and so on
};

// Writes one answer. Either respond() once, or begin() then write() any number of times (each
// write is sent and flushed at once; chunked when no length was given) and optionally finish().
class responseWriter {
 public:
  virtual ~responseWriter() = default;
  virtual void respond(int status, const platform::headerList& headers, std::string_view body) = 0;
  virtual void begin(int status, const platform::headerList& headers,
                     std::optional<size_t> contentLength = std::nullopt) = 0;
  // False once the client has gone away.
  virtual bool write(std::string_view data) = 0;
  virtual void finish() = 0;
  // Drops the connection without a (complete) answer.
  virtual void abort() = 0;
};

using requestHandler = std::function<void(const recordedRequest&, responseWriter&)>;

class loopbackServer {
 public:
  explicit loopbackServer(requestHandler handler);
  // Closes the listener and every connection and joins the threads; a handler still running is
  // waited for (its writes fail once its connection is cut).
  ~loopbackServer();
  loopbackServer(const loopbackServer&) = delete;
  loopbackServer& operator=(const loopbackServer&) = delete;

  int port() const;
  std::string origin() const;  // "http://127.0.0.1:PORT"
  std::vector<recordedRequest> requests() const;
  void setHandler(requestHandler handler);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace varevo::testing
