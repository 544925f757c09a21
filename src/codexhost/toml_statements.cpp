#include "codexhost/toml_statements.h"

#include <algorithm>
#include <optional>

#include "common/text.h"

namespace varevo {

namespace {

bool isTomlSpace(char c) { return c == ' ' || c == '\t'; }

bool isBareKeyChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

void skipSpaces(std::string_view text, size_t& at) {
  while (at < text.size() && isTomlSpace(text[at])) ++at;
}

size_t lineEndFrom(std::string_view text, size_t at) {
  size_t end = text.find('\n', at);
  return end == std::string_view::npos ? text.size() : end;
}

std::optional<char32_t> hexValue(std::string_view digits) {
  char32_t value = 0;
  for (char c : digits) {
    int digit = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<char32_t>(digit);
  }
  return value;
}

// One escape of a basic string at `at` (just after the backslash), appended to `out`.
bool appendEscape(std::string_view text, size_t& at, std::string& out) {
  if (at >= text.size()) return false;
  char c = text[at++];
  switch (c) {
    case 'b': out += '\b'; return true;
    case 't': out += '\t'; return true;
    case 'n': out += '\n'; return true;
    case 'f': out += '\f'; return true;
    case 'r': out += '\r'; return true;
    case 'e': out += '\x1b'; return true;
    case '"': out += '"'; return true;
    case '\\': out += '\\'; return true;
    case 'u':
    case 'U': {
      size_t length = c == 'u' ? 4 : 8;
      if (text.size() - at < length) return false;
      auto value = hexValue(text.substr(at, length));
      if (!value) return false;
      at += length;
      appendUtf8(out, *value);
      return true;
    }
    default: return false;
  }
}

// A single-line string starting at `at` (on its quote): its content, `at` moved past it.
std::optional<std::string> readLineString(std::string_view text, size_t& at) {
  char quote = text[at++];
  std::string out;
  while (at < text.size() && text[at] != '\n') {
    char c = text[at];
    if (c == quote) {
      ++at;
      return out;
    }
    if (quote == '"' && c == '\\') {
      ++at;
      if (!appendEscape(text, at, out)) return std::nullopt;
      continue;
    }
    out += c;
    ++at;
  }
  return std::nullopt;
}

// A multi-line string starting at `at` (on its three quotes): its content as written (escapes
// left in), `at` moved past it. Up to two quotes right before the closing three belong to it.
std::optional<std::string_view> readMultiLineString(std::string_view text, size_t& at) {
  char quote = text[at];
  std::string_view delimiter = quote == '"' ? R"(""")" : "'''";
  size_t start = at + 3;
  at = start;
  while (at < text.size()) {
    if (quote == '"' && text[at] == '\\') {
      at += 2;
      continue;
    }
    if (text.substr(at, 3) == delimiter) {
      size_t end = at;
      at += 3;
      for (int extra = 0; extra < 2 && at < text.size() && text[at] == quote; ++extra, ++at) ++end;
      return text.substr(start, end - start);
    }
    ++at;
  }
  return std::nullopt;
}

bool startsMultiLineString(std::string_view text, size_t at) {
  return text.substr(at, 3) == R"(""")" || text.substr(at, 3) == "'''";
}

// Moves past the string at `at`; false when it is never closed.
bool skipString(std::string_view text, size_t& at) {
  if (startsMultiLineString(text, at)) return readMultiLineString(text, at).has_value();
  return readLineString(text, at).has_value();
}

// A dotted key: parts separated by "." with spaces around them. `at` ends after trailing spaces.
std::optional<std::vector<std::string>> readKey(std::string_view text, size_t& at) {
  std::vector<std::string> parts;
  for (;;) {
    skipSpaces(text, at);
    if (at >= text.size()) return std::nullopt;
    if (text[at] == '"' || text[at] == '\'') {
      if (startsMultiLineString(text, at)) return std::nullopt;
      auto part = readLineString(text, at);
      if (!part) return std::nullopt;
      parts.push_back(std::move(*part));
    } else {
      size_t start = at;
      while (at < text.size() && isBareKeyChar(text[at])) ++at;
      if (at == start) return std::nullopt;
      parts.emplace_back(text.substr(start, at - start));
    }
    skipSpaces(text, at);
    if (at >= text.size() || text[at] != '.') return parts;
    ++at;
  }
}

// Whether only spaces and a comment follow on the line.
bool endsLine(std::string_view text, size_t at) {
  skipSpaces(text, at);
  return at >= text.size() || text[at] == '\n' || text[at] == '#';
}

// The end of a value starting at `at`: the line feed after it, or the end of the text. Strings
// are skipped whole; line feeds inside brackets and braces belong to the value. Nothing when a
// string, bracket or brace is left open at the end of the text.
std::optional<size_t> valueEnd(std::string_view text, size_t at) {
  int depth = 0;
  while (at < text.size()) {
    char c = text[at];
    if (c == '\n' && depth == 0) return at;
    if (c == '#') {
      at = lineEndFrom(text, at);
      continue;
    }
    if (c == '"' || c == '\'') {
      if (!skipString(text, at)) return std::nullopt;
      continue;
    }
    if (c == '[' || c == '{') ++depth;
    if ((c == ']' || c == '}') && depth > 0) --depth;
    ++at;
  }
  if (depth != 0) return std::nullopt;
  return at;
}

// The statement that begins at `start`, a line start; its text ends before a line feed or at
// the end of the text.
tomlStatement readStatement(std::string_view text, size_t start) {
  size_t lineEnd = lineEndFrom(text, start);
  tomlStatement statement;
  statement.text = text.substr(start, lineEnd - start);
  size_t at = start;
  skipSpaces(text, at);
  if (at == lineEnd) {
    statement.kind = tomlStatementKind::blank;
    return statement;
  }
  if (text[at] == '#') {
    statement.kind = tomlStatementKind::comment;
    return statement;
  }
  if (text[at] == '[') {
    bool array = at + 1 < lineEnd && text[at + 1] == '[';
    at += array ? 2 : 1;
    auto key = readKey(text, at);
    std::string_view closing = array ? "]]" : "]";
    if (!key || text.substr(at, closing.size()) != closing || !endsLine(text, at + closing.size())) return statement;
    statement.kind = array ? tomlStatementKind::arrayTableHeader : tomlStatementKind::tableHeader;
    statement.key = std::move(*key);
    return statement;
  }
  auto key = readKey(text, at);
  if (!key || at >= lineEnd || text[at] != '=') return statement;
  ++at;
  skipSpaces(text, at);
  size_t end = valueEnd(text, at).value_or(lineEnd);
  statement.kind = tomlStatementKind::assignment;
  statement.key = std::move(*key);
  statement.text = text.substr(start, end - start);
  statement.value = text.substr(at, std::max(end, at) - at);
  return statement;
}

}  // namespace

std::vector<tomlStatement> splitTomlStatements(std::string_view text) {
  std::vector<tomlStatement> statements;
  size_t at = 0;
  for (;;) {
    statements.push_back(readStatement(text, at));
    at += statements.back().text.size();
    if (at >= text.size()) return statements;
    ++at;  // the line feed
  }
}

std::string leadingTomlString(std::string_view value) {
  size_t at = 0;
  if (value.empty() || (value[0] != '"' && value[0] != '\'')) return {};
  if (!startsMultiLineString(value, 0)) return readLineString(value, at).value_or("");
  auto raw = readMultiLineString(value, at);
  if (!raw) return {};
  // A newline right after the opening quotes is trimmed; escapes apply in a basic string only.
  std::string_view content = *raw;
  if (content.starts_with('\n')) content.remove_prefix(1);
  if (value[0] == '\'') return std::string(content);
  std::string out;
  for (size_t i = 0; i < content.size();) {
    if (content[i] != '\\') {
      out += content[i++];
      continue;
    }
    ++i;
    if (!appendEscape(content, i, out)) return {};
  }
  return out;
}

}  // namespace varevo
