#include "testing/test_certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace varevo::testing {

namespace {

struct keyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct certificateFree {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct bioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
using keyPointer = std::unique_ptr<EVP_PKEY, keyFree>;
using certificatePointer = std::unique_ptr<X509, certificateFree>;

// Test support has nobody to report to: a failure here ends the run with the reason.
[[noreturn]] void giveUp(const char* step) {
  std::fprintf(stderr, "test certificates: %s failed\n", step);
  std::abort();
}

void check(int result, const char* step) {
  if (result <= 0) giveUp(step);
}

keyPointer newKey() {
  keyPointer key(EVP_EC_gen("P-256"));
  if (!key) giveUp("EVP_EC_gen");
  return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (extension == nullptr) giveUp("X509V3_EXT_conf_nid");
  check(X509_add_ext(certificate, extension, -1), "X509_add_ext");
  X509_EXTENSION_free(extension);
}

certificatePointer newCertificate(EVP_PKEY* key, const char* commonName) {
  certificatePointer certificate(X509_new());
  if (!certificate) giveUp("X509_new");
  check(X509_set_version(certificate.get(), 2), "X509_set_version");
  unsigned char serial[16];
  check(RAND_bytes(serial, sizeof serial), "RAND_bytes");
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  check(BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate.get())) != nullptr, "serial number");
  BN_free(number);
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 2 * 24 * 3600);
  check(X509_set_pubkey(certificate.get(), key), "X509_set_pubkey");
  X509_NAME* name = X509_get_subject_name(certificate.get());
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName), -1,
                                   -1, 0),
        "X509_NAME_add_entry_by_txt");
  return certificate;
}

std::string pemOf(X509* certificate) {
  std::unique_ptr<BIO, bioFree> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_X509(bio.get(), certificate), "PEM_write_bio_X509");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string pemOf(EVP_PKEY* key) {
  std::unique_ptr<BIO, bioFree> bio(BIO_new(BIO_s_mem()));
  check(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr), "PEM_write_bio_PrivateKey");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<size_t>(size));
}

std::string subjectAlternativeNames(const std::vector<std::string>& dnsNames,
                                    const std::vector<std::string>& ipAddresses) {
  std::string names;
  for (const auto& name : dnsNames) names += (names.empty() ? "DNS:" : ",DNS:") + name;
  for (const auto& address : ipAddresses) names += (names.empty() ? "IP:" : ",IP:") + address;
  return names;
}

}  // namespace

testCertificates makeTestCertificates(const std::vector<std::string>& dnsNames,
                                      const std::vector<std::string>& ipAddresses) {
  keyPointer authorityKey = newKey();
  certificatePointer authority = newCertificate(authorityKey.get(), "Varevo Test Authority");
  check(X509_set_issuer_name(authority.get(), X509_get_subject_name(authority.get())), "X509_set_issuer_name");
  addExtension(authority.get(), authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(authority.get(), authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(authority.get(), authority.get(), NID_subject_key_identifier, "hash");
  check(X509_sign(authority.get(), authorityKey.get(), EVP_sha256()), "X509_sign");

  keyPointer serverKey = newKey();
  certificatePointer server = newCertificate(serverKey.get(), "Varevo Test Server");
  check(X509_set_issuer_name(server.get(), X509_get_subject_name(authority.get())), "X509_set_issuer_name");
  addExtension(server.get(), authority.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), authority.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), authority.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), authority.get(), NID_subject_key_identifier, "hash");
  addExtension(server.get(), authority.get(), NID_authority_key_identifier, "keyid:always");
  addExtension(server.get(), authority.get(), NID_subject_alt_name,
               subjectAlternativeNames(dnsNames, ipAddresses).c_str());
  check(X509_sign(server.get(), authorityKey.get(), EVP_sha256()), "X509_sign");

  return {pemOf(authority.get()), pemOf(server.get()), pemOf(serverKey.get())};
}

}  // namespace varevo::testing
