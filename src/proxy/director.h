// The director of the forwarding path: turns a copy of Codex's request into the request sent
// upstream (activity registration, adaptation, outgoing path, the user's key, internal headers).
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/http_client.h"
#include "proxy/proxy_request.h"
#include "proxy/proxy_server.h"
#include "proxy/proxy_stages.h"

namespace varevo {

// The upstream API as the base URL names it.
struct upstreamTarget {
  std::string scheme;    // "http" or "https"
  std::string host;      // host[:port]
  std::string basePath;  // the path as written, without trailing "/"
  std::string path;      // the same, percent-decoded (for the log)
};

// Trims white space, then trailing "/", and parses the rest. Fails with "中转 API 地址无效" when it
// does not parse, has no host, or its scheme is neither http nor https.
Result<upstreamTarget> parseUpstreamBaseURL(std::string_view baseURL);

// The path sent upstream: the adapted path (else the incoming one) below the base path, a "/v1"
// that both carry counted once; Gemini image requests go to the host's root.
std::string outgoingPath(std::string_view basePath, std::string_view incomingPath, const adaptedRoute& route);

// Removes the fields that belong to one connection: Connection and the fields it names,
// Keep-Alive, Proxy-Connection, Proxy-Authenticate, Proxy-Authorization, TE, Trailer,
// Transfer-Encoding and Upgrade.
void removeHopByHopHeaders(platform::headerList& headers);

// The request to forward: Codex's request (its body moved) without hop-by-hop fields and without
// the fields the upstream client sets itself (Host, Content-Length, Expect), the client's address
// appended to X-Forwarded-For.
proxyRequest forwardedCopy(incomingRequest& request);

// The director's steps: registers the activity, adapts the request, names the activity's model,
// points the request at the upstream and puts the key ("Authorization: Bearer KEY", the key
// trimmed), "Accept-Encoding: identity" and X-Halcyra-Varevo on it.
void direct(proxyRequest& request, const upstreamTarget& upstream, std::string_view key, const proxyStages& stages);

}  // namespace varevo
