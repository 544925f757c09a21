#include "proxy/director.h"

#include <array>

#include "common/build_constants.h"
#include "common/text.h"
#include "common/url.h"

namespace varevo {

namespace {

constexpr std::array<std::string_view, 9> kHopByHopHeaders = {
    "Connection", "Proxy-Connection", "Keep-Alive",        "Proxy-Authenticate", "Proxy-Authorization",
    "Te",         "Trailer",          "Transfer-Encoding", "Upgrade"};

std::string headerOrEmpty(const platform::headerList& headers, std::string_view name) {
  return headers.get(name).value_or("");
}

}  // namespace

Result<upstreamTarget> parseUpstreamBaseURL(std::string_view baseURL) {
  auto parsed = parseUrl(trimRight(trimSpace(baseURL), '/'));
  if (!parsed || parsed->hostname.empty() || (parsed->scheme != "https" && parsed->scheme != "http")) {
    return fail("中转 API 地址无效");
  }
  return upstreamTarget{parsed->scheme, parsed->host(), std::string(trimRight(parsed->rawPath, '/')),
                        std::string(trimRight(parsed->path, '/'))};
}

std::string outgoingPath(std::string_view basePath, std::string_view incomingPath, const adaptedRoute& route) {
  std::string_view base = route.protocol == "gemini-image" ? std::string_view() : trimRight(basePath, '/');
  std::string_view path = route.path.empty() ? incomingPath : std::string_view(route.path);
  if (endsWithIgnoreCaseAscii(base, "/v1") && (equalsIgnoreCaseAscii(path, "/v1") || startsWithIgnoreCaseAscii(path, "/v1/"))) {
    path.remove_prefix(3);
  }
  path.remove_prefix(std::min(path.find_first_not_of('/'), path.size()));
  std::string out(base);
  out += "/";
  out += path;
  return out;
}

void removeHopByHopHeaders(platform::headerList& headers) {
  for (const auto& named : splitString(headerOrEmpty(headers, "Connection"), ',')) {
    if (auto name = trimSpace(named); !name.empty()) headers.remove(name);
  }
  for (auto name : kHopByHopHeaders) headers.remove(name);
}

proxyRequest forwardedCopy(incomingRequest& request) {
  proxyRequest copy;
  copy.method = request.method;
  copy.path = request.path;
  copy.rawQuery = request.rawQuery;
  copy.headers = request.headers;
  removeHopByHopHeaders(copy.headers);
  for (auto name : {"Host", "Content-Length", "Expect"}) copy.headers.remove(name);
  if (!request.remoteAddress.empty()) {
    std::vector<std::string> chain;
    for (const auto& [name, value] : copy.headers.fields()) {
      if (equalsIgnoreCaseAscii(name, "X-Forwarded-For")) chain.push_back(value);
    }
    chain.push_back(request.remoteAddress);
    copy.headers.set("X-Forwarded-For", joinStrings(chain, ", "));
  }
  copy.body = std::move(request.body);
  copy.remoteAddress = request.remoteAddress;
  copy.cancel = request.cancel;
  return copy;
}

void direct(proxyRequest& request, const upstreamTarget& upstream, std::string_view key, const proxyStages& stages) {
  if (stages.beginActivity) request.activityId = stages.beginActivity(request);
  adaptedRoute route;
  if (stages.adaptRequest) route = stages.adaptRequest(request);
  if (!route.protocol.empty()) request.headers.set("X-Halcyra-Protocol", route.protocol);
  if (stages.nameActivityModel) stages.nameActivityModel(request.activityId, headerOrEmpty(request.headers, "X-Halcyra-Model"));
  request.path = outgoingPath(upstream.basePath, request.path, route);
  request.scheme = upstream.scheme;
  request.host = upstream.host;
  request.headers.set("Authorization", "Bearer " + std::string(trimSpace(key)));
  request.headers.set("Accept-Encoding", "identity");
  request.headers.set("X-Halcyra-Varevo", kVersion);
}

}  // namespace varevo
