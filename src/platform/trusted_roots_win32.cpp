#include "platform/trusted_roots_win32.h"

#include <winhttp.h>

#include <vector>

#include "platform/os_error.h"
#include "platform/wide_text_win32.h"

namespace varevo::platform {

Result<std::unique_ptr<certificateStore>> parseRoots(std::string_view pem) {
  auto store = std::make_unique<certificateStore>(
      CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr));
  if (!store->get()) return std::unexpected(operationError("CertOpenStore", GetLastError()));
  constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int added = 0;
  for (size_t at = pem.find(kBegin); at != std::string_view::npos; at = pem.find(kBegin, at)) {
    size_t end = pem.find(kEnd, at);
    if (end == std::string_view::npos) break;
    end += kEnd.size();
    std::string block(pem.substr(at, end - at));
    at = end;
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr,
                              &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER,
                              der.data(), &size, nullptr, nullptr)) {
      continue;
    }
    if (CertAddEncodedCertificateToStore(store->get(), X509_ASN_ENCODING, der.data(), size, CERT_STORE_ADD_ALWAYS,
                                         nullptr)) {
      ++added;
    }
  }
  if (added == 0) return fail("x509: no certificate in the trusted roots");
  return store;
}

MaybeError verifyServerCertificate(PCCERT_CONTEXT certificate, HCERTSTORE roots, const std::wstring& host) {
  certificateStore candidates(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (!candidates.get()) return operationError("CertOpenStore", GetLastError());
  CertAddStoreToCollection(candidates.get(), roots, 0, 0);
  if (certificate->hCertStore) CertAddStoreToCollection(candidates.get(), certificate->hCertStore, 0, 0);

  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, certificate, nullptr, candidates.get(), &parameters, 0, nullptr, &chain)) {
    return operationError("CertGetCertificateChain", GetLastError());
  }
  std::unique_ptr<const CERT_CHAIN_CONTEXT, decltype(&CertFreeCertificateChain)> owned(chain,
                                                                                        &CertFreeCertificateChain);
  const DWORD tolerated =
      CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  if (chain->cChain == 0 || (chain->TrustStatus.dwErrorStatus & ~tolerated) != 0) {
    return Error("x509: certificate signed by unknown authority");
  }
  const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
  PCCERT_CONTEXT top = simple->rgpElement[simple->cElement - 1]->pCertContext;
  PCCERT_CONTEXT known = CertFindCertificateInStore(roots, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, top, nullptr);
  if (!known) return Error("x509: certificate signed by unknown authority");
  CertFreeCertificateContext(known);

  HTTPSPolicyCallbackData ssl{};
  ssl.cbStruct = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status)) {
    return operationError("CertVerifyCertificateChainPolicy", GetLastError());
  }
  if (status.dwError == static_cast<DWORD>(CERT_E_CN_NO_MATCH)) {
    return Error("x509: certificate is not valid for " + fromWide(host));
  }
  if (status.dwError == static_cast<DWORD>(CERT_E_EXPIRED)) {
    return Error("x509: certificate has expired or is not yet valid");
  }
  if (status.dwError != 0) return Error("x509: certificate signed by unknown authority");
  return std::nullopt;
}

}  // namespace varevo::platform
