// JSON helpers on nlohmann::json: bounded parsing, the HTML-safe compact encoder and the strict
// member checks used for documents from the distribution index and classifier answers.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "common/error.h"

namespace varevo {

using Json = nlohmann::json;                // members in ascending key order
using OrderedJson = nlohmann::ordered_json;  // members in insertion order

// Deepest nesting any outside document may have; deeper input is refused before it is parsed.
inline constexpr size_t kMaxJsonDepth = 512;

// Nesting depth of the arrays and objects in `text` (strings skipped), read without parsing.
size_t jsonNestingDepth(std::string_view text);

// Parses exactly one JSON document (white space around it allowed).
Result<Json> parseJson(std::string_view text, size_t maxDepth = kMaxJsonDepth);
Result<OrderedJson> parseOrderedJson(std::string_view text, size_t maxDepth = kMaxJsonDepth);

// Parses the first JSON value of `text` and ignores whatever follows it.
Result<Json> parseFirstJsonValue(std::string_view text, size_t maxDepth = kMaxJsonDepth);

// Splits `bytes` into its first value and what follows it, for decoders that must see exactly one
// document. Only an object or array that closes is split off; any other text is returned whole
// (the parser then reports what is wrong with it).
std::pair<std::string_view, std::string_view> splitFirstJsonValue(std::string_view bytes);

// Whether `text` holds nothing but JSON white space.
bool isOnlyJsonSpace(std::string_view text);

// Compact encoding with "<", ">", "&", U+2028 and U+2029 escaped as \u003c, \u003e, \u0026,
// \u2028, \u2029, and invalid UTF-8 replaced by U+FFFD.
std::string encodeJsonHtmlSafe(const Json& value);
std::string encodeJsonHtmlSafe(const OrderedJson& value);

// Two-space indented encoding (no trailing line feed), invalid UTF-8 replaced by U+FFFD.
std::string encodeJsonIndented(const Json& value);
std::string encodeJsonIndented(const OrderedJson& value);

// The member named `name`, matched exactly first and then regardless of ASCII letter case.
const Json* findMember(const Json& object, std::string_view name);

// Fails with `message` naming the first member of `object` that is not declared (any case).
MaybeError rejectUndeclaredMembers(const Json& object, std::initializer_list<std::string_view> declared);

// The member's value when it exists and has that type.
std::optional<std::string> stringMember(const Json& object, std::string_view name);
std::optional<bool> boolMember(const Json& object, std::string_view name);

}  // namespace varevo
