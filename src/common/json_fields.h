// Strict decoding of JSON members into typed fields, read as Go's encoding/json reads a struct:
// members matched by name in any letter case, an absent or null member keeps the field, a member
// of another type is an error in one wording.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace varevo {

// "json: cannot unmarshal <type> into field <name>".
Error fieldTypeError(const Json& value, std::string_view name);
// "json: cannot unmarshal <type> into <record>", for a document or element of the wrong shape.
Error recordTypeError(const Json& value, std::string_view record);

// The member named `name` (any case), or null when the object lacks it or it is JSON null.
const Json* presentMember(const Json& object, std::string_view name);

// One member of `object` into `out`. Integers must be whole numbers within int64_t.
MaybeError decodeMember(const Json& object, std::string_view name, std::string& out);
MaybeError decodeMember(const Json& object, std::string_view name, bool& out);
MaybeError decodeMember(const Json& object, std::string_view name, int64_t& out);
MaybeError decodeMember(const Json& object, std::string_view name, double& out);
// A list of texts; a null element reads as an empty text.
MaybeError decodeMember(const Json& object, std::string_view name, std::vector<std::string>& out);
// As above, set only when the member is present and not null.
MaybeError decodeMember(const Json& object, std::string_view name, std::optional<std::string>& out);
MaybeError decodeMember(const Json& object, std::string_view name, std::optional<int64_t>& out);
MaybeError decodeMember(const Json& object, std::string_view name, std::optional<double>& out);

// The same rules for a value already found (an array element, an object's value); `name` is the
// field named in the error.
MaybeError decodeValue(const Json& value, std::string_view name, int64_t& out);
MaybeError decodeValue(const Json& value, std::string_view name, std::vector<std::string>& out);

}  // namespace varevo
