// Test support: a path as Unix programs see it. Under Wine the drive letters are mapped back
// (Z: is the Unix root, C: the prefix's drive_c); on other systems the path is unchanged.
#pragma once

#include <string>

namespace varevo::testing {

std::string unixPathOf(const std::string& path);

}  // namespace varevo::testing
