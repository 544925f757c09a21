// Hashes and random bytes from OpenSSL's libcrypto.
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

#include "platform/crypto.h"

namespace varevo::platform {

namespace {

std::string digest(const EVP_MD* algorithm, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, algorithm, nullptr) != 1) {
    // Only an exhausted allocator makes a digest fail; nothing sensible can continue.
    std::fputs("EVP_Digest failed\n", stderr);
    std::abort();
  }
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::string sha1(std::string_view bytes) { return digest(EVP_sha1(), bytes); }
std::string sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }

struct sha256Hasher::state {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
};

sha256Hasher::sha256Hasher() : state_(new state) {
  if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) {
    std::fputs("EVP_DigestInit_ex failed\n", stderr);
    std::abort();
  }
}

sha256Hasher::~sha256Hasher() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void sha256Hasher::update(std::string_view bytes) { EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()); }

std::string sha256Hasher::finish() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(state_->context, out, &length);
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string randomBytes(size_t count) {
  std::string out(count, '\0');
  if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(count)) != 1) {
    // Keys and tokens must never come from anything weaker; stop rather than hand out zeros.
    std::fputs("RAND_bytes failed\n", stderr);
    std::abort();
  }
  return out;
}

}  // namespace varevo::platform
