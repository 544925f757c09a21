// An outside answer made fit for a log detail or an error text: one line, trimmed, 1200 bytes.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// Trimmed, every "\r" and "\n" a space, cut to 1200 bytes on a character boundary plus "…".
std::string safeLogBody(std::string_view bytes);

}  // namespace varevo
