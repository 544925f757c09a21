// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding), strict on decoding.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo {

std::string base64Encode(std::string_view bytes);

// Rejects characters outside the alphabet, bad padding and lengths that are not a multiple of 4.
// Line breaks ("\r" and "\n") are skipped, as Go's decoder does.
Result<std::string> base64Decode(std::string_view text);

}  // namespace varevo
