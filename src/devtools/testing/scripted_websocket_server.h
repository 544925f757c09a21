// A WebSocket server on 127.0.0.1 for the client's frame tests: it answers the opening handshake
// of every connection and then runs the test's script against that connection on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace varevo::testing {

struct receivedFrame {
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  uint8_t lengthCode = 0;  // the 7-bit length of the second byte: the length itself, 126 or 127
  std::string payload;     // unmasked
};

// The server's side of one connection.
class websocketPeer {
 public:
  virtual ~websocketPeer() = default;
  // The client's handshake request as received, up to its empty line.
  virtual const std::string& request() const = 0;
  // The next frame from the client; none once the connection has ended.
  virtual std::optional<receivedFrame> readFrame() = 0;
  // An unmasked frame, as a server sends it.
  virtual void sendFrame(uint8_t opcode, std::string_view payload, bool fin = true) = 0;
  virtual void sendRaw(std::string_view bytes) = 0;
  // Reads and discards until the client closes the connection.
  virtual void waitForClose() = 0;
};

using peerScript = std::function<void(websocketPeer&)>;
// The handshake answer for a client key; the default answers 101 with the right accept value.
using handshakeAnswer = std::function<std::string(const std::string& key)>;

std::string correctHandshakeAnswer(const std::string& key);

class scriptedWebSocketServer {
 public:
  explicit scriptedWebSocketServer(peerScript script, handshakeAnswer answer = correctHandshakeAnswer);
  ~scriptedWebSocketServer();  // ends every connection and joins its thread
  scriptedWebSocketServer(const scriptedWebSocketServer&) = delete;
  scriptedWebSocketServer& operator=(const scriptedWebSocketServer&) = delete;

  int port() const;
  // "ws://127.0.0.1:PORT" + path.
  std::string url(std::string_view path = "/devtools/page/TEST") const;
  // Waits until the script of every connection accepted so far has returned.
  void waitForScripts();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace varevo::testing
