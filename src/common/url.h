// URL parsing and resolution (RFC 3986, on Boost.URL).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace varevo {

struct parsedUrl {
  std::string scheme;    // lower-cased
  std::string userinfo;  // as written
  std::string hostname;  // without port; IPv6 literals without brackets
  std::string port;      // as written, empty when absent
  std::string path;      // percent-decoded
  std::string rawPath;   // as written
  std::string query;     // as written, without "?"
  std::string fragment;  // as written, without "#"
  bool hasAuthority = false;

  // "host" or "host:port" (IPv6 in brackets), as Go's URL.Host.
  std::string host() const;
  // scheme "://" host rawPath ["?" query].
  std::string withoutFragment() const;
};

// Parses an absolute URL or a relative reference.
Result<parsedUrl> parseUrl(std::string_view text);

// Resolves `reference` (absolute or relative, as in a Location header) against `base`.
Result<std::string> resolveUrl(std::string_view base, std::string_view reference);

// Whether a URL's host names this machine: "localhost" (any case), "::1" (brackets allowed) or
// a dotted IPv4 literal of four decimal parts in 127.0.0.0/8.
bool isLoopbackHost(std::string_view host);

}  // namespace varevo
