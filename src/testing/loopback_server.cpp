#include "testing/loopback_server.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <list>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "common/format.h"
#include "common/text.h"

namespace varevo::testing {

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

constexpr std::uint64_t kRequestBodyLimit = 1ull << 30;
constexpr std::uint32_t kRequestHeaderLimit = 1u << 20;
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// A connection's socket lives on a context of its own that only the connection's thread runs.
struct connectionState {
  explicit connectionState(int ordinal) : number(ordinal) {}
  asio::io_context context;
  tcp::socket socket{context};
  int number;
  std::atomic<bool> finished{false};
  std::thread thread;
};

// Runs one asynchronous operation to its end on the connection's own context. The thread blocks
// as with a plain blocking call, but the destructor can still cut a connection that waits for its
// client by posting a close to the context: on Wine, shutdown() does not wake a blocked receive.
template <class Start>
boost::system::error_code runToEnd(connectionState& connection, Start start) {
  boost::system::error_code result;
  start([&result](boost::system::error_code error, size_t) { result = error; });
  connection.context.restart();
  connection.context.run();
  return result;
}

void cut(connectionState& connection) {
  boost::system::error_code ignored;
  connection.socket.shutdown(tcp::socket::shutdown_both, ignored);
  connection.socket.close(ignored);
}

bool hasNoBody(int status) { return (status >= 100 && status < 200) || status == 204 || status == 304; }

std::string statusLine(int status) {
  auto reason = http::obsolete_reason(http::int_to_status(static_cast<unsigned>(status)));
  return formatText("HTTP/1.1 %d %.*s\r\n", status, static_cast<int>(reason.size()), reason.data());
}

recordedRequest recordOf(const http::request<http::string_body>& request, int connection) {
  recordedRequest out;
  out.method = std::string(request.method_string());
  out.target = std::string(request.target());
  auto question = out.target.find('?');
  out.path = out.target.substr(0, question);
  if (question != std::string::npos) out.query = out.target.substr(question + 1);
  for (const auto& field : request) out.headers.add(field.name_string(), field.value());
  out.body = request.body();
  out.connection = connection;
  return out;
}

}  // namespace

struct loopbackServer::impl {
  asio::io_context context;
  tcp::acceptor acceptor{context};
  int port = 0;
  std::thread acceptThread;

  mutable std::mutex mutex;
  requestHandler handler;                                    // guarded by mutex
  std::vector<recordedRequest> requests;                     // guarded by mutex
  std::list<std::unique_ptr<connectionState>> connections;   // guarded by mutex
  int accepted = 0;                                          // guarded by mutex
  bool stopping = false;                                     // guarded by mutex

  void acceptLoop();
  void serve(connectionState& connection);
  bool serveOne(connectionState& connection, boost::beast::flat_buffer& buffer);
  void reapFinished();
  void wakeAcceptor();
};

namespace {

// The answer to one request, written straight to the connection's socket.
class connectionWriter : public responseWriter {
 public:
  connectionWriter(connectionState& connection, bool headRequest)
      : connection_(connection), headRequest_(headRequest) {}

  void respond(int status, const platform::headerList& headers, std::string_view body) override {
    if (state_ != fresh) return;
    platform::headerList fields = headers;
    fields.remove("Transfer-Encoding");
    if (hasNoBody(status)) {
      fields.remove("Content-Length");
    } else {
      fields.set("Content-Length", std::to_string(body.size()));
    }
    startAnswer(status, fields, false);
    if (!bodyless_) send(body);
    state_ = done;
  }

  void begin(int status, const platform::headerList& headers, std::optional<size_t> contentLength) override {
    if (state_ != fresh) return;
    platform::headerList fields = headers;
    if (contentLength) fields.set("Content-Length", std::to_string(*contentLength));
    bool chunked = !hasNoBody(status) && !fields.has("Content-Length");
    if (chunked) fields.set("Transfer-Encoding", "chunked");
    if (auto declared = fields.get("Content-Length")) declaredLength_ = std::strtoull(declared->c_str(), nullptr, 10);
    startAnswer(status, fields, chunked);
    state_ = streaming;
  }

  bool write(std::string_view data) override {
    if (state_ != streaming) return false;
    if (bodyless_ || data.empty()) return true;
    written_ += data.size();
    if (!chunked_) return send(data);
    std::string frame = formatText("%zx\r\n", data.size());
    frame.append(data);
    frame.append("\r\n");
    return send(frame);
  }

  void finish() override {
    if (state_ != streaming) return;
    if (chunked_ && !bodyless_) send("0\r\n\r\n");
    if (!chunked_ && !bodyless_ && declaredLength_ && written_ < *declaredLength_) closeAfter_ = true;
    state_ = done;
  }

  void abort() override {
    state_ = broken;
    boost::system::error_code ignored;
    connection_.socket.shutdown(tcp::socket::shutdown_both, ignored);
  }

  // Ends what the handler left open: a missing answer becomes a 500, an open stream is finished.
  void complete() {
    if (state_ == fresh) respond(500, {}, "the test handler wrote no answer");
    finish();
  }

  bool keepOpen() const { return state_ == done && !closeAfter_; }

 private:
  enum answerState { fresh, streaming, done, broken };

  void startAnswer(int status, const platform::headerList& fields, bool chunked) {
    chunked_ = chunked;
    bodyless_ = headRequest_ || hasNoBody(status);
    std::string head = statusLine(status);
    for (const auto& [name, value] : fields.fields()) {
      if (equalsIgnoreCaseAscii(name, "Connection") && containsIgnoreCaseAscii(value, "close")) closeAfter_ = true;
      head += name + ": " + value + "\r\n";
    }
    head += "\r\n";
    send(head);
  }

  bool send(std::string_view bytes) {
    if (state_ == broken) return false;
    auto error = runToEnd(connection_, [&](auto onDone) {
      asio::async_write(connection_.socket, asio::buffer(bytes.data(), bytes.size()), onDone);
    });
    if (error) state_ = broken;
    return !error;
  }

  connectionState& connection_;
  bool headRequest_;
  answerState state_ = fresh;
  bool chunked_ = false;
  bool bodyless_ = false;
  bool closeAfter_ = false;
  size_t written_ = 0;
  std::optional<unsigned long long> declaredLength_;
};

}  // namespace

void loopbackServer::impl::acceptLoop() {
  for (;;) {
    std::unique_lock lock(mutex);
    auto connection = std::make_unique<connectionState>(accepted + 1);
    lock.unlock();
    boost::system::error_code error;
    acceptor.accept(connection->socket, error);
    lock.lock();
    if (stopping) return;
    if (error == asio::error::connection_aborted) continue;
    if (error) {
      std::fprintf(stderr, "loopback server: accept failed: %s\n", error.message().c_str());
      return;
    }
    reapFinished();
    ++accepted;
    connection->socket.set_option(tcp::no_delay(true), error);
    auto& state = *connection;
    connections.push_back(std::move(connection));
    state.thread = std::thread([this, &state] { serve(state); });
  }
}

void loopbackServer::impl::serve(connectionState& connection) {
  boost::beast::flat_buffer buffer;
  while (serveOne(connection, buffer)) {
  }
  cut(connection);
  connection.finished = true;
}

// Reads one request, records it and lets the handler answer; false when the connection ends.
bool loopbackServer::impl::serveOne(connectionState& connection, boost::beast::flat_buffer& buffer) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(kRequestBodyLimit);
  parser.header_limit(kRequestHeaderLimit);
  if (runToEnd(connection, [&](auto onDone) { http::async_read_header(connection.socket, buffer, parser, onDone); })) {
    return false;
  }
  auto expect = parser.get()[http::field::expect];
  if (equalsIgnoreCaseAscii(std::string_view(expect.data(), expect.size()), "100-continue")) {
    auto sendContinue = [&](auto onDone) { asio::async_write(connection.socket, asio::buffer(kContinue), onDone); };
    if (runToEnd(connection, sendContinue)) return false;
  }
  if (runToEnd(connection, [&](auto onDone) { http::async_read(connection.socket, buffer, parser, onDone); })) {
    return false;
  }

  const auto& request = parser.get();
  recordedRequest record = recordOf(request, connection.number);
  requestHandler current;
  {
    std::lock_guard lock(mutex);
    requests.push_back(record);
    current = handler;
  }
  connectionWriter writer(connection, request.method() == http::verb::head);
  try {
    if (current) current(record, writer);
  } catch (const std::exception& problem) {
    std::fprintf(stderr, "loopback server: handler threw: %s\n", problem.what());
    writer.abort();
  }
  writer.complete();
  return writer.keepOpen() && request.keep_alive();
}

void loopbackServer::impl::reapFinished() {
  for (auto it = connections.begin(); it != connections.end();) {
    if ((*it)->finished) {
      (*it)->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

// A blocking accept is not reliably interrupted by closing the listener on every system, so the
// destructor connects once to let the accept loop see that it is stopping.
void loopbackServer::impl::wakeAcceptor() {
  asio::io_context wakeContext;
  tcp::socket socket(wakeContext);
  boost::system::error_code ignored;
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, ignored);
}

loopbackServer::loopbackServer(requestHandler handler) : impl_(std::make_unique<impl>()) {
  impl_->handler = std::move(handler);
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "loopback server: cannot listen on 127.0.0.1: %s\n", error.message().c_str());
    std::abort();
  }
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

loopbackServer::~loopbackServer() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    for (auto& connection : impl_->connections) {
      asio::post(connection->context, [state = connection.get()] { cut(*state); });
    }
  }
  impl_->wakeAcceptor();
  impl_->acceptThread.join();
  std::list<std::unique_ptr<connectionState>> connections;
  {
    std::lock_guard lock(impl_->mutex);
    connections.swap(impl_->connections);
  }
  for (auto& connection : connections) connection->thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

int loopbackServer::port() const { return impl_->port; }

std::string loopbackServer::origin() const { return formatText("http://127.0.0.1:%d", impl_->port); }

std::vector<recordedRequest> loopbackServer::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->requests;
}

void loopbackServer::setHandler(requestHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->handler = std::move(handler);
}

}  // namespace varevo::testing
