#include "common/url.h"

#include <boost/url/src.hpp>  // the one translation unit that compiles Boost.URL

#include <boost/url.hpp>

#include <algorithm>
#include <cctype>
#include <optional>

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

namespace {

// Boost.URL 1.81 reads a host that begins like an IPv4 address ("127.0.0.1.example.com") as that
// address and the rest as the path. A URL with an authority always has an empty path or one that
// starts with "/", so such a parse is recognised and redone with the host set aside.
constexpr std::string_view kHostStandIn = "varevo-host.invalid";

struct hostSetAside {
  std::string text;  // the URL with its host replaced by kHostStandIn
  std::string host;  // the host as written
};

// Whether the parse put part of the authority into the path.
bool misreadAuthority(const boost::urls::url_view& url) {
  auto path = url.encoded_path();
  return url.has_authority() && !path.empty() && path.front() != '/';
}

std::optional<hostSetAside> setAsideMisreadHost(std::string_view text, const boost::urls::url_view& url) {
  if (!misreadAuthority(url) || url.host_type() != boost::urls::host_type::ipv4) return std::nullopt;
  size_t authorityStart = text.find("//");
  if (authorityStart == std::string_view::npos) return std::nullopt;
  authorityStart += 2;
  size_t authorityEnd = text.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string_view::npos) authorityEnd = text.size();
  std::string_view authority = text.substr(authorityStart, authorityEnd - authorityStart);
  size_t hostStart = authority.rfind('@');
  hostStart = hostStart == std::string_view::npos ? 0 : hostStart + 1;
  size_t hostEnd = authority.rfind(':');
  if (hostEnd == std::string_view::npos || hostEnd < hostStart) hostEnd = authority.size();
  std::string_view host = authority.substr(hostStart, hostEnd - hostStart);
  hostSetAside out;
  out.host = std::string(host);
  out.text = std::string(text.substr(0, authorityStart + hostStart)) + std::string(kHostStandIn) +
             std::string(text.substr(authorityStart + hostEnd));
  return out;
}

Error parseError(std::string_view text, const boost::system::error_code& error) {
  return Error(formatText("parse %s: %s", quoteString(text).c_str(), error.message().c_str()));
}

// Parses `text`, redoing a misread host (see above); `host` receives the host to put back.
Result<boost::urls::url> parseReference(std::string_view text, std::string& host) {
  auto parsed = boost::urls::parse_uri_reference(text);
  if (!parsed) return std::unexpected(parseError(text, parsed.error()));
  auto setAside = setAsideMisreadHost(text, *parsed);
  // Any other host followed by more authority ("[::1]@evil.example") is refused: a client
  // would connect to what follows.
  if (!setAside && misreadAuthority(*parsed)) return fail(formatText("parse %s: invalid host", quoteString(text).c_str()));
  if (!setAside) return boost::urls::url(*parsed);
  auto redone = boost::urls::parse_uri_reference(setAside->text);
  bool hostIsName = std::ranges::all_of(setAside->host, [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos;
  });
  if (!redone || misreadAuthority(*redone) || !hostIsName) return fail(formatText("parse %s: invalid host", quoteString(text).c_str()));
  host = setAside->host;
  return boost::urls::url(*redone);
}

}  // namespace

Result<parsedUrl> parseUrl(std::string_view text) {
  std::string misreadHost;
  auto parsed = parseReference(text, misreadHost);
  if (!parsed) return std::unexpected(parsed.error());
  const auto& url = *parsed;
  parsedUrl out;
  out.scheme = toLowerAscii(url.scheme());
  out.hasAuthority = url.has_authority();
  out.userinfo = std::string(url.encoded_userinfo());
  if (!misreadHost.empty()) {
    out.hostname = misreadHost;
  } else if (url.host_type() == boost::urls::host_type::ipv6) {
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
  std::string baseHost;
  std::string referenceHost;
  auto parsedBase = parseReference(base, baseHost);
  if (!parsedBase) return std::unexpected(parsedBase.error());
  if (!parsedBase->has_scheme()) return fail(formatText("parse %s: not an absolute URL", quoteString(base).c_str()));
  auto parsedReference = parseReference(reference, referenceHost);
  if (!parsedReference) return std::unexpected(parsedReference.error());
  boost::urls::url resolved;
  auto result = boost::urls::resolve(*parsedBase, *parsedReference, resolved);
  if (!result) return fail(result.error().message());
  std::string out(resolved.buffer());
  std::string host = parsedReference->has_authority() ? referenceHost : baseHost;
  if (!host.empty()) out = replaceAll(out, kHostStandIn, host);
  return out;
}

bool isLoopbackHost(std::string_view host) {
  std::string name = toLowerAscii(host);
  if (name.starts_with('[') && name.ends_with(']')) name = name.substr(1, name.size() - 2);
  if (name == "localhost" || name == "::1") return true;
  auto parts = splitString(name, '.');
  if (parts.size() != 4 || parts[0] != "127") return false;
  for (const auto& part : parts) {
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
    if (std::stoi(part) > 255) return false;
  }
  return true;
}

}  // namespace varevo
