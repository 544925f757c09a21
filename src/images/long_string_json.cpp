#include "images/long_string_json.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <immintrin.h>

namespace varevo {

namespace {

// Strings at least this long are lifted out of the text before it is parsed.
constexpr size_t kLongStringBytes = 4096;

__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// The first quote or backslash in [at, end), or end.
const char* quoteOrBackslash(const char* at, const char* end) {
  for (; end - at >= 16; at += 16) {
    __m128i bytes = load16(at);
    __m128i found = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    if (int mask = _mm_movemask_epi8(found)) return at + __builtin_ctz(static_cast<unsigned>(mask));
  }
  while (at < end && *at != '"' && *at != '\\') ++at;
  return at;
}

// Whether JSON reads the content of a string as it stands: printable ASCII or DEL only (the
// content of a string token holds no unescaped quote), and no backslash.
bool readsAsItStands(std::string_view content) {
  const char* at = content.data();
  const char* end = at + content.size();
  for (; end - at >= 16; at += 16) {
    __m128i bytes = load16(at);
    // Signed comparison: bytes from 0x80 up are negative, so below 0x20 as well.
    __m128i bad = _mm_or_si128(_mm_cmplt_epi8(bytes, _mm_set1_epi8(0x20)), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\')));
    if (_mm_movemask_epi8(bad)) return false;
  }
  for (; at < end; ++at) {
    if (static_cast<unsigned char>(*at) < 0x20 || static_cast<unsigned char>(*at) >= 0x80 || *at == '\\') return false;
  }
  return true;
}

struct liftedString {
  size_t token;  // index among the text's string tokens, keys included, in text order
  std::string_view content;
};

// The long strings of `text` that read as they stand, found the way JSON's lexer reads strings: a
// quote outside a string opens one; inside, a backslash takes the next byte with it and a quote
// closes it. An unclosed string ends the search.
std::vector<liftedString> longStrings(std::string_view text) {
  std::vector<liftedString> found;
  const char* end = text.data() + text.size();
  const char* at = text.data();
  for (size_t token = 0;; ++token) {
    const char* open = static_cast<const char*>(std::memchr(at, '"', static_cast<size_t>(end - at)));
    if (!open) break;
    const char* close = quoteOrBackslash(open + 1, end);
    while (close < end && *close == '\\') close = quoteOrBackslash(std::min(close + 2, end), end);
    if (close == end) break;
    std::string_view content(open + 1, static_cast<size_t>(close - open - 1));
    if (content.size() >= kLongStringBytes && readsAsItStands(content)) found.push_back({token, content});
    at = close + 1;
  }
  return found;
}

// Builds the document from the lexer's events as nlohmann's own parser does, putting each lifted
// string where the lexer reads its empty stand-in: moved into place, never copied a second time,
// or left in the text when it is at least `leftBytes` long and may be left.
class liftedStringsBuilder {
 public:
  liftedStringsBuilder(Json& root, const std::vector<liftedString>& lifted, size_t leftBytes,
                       std::unordered_map<std::string*, std::string_view>* left)
      : root_(root), lifted_(lifted), leftBytes_(leftBytes), left_(left) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const std::string&) { return put(value); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool string(std::string& value) {
    const liftedString* lifted = nextLifted();
    // Copied, not moved: the lexer keeps its buffer's room for the next string.
    if (!lifted) return put(value);
    if (!left_ || lifted->content.size() < leftBytes_ || namesWhatAnObjectIs()) return put(std::string(lifted->content));
    Json* placed = place(std::string());
    left_->emplace(&placed->get_ref<std::string&>(), lifted->content);
    return true;
  }

  bool key(std::string& value) {
    if (const liftedString* lifted = nextLifted()) value.assign(lifted->content);
    element_ = &(*containers_.back())[value];
    // A repeated name replaces the member, and with it any string left of the first.
    if (left_ && !left_->empty()) forget(*element_);
    if (left_) key_.assign(value);
    return true;
  }

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  template <class exception>
  bool parse_error(size_t, const std::string&, const exception& error) {
    throw error;
  }

 private:
  const liftedString* nextLifted() {
    const liftedString* lifted = nullptr;
    if (next_ < lifted_.size() && lifted_[next_].token == tokens_) lifted = &lifted_[next_++];
    ++tokens_;
    return lifted;
  }

  void forget(Json& value) {
    if (value.is_string()) left_->erase(&value.get_ref<std::string&>());
    if (!value.is_structured()) return;
    for (Json& member : value) forget(member);
  }

  bool namesWhatAnObjectIs() const {
    if (containers_.empty() || !containers_.back()->is_object()) return false;
    return key_ == "type" || key_ == "kind" || key_ == "mime_type" || key_ == "mimeType";
  }

  Json* place(Json value) {
    if (containers_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    Json& container = *containers_.back();
    if (container.is_array()) {
      container.push_back(std::move(value));
      return &container.back();
    }
    *element_ = std::move(value);
    return element_;
  }

  bool put(Json value) {
    place(std::move(value));
    return true;
  }

  bool open(Json container) {
    containers_.push_back(place(std::move(container)));
    return true;
  }

  bool close() {
    containers_.pop_back();
    return true;
  }

  Json& root_;
  const std::vector<liftedString>& lifted_;
  const size_t leftBytes_;
  std::unordered_map<std::string*, std::string_view>* left_;
  std::vector<Json*> containers_;  // the open arrays and objects, innermost last
  Json* element_ = nullptr;        // the member the last key named
  std::string key_;
  size_t next_ = 0;
  size_t tokens_ = 0;
};

// The text without the lifted contents lexes into the same tokens, those strings empty, up to the
// same first error if any; and nesting depth skips strings, so the depth limit holds the same.
// Nothing lifted, or too deep: parseJson reads (or refuses) the text as it always does.
Result<Json> parseLifted(std::string_view text, const std::vector<liftedString>& lifted, size_t leftBytes,
                         std::unordered_map<std::string*, std::string_view>* left) {
  if (lifted.empty()) return parseJson(text);
  std::string skeleton;
  size_t kept = text.size();
  for (const liftedString& string : lifted) kept -= string.content.size();
  skeleton.reserve(kept);
  const char* at = text.data();
  for (const liftedString& string : lifted) {
    skeleton.append(at, string.content.data());
    at = string.content.data() + string.content.size();
  }
  skeleton.append(at, text.data() + text.size());
  if (jsonNestingDepth(skeleton) > kMaxJsonDepth) return parseJson(text);
  try {
    Json result;
    liftedStringsBuilder builder(result, lifted, leftBytes, left);
    Json::sax_parse(skeleton.begin(), skeleton.end(), &builder);
    return result;
  } catch (const std::exception& e) {
    if (left) left->clear();
    return fail(e.what());
  }
}

}  // namespace

Result<Json> parseJsonWithLongStrings(std::string_view text) { return parseLifted(text, longStrings(text), 0, nullptr); }

std::string_view documentWithStringsLeft::textOf(const std::string& string) const {
  auto found = left.find(const_cast<std::string*>(&string));
  return found == left.end() ? std::string_view(string) : found->second;
}

void documentWithStringsLeft::putBack(const std::unordered_set<const std::string*>& staying) {
  for (auto at = left.begin(); at != left.end();) {
    if (staying.contains(at->first)) {
      ++at;
      continue;
    }
    at->first->assign(at->second);
    at = left.erase(at);
  }
}

Result<documentWithStringsLeft> parseJsonLeavingLongStrings(std::string_view text, size_t leftBytes) {
  documentWithStringsLeft document;
  auto value = parseLifted(text, longStrings(text), leftBytes, &document.left);
  if (!value) return std::unexpected(value.error());
  document.value = std::move(*value);
  return document;
}

}  // namespace varevo
