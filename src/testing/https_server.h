// A real HTTPS/1.1 server on 127.0.0.1 with an ephemeral port, for tests of clients that must
// check the server's certificate. TLS is ended here and every connection is relayed to a
// loopbackServer, so handlers and recorded requests work exactly as there. Native build only:
// Wine's schannel cannot accept TLS connections, and OpenSSL is not built for MinGW.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testing/loopback_server.h"
#include "testing/test_certificates.h"

namespace varevo::testing {

class httpsServer {
 public:
  // Serves with the given certificate and key (see makeTestCertificates).
  httpsServer(requestHandler handler, const testCertificates& certificates);
  ~httpsServer();  // closes the listener and every relayed connection
  httpsServer(const httpsServer&) = delete;
  httpsServer& operator=(const httpsServer&) = delete;

  int port() const;
  // "https://HOST:PORT"; the host must be one the certificate names.
  std::string origin(std::string_view host = "localhost") const;
  std::vector<recordedRequest> requests() const;
  void setHandler(requestHandler handler);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace varevo::testing
