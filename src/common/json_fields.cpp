#include "common/json_fields.h"

#include <limits>

#include "common/format.h"

namespace varevo {

namespace {

bool fitsInt64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>() <= uint64_t(std::numeric_limits<int64_t>::max());
  return value.is_number_integer();
}

template <class T, class Check>
MaybeError decodeTyped(const Json& object, std::string_view name, T& out, Check fits) {
  const Json* value = presentMember(object, name);
  if (!value) return std::nullopt;
  if (!fits(*value)) return fieldTypeError(*value, name);
  out = value->get<T>();
  return std::nullopt;
}

template <class T>
MaybeError decodeOptional(const Json& object, std::string_view name, std::optional<T>& out) {
  T decoded{};
  if (auto error = decodeMember(object, name, decoded)) return error;
  if (presentMember(object, name)) out = std::move(decoded);
  return std::nullopt;
}

}  // namespace

const Json* presentMember(const Json& object, std::string_view name) {
  const Json* value = findMember(object, name);
  return value && !value->is_null() ? value : nullptr;
}

Error fieldTypeError(const Json& value, std::string_view name) {
  return Error(formatText("json: cannot unmarshal %s into field %s", value.type_name(), std::string(name).c_str()));
}

Error recordTypeError(const Json& value, std::string_view record) {
  return Error(formatText("json: cannot unmarshal %s into %s", value.type_name(), std::string(record).c_str()));
}

MaybeError decodeMember(const Json& object, std::string_view name, std::string& out) {
  return decodeTyped(object, name, out, [](const Json& value) { return value.is_string(); });
}

MaybeError decodeMember(const Json& object, std::string_view name, bool& out) {
  return decodeTyped(object, name, out, [](const Json& value) { return value.is_boolean(); });
}

MaybeError decodeMember(const Json& object, std::string_view name, int64_t& out) {
  return decodeTyped(object, name, out, fitsInt64);
}

MaybeError decodeMember(const Json& object, std::string_view name, double& out) {
  return decodeTyped(object, name, out, [](const Json& value) { return value.is_number(); });
}

MaybeError decodeMember(const Json& object, std::string_view name, std::vector<std::string>& out) {
  const Json* value = presentMember(object, name);
  return value ? decodeValue(*value, name, out) : std::nullopt;
}

MaybeError decodeMember(const Json& object, std::string_view name, std::optional<std::string>& out) {
  return decodeOptional(object, name, out);
}

MaybeError decodeMember(const Json& object, std::string_view name, std::optional<int64_t>& out) {
  return decodeOptional(object, name, out);
}

MaybeError decodeMember(const Json& object, std::string_view name, std::optional<double>& out) {
  return decodeOptional(object, name, out);
}

MaybeError decodeValue(const Json& value, std::string_view name, int64_t& out) {
  if (value.is_null()) return std::nullopt;
  if (!fitsInt64(value)) return fieldTypeError(value, name);
  out = value.get<int64_t>();
  return std::nullopt;
}

MaybeError decodeValue(const Json& value, std::string_view name, std::vector<std::string>& out) {
  if (value.is_null()) return std::nullopt;
  if (!value.is_array()) return fieldTypeError(value, name);
  out.clear();
  for (const auto& item : value) {
    if (!item.is_string() && !item.is_null()) return fieldTypeError(item, name);
    out.push_back(item.is_string() ? item.get<std::string>() : std::string());
  }
  return std::nullopt;
}

}  // namespace varevo
