// String helpers: white space, ASCII case, UTF-8 code points and UTF-16 conversion.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace varevo {

// Whether the code point is white space (ASCII blanks, U+0085, U+00A0 and Unicode's Z category).
bool isUnicodeSpace(char32_t codePoint);

// Removes leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view text);

// Removes every trailing occurrence of `c`.
std::string_view trimRight(std::string_view text, char c);

std::string toLowerAscii(std::string_view text);
bool equalsIgnoreCaseAscii(std::string_view a, std::string_view b);
bool containsIgnoreCaseAscii(std::string_view text, std::string_view part);
bool startsWithIgnoreCaseAscii(std::string_view text, std::string_view prefix);
bool endsWithIgnoreCaseAscii(std::string_view text, std::string_view suffix);

std::vector<std::string> splitString(std::string_view text, char separator);
std::string joinStrings(const std::vector<std::string>& parts, std::string_view separator);
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// Decodes one code point at `at`, advancing it; invalid bytes give U+FFFD and advance by one.
char32_t decodeUtf8(std::string_view text, size_t& at);
void appendUtf8(std::string& out, char32_t codePoint);

bool isValidUtf8(std::string_view text);
// Replaces every invalid byte sequence by U+FFFD.
std::string toValidUtf8(std::string_view text);

// Number of code points; an invalid byte counts as one.
size_t codePointCount(std::string_view text);
// The first `count` code points.
std::string_view cutCodePoints(std::string_view text, size_t count);
// At most `bytes` bytes, never ending inside a multi-byte character.
std::string_view cutBytesOnBoundary(std::string_view text, size_t bytes);

// For log details: trimmed and cut to 48 bytes on a character boundary.
std::string logIdentifier(std::string_view text);

std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

}  // namespace varevo
