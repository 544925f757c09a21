# Writes the Unicode simple lower-case mapping as a C++ table, read from UnicodeData.txt.
#
# cmake -DINPUT=UnicodeData.txt -DOUTPUT=table.cpp -P unicode_lower_table.cmake
#
# The output defines `varevo::unicodeLowerPairs` (with `unicodeLowerPairCount`): pairs of code
# point and lower-case code point in ascending order, taken from field 13 of every line that has
# one. Both builds generate it from the same file, so they lower-case alike.
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "Unicode data file not found: ${INPUT} (install the unicode-data package)")
endif()

# Fields: 0 code point ... 12 upper-case mapping, 13 lower-case mapping, 14 title-case mapping.
# CMake regular expressions have no counted repetition, so the twelve fields are spelled out.
set(_twelve "[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;[^;]*;")
file(STRINGS "${INPUT}" _lines REGEX "^[0-9A-F]+;${_twelve}[0-9A-F]+;[^;]*$")
set(_body "")
set(_count 0)
foreach(_line IN LISTS _lines)
  string(REGEX MATCH "^([0-9A-F]+);${_twelve}([0-9A-F]+);" _match "${_line}")
  string(APPEND _body "    {0x${CMAKE_MATCH_1}, 0x${CMAKE_MATCH_2}},\n")
  math(EXPR _count "${_count} + 1")
endforeach()
if(_count LESS 1000)
  message(FATAL_ERROR "Only ${_count} lower-case mappings found in ${INPUT}")
endif()

set(_text "// Generated from ${INPUT} by cmake/unicode_lower_table.cmake; do not edit.
#include <cstddef>
#include <iterator>
#include <utility>

namespace varevo {

extern const std::pair<char32_t, char32_t> unicodeLowerPairs[];
extern const size_t unicodeLowerPairCount;

const std::pair<char32_t, char32_t> unicodeLowerPairs[] = {
${_body}};
const size_t unicodeLowerPairCount = std::size(unicodeLowerPairs);

}  // namespace varevo
")
file(WRITE "${OUTPUT}.tmp" "${_text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
