// printf-style formatting into std::string, for the program's "%s %d %q" message texts.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// Formats like snprintf. Arguments must be plain C values (use .c_str() for strings).
[[gnu::format(printf, 1, 2)]] std::string formatText(const char* format, ...);

// A double-quoted string with Go-style escapes: \" \\ \n \r \t, other control bytes as \xNN.
std::string quoteString(std::string_view text);

}  // namespace varevo
