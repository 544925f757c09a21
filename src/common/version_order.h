// Comparison of dotted version texts ("v1.10.0" > "1.9.9", "1.5" == "1.5.0").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace varevo {

// −1, 0 or 1 as a is older than, equal to or newer than b.
int compareVersions(std::string_view a, std::string_view b);

// The leading decimal digits of component `index`; 0 past the end or without digits.
int64_t versionPart(const std::vector<std::string>& parts, size_t index);

}  // namespace varevo
