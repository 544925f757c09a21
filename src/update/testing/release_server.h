// The distribution host of the update tests: HTTPS on 127.0.0.1 with a certificate for
// "localhost" and 127.0.0.1 from the test root, which only the test's client trusts (the
// program's own client trusts the system's store).
#pragma once

#include <memory>
#include <string>

#include "platform/http_client.h"
#include "testing/tls_loopback_server.h"
#include "update/release_download.h"

namespace varevo::testing {

class releaseServer {
 public:
  explicit releaseServer(requestHandler handler)
      : server_(std::move(handler)), client_(platform::makeHttpClient({std::string(testRootCertificatePem())})) {}

  // Why the TLS front did not start, if it did not.
  const MaybeError& startFailure() const { return server_.startFailure(); }
  int port() const { return server_.port(); }
  // The allowed host: "https://localhost:PORT".
  std::string origin() const { return "https://localhost:" + std::to_string(server_.port()); }
  // The same server under a host that is not on the list; its certificate names it too.
  std::string otherHostOrigin() const { return "https://127.0.0.1:" + std::to_string(server_.port()); }
  std::vector<recordedRequest> requests() const { return server_.plain().requests(); }
  void setHandler(requestHandler handler) { server_.plain().setHandler(std::move(handler)); }

  // The client and the allow-list {"localhost"}, retrying without a pause worth the name.
  releaseSource source() const { return {client_, {"localhost"}, std::chrono::milliseconds(1)}; }

 private:
  mutable tlsLoopbackServer server_;
  std::shared_ptr<platform::httpClient> client_;
};

}  // namespace varevo::testing
