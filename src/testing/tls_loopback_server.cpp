#include "testing/tls_loopback_server.h"

#include <chrono>
#include <optional>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>

#include "common/format.h"
#include "platform/processes.h"

namespace varevo::embedded {
std::string_view testRootPem();
std::string_view otherRootPem();
}  // namespace varevo::embedded

namespace varevo::testing {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Node.js starts in well under a second; this is for a loaded machine running Wine.
constexpr auto kFrontStartLimit = std::chrono::seconds(30);
constexpr auto kFrontExitLimit = std::chrono::seconds(10);

}  // namespace

struct tlsLoopbackServer::impl {
  explicit impl(requestHandler handler) : plain(std::move(handler)) {}

  MaybeError start();
  MaybeError awaitFrontPort();

  loopbackServer plain;
  asio::io_context context;
  tcp::acceptor control{context};
  tcp::socket controlConnection{context};  // open while the front should run
  std::optional<platform::process> front;
  int port = 0;
  MaybeError failure;
};

// Starts the front with a control port to connect back to; it reports its TLS port there.
MaybeError tlsLoopbackServer::impl::start() {
  boost::system::error_code error;
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  control.open(endpoint.protocol(), error);
  if (!error) control.bind(endpoint, error);
  if (!error) control.listen(1, error);
  if (error) return Error("TLS front: control listener: " + error.message());

  const std::string folder = VAREVO_TESTING_SOURCE_DIR;
  platform::processOptions options;
  options.executable = VAREVO_NODE_EXECUTABLE;
  options.arguments = {folder + "/tls_front.js", std::to_string(control.local_endpoint().port()),
                       std::to_string(plain.port()), folder + "/fixtures/localhost-key.pem",
                       folder + "/fixtures/localhost.pem"};
  options.hiddenWindow = true;
  auto started = platform::startProcess(options);
  if (!started) return Error("TLS front: cannot start Node.js: " + started.error().message);
  front = std::move(*started);
  return awaitFrontPort();
}

MaybeError tlsLoopbackServer::impl::awaitFrontPort() {
  boost::system::error_code error;
  std::string line;
  control.async_accept(controlConnection, [&](boost::system::error_code accepted) {
    error = accepted;
    if (accepted) return;
    asio::async_read_until(controlConnection, asio::dynamic_buffer(line), '\n',
                           [&](boost::system::error_code read, size_t) { error = read; });
  });
  context.run_for(kFrontStartLimit);
  if (!context.stopped()) return Error("TLS front: no port reported in time");
  if (error) return Error("TLS front: " + error.message());
  port = std::atoi(line.c_str());
  if (port <= 0) return Error("TLS front: reported " + quoteString(line));
  return std::nullopt;
}

tlsLoopbackServer::tlsLoopbackServer(requestHandler handler) : impl_(std::make_unique<impl>(std::move(handler))) {
  impl_->failure = impl_->start();
  if (impl_->failure) impl_->port = 0;
}

tlsLoopbackServer::~tlsLoopbackServer() {
  boost::system::error_code ignored;
  impl_->controlConnection.close(ignored);
  impl_->control.close(ignored);
  if (impl_->front) impl_->front->waitFor(kFrontExitLimit);
}

const MaybeError& tlsLoopbackServer::startFailure() const { return impl_->failure; }

int tlsLoopbackServer::port() const { return impl_->port; }

std::string tlsLoopbackServer::origin() const { return formatText("https://127.0.0.1:%d", impl_->port); }

loopbackServer& tlsLoopbackServer::plain() { return impl_->plain; }

std::string_view testRootCertificatePem() { return embedded::testRootPem(); }

std::string_view otherRootCertificatePem() { return embedded::otherRootPem(); }

}  // namespace varevo::testing
