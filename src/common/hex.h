// Lower-case hexadecimal encoding of bytes.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

std::string hexEncode(std::string_view bytes);

}  // namespace varevo
