// Protection of the stored API key for the current user.
// Windows: Data Protection (CryptProtectData / CryptUnprotectData, no entropy, flags 0).
// Elsewhere a development stand-in (key_protection_posix.cpp), weaker than DPAPI: AES-256-GCM
// with a random key in a per-user file readable only by its owner
// (<user configuration folder>/HalcyraCodexVarevo-dev/key); whoever can read that file can read
// the blob.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo::platform {

// The protected blob for `plaintext` (which must not be empty).
Result<std::string> protectForUser(std::string_view plaintext);
// The plaintext of a blob made by protectForUser for this user on this machine.
Result<std::string> unprotectForUser(std::string_view blob);

}  // namespace varevo::platform
