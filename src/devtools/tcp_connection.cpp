#include "devtools/tcp_connection.h"

#include <optional>
#include <stop_token>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "common/format.h"

namespace varevo {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct tcpConnection::impl {
  asio::io_context io;
  tcp::socket socket{io};
  clock::time_point deadline;
  std::stop_token stop;
  std::string peer;  // "host:port", for error texts

  // Runs one asynchronous operation until it completes, the deadline passes or the stop token
  // fires; a late operation is cancelled and reported as a time-out, a stopped one as cancelled.
  template <class Start>
  std::optional<error_code> runUntilDeadline(Start start) {
    if (stop.stop_requested()) return asio::error::operation_aborted;
    std::optional<error_code> outcome;
    start(outcome);
    {
      // The socket is cancelled on the io_context's own thread, which is this one.
      std::stop_callback onStop(stop, [this] {
        asio::post(io, [this] {
          error_code ignored;
          socket.cancel(ignored);
        });
      });
      io.restart();
      if (deadline == clock::time_point::max()) {
        while (!outcome && io.run_one() > 0) {
        }
      } else {
        io.run_until(deadline);
      }
    }
    if (outcome) return outcome;
    error_code ignored;
    socket.cancel(ignored);
    io.restart();
    io.run();
    return std::nullopt;
  }

  Error failure(const char* operation, const std::optional<error_code>& outcome) const {
    if (stop.stop_requested()) return Error(formatText("%s tcp %s: stopped", operation, peer.c_str()), ErrorKind::cancelled);
    if (!outcome) return Error(formatText("%s tcp %s: i/o timeout", operation, peer.c_str()), ErrorKind::timeout);
    if (*outcome == asio::error::eof) return Error("EOF", ErrorKind::closed);
    return Error(formatText("%s tcp %s: %s", operation, peer.c_str(), outcome->message().c_str()));
  }
};

namespace {

// The loopback addresses a host name stands for; empty for any other host.
std::vector<tcp::endpoint> loopbackEndpoints(std::string_view host, unsigned short port) {
  if (host == "localhost") {
    return {tcp::endpoint(asio::ip::address_v4::loopback(), port), tcp::endpoint(asio::ip::address_v6::loopback(), port)};
  }
  error_code parseError;
  auto address = asio::ip::make_address(std::string(host), parseError);
  if (parseError || !address.is_loopback()) return {};
  return {tcp::endpoint(address, port)};
}

std::optional<unsigned short> parsePort(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + unsigned(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<unsigned short>(value);
}

}  // namespace

tcpConnection::tcpConnection(std::unique_ptr<impl> state) : impl_(std::move(state)) {}

tcpConnection::~tcpConnection() { close(); }

Result<std::unique_ptr<tcpConnection>> tcpConnection::connect(std::string_view host, std::string_view port,
                                                              clock::time_point deadline, std::stop_token stop) {
  auto state = std::make_unique<impl>();
  state->deadline = deadline;
  state->stop = std::move(stop);
  state->peer = std::string(host) + ":" + std::string(port);
  auto portNumber = parsePort(port);
  if (!portNumber) return fail(formatText("dial tcp %s: invalid port", state->peer.c_str()));
  auto endpoints = loopbackEndpoints(host, *portNumber);
  if (endpoints.empty()) return fail(formatText("dial tcp %s: not a loopback address", state->peer.c_str()));
  auto outcome = state->runUntilDeadline([&](std::optional<error_code>& result) {
    asio::async_connect(state->socket, endpoints,
                        [&result](const error_code& error, const tcp::endpoint&) { result = error; });
  });
  if (!outcome || *outcome) return std::unexpected(state->failure("dial", outcome));
  error_code ignored;
  state->socket.set_option(tcp::no_delay(true), ignored);
  return std::unique_ptr<tcpConnection>(new tcpConnection(std::move(state)));
}

void tcpConnection::setDeadline(clock::time_point deadline) { impl_->deadline = deadline; }

Result<size_t> tcpConnection::readSome(char* data, size_t size) {
  size_t received = 0;
  auto outcome = impl_->runUntilDeadline([&](std::optional<error_code>& result) {
    impl_->socket.async_read_some(asio::buffer(data, size), [&result, &received](const error_code& error, size_t count) {
      received = count;
      result = error;
    });
  });
  if (outcome && !*outcome && received > 0) return received;
  if (outcome && !*outcome) return std::unexpected(Error("EOF", ErrorKind::closed));
  return std::unexpected(impl_->failure("read", outcome));
}

MaybeError tcpConnection::writeAll(std::string_view data) {
  auto outcome = impl_->runUntilDeadline([&](std::optional<error_code>& result) {
    asio::async_write(impl_->socket, asio::buffer(data.data(), data.size()),
                      [&result](const error_code& error, size_t) { result = error; });
  });
  if (outcome && !*outcome) return std::nullopt;
  return impl_->failure("write", outcome);
}

MaybeError tcpConnection::close() {
  if (!impl_->socket.is_open()) return std::nullopt;
  error_code error;
  impl_->socket.shutdown(tcp::socket::shutdown_both, error);
  impl_->socket.close(error);
  if (error) return Error(formatText("close tcp %s: %s", impl_->peer.c_str(), error.message().c_str()));
  return std::nullopt;
}

}  // namespace varevo
