// The loopback HTTP/1.1 server under the local proxy: one thread per connection with blocking
// I/O, and a registry of open connections so that closing the server cuts all of them at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/http_client.h"
#include "proxy/response_writer.h"

namespace varevo {

// One request as the server read it, body included.
struct incomingRequest {
  std::string method;
  std::string target;    // as received: path and query
  std::string path;      // the target before "?", percent-encoding kept
  std::string rawQuery;  // after "?", without it
  platform::headerList headers;
  std::string body;
  std::string remoteAddress;  // the client's IP address
  // Raised when the client goes away before the answer is complete, or the server closes.
  std::stop_token cancel;
};

using requestHandler = std::function<void(incomingRequest&, responseSink&)>;

struct serverLimits {
  // From the start of a request until its header has arrived.
  std::chrono::milliseconds headerTimeout{15000};
  // How long a kept-alive connection waits for the first byte of its next request.
  std::chrono::milliseconds idleTimeout{15000};
  // How long a request body may go without a byte arriving; a body that keeps coming has no limit.
  std::chrono::milliseconds bodyStallTimeout{60000};
  size_t maxHeaderBytes = 1 << 20;
  // One header field with its continuation lines; far below the 65,534 bytes at which the HTTP
  // library throws.
  size_t maxFieldBytes = 32 << 10;
  size_t maxBodyBytes = 64 << 20;
  // Connections reading or answering a request; one idle between requests does not count. A new
  // connection, or an idle one whose next request begins, is closed while the cap is reached.
  size_t maxConnections = 512;
};

class proxyServer {
 public:
  // Opens the listener on 127.0.0.1:`port` (0: a free port), synchronously, so that a busy port
  // is reported here: "listen tcp 127.0.0.1:9230: bind: Address already in use".
  static Result<std::unique_ptr<proxyServer>> listen(int port, requestHandler handler, serverLimits limits = {});
  ~proxyServer();
  proxyServer(const proxyServer&) = delete;
  proxyServer& operator=(const proxyServer&) = delete;

  int port() const;

  // Accepts connections until close() and hands each to its own thread. Returns the error that
  // ended serving: kind closed when close() did.
  Error serve();

  // Closes the listener and every open connection at once (no draining: streams in progress are
  // cut and their requests' cancel tokens raised), then waits briefly for the connection threads
  // to end. The port is free when it returns. Later calls do nothing.
  void close();

  struct core;

 private:
  explicit proxyServer(std::shared_ptr<core> state) : core_(std::move(state)) {}
  std::shared_ptr<core> core_;
};

}  // namespace varevo
