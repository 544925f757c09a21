// Watches the server's connections from one thread while their answers are produced: a client
// that hangs up has its connection shut down and its request cancelled.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>

#include "platform/socket_watch.h"

namespace varevo {

class connectionWatch {
 public:
  connectionWatch();
  ~connectionWatch();
  connectionWatch(const connectionWatch&) = delete;
  connectionWatch& operator=(const connectionWatch&) = delete;

  // Watches `socket` until forget(`id`): a hang-up shuts it down and raises `cancel`; bytes from
  // the client (its next request) end the watch, since they are the connection's to read.
  void watchHangUp(uint64_t id, platform::nativeSocket socket, std::stop_source cancel);

  // Must come before the connection's socket is closed.
  void forget(uint64_t id);

 private:
  struct entry {
    platform::nativeSocket socket;
    std::stop_source cancel;
    bool quiet = false;    // the client sent more; no longer watched
    uint64_t serial = 0;   // tells one registration of a connection from the next
  };

  void change(uint64_t id, entry value);
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::unordered_map<uint64_t, entry> entries_;  // guarded by mutex_
  uint64_t serials_ = 0;                         // guarded by mutex_
  bool resting_ = false;                         // guarded by mutex_; nothing to watch
  bool stopping_ = false;                        // guarded by mutex_
  std::thread thread_;
};

}  // namespace varevo
