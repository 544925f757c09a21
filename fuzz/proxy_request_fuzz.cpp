// The proxy's request reading: any bytes a local client sends are answered with a status line or
// a closed connection, and closing the server ends every connection. The server runs in this
// process on 127.0.0.1; the client is the harness.
#include <thread>

#include "fuzz_support.h"
#include "loopback_socket.h"
#include "proxy/proxy_server.h"

using namespace varevo;

namespace {

void answerWithWhatWasRead(incomingRequest& request, responseSink& sink) {
  std::string summary = request.method + " " + request.path + " " + std::to_string(request.body.size()) + "\n";
  respond(sink, 200, {{"Content-Type", "text/plain"}}, summary);
}

// A server for one input: close() cuts what is still open and returns once every connection
// thread has let its connection go, so that nothing the input made outlives it (libFuzzer checks
// for leaks after each input).
class servedOnce {
 public:
  servedOnce() {
    auto server = proxyServer::listen(0, answerWithWhatWasRead);
    FUZZ_CHECK(server.has_value());
    server_ = std::move(*server);
    serving_ = std::thread([this] { server_->serve(); });
  }
  ~servedOnce() {
    server_->close();
    serving_.join();
  }
  int port() const { return server_->port(); }

 private:
  std::unique_ptr<proxyServer> server_;
  std::thread serving_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  servedOnce server;
  auto client = fuzzing::connectToLoopback(server.port());
  fuzzing::writeAllOrStop(client.get(), fuzzing::asText(data, size));
  ::shutdown(client.get(), SHUT_WR);
  std::string answer = fuzzing::readUntilClosed(client.get());
  if (!answer.empty()) FUZZ_CHECK(answer.starts_with("HTTP/1."));
  return 0;
}
