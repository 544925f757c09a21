#include "common/base64.h"

#include <array>

#include "common/format.h"

namespace varevo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> decodingTable() {
  std::array<int, 256> table{};
  for (int& value : table) value = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}

constexpr auto kDecoding = decodingTable();

Error illegalData(size_t at) { return Error(formatText("illegal base64 data at input byte %zu", at)); }

// Position in `text` of the k-th character that is not a line break (for error texts).
size_t inputPosition(std::string_view text, size_t k) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') continue;
    if (k-- == 0) return i;
  }
  return text.size();
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned value = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += kAlphabet[(value >> 6) & 63];
    out += kAlphabet[value & 63];
  }
  if (size_t rest = bytes.size() - i; rest > 0) {
    unsigned value = at(i) << 16;
    if (rest == 2) value |= at(i + 1) << 8;
    out += kAlphabet[(value >> 18) & 63];
    out += kAlphabet[(value >> 12) & 63];
    out += rest == 2 ? kAlphabet[(value >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64Decode(std::string_view text) {
  std::string withoutBreaks;
  std::string_view clean = text;
  if (text.find_first_of("\r\n") != std::string_view::npos) {
    withoutBreaks.reserve(text.size());
    for (char c : text) {
      if (c != '\r' && c != '\n') withoutBreaks += c;
    }
    clean = withoutBreaks;
  }
  auto illegalAt = [&](size_t k) { return std::unexpected(illegalData(inputPosition(text, k))); };
  if (clean.size() % 4 != 0) return illegalAt(clean.size() / 4 * 4);
  std::string out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t q = 0; q < clean.size(); q += 4) {
    bool last = q + 4 == clean.size();
    int padding = 0;
    unsigned quantum = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = clean[q + k];
      if (c == '=') {
        if (!last || k < 2 || (k == 2 && clean[q + 3] != '=')) return illegalAt(q + k);
        ++padding;
        quantum <<= 6;
        continue;
      }
      int value = kDecoding[static_cast<unsigned char>(c)];
      if (value < 0 || padding > 0) return illegalAt(q + k);
      quantum = (quantum << 6) | static_cast<unsigned>(value);
    }
    out += static_cast<char>((quantum >> 16) & 0xFF);
    if (padding < 2) out += static_cast<char>((quantum >> 8) & 0xFF);
    if (padding < 1) out += static_cast<char>(quantum & 0xFF);
  }
  return out;
}

}  // namespace varevo
