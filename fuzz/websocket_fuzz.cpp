// The DevTools WebSocket client against a scripted endpoint: the handshake's answer, or the
// frames after a good handshake, are the fuzzer's bytes; messages are read plainly or as the
// reply to a command. The endpoint runs in this process on 127.0.0.1.
#include <thread>

#include "common/text.h"
#include "devtools/websocket_client.h"
#include "fuzz_support.h"
#include "loopback_socket.h"

using namespace varevo;

namespace {

enum class script { handshakeAnswer, messages, commandReply };

// Reads the opening handshake and answers it: with `bytes` alone, or with a valid answer that
// `bytes` follow. Then takes what the client still writes until it closes.
void playEndpoint(int listener, script mode, std::string_view bytes) {
  int accepted = -1;
  while ((accepted = ::accept(listener, nullptr, nullptr)) < 0 && errno == EINTR) {
  }
  fuzzing::socketHandle peer(accepted);
  if (peer.get() < 0) return;
  fuzzing::limitWaits(peer.get(), 10);
  fuzzing::resetOnClose(peer.get());
  std::string request;
  char buffer[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t count = ::recv(peer.get(), buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    request.append(buffer, static_cast<size_t>(count));
  }
  std::string answer;
  if (mode != script::handshakeAnswer) {
    size_t at = request.find("Sec-WebSocket-Key: ") + 19;
    std::string key = request.substr(at, request.find("\r\n", at) - at);
    answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: " + websocketAcceptValue(key) + "\r\n\r\n";
  }
  answer += bytes;
  fuzzing::writeAllOrStop(peer.get(), answer);
  ::shutdown(peer.get(), SHUT_WR);
  fuzzing::readUntilClosed(peer.get());
}

int listenerSocket(int& port) {
  static int listeningPort = 0;
  static const fuzzing::socketHandle listener = fuzzing::listenOnLoopback(listeningPort);
  port = listeningPort;
  return listener.get();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::inputReader input(data, size);
  auto mode = static_cast<script>(input.upTo(2));
  std::string bytes(input.rest());
  int port = 0;
  int listener = listenerSocket(port);
  std::thread endpoint(playEndpoint, listener, mode, std::string_view(bytes));
  auto client = dialWebSocket("ws://127.0.0.1:" + std::to_string(port) + "/devtools/page/1",
                              {std::chrono::seconds(10), std::chrono::seconds(10)});
  if (client) {
    if (mode == script::commandReply) {
      (void)client->command("Runtime.evaluate", {{"expression", "1"}});
    } else {
      for (int message = 0; message < 64; ++message) {
        auto text = client->readMessage();
        if (!text) break;
      }
    }
    client->Close();
  }
  endpoint.join();
  return 0;
}
