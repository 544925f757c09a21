#include "proxy/connection_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

namespace varevo {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A connected pair of loopback sockets: `server` is watched, `client` is the peer.
struct socketPair {
  socketPair() : acceptor(context, {asio::ip::make_address("127.0.0.1"), 0}), server(context), client(context) {
    client.connect(acceptor.local_endpoint());
    acceptor.accept(server);
  }
  platform::nativeSocket watched() { return static_cast<platform::nativeSocket>(server.native_handle()); }
  void clientSends(std::string_view bytes) { asio::write(client, asio::buffer(bytes.data(), bytes.size())); }

  asio::io_context context;
  tcp::acceptor acceptor;
  tcp::socket server;
  tcp::socket client;
};

constexpr std::string_view kNextRequest = "GET /next HTTP/1.1\r\nHost: x\r\n\r\n";

// Long enough for the watcher to have looked at every socket a few times.
void letTheWatcherLook() { std::this_thread::sleep_for(std::chrono::milliseconds(500)); }

bool waitForCancel(const std::stop_source& cancel) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!cancel.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cancel.stop_requested();
}

// All cases share one watcher, as the server's connections do, so that each is also a check that
// news on one connection leaves the others alone.
TEST(ConnectionWatch, CancelsOnlyAConnectionWhoseClientHangsUpWhileWatched) {
  using action = std::function<void(socketPair&, connectionWatch&, uint64_t, std::stop_source&)>;
  struct row {
    const char* name;
    action then;
    bool cancelled;
  };
  const row rows[] = {
      {"hangs up", [](socketPair& pair, connectionWatch&, uint64_t, std::stop_source&) { pair.client.close(); }, true},
      {"sends its next request",
       [](socketPair& pair, connectionWatch&, uint64_t, std::stop_source&) { pair.clientSends(kNextRequest); }, false},
      {"is forgotten, then hangs up",
       [](socketPair& pair, connectionWatch& watch, uint64_t id, std::stop_source&) {
         watch.forget(id);
         pair.client.close();
       },
       false},
      {"is watched again once its next request was read, then hangs up",
       [](socketPair& pair, connectionWatch& watch, uint64_t id, std::stop_source& cancel) {
         pair.clientSends(kNextRequest);
         letTheWatcherLook();
         watch.forget(id);
         std::string request(kNextRequest.size(), '\0');
         asio::read(pair.server, asio::buffer(request));
         watch.watchHangUp(id, pair.watched(), cancel);
         pair.client.close();
       },
       true},
      {"stays quiet", [](socketPair&, connectionWatch&, uint64_t, std::stop_source&) {}, false},
  };
  connectionWatch watch;
  std::vector<std::unique_ptr<socketPair>> pairs;
  std::vector<std::stop_source> cancels(std::size(rows));
  for (uint64_t id = 0; id < std::size(rows); ++id) {
    pairs.push_back(std::make_unique<socketPair>());
    watch.watchHangUp(id, pairs[id]->watched(), cancels[id]);
  }
  for (uint64_t id = 0; id < std::size(rows); ++id) rows[id].then(*pairs[id], watch, id, cancels[id]);
  for (uint64_t id = 0; id < std::size(rows); ++id) {
    if (rows[id].cancelled) {
      EXPECT_TRUE(waitForCancel(cancels[id])) << rows[id].name;
    }
  }
  letTheWatcherLook();
  for (uint64_t id = 0; id < std::size(rows); ++id) {
    EXPECT_EQ(cancels[id].stop_requested(), rows[id].cancelled) << rows[id].name;
    if (!rows[id].cancelled) continue;
    // The watcher shut the socket down, so that the connection's own writes fail at once.
    boost::system::error_code code;
    asio::write(pairs[id]->server, asio::buffer(std::string_view("x")), code);
    EXPECT_TRUE(code) << rows[id].name;
  }
  for (uint64_t id = 0; id < std::size(rows); ++id) watch.forget(id);
}

}  // namespace
}  // namespace varevo
