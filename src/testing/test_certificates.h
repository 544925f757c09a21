// A certificate authority made afresh for one test run, and a server certificate it signed, so
// that a client trusting only that authority can talk to a loopback HTTPS server. Native build
// only (OpenSSL).
#pragma once

#include <string>
#include <vector>

namespace varevo::testing {

struct testCertificates {
  std::string authorityPem;          // the authority's certificate: the client's only trusted root
  std::string serverCertificatePem;  // the server's certificate, signed by the authority
  std::string serverKeyPem;          // the server's private key
};

// EC P-256 keys, valid from an hour ago for two days. The server certificate names every DNS
// name and IP address given.
testCertificates makeTestCertificates(const std::vector<std::string>& dnsNames = {"localhost"},
                                      const std::vector<std::string>& ipAddresses = {"127.0.0.1"});

}  // namespace varevo::testing
