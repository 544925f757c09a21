#include "testing/https_server.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace varevo::testing {

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using errorCode = boost::system::error_code;

constexpr size_t kRelayBufferBytes = 16384;

// One client connection: the TLS side toward the client, the plain side toward the inner
// server. All its handlers run on the server's one thread, so the TLS stream never sees two
// reads or two writes at once. Either side ending closes both.
class relay : public std::enable_shared_from_this<relay> {
 public:
  relay(tcp::socket client, ssl::context& tls, asio::io_context& context, tcp::endpoint inner)
      : client_(std::move(client), tls), inner_(context), innerEndpoint_(inner) {}

  void start() {
    client_.async_handshake(ssl::stream_base::server, [self = shared_from_this()](errorCode error) {
      if (error) return self->close();
      self->inner_.async_connect(self->innerEndpoint_, [self](errorCode connectError) {
        if (connectError) return self->close();
        self->relayFromClient();
        self->relayFromInner();
      });
    });
  }

  void close() {
    errorCode ignored;
    client_.lowest_layer().close(ignored);
    inner_.close(ignored);
  }

 private:
  void relayFromClient() {
    client_.async_read_some(asio::buffer(up_), [self = shared_from_this()](errorCode error, size_t count) {
      if (error) return self->close();
      asio::async_write(self->inner_, asio::buffer(self->up_.data(), count), [self](errorCode writeError, size_t) {
        if (writeError) return self->close();
        self->relayFromClient();
      });
    });
  }

  void relayFromInner() {
    inner_.async_read_some(asio::buffer(down_), [self = shared_from_this()](errorCode error, size_t count) {
      if (error) return self->close();
      asio::async_write(self->client_, asio::buffer(self->down_.data(), count), [self](errorCode writeError, size_t) {
        if (writeError) return self->close();
        self->relayFromInner();
      });
    });
  }

  ssl::stream<tcp::socket> client_;
  tcp::socket inner_;
  tcp::endpoint innerEndpoint_;
  std::array<char, kRelayBufferBytes> up_{};
  std::array<char, kRelayBufferBytes> down_{};
};

[[noreturn]] void giveUp(const char* step, const errorCode& error) {
  std::fprintf(stderr, "https server: %s failed: %s\n", step, error.message().c_str());
  std::abort();
}

}  // namespace

struct httpsServer::impl {
  explicit impl(requestHandler handler) : inner(std::move(handler)) {}

  loopbackServer inner;
  asio::io_context context;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{context};
  int port = 0;
  std::vector<std::weak_ptr<relay>> relays;  // touched on the server's thread only
  std::thread thread;

  void accept() {
    acceptor.async_accept([this](errorCode error, tcp::socket client) {
      if (error) return;
      tcp::endpoint target(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(inner.port()));
      auto connection = std::make_shared<relay>(std::move(client), tls, context, target);
      relays.push_back(connection);
      connection->start();
      accept();
    });
  }

  void closeAll() {
    errorCode ignored;
    acceptor.close(ignored);
    for (auto& weak : relays) {
      if (auto connection = weak.lock()) connection->close();
    }
  }
};

httpsServer::httpsServer(requestHandler handler, const testCertificates& certificates)
    : impl_(std::make_unique<impl>(std::move(handler))) {
  errorCode error;
  impl_->tls.use_certificate_chain(asio::buffer(certificates.serverCertificatePem), error);
  if (error) giveUp("loading the certificate", error);
  impl_->tls.use_private_key(asio::buffer(certificates.serverKeyPem), ssl::context::pem, error);
  if (error) giveUp("loading the key", error);
  tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(endpoint.protocol(), error);
  if (!error) impl_->acceptor.bind(endpoint, error);
  if (!error) impl_->acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) giveUp("listening", error);
  impl_->port = impl_->acceptor.local_endpoint().port();
  impl_->accept();
  impl_->thread = std::thread([this] { impl_->context.run(); });
}

httpsServer::~httpsServer() {
  asio::post(impl_->context, [this] { impl_->closeAll(); });
  impl_->thread.join();
}

int httpsServer::port() const { return impl_->port; }

std::string httpsServer::origin(std::string_view host) const {
  return "https://" + std::string(host) + ":" + std::to_string(port());
}

std::vector<recordedRequest> httpsServer::requests() const { return impl_->inner.requests(); }

void httpsServer::setHandler(requestHandler handler) { impl_->inner.setHandler(std::move(handler)); }

}  // namespace varevo::testing
