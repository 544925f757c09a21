// Writes through the platform's file writer that fail part of the way through, as on a full
// disk, for as long as the object lives.
#pragma once

#include <cstddef>
#include <optional>

#include "platform/files.h"

namespace varevo::testing {

class failingWrites {
 public:
  explicit failingWrites(size_t bytesBeforeFailure) { platform::failFileWritesAfter(bytesBeforeFailure); }
  ~failingWrites() { platform::failFileWritesAfter(std::nullopt); }
  failingWrites(const failingWrites&) = delete;
  failingWrites& operator=(const failingWrites&) = delete;
};

}  // namespace varevo::testing
