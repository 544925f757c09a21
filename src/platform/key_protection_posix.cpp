// Development stand-in for Windows Data Protection, weaker than DPAPI: the blob is AES-256-GCM
// under a random key kept in a file that only the user can read
// (<user configuration folder>/HalcyraCodexVarevo-dev/key). Anyone who can read that file, or
// act as the user, can read the blob; DPAPI ties it to the user's logon secret instead.
//
// Blob: "VK1" version tag, 12-byte nonce, ciphertext, 16-byte tag. The tag authenticates the
// version and nonce too, so a blob from another user, another machine or a corrupted file fails.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/hex.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/key_protection.h"
#include "platform/os_error.h"

namespace varevo::platform {

namespace {

constexpr std::string_view kVersion = "VK1";
constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

using cipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

Result<std::string> keyFilePath() {
  auto config = userConfigDirectory();
  if (!config) return std::unexpected(config.error());
  return joinPath(joinPath(*config, "HalcyraCodexVarevo-dev"), "key");
}

// The key file must belong to this user and be closed to everyone else, or it protects nothing.
MaybeError checkOwnerOnly(int fd, const std::string& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return pathError("stat", path, lastSystemError());
  if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0 || !S_ISREG(info.st_mode)) {
    return Error("key file " + path + " is not owner-only");
  }
  return std::nullopt;
}

Result<std::string> readKeyFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(pathError("open", path, lastSystemError()));
  MaybeError failure = checkOwnerOnly(fd, path);
  std::string key(kKeySize + 1, '\0');
  ssize_t count = failure ? 0 : ::read(fd, key.data(), key.size());
  ::close(fd);
  if (failure) return std::unexpected(*failure);
  if (count != static_cast<ssize_t>(kKeySize)) return fail("key file " + path + " is damaged");
  key.resize(kKeySize);
  return key;
}

// Publishes a new key with link(), which fails when another process got there first; the loser
// then reads the winner's key.
MaybeError createKeyFile(const std::string& path) {
  if (auto failure = createDirectories(parentPath(path))) return failure;
  std::string temporary = path + ".tmp-" + hexEncode(randomBytes(6));
  if (auto failure = writeFile(temporary, randomBytes(kKeySize))) return failure;
  MaybeError failure;
  if (::link(temporary.c_str(), path.c_str()) != 0 && errno != EEXIST) {
    failure = pathError("link", path, lastSystemError());
  }
  removeFile(temporary);
  return failure;
}

Result<std::string> userKey() {
  auto path = keyFilePath();
  if (!path) return std::unexpected(path.error());
  auto key = readKeyFile(*path);
  if (key || key.error().kind != ErrorKind::notFound) return key;
  if (auto failure = createKeyFile(*path)) return std::unexpected(*failure);
  return readKeyFile(*path);
}

Error cipherFailure(const char* operation) { return Error(std::string(operation) + ": the data is not valid"); }

}  // namespace

Result<std::string> protectForUser(std::string_view plaintext) {
  if (plaintext.empty()) return fail("protect: nothing to protect");
  auto key = userKey();
  if (!key) return std::unexpected(key.error());

  std::string nonce = randomBytes(kNonceSize);
  std::string blob = std::string(kVersion) + nonce;
  size_t header = blob.size();
  blob.resize(header + plaintext.size() + kTagSize);
  auto* out = reinterpret_cast<unsigned char*>(blob.data());

  cipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                          reinterpret_cast<const unsigned char*>(key->data()),
                                          reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &length, out, static_cast<int>(header)) == 1 &&
            EVP_EncryptUpdate(context.get(), out + header, &length,
                              reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), out + header + length, &finalLength) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                                out + header + plaintext.size()) == 1;
  if (!ok) return std::unexpected(cipherFailure("protect"));
  return blob;
}

Result<std::string> unprotectForUser(std::string_view blob) {
  size_t header = kVersion.size() + kNonceSize;
  if (blob.size() < header + kTagSize || blob.substr(0, kVersion.size()) != kVersion) {
    return std::unexpected(cipherFailure("unprotect"));
  }
  auto key = userKey();
  if (!key) return std::unexpected(key.error());

  size_t textSize = blob.size() - header - kTagSize;
  std::string plaintext(textSize, '\0');
  const auto* in = reinterpret_cast<const unsigned char*>(blob.data());
  std::string tag(blob.substr(header + textSize));

  cipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                                          reinterpret_cast<const unsigned char*>(key->data()),
                                          in + kVersion.size()) == 1 &&
            EVP_DecryptUpdate(context.get(), nullptr, &length, in, static_cast<int>(header)) == 1 &&
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length,
                              in + header, static_cast<int>(textSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length,
                                &finalLength) == 1;
  if (!ok) return std::unexpected(cipherFailure("unprotect"));
  return plaintext;
}

}  // namespace varevo::platform
