// A value from outside (a path, a header, an error from a peer) made fit for a log detail: one
// line and bounded, so that no peer can make the log grow faster than the traffic it sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varevo {

inline constexpr size_t kMaxLogFieldBytes = 512;

// Every "\r" and "\n" a space; beyond 512 bytes cut on a character boundary and marked with
// "…(cut, N bytes)", N being the length of the whole value.
std::string logField(std::string_view value);

}  // namespace varevo
