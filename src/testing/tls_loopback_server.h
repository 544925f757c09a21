// A loopback server behind TLS, for clients that must speak HTTPS. A Node.js front on 127.0.0.1
// terminates TLS with a certificate for "localhost" and 127.0.0.1 signed by the test root, and
// passes each connection on to a plain loopbackServer, which records and answers the requests.
// Under Wine the front is the host's Node.js, started as a native program.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "common/error.h"
#include "testing/loopback_server.h"

namespace varevo::testing {

class tlsLoopbackServer {
 public:
  explicit tlsLoopbackServer(requestHandler handler);
  ~tlsLoopbackServer();  // ends the front and the plain server
  tlsLoopbackServer(const tlsLoopbackServer&) = delete;
  tlsLoopbackServer& operator=(const tlsLoopbackServer&) = delete;

  // Why the front did not start (no Node.js, for example); port() is 0 then.
  const MaybeError& startFailure() const;
  int port() const;
  std::string origin() const;  // "https://127.0.0.1:PORT"
  loopbackServer& plain();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// PEM text of the root that signed the server's certificate.
std::string_view testRootCertificatePem();
// PEM text of a root that signed nothing the server presents.
std::string_view otherRootCertificatePem();

}  // namespace varevo::testing
