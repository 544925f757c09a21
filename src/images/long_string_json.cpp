#include "images/long_string_json.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>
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

// Builds the document as nlohmann's own parser does, putting each lifted string back where the
// lexer reads its empty stand-in.
class liftedStringsParser : public nlohmann::detail::json_sax_dom_parser<Json> {
 public:
  liftedStringsParser(Json& document, const std::vector<liftedString>& lifted)
      : json_sax_dom_parser(document, true), lifted_(lifted) {}

  bool key(std::string& value) { return json_sax_dom_parser::key(restored(value)); }
  bool string(std::string& value) { return json_sax_dom_parser::string(restored(value)); }

 private:
  std::string& restored(std::string& value) {
    if (next_ < lifted_.size() && lifted_[next_].token == tokens_) value.assign(lifted_[next_++].content);
    ++tokens_;
    return value;
  }

  const std::vector<liftedString>& lifted_;
  size_t next_ = 0;
  size_t tokens_ = 0;
};

}  // namespace

// The text without the lifted contents lexes into the same tokens, those strings empty, up to the
// same first error if any; and nesting depth skips strings, so the depth limit holds the same.
Result<Json> parseJsonWithLongStrings(std::string_view text) {
  std::vector<liftedString> lifted = longStrings(text);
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
  // Too deep: parseJson refuses the text the way it always does.
  if (jsonNestingDepth(skeleton) > kMaxJsonDepth) return parseJson(text);
  try {
    Json result;
    liftedStringsParser parser(result, lifted);
    Json::sax_parse(skeleton.begin(), skeleton.end(), &parser);
    return result;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

}  // namespace varevo
