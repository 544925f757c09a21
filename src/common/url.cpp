#include "common/url.h"

#include <boost/url/src.hpp>  // the one translation unit that compiles Boost.URL

#include <boost/url.hpp>

#include "common/format.h"
#include "common/text.h"

namespace varevo {

std::string parsedUrl::host() const {
  std::string name = hostname.find(':') != std::string::npos ? "[" + hostname + "]" : hostname;
  return port.empty() ? name : name + ":" + port;
}

std::string parsedUrl::withoutFragment() const {
  std::string out = scheme + "://" + host() + rawPath;
  if (!query.empty()) out += "?" + query;
  return out;
}

Result<parsedUrl> parseUrl(std::string_view text) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return fail(formatText("parse %s: %s", quoteString(text).c_str(), parsed.error().message().c_str()));
  const auto& url = *parsed;
  parsedUrl out;
  out.scheme = toLowerAscii(url.scheme());
  out.hasAuthority = url.has_authority();
  out.userinfo = std::string(url.encoded_userinfo());
  if (url.host_type() == boost::urls::host_type::ipv6) {
    out.hostname = url.host_ipv6_address().to_string();
  } else {
    out.hostname = std::string(url.encoded_host());
  }
  out.port = std::string(url.port());
  out.path = url.path();
  out.rawPath = std::string(url.encoded_path());
  out.query = std::string(url.encoded_query());
  out.fragment = std::string(url.encoded_fragment());
  return out;
}

Result<std::string> resolveUrl(std::string_view base, std::string_view reference) {
  auto parsedBase = boost::urls::parse_uri(base);
  if (!parsedBase) return fail(formatText("parse %s: %s", quoteString(base).c_str(), parsedBase.error().message().c_str()));
  auto parsedReference = boost::urls::parse_uri_reference(reference);
  if (!parsedReference) {
    return fail(formatText("parse %s: %s", quoteString(reference).c_str(), parsedReference.error().message().c_str()));
  }
  boost::urls::url resolved;
  auto result = boost::urls::resolve(*parsedBase, *parsedReference, resolved);
  if (!result) return fail(result.error().message());
  return std::string(resolved.buffer());
}

}  // namespace varevo
