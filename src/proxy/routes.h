// The proxy's route table: patterns matched the way a standard request multiplexer matches them
// ("/a" exactly, "/a/" the whole subtree, the longest pattern wins, unclean paths redirected),
// behind the checks that every route of a loopback server needs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "platform/http_client.h"
#include "proxy/proxy_server.h"

namespace varevo {

enum class routeAccess {
  open,           // any local caller (the health route)
  withToken,      // the proxy's token, as the query parameter "token" or the header
                  // "X-Halcyra-Token" (a browser's preflight carries the query, not the header)
  withoutOrigin,  // refuses requests that carry an "Origin" header: web pages (the forwarding route)
};

class routeTable {
 public:
  // `port` is the one a request's Host must name; `token` the proxy's access token.
  routeTable(int port, std::string token);

  void add(std::string pattern, routeAccess access, requestHandler handler);

  // Checks the Host (403 unless it names this proxy), redirects an unclean path to its clean
  // form (301), finds the route (404 when none), checks its access (403) and calls it.
  void serve(incomingRequest& request, responseSink& sink) const;

 private:
  struct route {
    std::string pattern;
    routeAccess access;
    requestHandler handler;
  };

  const route* find(std::string_view path) const;
  bool registered(std::string_view pattern) const;
  bool allowed(const route& target, const incomingRequest& request) const;

  int port_;
  std::string token_;
  std::vector<route> routes_;
};

// "." and ".." segments resolved and repeated "/" collapsed; a trailing "/" is kept.
std::string cleanRequestPath(std::string_view path);

// Whether a Host field names the proxy: "127.0.0.1:PORT" or "localhost:PORT".
bool namesLocalProxy(std::string_view host, int port);

// Whether the request carries `token`, compared in constant time.
bool carriesToken(const incomingRequest& request, std::string_view token);

// "Access-Control-Allow-Origin: *", "Access-Control-Allow-Headers: Content-Type" and
// "Access-Control-Allow-Methods: GET, POST, OPTIONS".
void setLocalCORS(platform::headerList& headers);

// A plain-text answer: the text and a line feed, "text/plain; charset=utf-8", "nosniff".
bool respondText(responseSink& sink, int status, std::string_view text, platform::headerList headers = {});

// A JSON answer written as the platform's encoder writes it: compact, "<", ">" and "&" escaped,
// one line feed after the value.
bool respondJson(responseSink& sink, int status, const Json& value, platform::headerList headers = {});

}  // namespace varevo
