// Ownership of a kernel handle, closed once when it goes.
#pragma once

#include <windows.h>

#include <utility>

namespace varevo::platform {

class uniqueHandle {
 public:
  uniqueHandle() = default;
  explicit uniqueHandle(HANDLE handle) : handle_(handle) {}
  uniqueHandle(uniqueHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  uniqueHandle& operator=(uniqueHandle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  uniqueHandle(const uniqueHandle&) = delete;
  uniqueHandle& operator=(const uniqueHandle&) = delete;
  ~uniqueHandle() { reset(); }

  HANDLE get() const { return handle_; }
  // Null and INVALID_HANDLE_VALUE both mean "no handle": Windows functions fail with either.
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(handle_, nullptr); }
  void reset(HANDLE handle = nullptr) {
    if (*this) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace varevo::platform
