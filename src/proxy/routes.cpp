#include "proxy/routes.h"

#include <charconv>

#include "common/text.h"
#include "common/url_encoding.h"
#include "images/image_routes.h"

namespace varevo {

namespace {

bool sameBytes(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

std::string escapeHtml(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

void redirect(responseSink& sink, const incomingRequest& request, const std::string& path) {
  std::string location = request.rawQuery.empty() ? path : path + "?" + request.rawQuery;
  platform::headerList headers{{"Location", location}};
  std::string body;
  if (request.method == "GET" || request.method == "HEAD") {
    headers.set("Content-Type", "text/html; charset=utf-8");
    body = "<a href=\"" + escapeHtml(location) + "\">Moved Permanently</a>.\n\n";
  }
  respond(sink, 301, std::move(headers), body);
}

}  // namespace

routeTable::routeTable(int port, std::string token) : port_(port), token_(std::move(token)) {}

void routeTable::add(std::string pattern, routeAccess access, requestHandler handler) {
  routes_.push_back({std::move(pattern), access, std::move(handler)});
}

const routeTable::route* routeTable::find(std::string_view path) const {
  const route* best = nullptr;
  for (const auto& candidate : routes_) {
    bool subtree = candidate.pattern.ends_with('/');
    bool matches = subtree ? path.starts_with(candidate.pattern) : path == candidate.pattern;
    if (matches && (!best || candidate.pattern.size() > best->pattern.size())) best = &candidate;
  }
  return best;
}

bool routeTable::registered(std::string_view pattern) const {
  for (const auto& candidate : routes_) {
    if (candidate.pattern == pattern) return true;
  }
  return false;
}

bool routeTable::allowed(const route& target, const incomingRequest& request) const {
  switch (target.access) {
    case routeAccess::open: return true;
    case routeAccess::withToken: return carriesToken(request, token_);
    case routeAccess::withoutOrigin: return !request.headers.has("Origin");
  }
  return false;
}

void routeTable::serve(incomingRequest& request, responseSink& sink) const {
  if (!namesLocalProxy(request.headers.get("Host").value_or(""), port_)) {
    respondText(sink, 403, "host not allowed");
    return;
  }
  std::string clean = cleanRequestPath(request.path);
  if (clean != request.path) return redirect(sink, request, clean);
  // "/halcyra/image" leads to the subtree "/halcyra/image/" when only the subtree is a route.
  if (!request.path.ends_with('/') && !registered(request.path) && registered(request.path + "/")) {
    return redirect(sink, request, request.path + "/");
  }
  const route* target = find(request.path);
  if (!target) {
    respondText(sink, 404, "404 page not found");
    return;
  }
  if (!allowed(*target, request)) {
    platform::headerList headers;
    if (target->access == routeAccess::withToken) setLocalCORS(headers);
    respondText(sink, 403, "forbidden", std::move(headers));
    return;
  }
  target->handler(request, sink);
}

std::string cleanRequestPath(std::string_view path) {
  std::vector<std::string_view> segments;
  for (size_t at = 0; at <= path.size();) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view segment = path.substr(at, slash - at);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    at = slash + 1;
  }
  std::string out;
  for (auto segment : segments) {
    out += "/";
    out += segment;
  }
  if (out.empty() || path.ends_with('/')) out += "/";
  return out;
}

bool namesLocalProxy(std::string_view host, int port) {
  auto colon = host.rfind(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = host.substr(0, colon);
  std::string_view digits = host.substr(colon + 1);
  int given = -1;
  auto [end, problem] = std::from_chars(digits.data(), digits.data() + digits.size(), given);
  if (digits.empty() || problem != std::errc() || end != digits.data() + digits.size() || given != port) return false;
  return name == "127.0.0.1" || equalsIgnoreCaseAscii(name, "localhost");
}

bool carriesToken(const incomingRequest& request, std::string_view token) {
  if (token.empty()) return false;
  if (auto header = request.headers.get("X-Halcyra-Token"); header && sameBytes(trimSpace(*header), token)) return true;
  return sameBytes(queryValue(request.rawQuery, "token"), token);
}

void setLocalCORS(platform::headerList& headers) {
  headers.set("Access-Control-Allow-Origin", "*");
  headers.set("Access-Control-Allow-Headers", "Content-Type");
  headers.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
}

bool respondText(responseSink& sink, int status, std::string_view text, platform::headerList headers) {
  headers.set("Content-Type", "text/plain; charset=utf-8");
  headers.set("X-Content-Type-Options", "nosniff");
  return respond(sink, status, std::move(headers), std::string(text) + "\n");
}

bool respondJson(responseSink& sink, int status, const Json& value, platform::headerList headers) {
  if (!headers.has("Content-Type")) headers.set("Content-Type", "application/json");
  return respond(sink, status, std::move(headers), encodeJsonHtmlSafe(value) + "\n");
}

}  // namespace varevo
