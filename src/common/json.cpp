#include "common/json.h"

#include <algorithm>
#include <memory>
#include <utility>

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

// Receives an encoded document and appends it to a string with the characters HTML would read as
// markup escaped: "<", ">", "&", U+2028 and U+2029 (whose three bytes may come in two writes).
// Escaping on the way keeps a large document from being held a second time.
class htmlSafeOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit htmlSafeOutput(std::string& out) : out_(out) {}

  void write_character(char c) override { write_characters(&c, 1); }

  void write_characters(const char* text, std::size_t length) override {
    std::string_view rest(text, length);
    while (!rest.empty()) {
      if (seen_ > 0) {
        continueSequence(rest);
        continue;
      }
      size_t plain = static_cast<size_t>(std::find_if(rest.begin(), rest.end(), needsLook) - rest.begin());
      out_.append(rest.data(), plain);
      rest.remove_prefix(plain);
      if (rest.empty()) return;
      char c = rest.front();
      rest.remove_prefix(1);
      if (c == '\xE2') {
        seen_ = 1;
      } else {
        out_ += c == '<' ? "\\u003c" : c == '>' ? "\\u003e" : "\\u0026";
      }
    }
  }

  // Writes the start of a sequence that the document ended in.
  void finish() {
    out_.append("\xE2\x80", seen_);
    seen_ = 0;
  }

 private:
  static bool needsLook(char c) { return c == '<' || c == '>' || c == '&' || c == '\xE2'; }

  // After "\xE2" (seen_ 1) or "\xE2\x80" (seen_ 2): the next byte ends a separator, or the bytes
  // seen are written as they were and that byte is read afresh.
  void continueSequence(std::string_view& rest) {
    char c = rest.front();
    if (seen_ == 1 && c == '\x80') {
      seen_ = 2;
      rest.remove_prefix(1);
    } else if (seen_ == 2 && (c == '\xA8' || c == '\xA9')) {
      out_ += c == '\xA8' ? "\\u2028" : "\\u2029";
      seen_ = 0;
      rest.remove_prefix(1);
    } else {
      finish();
    }
  }

  std::string& out_;
  size_t seen_ = 0;  // bytes of "\xE2\x80" at the end of what was written, not yet output
};

template <class J>
std::string encodeHtmlSafe(const J& value) {
  std::string out;
  auto output = std::make_shared<htmlSafeOutput>(out);
  nlohmann::detail::serializer<J> serializer(output, ' ', J::error_handler_t::replace);
  serializer.dump(value, false, false, 0);
  output->finish();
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

std::string encodeJsonHtmlSafe(const Json& value) { return encodeHtmlSafe(value); }

std::string encodeJsonHtmlSafe(const OrderedJson& value) { return encodeHtmlSafe(value); }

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
