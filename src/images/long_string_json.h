// JSON parsing for event data whose strings can be megabytes long (a generated image as Base64).
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/json.h"

namespace varevo {

// Parses like parseJson (the same value, or a failure for the same texts), reading long strings
// without escapes or control characters by copying them once instead of byte by byte.
Result<Json> parseJsonWithLongStrings(std::string_view text);

// A document whose longest strings were left in the text it was parsed from: each is an empty
// string in `value` until it is put back. Valid while that text is.
struct documentWithStringsLeft {
  Json value;
  std::unordered_map<std::string*, std::string_view> left;  // an empty string of `value` and its text

  // What a string of `value` holds, whether it was left or not.
  std::string_view textOf(const std::string& string) const;
  // Copies every left string into its place but those in `staying`.
  void putBack(const std::unordered_set<const std::string*>& staying = {});
};

// Parses like parseJsonWithLongStrings, leaving strings of at least `leftBytes` in `text`. The
// strings that say what an object is (the values of "type", "kind", "mime_type" and "mimeType")
// and member names are always in place.
Result<documentWithStringsLeft> parseJsonLeavingLongStrings(std::string_view text, size_t leftBytes);

}  // namespace varevo
