#include "common/url_encoding.h"

#include <optional>

#include "common/text.h"

namespace varevo {

namespace {

constexpr std::string_view kPathKept = "-_.~$&+,/:;=@";
constexpr std::string_view kSegmentKept = "-_.~$&+:=@";

bool isAsciiAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Every byte but letters, digits and those of `kept` as %XX (upper-case hexadecimal).
std::string percentEncode(std::string_view text, std::string_view kept) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (isAsciiAlphanumeric(c) || kept.find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Nullopt for a broken escape, which voids that pair as URL query parsing does.
std::optional<std::string> decodeQueryComponent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c != '%') {
      out += c;
    } else {
      if (i + 2 >= text.size()) return std::nullopt;
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    }
  }
  return out;
}

}  // namespace

std::string escapeUrlPath(std::string_view path) { return percentEncode(path, kPathKept); }

std::string escapeUrlPathSegment(std::string_view segment) { return percentEncode(segment, kSegmentKept); }

std::string queryValue(std::string_view rawQuery, std::string_view name) {
  for (const std::string& pair : splitString(rawQuery, '&')) {
    if (pair.empty()) continue;
    size_t equals = pair.find('=');
    auto key = decodeQueryComponent(std::string_view(pair).substr(0, equals));
    auto value = decodeQueryComponent(equals == std::string::npos ? "" : std::string_view(pair).substr(equals + 1));
    if (key && value && *key == name) return *value;
  }
  return "";
}

}  // namespace varevo
