// The one-line form of a status or error text for the status line.
#pragma once

#include <string>
#include <string_view>

namespace varevo {

// White space runs (line breaks included) become single spaces, the ends are trimmed, and a
// text longer than `limit` code points is cut to limit − 1 of them followed by "…".
std::string statusSummary(std::string_view text, int limit);

}  // namespace varevo
