// Hashes and the secure random source. BCrypt on Windows, OpenSSL libcrypto elsewhere.
#pragma once

#include <string>
#include <string_view>

namespace varevo::platform {

std::string sha1(std::string_view bytes);    // 20 raw bytes
std::string sha256(std::string_view bytes);  // 32 raw bytes

// Incremental SHA-256 for data that does not fit in memory (downloads).
class sha256Hasher {
 public:
  sha256Hasher();
  ~sha256Hasher();
  sha256Hasher(const sha256Hasher&) = delete;
  sha256Hasher& operator=(const sha256Hasher&) = delete;
  void update(std::string_view bytes);
  std::string finish();  // 32 raw bytes; the hasher is spent afterwards

 private:
  struct state;
  state* state_;
};

// `count` bytes from the operating system's cryptographically secure generator. A generator that
// fails ends the process: nothing may go on with predictable keys or tokens.
std::string randomBytes(size_t count);

}  // namespace varevo::platform
