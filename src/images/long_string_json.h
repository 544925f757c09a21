// JSON parsing for event data whose strings can be megabytes long (a generated image as Base64).
#pragma once

#include <string_view>

#include "common/json.h"

namespace varevo {

// Parses like parseJson (the same value, or a failure for the same texts), reading long strings
// without escapes or control characters by copying them instead of byte by byte.
Result<Json> parseJsonWithLongStrings(std::string_view text);

}  // namespace varevo
