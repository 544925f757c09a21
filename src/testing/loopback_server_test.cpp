#include "testing/loopback_server.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

namespace varevo::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// A bare socket client, so that the server's framing is checked byte for byte.
class rawClient {
 public:
  explicit rawClient(int port) : socket_(context_) {
    socket_.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
  }
  void send(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes.data(), bytes.size())); }
  // Reads until `marker` has arrived and returns everything up to and including it.
  std::string readThrough(std::string_view marker) {
    boost::system::error_code error;
    size_t end = asio::read_until(socket_, asio::dynamic_buffer(received_), marker, error);
    if (error) return "error: " + error.message();
    std::string out = received_.substr(0, end);
    received_.erase(0, end);
    return out;
  }
  // Everything until the server closes the connection.
  std::string readToEnd() {
    boost::system::error_code error;
    asio::read(socket_, asio::dynamic_buffer(received_), error);
    return std::exchange(received_, {});
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
  std::string received_;
};

TEST(LoopbackServer, AnswersSeveralRequestsOnOneConnectionAndRecordsThem) {
  loopbackServer server([](const recordedRequest& request, responseWriter& out) {
    if (request.path == "/stream") {
      out.begin(200, {{"Content-Type", "text/plain"}});
      out.write("abc");
      out.write("");
      out.write("defgh");
      out.finish();
      return;
    }
    out.respond(201, {{"X-Seen", request.query}}, request.body);
  });
  rawClient client(server.port());
  client.send("POST /echo?x=1 HTTP/1.1\r\nHost: a\r\nX-One: 1\r\nContent-Length: 5\r\n\r\nhello");
  EXPECT_EQ(client.readThrough("hello"),
            "HTTP/1.1 201 Created\r\nX-Seen: x=1\r\nContent-Length: 5\r\n\r\nhello");
  client.send("GET /stream HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(client.readThrough("0\r\n\r\n"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
            "3\r\nabc\r\n5\r\ndefgh\r\n0\r\n\r\n");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/echo?x=1");
  EXPECT_EQ(requests[0].path, "/echo");
  EXPECT_EQ(requests[0].query, "x=1");
  EXPECT_EQ(requests[0].headers.get("x-one"), "1");
  EXPECT_EQ(requests[0].body, "hello");
  EXPECT_EQ(requests[0].connection, 1);
  EXPECT_EQ(requests[1].connection, 1);
}

TEST(LoopbackServer, AbortAndConnectionCloseEndTheConnection) {
  loopbackServer server([](const recordedRequest& request, responseWriter& out) {
    if (request.path == "/abort") {
      out.begin(200, {}, 100);
      out.write("partial");
      out.abort();
      return;
    }
    out.respond(200, {{"Connection", "close"}}, "bye");
  });
  {
    rawClient client(server.port());
    client.send("GET /abort HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(client.readToEnd(), "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial");
  }
  {
    rawClient client(server.port());
    client.send("GET /close HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(client.readToEnd(), "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 3\r\n\r\nbye");
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].connection, 2);
}

TEST(LoopbackServer, DestructorCutsIdleConnections) {
  auto server = std::make_unique<loopbackServer>([](const recordedRequest&, responseWriter& out) {
    out.respond(204, {}, "");
  });
  rawClient client(server->port());
  client.send("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(client.readThrough("\r\n\r\n"), "HTTP/1.1 204 No Content\r\n\r\n");
  server.reset();
  EXPECT_EQ(client.readToEnd(), "");
}

}  // namespace
}  // namespace varevo::testing
