// Lower-casing by Unicode's simple case mapping (one code point to one), from a table generated at
// build time out of UnicodeData.txt, so that both builds lower-case the same way.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace varevo {

char32_t toLowerCodePoint(char32_t codePoint);

// Appends the lower-cased text to `out` (an invalid byte becomes U+FFFD) and returns the number of
// code points appended.
size_t appendLowerUnicode(std::string& out, std::string_view text);

std::string toLowerUnicode(std::string_view text);

}  // namespace varevo
