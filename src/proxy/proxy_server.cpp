#include "proxy/proxy_server.h"

#include <array>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <unordered_map>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/format.h"
#include "common/text.h"
#include "platform/socket_watch.h"
#include "proxy/connection_watch.h"

namespace varevo {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using errorCode = boost::system::error_code;
using steadyClock = std::chrono::steady_clock;

namespace {

// How often a wait for a client's bytes looks whether its connection was cancelled.
constexpr std::chrono::milliseconds kPollInterval{100};
// How long close() waits for connection threads to notice that they were cut.
constexpr std::chrono::milliseconds kCloseWait{2000};
constexpr std::chrono::milliseconds kMaxAcceptBackoff{1000};
// The most that one socket read of a request takes.
constexpr size_t kReadBytes = 64 * 1024;

thread_local bool onConnectionThread = false;

std::string errorText(const errorCode& code) { return toValidUtf8(code.message()); }

Error serverClosed() { return Error("http: Server closed", ErrorKind::closed); }

// Errors after which accepting can go on once resources free up.
bool isTemporaryAcceptError(const errorCode& code) {
  return code == asio::error::no_descriptors || code == asio::error::no_buffer_space ||
         code == asio::error::no_memory || code == asio::error::connection_aborted ||
         code == boost::system::errc::too_many_files_open_in_system;
}

struct connection {
  connection(uint64_t number, tcp::socket stream)
      : id(number), socket(std::move(stream)), receiver(native(), kPollInterval) {
    errorCode unknown;
    auto remote = socket.remote_endpoint(unknown);
    if (!unknown) remoteAddress = remote.address().to_string();
  }
  platform::nativeSocket native() { return static_cast<platform::nativeSocket>(socket.native_handle()); }

  const uint64_t id;
  tcp::socket socket;
  // Reads the next request's first bytes, looking at cancellation between reads.
  platform::socketReceiver receiver;
  std::string remoteAddress;
  // Raised when the client hangs up during an answer or the server closes; a connection whose
  // request was cancelled is not used again.
  std::stop_source cancel;
  bool working = false;  // guarded by the server's mutex; counted toward the connection cap
};

// A connection's socket as the place where its answers' bytes go.
class socketSink : public byteSink {
 public:
  explicit socketSink(tcp::socket& socket) : socket_(socket) {}

  bool send(std::span<const std::string_view> pieces) override {
    std::array<asio::const_buffer, 4> buffers;
    while (!pieces.empty()) {
      size_t count = std::min(pieces.size(), buffers.size());
      for (size_t i = 0; i < count; ++i) buffers[i] = asio::const_buffer(pieces[i].data(), pieces[i].size());
      errorCode code;
      asio::write(socket_, std::span(buffers.data(), count), code);
      if (code) return false;
      pieces = pieces.subspan(count);
    }
    return true;
  }

  void shutdown() override {
    errorCode ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  tcp::socket& socket_;
};

// Follows a request header as its bytes arrive, line by line, and says when it is complete or
// has passed a limit. Field sizes are checked here, before the HTTP library holds a field that it
// cannot store (it throws on a name or value of 65,534 bytes and more).
class headerScanner {
 public:
  enum class state { incomplete, complete, tooLarge };

  explicit headerScanner(const serverLimits& limits) : limits_(limits) {}

  // `bytes` is everything received so far, starting with the request line.
  state look(std::string_view bytes) {
    for (;;) {
      size_t newline = bytes.find('\n', std::max(lineStart_, searched_));
      size_t lineEnd = newline == std::string_view::npos ? bytes.size() : newline + 1;
      searched_ = lineEnd;
      if (lineEnd > limits_.maxHeaderBytes) return state::tooLarge;
      size_t length = lineEnd - lineStart_;
      if (!firstLine_) {
        bool continues = length > 0 && (bytes[lineStart_] == ' ' || bytes[lineStart_] == '\t');
        size_t field = continues ? field_ + length : length;
        if (field > limits_.maxFieldBytes) return state::tooLarge;
        if (newline == std::string_view::npos) return state::incomplete;
        if (bytes.substr(lineStart_, length) == "\r\n") return state::complete;
        field_ = field;
      } else if (newline == std::string_view::npos) {
        return state::incomplete;
      }
      firstLine_ = false;
      lineStart_ = lineEnd;
    }
  }

 private:
  const serverLimits& limits_;
  bool firstLine_ = true;
  size_t lineStart_ = 0;
  size_t searched_ = 0;  // no line feed before this
  size_t field_ = 0;     // bytes of the field that the current line may continue
};

std::string_view bufferedBytes(const boost::beast::flat_buffer& buffer) {
  return {static_cast<const char*>(buffer.data().data()), buffer.size()};
}

// Whether a request is refused for its framing: a second Host, or a Transfer-Encoding other than
// chunked alone (codings this server cannot undo, or a body whose end the next request would have
// to guess).
bool hasAmbiguousFraming(const http::request_parser<http::string_body>& parser) {
  const auto& header = parser.get();
  if (header.count(http::field::host) > 1) return true;
  std::vector<std::string> codings;
  auto [first, last] = header.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    for (const auto& coding : splitString(std::string_view(field->value()), ',')) {
      if (auto name = trimSpace(coding); !name.empty()) codings.emplace_back(name);
    }
  }
  if (codings.empty()) return header.count(http::field::transfer_encoding) > 0;
  return codings.size() != 1 || !equalsIgnoreCaseAscii(codings.front(), "chunked");
}

bool isParseError(const errorCode& code) {
  return code.category() == http::make_error_code(http::error::bad_method).category() &&
         code != http::error::end_of_stream && code != http::error::partial_message;
}

// A short plain answer to a request that could not be read; the connection closes afterwards.
template <class T>
std::optional<T> refuse(tcp::socket& socket, int status, std::string_view text) {
  socketSink out(socket);
  responseWriter sink(out, false, true, false);
  respond(sink, status, {{"Content-Type", "text/plain; charset=utf-8"}}, text);
  return std::nullopt;
}

incomingRequest makeRequest(http::request<http::string_body>&& message, connection& client) {
  incomingRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.rawQuery = request.target.substr(question + 1);
  for (const auto& field : message) request.headers.add(field.name_string(), field.value());
  request.body = std::move(message.body());
  request.remoteAddress = client.remoteAddress;
  request.cancel = client.cancel.get_token();
  return request;
}

}  // namespace

struct proxyServer::core : std::enable_shared_from_this<core> {
  core(requestHandler onRequest, serverLimits serverLimits) : handler(std::move(onRequest)), limits(serverLimits) {}

  void acceptNext() {
    acceptor.async_accept(connectionContext, [self = shared_from_this()](const errorCode& code, tcp::socket socket) {
      self->accepted(code, std::move(socket));
    });
  }

  void accepted(const errorCode& code, tcp::socket socket) {
    if (code == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (code) {
      if (isTemporaryAcceptError(code)) return retryAcceptLater();
      failure = Error(formatText("accept tcp 127.0.0.1:%d: %s", port, errorText(code).c_str()));
      errorCode ignored;
      acceptor.close(ignored);
      return;
    }
    acceptBackoff = std::chrono::milliseconds(0);
    startConnection(std::move(socket));
    acceptNext();
  }

  void retryAcceptLater() {
    acceptBackoff = std::min(kMaxAcceptBackoff, std::max(std::chrono::milliseconds(5), acceptBackoff * 2));
    retryTimer.expires_after(acceptBackoff);
    retryTimer.async_wait([self = shared_from_this()](const errorCode& code) {
      if (!code && self->acceptor.is_open()) self->acceptNext();
    });
  }

  void startConnection(tcp::socket socket) {
    std::shared_ptr<connection> client;
    {
      std::lock_guard lock(mutex);
      errorCode ignored;
      if (closed || working >= limits.maxConnections) {
        socket.close(ignored);
        return;
      }
      socket.set_option(tcp::no_delay(true), ignored);
      platform::keepSocketFromChildProcesses(static_cast<platform::nativeSocket>(socket.native_handle()));
      client = std::make_shared<connection>(nextId++, std::move(socket));
      connections.emplace(client->id, client);
      client->working = true;
      ++working;
    }
    try {
      std::thread([self = shared_from_this(), client]() mutable { self->runConnection(std::move(client)); }).detach();
    } catch (const std::system_error&) {
      std::lock_guard lock(mutex);
      connections.erase(client->id);
      --working;
      errorCode ignored;
      client->socket.close(ignored);
    }
  }

  void runConnection(std::shared_ptr<connection> client) {
    onConnectionThread = true;
    // Nothing a peer sends may end the process: whatever escapes ends this connection only.
    try {
      serveRequests(*client);
    } catch (...) {
    }
    watch.forget(client->id);
    std::lock_guard lock(mutex);
    connections.erase(client->id);
    if (client->working) --working;
    errorCode ignored;
    client->socket.shutdown(tcp::socket::shutdown_both, ignored);
    client->socket.close(ignored);
    client.reset();
    changed.notify_all();
  }

  void serveRequests(connection& client) {
    boost::beast::flat_buffer buffer;
    for (bool first = true;; first = false) {
      if (!first && !awaitNextRequest(client, buffer)) return;
      auto request = readRequestSafely(client, buffer);
      if (!request) return;
      // A stream may stay open for long: it keeps no read space it does not use.
      buffer.shrink_to_fit();
      socketSink out(client.socket);
      responseWriter sink(out, request->request.method == "HEAD", request->http11, request->keepAlive);
      watch.watchHangUp(client.id, client.native(), client.cancel);
      handle(request->request, sink);
      watch.forget(client.id);
      if (!sink.reusable() || client.cancel.stop_requested()) return;
    }
  }

  // An idle kept-alive connection waits for its next request at most the idle time-out, outside
  // the connection cap; it counts again once a request begins, if there is room.
  bool awaitNextRequest(connection& client, boost::beast::flat_buffer& buffer) {
    setWorking(client, false);
    if (buffer.size() == 0 && !receiveFirstBytes(client, buffer, steadyClock::now() + limits.idleTimeout)) return false;
    return setWorking(client, true);
  }

  // Reads whatever the client sends first into `buffer`, with no separate wait before the read;
  // false when `deadline` passes first, the connection is cancelled, or the client hangs up.
  bool receiveFirstBytes(connection& client, boost::beast::flat_buffer& buffer, steadyClock::time_point deadline) {
    for (;;) {
      if (client.cancel.stop_requested() || steadyClock::now() >= deadline) return false;
      auto space = buffer.prepare(kReadBytes);
      auto got = client.receiver.receive({static_cast<char*>(space.data()), space.size()});
      if (got.bytes > 0) {
        buffer.commit(got.bytes);
        return true;
      }
      if (!got.waiting) return false;
    }
  }

  // Waits until the client's next bytes, or its hang-up, can be read; false when `deadline`
  // passes first or the server closes. Time limits are kept here, on the connection's own thread:
  // a shutdown from another thread does not end a blocked read everywhere (not under Wine).
  bool awaitBytes(connection& client, steadyClock::time_point deadline) {
    for (;;) {
      if (client.cancel.stop_requested()) return false;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steadyClock::now());
      if (left.count() <= 0) return false;
      platform::socketWatchItem item{client.native()};
      if (!platform::waitForSocketNews({&item, 1}, std::min(left, kPollInterval))) return false;
      if (item.hasData || item.hungUp) return true;
    }
  }

  // False when the connection may not work because the cap is reached.
  bool setWorking(connection& client, bool now) {
    std::lock_guard lock(mutex);
    if (client.working == now) return true;
    if (now && working >= limits.maxConnections) return false;
    client.working = now;
    if (now) {
      ++working;
    } else {
      --working;
    }
    return true;
  }

  struct readResult {
    incomingRequest request;
    bool http11 = true;
    bool keepAlive = true;
  };

  // What escapes the HTTP library while reading is answered like the limit or fault it is.
  std::optional<readResult> readRequestSafely(connection& client, boost::beast::flat_buffer& buffer) {
    try {
      return readRequest(client, buffer);
    } catch (const std::length_error&) {
      return refuse<readResult>(client.socket, 431, "request header too large\n");
    } catch (const std::exception&) {
      return refuse<readResult>(client.socket, 400, "bad request\n");
    }
  }

  std::optional<readResult> readRequest(connection& client, boost::beast::flat_buffer& buffer) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(std::min<size_t>(limits.maxHeaderBytes, UINT32_MAX)));
    parser.body_limit(limits.maxBodyBytes);
    auto header = receiveHeader(client, buffer, steadyClock::now() + limits.headerTimeout);
    if (header == headerScanner::state::tooLarge) return refuse<readResult>(client.socket, 431, "request header too large\n");
    if (header != headerScanner::state::complete) return std::nullopt;
    errorCode code;
    buffer.consume(parser.put(buffer.data(), code));
    if (code == http::error::body_limit) return refuse<readResult>(client.socket, 413, "request body too large\n");
    if (code || !parser.is_header_done() || hasAmbiguousFraming(parser)) {
      return refuse<readResult>(client.socket, 400, "bad request\n");
    }
    bool http11 = parser.get().version() >= 11;
    if (http11 && !parser.is_done() && equalsIgnoreCaseAscii(parser.get()[http::field::expect], "100-continue")) {
      asio::write(client.socket, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), code);
      if (code) return std::nullopt;
    }
    receiveBody(client, buffer, parser, code);
    if (code == http::error::body_limit) return refuse<readResult>(client.socket, 413, "request body too large\n");
    if (isParseError(code)) return refuse<readResult>(client.socket, 400, "bad request\n");
    if (code) return std::nullopt;
    bool keepAlive = http11 && parser.keep_alive();
    auto message = parser.release();
    // Only origin-form targets ("/path?query"): this server is nobody's forward proxy.
    if (!message.target().starts_with('/')) return refuse<readResult>(client.socket, 400, "bad request\n");
    return readResult{makeRequest(std::move(message), client), http11, keepAlive};
  }

  // Reads until `buffer` holds a whole request header, within the header and field limits. The
  // library parses it only from there, so it never reads a header field of its own.
  headerScanner::state receiveHeader(connection& client, boost::beast::flat_buffer& buffer,
                                     steadyClock::time_point deadline) {
    headerScanner scanner(limits);
    for (;;) {
      auto seen = scanner.look(bufferedBytes(buffer));
      if (seen != headerScanner::state::incomplete) return seen;
      if (!awaitBytes(client, deadline)) return headerScanner::state::incomplete;
      errorCode code;
      buffer.commit(client.socket.read_some(buffer.prepare(kReadBytes), code));
      if (code) return headerScanner::state::incomplete;
    }
  }

  // Reads the body; a body that brings no new byte within the stall time-out is cut.
  void receiveBody(connection& client, boost::beast::flat_buffer& buffer,
                   http::request_parser<http::string_body>& parser, errorCode& code) {
    parser.eager(true);
    while (!parser.is_done()) {
      if (buffer.size() > 0) {
        buffer.consume(parser.put(buffer.data(), code));
        if (code == http::error::need_more) code = {};
        if (code || parser.is_done()) return;
      }
      if (!awaitBytes(client, steadyClock::now() + limits.bodyStallTimeout)) {
        code = asio::error::timed_out;
        return;
      }
      buffer.commit(client.socket.read_some(buffer.prepare(kReadBytes), code));
      if (code == asio::error::eof) {
        code = http::error::partial_message;
        return;
      }
      if (code) return;
    }
  }

  void handle(incomingRequest& request, responseWriter& sink) {
    try {
      handler(request, sink);
    } catch (...) {
      sink.abort();
      return;
    }
    if (!sink.started()) respond(sink, 500, {{"Content-Type", "text/plain; charset=utf-8"}}, "no answer\n");
  }

  // Connections live in a context that nobody runs: their blocking reads and writes need no event
  // loop, and one that watched them would wake up for every request.
  asio::io_context connectionContext;
  // Only serve() and close() touch the acceptor; close() does it on the serving thread while
  // serve() runs.
  asio::io_context context;
  tcp::acceptor acceptor{context};
  asio::steady_timer retryTimer{context};
  std::chrono::milliseconds acceptBackoff{0};  // serving thread only
  std::optional<Error> failure;                // serving thread only
  const requestHandler handler;
  const serverLimits limits;
  int port = 0;
  connectionWatch watch;

  std::mutex mutex;
  std::condition_variable changed;
  bool closed = false;   // guarded by mutex
  bool serving = false;  // guarded by mutex
  size_t working = 0;    // guarded by mutex; the connections counted toward the cap
  uint64_t nextId = 0;   // guarded by mutex
  std::unordered_map<uint64_t, std::shared_ptr<connection>> connections;  // guarded by mutex
};

Result<std::unique_ptr<proxyServer>> proxyServer::listen(int port, requestHandler handler, serverLimits limits) {
  auto state = std::make_shared<core>(std::move(handler), limits);
  tcp::endpoint endpoint(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  errorCode code;
  auto failed = [&](const char* step) {
    return fail(formatText("listen tcp 127.0.0.1:%d: %s: %s", port, step, errorText(code).c_str()));
  };
  state->acceptor.open(endpoint.protocol(), code);
  if (code) return failed("socket");
#ifdef _WIN32
  // Windows lets a second socket bind a port that another holds with SO_REUSEADDR; exclusive use
  // keeps other programs from taking over the proxy's port.
  state->acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>(true), code);
#else
  // Lets a new proxy listen while connections of the one it replaces are still in TIME_WAIT.
  state->acceptor.set_option(tcp::acceptor::reuse_address(true), code);
#endif
  if (code) return failed("setsockopt");
  state->acceptor.bind(endpoint, code);
  if (code) return failed("bind");
  state->acceptor.listen(asio::socket_base::max_listen_connections, code);
  if (code) return failed("listen");
  platform::keepSocketFromChildProcesses(static_cast<platform::nativeSocket>(state->acceptor.native_handle()));
  state->port = state->acceptor.local_endpoint(code).port();
  return std::unique_ptr<proxyServer>(new proxyServer(std::move(state)));
}

proxyServer::~proxyServer() { close(); }

int proxyServer::port() const { return core_->port; }

Error proxyServer::serve() {
  auto& state = *core_;
  {
    std::lock_guard lock(state.mutex);
    if (state.closed) return serverClosed();
    state.serving = true;
  }
  state.acceptNext();
  try {
    state.context.run();
  } catch (const std::exception& problem) {
    state.failure = Error(problem.what());
  }
  std::lock_guard lock(state.mutex);
  errorCode ignored;
  state.acceptor.close(ignored);
  state.serving = false;
  state.changed.notify_all();
  if (state.closed) return serverClosed();
  return state.failure.value_or(Error("http: accept loop ended"));
}

void proxyServer::close() {
  auto& state = *core_;
  std::unique_lock lock(state.mutex);
  if (state.closed) return;
  state.closed = true;
  errorCode ignored;
  if (state.serving) {
    asio::post(state.context, [&state] {
      errorCode unused;
      state.acceptor.close(unused);
      state.retryTimer.cancel();
    });
    state.changed.wait(lock, [&] { return !state.serving; });
  } else {
    state.acceptor.close(ignored);
  }
  std::vector<std::stop_source> cancels;
  for (auto& [id, client] : state.connections) {
    // Under the lock: a connection closes its socket only after leaving the registry.
    client->socket.shutdown(tcp::socket::shutdown_both, ignored);
    cancels.push_back(client->cancel);
  }
  lock.unlock();
  for (auto& cancel : cancels) cancel.request_stop();
  if (onConnectionThread) return;
  lock.lock();
  state.changed.wait_for(lock, kCloseWait, [&] { return state.connections.empty(); });
}

}  // namespace varevo
