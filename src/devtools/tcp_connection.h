// A TCP connection to a loopback endpoint whose reads and writes share one deadline, like a
// socket with a deadline set: once the time has passed, every operation fails with a time-out.
// A stop token given at connect ends any wait at once, with kind cancelled.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo {

class tcpConnection {
 public:
  using clock = std::chrono::steady_clock;

  // Connects to a loopback address ("127.0.0.1", "::1" or "localhost") before the deadline,
  // which then stays in force for reads and writes.
  static Result<std::unique_ptr<tcpConnection>> connect(std::string_view host, std::string_view port,
                                                        clock::time_point deadline, std::stop_token stop = {});
  ~tcpConnection();
  tcpConnection(const tcpConnection&) = delete;
  tcpConnection& operator=(const tcpConnection&) = delete;

  void setDeadline(clock::time_point deadline);
  // Reads and writes wait as long as it takes (or until the stop token fires).
  void clearDeadline() { setDeadline(clock::time_point::max()); }
  // Reads at least one byte; kind closed at the end of the stream.
  Result<size_t> readSome(char* data, size_t size);
  MaybeError writeAll(std::string_view data);
  // Closes the socket; later operations fail. Closing twice is harmless.
  MaybeError close();

 private:
  struct impl;
  explicit tcpConnection(std::unique_ptr<impl> state);
  std::unique_ptr<impl> impl_;
};

}  // namespace varevo
