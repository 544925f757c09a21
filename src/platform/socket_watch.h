// Readiness of connected sockets, for a server that does blocking I/O on one thread per
// connection and watches every connection from one other thread: a hang-up while an answer is
// being produced, a deadline that cuts a slow client. poll() on POSIX, WSAPoll() on Windows. Also
// reads whose wait is bounded, for the wait between a connection's requests.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>

namespace varevo::platform {

// A socket handle: int on POSIX, SOCKET on Windows.
using nativeSocket = std::uintptr_t;

struct socketWatchItem {
  nativeSocket socket = 0;
  bool hungUp = false;   // the peer closed or reset the connection
  bool hasData = false;  // bytes are waiting to be read
};

// Waits up to `timeout` until at least one socket hangs up or has bytes, then marks every item
// that did. Returns false when the wait itself failed (the items are then unmarked).
bool waitForSocketNews(std::span<socketWatchItem> items, std::chrono::milliseconds timeout);

// Reads a connected socket with each read waiting at most `wait` for bytes. On POSIX that is one
// blocking receive bounded by the socket's receive time-out (set once, here); on Windows, whose
// sockets are not to be used after a receive time-out, a poll and then a receive.
class socketReceiver {
 public:
  struct receipt {
    size_t bytes = 0;      // read into the buffer
    bool waiting = false;  // nothing came within the wait; the socket is as it was
  };

  socketReceiver(nativeSocket socket, std::chrono::milliseconds wait);

  // No bytes and not waiting: the peer ended the stream, or the socket failed.
  receipt receive(std::span<char> into);

 private:
  nativeSocket socket_;
  std::chrono::milliseconds wait_;
};

// Shuts both directions down, so that blocking reads and writes on other threads return at once.
void shutdownSocket(nativeSocket socket);

// Keeps the socket out of child processes, so a started program cannot hold the port open.
void keepSocketFromChildProcesses(nativeSocket socket);

}  // namespace varevo::platform
