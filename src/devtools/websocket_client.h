// The minimal WebSocket client that speaks to Codex's DevTools and inspector endpoints: ws:// on
// a loopback address only, the RFC 6455 opening handshake, masked text frames, pongs, reassembly
// of fragmented text, and one DevTools command at a time matched to its reply by id.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/json.h"
#include "common/url.h"
#include "devtools/tcp_connection.h"

namespace varevo {

inline constexpr size_t kMaxWebSocketFrame = 16 * 1024 * 1024;

enum websocketOpcode : uint8_t {
  kOpContinuation = 0,
  kOpText = 1,
  kOpBinary = 2,
  kOpClose = 8,
  kOpPing = 9,
  kOpPong = 10,
};

// One frame as the endpoint sent it, its payload unmasked.
struct websocketFrame {
  bool fin = false;
  uint8_t opcode = kOpContinuation;
  std::string payload;
};

// Reads one frame through `readExact`, which fills the buffer it is given or fails; a frame over
// kMaxWebSocketFrame is refused before its payload is read.
Result<websocketFrame> readWebSocketFrame(const std::function<MaybeError(char* data, size_t size)>& readExact);

// Joins frames into text messages: a text frame begins one (dropping any unfinished one),
// continuations extend it up to the message limit, binary, pong, reserved and stray continuation
// frames are skipped, and a close frame ends the reading with kind closed. Pings are the
// reader's to answer.
class websocketMessageJoiner {
 public:
  // The message `frame` completes, or nothing while it goes on.
  Result<std::optional<std::string>> take(websocketFrame frame);

 private:
  std::string message_;
  bool started_ = false;
};

struct websocketTimeouts {
  // Bound on connecting and the opening handshake together.
  std::chrono::milliseconds connect{8000};
  // Deadline of one command: its write and the whole wait for its reply.
  std::chrono::milliseconds command{8000};
};

// Reads from the connection through a 4,096-byte buffer, so that bytes that arrive together with
// the handshake's answer are kept for the frames.
class bufferedReader {
 public:
  explicit bufferedReader(tcpConnection& connection) : connection_(&connection) {}
  MaybeError readExact(char* data, size_t size);
  // One line up to and including its LF.
  Result<std::string> readLine();

 private:
  MaybeError fill();
  tcpConnection* connection_;
  char buffer_[4096];
  size_t start_ = 0;
  size_t end_ = 0;
};

class websocketClient {
 public:
  websocketClient(std::unique_ptr<tcpConnection> conn, websocketTimeouts timeouts);
  websocketClient(websocketClient&&) = default;
  websocketClient& operator=(websocketClient&&) = default;

  MaybeError handshake(const parsedUrl& url);
  // Sends one command and waits for the reply with its id; gives the reply's `result` object.
  Result<Json> command(std::string_view method, const Json& params);
  // Sends one command without waiting for its reply (which arrives as a message with its id).
  MaybeError send(std::string_view method, const Json& params);
  MaybeError writeFrame(uint8_t opcode, std::string_view payload);
  // The next complete text message; pings are answered on the way.
  Result<std::string> readMessage();
  // Reads without a deadline until the connection fails, closes or its stop token fires, handing
  // every message that is a JSON object (replies and protocol events) to `onMessage`. Gives the
  // error that ended the reading: kind cancelled when stopped, closed when the peer closed.
  Error readUntilEnd(const std::function<void(const Json& message)>& onMessage);
  // Sends a close frame (its failure ignored) and closes the connection.
  MaybeError Close();

 private:
  std::unique_ptr<tcpConnection> connection;
  std::unique_ptr<bufferedReader> reader;
  int64_t nextID = 0;
  websocketTimeouts timeouts_;
};

// Connects to a target's webSocketDebuggerUrl and completes the handshake. The stop token, when
// given, ends the dial and any later wait on the connection at once.
Result<websocketClient> dialWebSocket(std::string_view url, websocketTimeouts timeouts = {},
                                      std::stop_token stop = {});

// Sec-WebSocket-Accept for a key: Base64(SHA-1(key + the RFC 6455 GUID)).
std::string websocketAcceptValue(std::string_view key);

}  // namespace varevo
