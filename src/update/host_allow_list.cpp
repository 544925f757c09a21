#include "update/host_allow_list.h"

#include "common/text.h"
#include "common/url.h"

namespace varevo {

namespace {

bool patternMatches(const std::string& host, const std::string& pattern) {
  if (pattern.starts_with("*.")) {
    std::string_view domain = std::string_view(pattern).substr(1);  // ".example.com"
    return domain.size() > 1 && host.size() > domain.size() && host.ends_with(domain);
  }
  return host == pattern;
}

}  // namespace

bool hostAllowed(std::string_view host, const std::vector<std::string>& patterns) {
  std::string wanted = toLowerAscii(trimSpace(host));
  for (const auto& pattern : patterns) {
    if (patternMatches(wanted, toLowerAscii(trimSpace(pattern)))) return true;
  }
  return false;
}

std::vector<std::string> updateHostPatterns(std::string_view distributionOrigin) {
  auto origin = parseUrl(distributionOrigin);
  if (!origin || origin->hostname.empty()) return {};
  return {toLowerAscii(origin->hostname)};
}

}  // namespace varevo
