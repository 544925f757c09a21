# Script mode: writes OUTPUT, a C++ source that holds the bytes of INPUT as SYMBOL(), with
# "@VAREVO_VERSION@" replaced by VERSION.
file(READ "${INPUT}" _text)
string(REPLACE "@VAREVO_VERSION@" "${VERSION}" _text "${_text}")
file(WRITE "${OUTPUT}.text" "${_text}")
file(READ "${OUTPUT}.text" _hex HEX)
file(REMOVE "${OUTPUT}.text")
string(LENGTH "${_hex}" _length)
math(EXPR _bytes "${_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," _array "${_hex}")
string(REGEX REPLACE "((('\\\\x[0-9a-f][0-9a-f]',)){32})" "\\1\n" _array "${_array}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT}; do not edit.\n#include <string_view>\n\nnamespace varevo::embedded {\nnamespace {\nconstexpr char kBytes[] = {\n${_array}'\\0'};\n}\nstd::string_view ${SYMBOL}() { return {kBytes, ${_bytes}}; }\n}  // namespace varevo::embedded\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
