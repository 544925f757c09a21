// Windows Data Protection for the current user: no description, no extra entropy, no prompt,
// flags 0; the system's blobs are released with LocalFree.
#include <windows.h>

#include <dpapi.h>

#include "platform/key_protection.h"
#include "platform/os_error.h"

namespace varevo::platform {

namespace {

DATA_BLOB blobOf(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

std::string takeBlob(DATA_BLOB& blob) {
  std::string out(reinterpret_cast<const char*>(blob.pbData), blob.cbData);
  LocalFree(blob.pbData);
  return out;
}

}  // namespace

Result<std::string> protectForUser(std::string_view plaintext) {
  if (plaintext.empty()) return fail("protect: nothing to protect");
  DATA_BLOB in = blobOf(plaintext);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return fail(systemMessage(GetLastError()));
  }
  return takeBlob(out);
}

Result<std::string> unprotectForUser(std::string_view blob) {
  if (blob.empty()) return fail(systemMessage(ERROR_INVALID_DATA));
  DATA_BLOB in = blobOf(blob);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) {
    return fail(systemMessage(GetLastError()));
  }
  return takeBlob(out);
}

}  // namespace varevo::platform
