#include "common/json.h"

#include "common/format.h"
#include "common/text.h"

namespace varevo {

namespace {

Error depthError(size_t maxDepth) {
  return Error(formatText("JSON 嵌套超过 %zu 层", maxDepth));
}

template <class J>
Result<J> parseWhole(std::string_view text, size_t maxDepth) {
  if (jsonNestingDepth(text) > maxDepth) return std::unexpected(depthError(maxDepth));
  try {
    return J::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Escapes the characters of an encoded document that HTML would read as markup.
std::string escapeHtml(std::string encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    char c = encoded[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < encoded.size() && encoded[i + 1] == '\x80' &&
               (encoded[i + 2] == '\xA8' || encoded[i + 2] == '\xA9')) {
      out += encoded[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skipJsonSpace(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && isJsonSpace(text[at])) ++at;
  return at;
}

// One past the bracket that closes the object or array opened at `start`, or npos. Only
// brackets outside strings count; the parser checks the rest.
size_t compositeValueEnd(std::string_view text, size_t start) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = start; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if ((c == '}' || c == ']') && --depth == 0) {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::pair<std::string_view, std::string_view> splitFirstJsonValue(std::string_view bytes) {
  size_t start = skipJsonSpace(bytes);
  if (start < bytes.size() && (bytes[start] == '{' || bytes[start] == '[')) {
    size_t end = compositeValueEnd(bytes, start);
    if (end != std::string_view::npos) return {bytes.substr(0, end), bytes.substr(end)};
  }
  return {bytes, {}};
}

bool isOnlyJsonSpace(std::string_view text) { return skipJsonSpace(text) == text.size(); }

size_t jsonNestingDepth(std::string_view text) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

Result<Json> parseJson(std::string_view text, size_t maxDepth) { return parseWhole<Json>(text, maxDepth); }

Result<OrderedJson> parseOrderedJson(std::string_view text, size_t maxDepth) {
  return parseWhole<OrderedJson>(text, maxDepth);
}

Result<Json> parseFirstJsonValue(std::string_view text, size_t maxDepth) {
  if (jsonNestingDepth(text) > maxDepth) return std::unexpected(depthError(maxDepth));
  try {
    Json result;
    nlohmann::detail::json_sax_dom_parser<Json> sax(result, true);
    Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json, false);
    return result;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

std::string encodeJsonHtmlSafe(const Json& value) {
  return escapeHtml(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string encodeJsonHtmlSafe(const OrderedJson& value) {
  return escapeHtml(value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace));
}

std::string encodeJsonIndented(const Json& value) {
  return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::string encodeJsonIndented(const OrderedJson& value) {
  return value.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}

const Json* findMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto it = object.find(name); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (equalsIgnoreCaseAscii(it.key(), name)) return &it.value();
  }
  return nullptr;
}

MaybeError rejectUndeclaredMembers(const Json& object, std::initializer_list<std::string_view> declared) {
  if (!object.is_object()) return std::nullopt;
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (auto name : declared) known = known || equalsIgnoreCaseAscii(it.key(), name);
    if (!known) return Error(formatText("json: unknown field %s", quoteString(it.key()).c_str()));
  }
  return std::nullopt;
}

std::optional<std::string> stringMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<bool> boolMember(const Json& object, std::string_view name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

}  // namespace varevo
