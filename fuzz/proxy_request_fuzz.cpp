// The proxy's request reading: any bytes a local client sends are answered with a status line or
// a closed connection, and the server keeps serving. The server runs in this process on
// 127.0.0.1; the client is the harness.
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

// One server for the whole run; it serves on its own thread until the process ends.
int serverPort() {
  static const int port = [] {
    auto server = proxyServer::listen(0, answerWithWhatWasRead);
    FUZZ_CHECK(server.has_value());
    int listening = (*server)->port();
    std::thread([owned = std::move(*server)] { owned->serve(); }).detach();
    return listening;
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto client = fuzzing::connectToLoopback(serverPort());
  fuzzing::writeAllOrStop(client.get(), fuzzing::asText(data, size));
  ::shutdown(client.get(), SHUT_WR);
  std::string answer = fuzzing::readUntilClosed(client.get());
  if (!answer.empty()) FUZZ_CHECK(answer.starts_with("HTTP/1."));
  return 0;
}
