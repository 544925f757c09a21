// The distribution host of the update tests. Natively it is HTTPS with a certificate authority
// made for the run, which only the test's client trusts. The Windows build serves the same
// answers over plain HTTP, since Wine cannot accept TLS connections; the client under test is
// WinHTTP all the same, and the redirect rule still refuses every plain-HTTP target.
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"
#include "testing/loopback_server.h"
#include "update/release_download.h"

#ifndef _WIN32
#include "testing/https_server.h"
#endif

namespace varevo::testing {

#ifndef _WIN32
inline constexpr bool kReleaseServerHasTls = true;
#else
inline constexpr bool kReleaseServerHasTls = false;
#endif

class releaseServer {
 public:
  explicit releaseServer(requestHandler handler)
#ifndef _WIN32
      : certificates_(makeTestCertificates({"localhost"}, {"127.0.0.1"})),
        server_(std::move(handler), certificates_),
        client_(platform::makeHttpClient({certificates_.authorityPem}))
#else
      : server_(std::move(handler)), client_(platform::makeHttpClient({}))
#endif
  {
  }

  // The allowed host: "https://localhost:PORT" (Windows: "http://localhost:PORT").
  std::string origin() const {
    return std::string(kReleaseServerHasTls ? "https" : "http") + "://localhost:" + std::to_string(server_.port());
  }
  int port() const { return server_.port(); }
  // The same server under a host that is not on the list; its certificate names it too.
  std::string otherHostOrigin() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<recordedRequest> requests() const { return server_.requests(); }
  void setHandler(requestHandler handler) { server_.setHandler(std::move(handler)); }

  // The client and the allow-list {"localhost"}, retrying without a pause worth the name.
  releaseSource source() const { return {client_, {"localhost"}, std::chrono::milliseconds(1)}; }
  std::shared_ptr<platform::httpClient> client() const { return client_; }

 private:
#ifndef _WIN32
  testCertificates certificates_;
  httpsServer server_;
#else
  loopbackServer server_;
#endif
  std::shared_ptr<platform::httpClient> client_;
};

}  // namespace varevo::testing
