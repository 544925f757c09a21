#include "devtools/testing/scripted_websocket_server.h"

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "devtools/websocket_client.h"

namespace varevo::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

class connectionPeer : public websocketPeer {
 public:
  explicit connectionPeer(tcp::socket socket) : socket_(std::move(socket)) {}

  // Reads the request up to its empty line and answers it; false when the client went away.
  bool answerHandshake(const handshakeAnswer& answer) {
    while (pending_.find("\r\n\r\n") == std::string::npos) {
      if (!receiveMore()) return false;
    }
    size_t end = pending_.find("\r\n\r\n") + 4;
    request_ = pending_.substr(0, end);
    pending_.erase(0, end);
    std::string key;
    const std::string name = "Sec-WebSocket-Key: ";
    if (size_t at = request_.find(name); at != std::string::npos) {
      size_t valueStart = at + name.size();
      key = request_.substr(valueStart, request_.find("\r\n", valueStart) - valueStart);
    }
    sendRaw(answer(key));
    return true;
  }

  const std::string& request() const override { return request_; }

  std::optional<receivedFrame> readFrame() override {
    std::string head;
    if (!readExact(2, head)) return std::nullopt;
    receivedFrame frame;
    frame.fin = head[0] & 0x80;
    frame.opcode = head[0] & 0x0F;
    frame.masked = head[1] & 0x80;
    frame.lengthCode = head[1] & 0x7F;
    uint64_t length = frame.lengthCode;
    if (length >= 126) {
      std::string extended;
      if (!readExact(length == 126 ? 2 : 8, extended)) return std::nullopt;
      length = 0;
      for (unsigned char c : extended) length = (length << 8) | c;
    }
    std::string key;
    if (frame.masked && !readExact(4, key)) return std::nullopt;
    if (!readExact(length, frame.payload)) return std::nullopt;
    for (size_t i = 0; frame.masked && i < frame.payload.size(); ++i) frame.payload[i] ^= key[i % 4];
    return frame;
  }

  void sendFrame(uint8_t opcode, std::string_view payload, bool fin) override {
    std::string frame;
    frame += char((fin ? 0x80 : 0) | opcode);
    uint64_t length = payload.size();
    if (length < 126) {
      frame += char(length);
    } else if (length <= 0xFFFF) {
      frame += char(126);
      frame += char(length >> 8);
      frame += char(length & 0xFF);
    } else {
      frame += char(127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += char((length >> shift) & 0xFF);
    }
    frame += payload;
    sendRaw(frame);
  }

  void sendRaw(std::string_view bytes) override {
    error_code ignored;
    asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ignored);
  }

  void waitForClose() override {
    while (receiveMore()) pending_.clear();
  }

  void shutdown() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
  }

 private:
  bool receiveMore() {
    char chunk[65536];
    error_code error;
    size_t count = socket_.read_some(asio::buffer(chunk), error);
    if (error || count == 0) return false;
    pending_.append(chunk, count);
    return true;
  }

  bool readExact(uint64_t size, std::string& out) {
    while (pending_.size() < size) {
      if (!receiveMore()) return false;
    }
    out = pending_.substr(0, size);
    pending_.erase(0, size);
    return true;
  }

  tcp::socket socket_;
  std::string pending_;
  std::string request_;
};

}  // namespace

std::string correctHandshakeAnswer(const std::string& key) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " + websocketAcceptValue(key) + "\r\n\r\n";
}

struct scriptedWebSocketServer::impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  peerScript script;
  handshakeAnswer answer;
  std::atomic<bool> stopping{false};
  std::thread acceptThread;
  std::mutex mutex;
  std::vector<std::shared_ptr<connectionPeer>> peers;  // guarded by mutex
  std::vector<std::thread> scripts;                     // guarded by mutex

  void acceptLoop() {
    for (;;) {
      tcp::socket socket(io);
      error_code error;
      acceptor.accept(socket, error);
      if (stopping) return;
      if (error) continue;
      auto peer = std::make_shared<connectionPeer>(std::move(socket));
      std::lock_guard lock(mutex);
      peers.push_back(peer);
      scripts.emplace_back([this, peer] {
        if (peer->answerHandshake(answer)) script(*peer);
        peer->shutdown();
      });
    }
  }
};

scriptedWebSocketServer::scriptedWebSocketServer(peerScript script, handshakeAnswer answer)
    : impl_(std::make_unique<impl>()) {
  impl_->script = std::move(script);
  impl_->answer = std::move(answer);
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen();
  impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
}

scriptedWebSocketServer::~scriptedWebSocketServer() {
  impl_->stopping = true;
  {
    // Wakes the blocked accept with one last connection.
    tcp::socket wake(impl_->io);
    error_code ignored;
    wake.connect(tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port())), ignored);
    impl_->acceptThread.join();
  }
  std::lock_guard lock(impl_->mutex);
  for (auto& peer : impl_->peers) peer->shutdown();
  for (auto& thread : impl_->scripts) thread.join();
}

int scriptedWebSocketServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string scriptedWebSocketServer::url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

void scriptedWebSocketServer::waitForScripts() {
  std::vector<std::thread> finished;
  {
    std::lock_guard lock(impl_->mutex);
    finished.swap(impl_->scripts);
  }
  for (auto& thread : finished) thread.join();
}

}  // namespace varevo::testing
