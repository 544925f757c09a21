// What the fuzz harnesses share: a reader of the fuzzer's bytes, a check that survives NDEBUG and
// a scripted upstream body that hands its bytes out in pieces of chosen sizes.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http_client.h"

// The harness entry every fuzz target defines; the replay test calls it too.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

// Stops the process with the failed condition; never compiled out.
#define FUZZ_CHECK(condition)                                                                    \
  do {                                                                                           \
    if (!(condition)) {                                                                          \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);          \
      std::abort();                                                                              \
    }                                                                                            \
  } while (false)

namespace varevo::fuzzing {

// Takes values from the front of the input; past its end every value is zero or empty.
class inputReader {
 public:
  inputReader(const uint8_t* data, size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

  uint8_t byte() {
    if (rest_.empty()) return 0;
    auto value = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return value;
  }
  // A value from 0 to `limit` inclusive.
  size_t upTo(size_t limit) {
    size_t value = byte();
    value = value << 8 | byte();
    return limit == 0 ? 0 : value % (limit + 1);
  }
  bool flag() { return byte() & 1; }
  // Up to `limit` bytes: a length byte, then that many bytes.
  std::string_view text(size_t limit = 255) {
    size_t length = std::min<size_t>(upTo(limit), rest_.size());
    std::string_view out = rest_.substr(0, length);
    rest_.remove_prefix(length);
    return out;
  }
  std::string_view rest() {
    std::string_view out = rest_;
    rest_ = {};
    return out;
  }
  bool empty() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

inline std::string_view asText(const uint8_t* data, size_t size) { return {reinterpret_cast<const char*>(data), size}; }

// An upstream body that returns `bytes` in reads of at most `piece` bytes (1 to 255, cycling
// through the given sizes), as a network peer would.
class scriptedBody : public platform::bodyReader {
 public:
  scriptedBody(std::string bytes, std::string pieceSizes) : bytes_(std::move(bytes)), pieces_(std::move(pieceSizes)) {
    if (pieces_.empty()) pieces_ = std::string(1, '\x40');
  }
  Result<size_t> read(char* data, size_t size) override {
    size_t piece = static_cast<unsigned char>(pieces_[next_++ % pieces_.size()]);
    size_t count = std::min({size, bytes_.size() - at_, piece == 0 ? size_t(1) : piece});
    if (count) std::memcpy(data, bytes_.data() + at_, count);
    at_ += count;
    return count;
  }
  void close() override { closed_ = true; }
  bool closed() const { return closed_; }

 private:
  std::string bytes_;
  std::string pieces_;
  size_t at_ = 0;
  size_t next_ = 0;
  bool closed_ = false;
};

}  // namespace varevo::fuzzing
