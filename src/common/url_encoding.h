// Percent-encoding of URL paths and decoding of query strings.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// A decoded path as a URL's standard form writes it: letters, digits, "-_.~" and "$&+,/:;=@"
// stay, every other byte becomes %XX.
std::string escapeUrlPath(std::string_view path);

// One path segment: as escapeUrlPath, but "/", "," and ";" are escaped too.
std::string escapeUrlPathSegment(std::string_view segment);

// The first value of `name` in a query string, percent-decoded, "+" read as a space. A pair with
// a broken escape is skipped.
std::string queryValue(std::string_view rawQuery, std::string_view name);

}  // namespace varevo
