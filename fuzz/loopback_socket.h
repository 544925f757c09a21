// Plain loopback sockets for the harnesses whose peer is a connection: the scripted peer and the
// code under test run in this process, on 127.0.0.1, and nothing goes anywhere else.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <string>
#include <string_view>

#include "fuzz_support.h"

namespace varevo::fuzzing {

// A socket that closes with its owner.
class socketHandle {
 public:
  explicit socketHandle(int fd = -1) : fd_(fd) {}
  ~socketHandle() {
    if (fd_ >= 0) ::close(fd_);
  }
  socketHandle(socketHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  socketHandle& operator=(socketHandle&&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Reads and writes on the socket give up after `seconds`, so that a harness never hangs on a peer.
inline void limitWaits(int fd, int seconds) {
  timeval limit{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
}

// A listener on 127.0.0.1 with a free port.
inline socketHandle listenOnLoopback(int& port) {
  socketHandle listener(::socket(AF_INET, SOCK_STREAM, 0));
  FUZZ_CHECK(listener.get() >= 0);
  sockaddr_in address = loopbackAddress(0);
  FUZZ_CHECK(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
  FUZZ_CHECK(::listen(listener.get(), 16) == 0);
  socklen_t length = sizeof address;
  FUZZ_CHECK(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0);
  port = ntohs(address.sin_port);
  return listener;
}

// Closing the socket resets the connection, so that a run of millions of connections leaves no
// ports waiting in TIME_WAIT.
inline void resetOnClose(int fd) {
  linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

// A connect that a signal interrupted (libFuzzer's timer) goes on by itself: waits for its end.
inline int finishInterruptedConnect(int fd) {
  pollfd wait{fd, POLLOUT, 0};
  while (::poll(&wait, 1, 10000) < 0 && errno == EINTR) {
  }
  int error = 0;
  socklen_t length = sizeof error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

// A connection to 127.0.0.1:`port` that resets when it closes. Waits while the machine has no
// free local port.
inline socketHandle connectToLoopback(int port) {
  for (int attempt = 0;; ++attempt) {
    socketHandle connection(::socket(AF_INET, SOCK_STREAM, 0));
    FUZZ_CHECK(connection.get() >= 0);
    resetOnClose(connection.get());
    sockaddr_in address = loopbackAddress(port);
    int error = ::connect(connection.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno;
    if (error == EINTR) error = finishInterruptedConnect(connection.get());
    if (error == 0) {
      limitWaits(connection.get(), 10);
      return connection;
    }
    if (error != EADDRNOTAVAIL || attempt == 100) {
      std::fprintf(stderr, "connect to 127.0.0.1:%d: %s\n", port, std::strerror(error));
      std::abort();
    }
    ::usleep(100000);
  }
}

// Writes what the peer still takes; a peer that has closed ends the writing quietly.
inline void writeAllOrStop(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
}

// Everything the peer sends until it closes (or goes quiet past the socket's wait limit).
inline std::string readUntilClosed(int fd) {
  std::string out;
  char buffer[16384];
  for (;;) {
    ssize_t count = ::recv(fd, buffer, sizeof buffer, 0);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return out;
    out.append(buffer, static_cast<size_t>(count));
  }
}

}  // namespace varevo::fuzzing
