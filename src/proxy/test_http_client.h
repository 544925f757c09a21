// Test support for the proxy: a bare HTTP/1.1 client that sends exact bytes and parses answers
// with Beast, every read bounded by a deadline so that a fault fails a test instead of hanging
// it.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "common/format.h"
#include "common/logger.h"
#include "platform/http_client.h"
#include "testing/log_recorder.h"

namespace varevo::testing {

struct rawAnswer {
  int status = 0;
  platform::headerList headers;
  std::string body;
  std::string error;  // why no whole answer was read
};

class rawHttpClient {
 public:
  explicit rawHttpClient(int port, std::chrono::milliseconds deadline = std::chrono::seconds(20))
      : socket_(context_), deadline_(deadline) {
    boost::system::error_code error;
    socket_.connect({boost::asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)}, error);
    connected_ = !error;
  }

  bool connected() const { return connected_; }

  void send(std::string_view bytes) {
    boost::system::error_code ignored;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ignored);
  }

  rawAnswer readAnswer(bool headRequest = false) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(1ull << 32);
    parser.skip(headRequest);
    rawAnswer answer;
    boost::system::error_code error;
    run([&](auto done) { http::async_read(socket_, buffer_, parser, done); }, error);
    if (error) {
      answer.error = error.message();
      return answer;
    }
    auto message = parser.release();
    answer.status = static_cast<int>(message.result_int());
    for (const auto& field : message) answer.headers.add(field.name_string(), field.value());
    answer.body = std::move(message.body());
    return answer;
  }

  // The raw bytes up to and including `marker`; empty when it did not come before the deadline
  // or the end of the connection.
  std::string readThrough(std::string_view marker) {
    boost::system::error_code error;
    size_t end = 0;
    run(
        [&](auto done) {
          boost::asio::async_read_until(socket_, boost::asio::dynamic_buffer(raw_), marker,
                                        [&end, done](const boost::system::error_code& code, size_t count) {
                                          end = count;
                                          done(code, count);
                                        });
        },
        error);
    if (error) return "";
    std::string out = raw_.substr(0, end);
    raw_.erase(0, end);
    return out;
  }

  // Whether the server ends the connection before the deadline; bytes before the end are
  // skipped.
  bool waitForClose() {
    boost::system::error_code error;
    std::string rest;
    run([&](auto done) { boost::asio::async_read(socket_, boost::asio::dynamic_buffer(rest), done); }, error);
    return error == boost::asio::error::eof || error == boost::asio::error::connection_reset;
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  template <class Start>
  void run(Start start, boost::system::error_code& error) {
    bool finished = false;
    start([&](const boost::system::error_code& code, size_t) {
      error = code;
      finished = true;
    });
    context_.restart();
    context_.run_for(deadline_);
    if (!finished) {
      boost::system::error_code ignored;
      socket_.cancel(ignored);
      context_.restart();
      context_.run();
      error = boost::asio::error::timed_out;
    }
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  std::chrono::milliseconds deadline_;
  boost::beast::flat_buffer buffer_;
  std::string raw_;
  bool connected_ = false;
};

// "METHOD target HTTP/1.1", a Host naming 127.0.0.1:port, the fields, a Content-Length when
// there is a body, then the body.
inline std::string requestText(int port, std::string_view method, std::string_view target,
                               const platform::headerList& headers = {}, std::string_view body = "") {
  std::string text = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
  bool hasHost = headers.has("Host");
  if (!hasHost) text += formatText("Host: 127.0.0.1:%d\r\n", port);
  for (const auto& [name, value] : headers.fields()) text += name + ": " + value + "\r\n";
  if (!body.empty()) text += formatText("Content-Length: %zu\r\n", body.size());
  text += "\r\n";
  text += body;
  return text;
}

// One request on a connection of its own.
inline rawAnswer exchange(int port, std::string_view method, std::string_view target,
                          const platform::headerList& headers = {}, std::string_view body = "") {
  rawHttpClient client(port);
  client.send(requestText(port, method, target, headers, body));
  return client.readAnswer(method == "HEAD");
}

}  // namespace varevo::testing
