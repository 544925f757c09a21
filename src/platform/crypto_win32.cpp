// Hashes and random bytes from Windows' CNG (BCrypt).
#include <windows.h>

#include <bcrypt.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <algorithm>

#include "platform/crypto.h"

namespace varevo::platform {

namespace {

[[noreturn]] void stop(const char* what) {
  std::fprintf(stderr, "%s failed\n", what);
  std::abort();
}

// Algorithm providers are opened once and shared by every thread, as CNG allows.
BCRYPT_ALG_HANDLE provider(const wchar_t* algorithm) {
  BCRYPT_ALG_HANDLE handle = nullptr;
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0))) stop("BCryptOpenAlgorithmProvider");
  return handle;
}

BCRYPT_ALG_HANDLE sha1Provider() {
  static BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA1_ALGORITHM);
  return handle;
}

BCRYPT_ALG_HANDLE sha256Provider() {
  static BCRYPT_ALG_HANDLE handle = provider(BCRYPT_SHA256_ALGORITHM);
  return handle;
}

BCRYPT_HASH_HANDLE createHash(BCRYPT_ALG_HANDLE algorithm) {
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) stop("BCryptCreateHash");
  return hash;
}

void hashData(BCRYPT_HASH_HANDLE hash, std::string_view bytes) {
  // BCryptHashData takes a 32-bit length.
  while (!bytes.empty()) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(bytes.size(), 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
    if (!BCRYPT_SUCCESS(BCryptHashData(hash, data, chunk, 0))) stop("BCryptHashData");
    bytes.remove_prefix(chunk);
  }
}

std::string finishHash(BCRYPT_HASH_HANDLE hash, size_t length) {
  std::string out(length, '\0');
  if (!BCRYPT_SUCCESS(BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(length), 0))) {
    stop("BCryptFinishHash");
  }
  BCryptDestroyHash(hash);
  return out;
}

std::string digest(BCRYPT_ALG_HANDLE algorithm, size_t length, std::string_view bytes) {
  BCRYPT_HASH_HANDLE hash = createHash(algorithm);
  hashData(hash, bytes);
  return finishHash(hash, length);
}

}  // namespace

std::string sha1(std::string_view bytes) { return digest(sha1Provider(), 20, bytes); }
std::string sha256(std::string_view bytes) { return digest(sha256Provider(), 32, bytes); }

struct sha256Hasher::state {
  BCRYPT_HASH_HANDLE hash = nullptr;
};

sha256Hasher::sha256Hasher() : state_(new state{createHash(sha256Provider())}) {}

sha256Hasher::~sha256Hasher() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  delete state_;
}

void sha256Hasher::update(std::string_view bytes) { hashData(state_->hash, bytes); }

std::string sha256Hasher::finish() { return finishHash(std::exchange(state_->hash, nullptr), 32); }

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  for (size_t at = 0; at < count;) {
    ULONG chunk = static_cast<ULONG>(std::min<size_t>(count - at, 1u << 30));
    auto* data = reinterpret_cast<PUCHAR>(out.data() + at);
    // Keys and tokens must never come from anything weaker; stop rather than hand out zeros.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, data, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) stop("BCryptGenRandom");
    at += chunk;
  }
  return out;
}

}  // namespace varevo::platform
