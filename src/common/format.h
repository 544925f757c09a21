// printf-style formatting into std::string, for the program's "%s %d %q" message texts.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// Formats like snprintf. Arguments must be plain C values (use .c_str() for strings).
// clang knows the GNU formats as `printf`; MinGW's g++ reads `printf` as the Microsoft runtime's.
#ifdef __clang__
[[gnu::format(printf, 1, 2)]]
#else
[[gnu::format(gnu_printf, 1, 2)]]
#endif
std::string formatText(const char* format, ...);

// A double-quoted string with Go-style escapes: \" \\ \n \r \t, other control bytes as \xNN.
std::string quoteString(std::string_view text);

}  // namespace varevo
