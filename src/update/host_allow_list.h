// The hosts a release may be downloaded from: patterns that name a host exactly or, starting
// with "*.", every subdomain of a domain.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/build_constants.h"

namespace varevo {

// Host and patterns compare lower-cased with white space around them removed. "*.example.com"
// matches a.example.com and a.b.example.com but not example.com; any other pattern matches only
// the identical host.
bool hostAllowed(std::string_view host, const std::vector<std::string>& patterns);

// The build's allow-list: exactly the host name of the distribution index (no wildcard). Empty
// when the origin has no host, so that nothing is allowed.
std::vector<std::string> updateHostPatterns(std::string_view distributionOrigin = kDistributionOrigin);

}  // namespace varevo
