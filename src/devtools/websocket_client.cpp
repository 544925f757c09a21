#include "devtools/websocket_client.h"

#include <cstring>

#include "common/base64.h"
#include "common/format.h"
#include "common/text.h"
#include "platform/crypto.h"

namespace varevo {

namespace {

constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// The handshake's answer is a few short lines; anything longer is not a DevTools endpoint.
constexpr size_t kMaxHandshakeLine = 64 * 1024;
// Frames are limited one by one; a message of many fragments is limited as a whole as well.
constexpr size_t kMaxWebSocketMessage = 64 * 1024 * 1024;

// A ws URL with an authority has an empty path or one that begins with "/"; anything else means
// the host was not read as written (a host such as "127.0.0.1.example.com").
bool isPlainWsUrl(const parsedUrl& url) {
  return url.scheme == "ws" && url.hasAuthority &&
         (url.rawPath.empty() || url.rawPath.front() == '/');
}

std::string requestUri(const parsedUrl& url) {
  std::string uri = url.rawPath.empty() ? "/" : url.rawPath;
  if (!url.query.empty()) uri += "?" + url.query;
  return uri;
}

std::string encodeLength(uint64_t length) {
  std::string header;
  if (length < 126) {
    header += char(0x80 | length);
  } else if (length <= 0xFFFF) {
    header += char(0x80 | 126);
    header += char(length >> 8);
    header += char(length & 0xFF);
  } else {
    header += char(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) header += char((length >> shift) & 0xFF);
  }
  return header;
}

void applyMask(std::string& payload, std::string_view key) {
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = char(payload[i] ^ key[i % 4]);
}

bool replyHasId(const Json& reply, int64_t id) {
  auto it = reply.find("id");
  if (it == reply.end() || !it->is_number()) return false;
  if (it->is_number_float()) return it->get<double>() == double(id);
  if (it->is_number_unsigned()) return id >= 0 && it->get<uint64_t>() == uint64_t(id);
  return it->get<int64_t>() == id;
}

}  // namespace

std::string websocketAcceptValue(std::string_view key) {
  return base64Encode(platform::sha1(std::string(key) + std::string(kAcceptGuid)));
}

MaybeError bufferedReader::fill() {
  auto count = connection_->readSome(buffer_, sizeof buffer_);
  if (!count) return count.error();
  start_ = 0;
  end_ = *count;
  return std::nullopt;
}

MaybeError bufferedReader::readExact(char* data, size_t size) {
  while (size > 0) {
    // A large payload goes straight to its place rather than 4,096 bytes at a time.
    if (start_ == end_ && size >= sizeof buffer_) {
      auto count = connection_->readSome(data, size);
      if (!count) return count.error();
      data += *count;
      size -= *count;
      continue;
    }
    if (start_ == end_) {
      if (auto error = fill()) return error;
    }
    size_t take = std::min(size, end_ - start_);
    std::memcpy(data, buffer_ + start_, take);
    start_ += take;
    data += take;
    size -= take;
  }
  return std::nullopt;
}

Result<std::string> bufferedReader::readLine() {
  std::string line;
  for (;;) {
    if (start_ == end_) {
      if (auto error = fill()) return std::unexpected(*error);
    }
    const char* begin = buffer_ + start_;
    const void* lf = std::memchr(begin, '\n', end_ - start_);
    size_t take = lf ? size_t(static_cast<const char*>(lf) - begin) + 1 : end_ - start_;
    line.append(begin, take);
    start_ += take;
    if (lf) return line;
    if (line.size() > kMaxHandshakeLine) return fail("WebSocket 握手响应过长");
  }
}

websocketClient::websocketClient(std::unique_ptr<tcpConnection> conn, websocketTimeouts timeouts)
    : connection(std::move(conn)), reader(std::make_unique<bufferedReader>(*connection)), timeouts_(timeouts) {}

MaybeError websocketClient::handshake(const parsedUrl& url) {
  std::string key = base64Encode(platform::randomBytes(16));
  std::string request = "GET " + requestUri(url) + " HTTP/1.1\r\n";
  request += "Host: " + url.host() + "\r\n";
  request += "Upgrade: websocket\r\n";
  request += "Connection: Upgrade\r\n";
  request += "Sec-WebSocket-Key: " + key + "\r\n";
  request += "Sec-WebSocket-Version: 13\r\n";
  request += "Origin: http://127.0.0.1:" + url.port + "\r\n\r\n";
  if (auto error = connection->writeAll(request)) return error;

  auto status = reader->readLine();
  if (!status) return status.error();
  if (status->find(" 101 ") == std::string::npos) {
    return Error(formatText("WebSocket 握手失败：%s", std::string(trimSpace(*status)).c_str()));
  }
  std::string accept;
  for (;;) {
    auto line = reader->readLine();
    if (!line) return line.error();
    std::string_view text = trimSpace(*line);
    if (text.empty()) break;
    size_t colon = text.find(':');
    if (colon == std::string_view::npos) continue;
    if (toLowerAscii(trimSpace(text.substr(0, colon))) == "sec-websocket-accept") {
      accept = std::string(trimSpace(text.substr(colon + 1)));
    }
  }
  if (accept != websocketAcceptValue(key)) return Error("WebSocket 服务端校验失败");
  return std::nullopt;
}

MaybeError websocketClient::send(std::string_view method, const Json& params) {
  int64_t id = ++nextID;
  std::string message = formatText("{\"id\":%lld,\"method\":", static_cast<long long>(id)) +
                        encodeJsonHtmlSafe(Json(std::string(method))) + ",\"params\":" + encodeJsonHtmlSafe(params) +
                        "}";
  return writeFrame(kOpText, message);
}

Result<Json> websocketClient::command(std::string_view method, const Json& params) {
  connection->setDeadline(tcpConnection::clock::now() + timeouts_.command);
  if (auto error = send(method, params)) return std::unexpected(*error);
  int64_t id = nextID;
  for (;;) {
    auto text = readMessage();
    if (!text) return std::unexpected(text.error());
    auto reply = parseJson(*text);
    if (!reply || !reply->is_object() || !replyHasId(*reply, id)) continue;
    if (auto error = reply->find("error"); error != reply->end() && !error->is_null()) {
      return fail(encodeJsonHtmlSafe(*error));
    }
    auto result = reply->find("result");
    if (result != reply->end() && result->is_object()) return *result;
    return Json::object();
  }
}

MaybeError websocketClient::writeFrame(uint8_t opcode, std::string_view payload) {
  std::string header;
  header += char(0x80 | opcode);
  header += encodeLength(payload.size());
  std::string key = platform::randomBytes(4);
  if (key.size() != 4) return Error("无法生成 WebSocket 掩码");
  header += key;
  std::string masked(payload);
  applyMask(masked, key);
  if (auto error = connection->writeAll(header)) return error;
  return connection->writeAll(masked);
}

Result<websocketFrame> readWebSocketFrame(const std::function<MaybeError(char* data, size_t size)>& readExact) {
  unsigned char head[2];
  if (auto error = readExact(reinterpret_cast<char*>(head), 2)) return std::unexpected(*error);
  websocketFrame frame;
  frame.fin = head[0] & 0x80;
  frame.opcode = head[0] & 0x0F;
  bool masked = head[1] & 0x80;
  uint64_t length = head[1] & 0x7F;
  if (length >= 126) {
    unsigned char extended[8];
    size_t size = length == 126 ? 2 : 8;
    if (auto error = readExact(reinterpret_cast<char*>(extended), size)) return std::unexpected(*error);
    length = 0;
    for (size_t i = 0; i < size; ++i) length = (length << 8) | extended[i];
  }
  if (length > kMaxWebSocketFrame) {
    return fail("WebSocket 消息过大：" + std::to_string(length));
  }
  char key[4] = {0, 0, 0, 0};
  if (masked) {
    if (auto error = readExact(key, 4)) return std::unexpected(*error);
  }
  frame.payload.assign(length, '\0');
  if (auto error = readExact(frame.payload.data(), frame.payload.size())) return std::unexpected(*error);
  if (masked) applyMask(frame.payload, std::string_view(key, 4));
  return frame;
}

Result<std::optional<std::string>> websocketMessageJoiner::take(websocketFrame frame) {
  switch (frame.opcode) {
    case kOpClose:
      return fail("WebSocket 已关闭", ErrorKind::closed);
    case kOpText:
      message_ = std::move(frame.payload);
      started_ = true;
      break;
    case kOpContinuation:
      if (!started_) return std::nullopt;
      if (message_.size() + frame.payload.size() > kMaxWebSocketMessage) {
        return fail("WebSocket 消息过大：" + std::to_string(message_.size() + frame.payload.size()));
      }
      message_ += frame.payload;
      break;
    default:  // binary, pong, ping and the reserved opcodes
      return std::nullopt;
  }
  if (!frame.fin) return std::nullopt;
  started_ = false;
  return std::move(message_);
}

Result<std::string> websocketClient::readMessage() {
  websocketMessageJoiner joiner;
  auto readExact = [this](char* data, size_t size) { return reader->readExact(data, size); };
  for (;;) {
    auto frame = readWebSocketFrame(readExact);
    if (!frame) return std::unexpected(frame.error());
    if (frame->opcode == kOpPing) {
      if (auto error = writeFrame(kOpPong, frame->payload)) return std::unexpected(*error);
      continue;
    }
    auto message = joiner.take(std::move(*frame));
    if (!message) return std::unexpected(message.error());
    if (*message) return std::move(**message);
  }
}

Error websocketClient::readUntilEnd(const std::function<void(const Json& message)>& onMessage) {
  connection->clearDeadline();
  for (;;) {
    auto text = readMessage();
    if (!text) return text.error();
    auto message = parseJson(*text);
    if (message && message->is_object()) onMessage(*message);
  }
}

MaybeError websocketClient::Close() {
  writeFrame(kOpClose, "");
  return connection->close();
}

Result<websocketClient> dialWebSocket(std::string_view url, websocketTimeouts timeouts, std::stop_token stop) {
  auto parsed = parseUrl(url);
  if (!parsed) return std::unexpected(parsed.error());
  if (!isPlainWsUrl(*parsed) || !isLoopbackHost(parsed->hostname)) return fail("只接受本机 ws:// DevTools 地址");
  std::string port = parsed->port.empty() ? "80" : parsed->port;
  auto deadline = tcpConnection::clock::now() + timeouts.connect;
  auto connection = tcpConnection::connect(parsed->hostname, port, deadline, std::move(stop));
  if (!connection) return std::unexpected(connection.error());
  websocketClient client(std::move(*connection), timeouts);
  if (auto error = client.handshake(*parsed)) return std::unexpected(*error);
  return client;
}

}  // namespace varevo
