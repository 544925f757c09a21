#include "proxy/chat_chunk_scan.h"

#include "common/text.h"

namespace varevo {

namespace {

constexpr int kMaxScanDepth = 32;
constexpr size_t kMaxIntegerDigits = 19;
constexpr size_t kMaxExponentDigits = 2;

// Where a value sits, as far as the chunk's members care.
enum class place { other, top, choice, delta };

class chunkScanner {
 public:
  explicit chunkScanner(std::string_view text) : text_(text) {}

  std::optional<simpleChatChunk> run() {
    skipSpace();
    if (!object(0, place::top)) return std::nullopt;
    skipSpace();
    if (at_ != text_.size()) return std::nullopt;
    return found_;
  }

 private:
  void skipSpace() {
    while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }

  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // A string; `plain` tells whether it held no escape, `view` is its raw content.
  bool string(std::string_view& view, bool& plain) {
    if (!peek('"')) return false;
    size_t start = ++at_;
    plain = true;
    bool ascii = true;
    while (at_ < text_.size()) {
      auto c = static_cast<unsigned char>(text_[at_]);
      if (c == '"') {
        view = text_.substr(start, at_ - start);
        ++at_;
        return ascii || isValidUtf8(view);
      }
      if (c < 0x20) return false;
      if (c >= 0x80) ascii = false;
      if (c == '\\') {
        plain = false;
        if (!escape()) return false;
        continue;
      }
      ++at_;
    }
    return false;
  }

  bool escape() {
    ++at_;
    if (at_ >= text_.size()) return false;
    char c = text_[at_++];
    // "\u" escapes (and their surrogate pairs) are left to the full parser.
    return std::string_view("\"\\/bfnrt").find(c) != std::string_view::npos;
  }

  bool digits() {
    size_t start = at_;
    while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    return at_ > start;
  }

  // Numbers that could overflow a double (an integer part longer than 64 bits hold, an exponent of
  // three digits or more) are left to the full parser, which refuses an overflow.
  bool number() {
    if (peek('-')) ++at_;
    size_t integer = at_;
    if (peek('0')) {
      ++at_;
    } else if (!digits() || at_ - integer > kMaxIntegerDigits) {
      return false;
    }
    if (peek('.')) {
      ++at_;
      if (!digits()) return false;
    }
    if (peek('e') || peek('E')) {
      ++at_;
      if (peek('+') || peek('-')) ++at_;
      size_t exponent = at_;
      if (!digits() || at_ - exponent > kMaxExponentDigits) return false;
    }
    return true;
  }

  bool literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  // Any value; `target` receives a plain string, `isNull` whether the value was null.
  bool value(int depth, place where, std::string_view* target, bool* isNull) {
    if (depth > kMaxScanDepth || at_ >= text_.size()) return false;
    char c = text_[at_];
    if (c == '{') return object(depth + 1, where);
    if (c == '[') return array(depth + 1, where);
    if (c == '"') {
      std::string_view view;
      bool plain = true;
      if (!string(view, plain)) return false;
      if (target) {
        if (!plain) return false;  // an escaped member the full parser decodes
        *target = view;
      }
      return true;
    }
    if (c == 'n') {
      if (isNull) *isNull = true;
      return literal("null");
    }
    if (c == 't') return literal("true");
    if (c == 'f') return literal("false");
    return number();
  }

  bool array(int depth, place where) {
    ++at_;
    skipSpace();
    if (peek(']')) {
      ++at_;
      return true;
    }
    for (bool first = true;; first = false) {
      skipSpace();
      // Only the first element of "choices", when it is an object, is the choice.
      place inner = first && where == place::choice && peek('{') ? place::choice : place::other;
      if (!value(depth, inner, nullptr, nullptr)) return false;
      skipSpace();
      if (peek(',')) {
        ++at_;
        continue;
      }
      if (!peek(']')) return false;
      ++at_;
      return true;
    }
  }

  bool object(int depth, place where) {
    if (!peek('{')) return false;
    ++at_;
    skipSpace();
    if (peek('}')) {
      ++at_;
      return true;
    }
    while (true) {
      skipSpace();
      std::string_view key;
      bool plain = true;
      if (!string(key, plain) || !plain) return false;
      skipSpace();
      if (!peek(':')) return false;
      ++at_;
      skipSpace();
      if (!member(depth, where, key)) return false;
      skipSpace();
      if (peek(',')) {
        ++at_;
        continue;
      }
      if (!peek('}')) return false;
      ++at_;
      return true;
    }
  }

  // One member's value, taken where the chunk's fields live.
  bool member(int depth, place where, std::string_view key) {
    std::string_view* target = nullptr;
    place inner = place::other;
    bool mustBeNull = false;
    if (where == place::top) {
      if (key == "model") target = &found_.model;
      if (key == "choices") inner = place::choice;
      mustBeNull = key == "error" || key == "usage";
    } else if (where == place::choice) {
      if (key == "delta") inner = place::delta;
      if (key == "finish_reason") target = &found_.finishReason;
    } else if (where == place::delta) {
      if (key == "content") target = &found_.content;
      if (key == "reasoning_content") target = &found_.reasoningContent;
      if (key == "reasoning") target = &found_.reasoning;
      mustBeNull = key == "tool_calls";
    }
    if (target || mustBeNull || inner != place::other) {
      if (!seen(where, key)) return false;
    }
    if (inner == place::choice && !peek('[')) return false;
    if (inner == place::delta && !peek('{') && !peek('n')) return false;
    bool isNull = false;
    if (!value(depth, inner, target, &isNull)) return false;
    return !mustBeNull || isNull;
  }

  // A member the fields depend on may appear once; a repeated one is left to the full parser.
  bool seen(place where, std::string_view key) {
    for (int i = 0; i < seenCount_; ++i) {
      if (seenPlaces_[i] == where && seenKeys_[i] == key) return false;
    }
    if (seenCount_ == kMaxSeen) return false;
    seenPlaces_[seenCount_] = where;
    seenKeys_[seenCount_++] = key;
    return true;
  }

  static constexpr int kMaxSeen = 16;
  std::string_view text_;
  size_t at_ = 0;
  simpleChatChunk found_;
  place seenPlaces_[kMaxSeen] = {};
  std::string_view seenKeys_[kMaxSeen];
  int seenCount_ = 0;
};

}  // namespace

std::optional<simpleChatChunk> scanSimpleChatChunk(std::string_view data) { return chunkScanner(data).run(); }

}  // namespace varevo
